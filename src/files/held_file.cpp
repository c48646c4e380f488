/*
 * Keeps files open and tells whether a name still leads to them. HeldFile compares device and
 * inode first and falls back on a digest of the file's ends only when the mount its descriptor is
 * on is no longer listed. OpenedInput looks its path up, opens what was found for reading and
 * records a stamp, which as_opened compares with a fresh one.
 */
#include "files/held_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "files/whole_file.h"

#include "files/read_open.h"
#include "platform/read_at.h"

namespace brova::files {
namespace fs = std::filesystem;

namespace {

std::optional<FileIdentity> identity_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identity_of(st);
}

// The number of the mount an open file is on, as /proc/self/fdinfo tells it.
std::optional<std::string> mount_id_of(int fd) {
  const auto info = read_whole_file("/proc/self/fdinfo/" + std::to_string(fd));
  const auto at = info.bytes.find("mnt_id:");
  if (at == std::string::npos) return std::nullopt;
  const auto start = info.bytes.find_first_not_of(" \t", at + 7);
  // If start is npos this finds nothing either, so both can be tested together below.
  const auto end = info.bytes.find('\n', start);
  if (start == std::string::npos || end == std::string::npos || end == start) return std::nullopt;
  return info.bytes.substr(start, end - start);
}

// Whether the mount `id` is in this process's file tree: each line of
// /proc/self/mountinfo starts with a mount's number.
bool mount_listed(const std::string& id) {
  const auto mounts = read_whole_file("/proc/self/mountinfo");
  if (mounts.bytes.empty()) return true;  // nothing to tell by
  // The blank keeps 29 from matching 290 and the line feed keeps it from matching 129; the first
  // line has no line feed before it, hence starts_with.
  return mounts.bytes.starts_with(id + " ") || mounts.bytes.find("\n" + id + " ") != std::string::npos;
}

// How much of each end of a placed file its stamp reads.
constexpr std::size_t kStampedEnd = 64 * 1024;

std::optional<PlacedStamp> stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string ends;
  // For 100000 bytes the parts start at 0 and 34464 and overlap; a file of at most 65536 bytes is
  // read whole twice.
  for (const std::uint64_t at : {std::uint64_t{0}, size > kStampedEnd ? size - kStampedEnd : 0}) {
    std::string part(static_cast<std::size_t>(std::min<std::uint64_t>(size, kStampedEnd)), '\0');
    if (!platform::read_all_at(fd, part.data(), part.size(), static_cast<off_t>(at))) return std::nullopt;
    ends += part;
  }
  // std::hash promises equal values only within one run of the program, so this digest is not one
  // to store.
  return PlacedStamp{size, std::hash<std::string>{}(ends)};
}

}  // namespace

fs::path read_path_of(int fd, const fs::path& fallback) {
  if (auto through = descriptor_path(fd)) return *through;
  return fallback;
}

std::uint64_t HeldFile::size() const {
  struct stat st {};
  return ::fstat(fd(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Members are set in the order they are declared, so fd_ already holds the descriptor when the
// stamp is taken. If that fails there is no stamp, and only device and inode can match later.
HeldFile::HeldFile(std::shared_ptr<const FolderHandle> folder, std::string name, platform::UniqueFd fd,
                   std::unique_ptr<TempFolder> placed_from)
    : placed_from_(std::move(placed_from)),
      folder_(std::move(folder)),
      name_(std::move(name)),
      fd_(std::move(fd)),
      stamp_(stamp_of(fd_.get())) {}

bool HeldFile::reached_by_shown_path() const {
  auto found = look_up_file(shown_path());
  if (!found) return false;
  if (const auto held = identity_of_fd(fd()); held && identity_of(found->status) == *held) return true;
  // Mounted anew, the drive numbers its files anew: the placed file is the
  // one with its stamp there.
  if (!stamp_ || !S_ISREG(found->status.st_mode) || !mount_gone()) return false;
  auto reader = open_looked_up(found->handle.get());
  // stamp_ is known to be set here, so a new stamp that fails and gives none cannot compare equal.
  return reader && stamp_of(reader->get()) == stamp_;
}

bool HeldFile::mount_gone() const {
  const auto id = mount_id_of(fd());
  // A mount number that cannot be found counts as not gone.
  return id && !mount_listed(*id);
}

bool HeldFile::drive_detached() const { return mount_gone() && !reached_by_shown_path(); }

Result<OpenedInput> OpenedInput::open(const fs::path& path) {
  auto looked = look_up_input(path);
  if (!looked && looked.error().link_from_shared)
    return err(std::string("la entrada es un enlace que otros pudieron poner hacia un archivo privado"));
  if (!looked) return err(std::string("no se pudo abrir la entrada: ") + std::strerror(looked.error().code));
  if (!S_ISREG(looked->status.st_mode)) return err(std::string("la entrada no es un archivo"));
  const FileIdentity identity = identity_of(looked->status);
  auto fd = open_looked_up(looked->handle.get());
  if (!fd) return err(std::string("no se pudo abrir la entrada: ") + std::strerror(fd.error()));
  const auto opened = stamp_of_fd(fd->get());
  if (!opened) return err(std::string("no se pudo abrir la entrada: ") + std::strerror(errno));
  return OpenedInput(std::move(*fd), path, identity, *opened);
}

bool OpenedInput::still_named() const {
  struct stat by_name {};
  // stat follows a final link, so the identity compared is that of the file behind the name.
  return ::stat(name_.c_str(), &by_name) == 0 && identity_of(by_name) == identity_;
}

// A failed fstat gives none, which equals no stamp, so the file then counts as changed.
bool OpenedInput::as_opened() const { return stamp_of_fd(fd()) == opened_; }

}  // namespace brova::files
