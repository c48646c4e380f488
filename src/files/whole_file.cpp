/*
 * Reads small files whole or from the tail, and writes files so that their bytes have reached the
 * disk before success is reported. Both reads share one path: open and check the file, seek if
 * only the tail is wanted, then read until the end. The writers return 0 or an errno and share one
 * write loop, with fsync before close. An atomic replacement adds a rename after the close, then a
 * flush of the folder.
 */
#include "files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/unique_fd.h"

namespace brova::files {

namespace {

// Opens a regular file for reading without following a link or waiting on
// a FIFO; `status` tells why not.
platform::UniqueFd open_regular(const std::filesystem::path& path, ReadStatus& status, off_t& size) {
  // O_NONBLOCK lets the open of a FIFO return at once, so that the fstat check below can refuse
  // it. O_NOFOLLOW makes a link as the last path component fail with ELOOP, which counts as failed
  // and not as missing.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    status = errno == ENOENT ? ReadStatus::missing : ReadStatus::failed;
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    status = ReadStatus::failed;
    return {};
  }
  status = ReadStatus::ok;
  size = st.st_size;
  return fd;
}

// Relies on read returning 0 at the end and not on the size seen earlier, so a file that grows or
// shrinks meanwhile is handled.
bool read_rest(int fd, std::string& bytes) {
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

FileBytes read_whole_file(const std::filesystem::path& path) {
  return read_file_tail(path, std::numeric_limits<std::size_t>::max());
}

FileBytes read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  FileBytes file;
  off_t size = 0;
  auto fd = open_regular(path, file.status, size);
  if (!fd) return file;
  // With 10 bytes and a limit of 4, reading starts at offset 6; if those bytes are "b\ncd", the
  // result is "cd". A range without a line feed gives an empty result that is still ok.
  const bool cut = static_cast<std::uint64_t>(size) > max_bytes;
  if (cut && ::lseek(fd.get(), size - static_cast<off_t>(max_bytes), SEEK_SET) < 0) return {ReadStatus::failed, {}};
  if (!read_rest(fd.get(), file.bytes)) return {ReadStatus::failed, {}};
  if (cut) {
    // A file that grew meanwhile is still read to its end: keep the limit.
    if (file.bytes.size() > max_bytes) file.bytes.erase(0, file.bytes.size() - max_bytes);
    const auto line_feed = file.bytes.find('\n');
    file.bytes.erase(0, line_feed == std::string::npos ? file.bytes.size() : line_feed + 1);
  }
  return file;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return EIO;  // no progress: never spin
    // A write may take only part of the bytes; the rest goes into the next round.
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

int write_file_synced(const std::filesystem::path& path, std::string_view bytes, mode_t mode, IfExists if_exists) {
  // O_EXCL makes the open fail with EEXIST if anything is there, while O_TRUNC empties an existing
  // file before the first byte is written.
  const int how = if_exists == IfExists::refuse ? O_EXCL : O_TRUNC;
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | how, mode));
  if (!fd) return errno;
  if (const int error = write_all(fd.get(), bytes); error != 0) return error;
  if (::fsync(fd.get()) != 0) return errno;
  // Some file systems report a failed write-back only at close.
  return ::close(fd.release()) == 0 ? 0 : errno;
}

int replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  std::string pattern = path.string() + ".tmp-XXXXXX";
  // mkostemp creates the name exclusively (O_EXCL), so it never follows a link.
  platform::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return errno;
  // The errno is passed in by value, so it is saved before unlink can change it.
  auto fail = [&](int error) {
    ::unlink(pattern.c_str());
    return error;
  };
  // mkostemp creates the file with mode 0600; fchmod sets the wanted mode exactly, without the
  // umask.
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (const int error = write_all(fd.get(), bytes); error != 0) return fail(error);
  if (::fsync(fd.get()) != 0) return fail(errno);
  // release gives up ownership first, so the descriptor is not closed a second time by the
  // destructor.
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(pattern.c_str(), path.c_str()) != 0) return fail(errno);
  sync_folder(path.parent_path());
  return 0;
}

bool is_replacement_temp(std::string_view name, std::string_view file_name) {
  // The 11 is the five characters of ".tmp-" plus the six that mkostemp fills in; those six are
  // not checked.
  return name.size() == file_name.size() + 11 && name.starts_with(file_name) &&
         name.substr(file_name.size(), 5) == ".tmp-";
}

void sync_folder(const std::filesystem::path& folder) {
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace brova::files
