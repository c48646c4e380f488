/*
 * Turns a path into an open, stamped regular file, or into the reason it cannot be used. The path
 * is looked up once, and the type, size, stamp and later opening for reading all come from that
 * one lookup, so they describe the same file. The resulting object keeps the lookup's handle and,
 * where opening worked, a reader; without a reader its head is empty and it is never called cut
 * short. The signature tests at the end work on head bytes alone.
 */
#include "media/file_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ffmpeg/runner.h"
#include "media/cut_short.h"
#include "files/held_file.h"
#include "files/read_open.h"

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

// The length test comes first so that a short head is never read past its end: "ftyp" at offset 4
// needs 8 bytes.
bool starts_with(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view signature) {
  return bytes.size() >= offset + signature.size() &&
         std::memcmp(bytes.data() + offset, signature.data(), signature.size()) == 0;
}

}  // namespace

// An empty result means the file may be used as far as its type goes; a size of zero passes here
// and is refused later, in `open`.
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

Result<MediaFile, AnalysisErrorKind> MediaFile::open(const fs::path& path) {
  // Tools get only absolute paths, so no input can pose as an option or a protocol.
  // A NUL would cut the path short in every system call: it names no file.
  if (path.native().find('\0') != std::string::npos) return Err{AnalysisErrorKind::missing};
  if (path.empty() || !path.is_absolute()) return Err{AnalysisErrorKind::not_file};
  auto looked = files::look_up_input(path);
  // Tested before the failure is reduced to a plain error code, which cannot carry this reason.
  if (!looked && looked.error().link_from_shared) return Err{AnalysisErrorKind::link_from_shared};
  const MetadataResult metadata =
      looked ? MetadataResult(from_stat(looked->status))
             : MetadataResult(Err{std::error_code(looked.error().code, std::generic_category())});
  // A failed lookup always yields a reason here, so `looked` holds a value on every line below.
  if (auto refused = classify_file_metadata(metadata)) return Err{*refused};
  auto reader = files::open_looked_up(looked->handle.get());
  // Comes before the size test, so an empty file without read permission is reported as
  // `no_access`, not `empty`.
  if (!reader && (reader.error() == EACCES || reader.error() == EPERM)) return Err{AnalysisErrorKind::no_access};
  if (looked->status.st_size == 0) return Err{AnalysisErrorKind::empty};
  // Any other failure to open it is ffprobe's to report, reading the same file.
  return MediaFile(std::move(looked->handle), reader ? std::move(*reader) : platform::UniqueFd(), path,
                   files::stamp_of(looked->status));
}

Result<MediaFile, AnalysisErrorKind> MediaFile::open_shown(const fs::path& path,
                                                           const std::optional<files::FileStamp>& shown) {
  auto file = open(path);
  // With a known stamp, a link refused now counts as a change to what was shown; other failures,
  // such as `missing`, pass through as they are.
  if (!file && shown && file.error() == AnalysisErrorKind::link_from_shared) return Err{AnalysisErrorKind::changed};
  if (file && shown && file->stamp() != *shown) return Err{AnalysisErrorKind::changed};
  return file;
}

std::string MediaFile::head() const { return reader_ ? ffmpeg::read_head(reader_.get()) : std::string(); }

files::ToolInput MediaFile::tool_input() const {
  return files::ToolInput::of_descriptor(reader_ ? reader_.get() : handle_.get());
}

bool MediaFile::cut_short() const { return reader_ && ends_before_its_media(reader_.get()); }

// "RIFF" alone is enough here, so an AVI passes this test but fails the WAV one, which also wants
// "WAVE" at byte 8, after the four size bytes.
bool looks_like_media(std::span<const std::uint8_t> head) {
  return starts_with(head, 4, "ftyp") || starts_with(head, 0, "RIFF") || starts_with(head, 0, "OggS") ||
         starts_with(head, 0, "fLaC") || starts_with(head, 0, "\x1A\x45\xDF\xA3") || starts_with(head, 0, "ID3");
}

bool has_wav_signature(std::span<const std::uint8_t> head) {
  return head.size() >= 12 && starts_with(head, 0, "RIFF") && starts_with(head, 8, "WAVE");
}

}  // namespace brova::media
