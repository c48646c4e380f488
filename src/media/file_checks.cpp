#include "media/file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/unique_fd.h"

namespace brova::media {
namespace fs = std::filesystem;

namespace {

fs::file_type type_of(mode_t mode) {
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISFIFO(mode)) return fs::file_type::fifo;
  if (S_ISSOCK(mode)) return fs::file_type::socket;
  if (S_ISCHR(mode)) return fs::file_type::character;
  if (S_ISBLK(mode)) return fs::file_type::block;
  if (S_ISLNK(mode)) return fs::file_type::symlink;
  return fs::file_type::unknown;
}

FileMetadata from_stat(const struct stat& st) {
  return {type_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view signature) {
  return bytes.size() >= offset + signature.size() &&
         std::memcmp(bytes.data() + offset, signature.data(), signature.size()) == 0;
}

}  // namespace

MetadataResult read_metadata(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err{std::error_code(errno, std::generic_category())};
  return from_stat(st);
}

std::optional<AnalysisErrorKind> classify_file_metadata(const MetadataResult& metadata) {
  if (!metadata) {
    const auto code = metadata.error().value();
    // ENOTDIR: a folder of the path is a file, so that folder does not exist.
    if (code == ENOENT || code == ENOTDIR) return AnalysisErrorKind::missing;
    if (code == EACCES || code == EPERM) return AnalysisErrorKind::no_access;
    return AnalysisErrorKind::not_file;
  }
  if (metadata->type != fs::file_type::regular) return AnalysisErrorKind::not_file;
  return std::nullopt;
}

std::optional<AnalysisErrorKind> check_media_path(const fs::path& path) {
  // Tools get only absolute paths, so no input can pose as an option or a protocol.
  // A NUL would cut the path short in every system call: it names no file.
  if (path.native().find('\0') != std::string::npos) return AnalysisErrorKind::missing;
  if (path.empty() || !path.is_absolute()) return AnalysisErrorKind::not_file;
  if (auto refused = classify_file_metadata(read_metadata(path))) return refused;

  // Looked at without reading anything first: a name swapped for a device
  // or a FIFO since the check is never opened for reading (that may act on
  // it, or hang us); only a regular file is, through that very descriptor.
  const platform::UniqueFd handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat st {};
  if (!handle || ::fstat(handle.get(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return AnalysisErrorKind::not_file;
  const std::string through = "/proc/self/fd/" + std::to_string(handle.get());
  const platform::UniqueFd fd(::open(through.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd && (errno == EACCES || errno == EPERM)) return AnalysisErrorKind::no_access;
  if (st.st_size == 0) return AnalysisErrorKind::empty;
  return std::nullopt;
}

bool looks_like_media(std::span<const std::uint8_t> head) {
  return starts_with(head, 4, "ftyp") || starts_with(head, 0, "RIFF") || starts_with(head, 0, "OggS") ||
         starts_with(head, 0, "fLaC") || starts_with(head, 0, "\x1A\x45\xDF\xA3") || starts_with(head, 0, "ID3");
}

bool has_wav_signature(std::span<const std::uint8_t> head) {
  return head.size() >= 12 && starts_with(head, 0, "RIFF") && starts_with(head, 8, "WAVE");
}

}  // namespace brova::media
