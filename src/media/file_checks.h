#pragma once
// The file-system checks made before ffprobe runs, and the signature test
// that tells a damaged media file from something that never was one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "core/result.h"
#include "files/file_stamp.h"
#include "files/tool_input.h"
#include "media/analysis_error.h"
#include "platform/unique_fd.h"

namespace brova::media {

struct FileMetadata {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  std::uint64_t size = 0;
};
using MetadataResult = Result<FileMetadata, std::error_code>;

// missing (not found), no_access (permission denied), not_file (any other
// error, or anything that is not a regular file); nothing for a regular file.
std::optional<AnalysisErrorKind> classify_file_metadata(const MetadataResult& metadata);

// A file as analysis reads it: its name is looked up once, by the checks,
// and the head read and ffprobe then read that very file through its
// descriptor, whatever the name leads to meanwhile.
class MediaFile {
 public:
  // Everything analysis checks before a tool may read the file, in order:
  // the path holds no NUL (else `missing`), is absolute, does not lead
  // through a link others may have put to a private file of the user's
  // (`link_from_shared`, files::look_up_input), names a regular
  // file, can be opened for reading and is not empty. A FIFO or device is
  // refused from its metadata and never opened for reading.
  static Result<MediaFile, AnalysisErrorKind> open(const std::filesystem::path& path);
  // The same, and only the file the page was shown at `path` (when known):
  // another one there is `changed`, and so is a link refused there, which
  // cannot lead to the file the page was shown: the name was swapped.
  static Result<MediaFile, AnalysisErrorKind> open_shown(const std::filesystem::path& path,
                                                         const std::optional<files::FileStamp>& shown);

  // Its first bytes, at most 12; none when it could not be opened for reading.
  std::string head() const;
  // What a tool is given to read it: the file through its descriptor.
  files::ToolInput tool_input() const;
  // Whether its media data ends before its index says (ends_before_its_media).
  bool cut_short() const;
  // Which file it is, as it was when looked up.
  const files::FileStamp& stamp() const { return stamp_; }

 private:
  MediaFile(platform::UniqueFd handle, platform::UniqueFd reader, std::filesystem::path name, files::FileStamp stamp)
      : handle_(std::move(handle)), reader_(std::move(reader)), name_(std::move(name)), stamp_(stamp) {}

  platform::UniqueFd handle_;
  platform::UniqueFd reader_;  // empty when opening for reading failed other than for access
  std::filesystem::path name_;
  files::FileStamp stamp_;
};

// One of the container signatures (ISO "ftyp", RIFF, Ogg, FLAC, Matroska, ID3).
bool looks_like_media(std::span<const std::uint8_t> head);

// At least 12 head bytes, "RIFF" at 0 and "WAVE" at 8.
bool has_wav_signature(std::span<const std::uint8_t> head);

}  // namespace brova::media
