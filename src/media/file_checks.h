#pragma once
// The file-system checks made before ffprobe runs, and the signature test
// that tells a damaged media file from something that never was one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "core/result.h"
#include "media/analysis_error.h"

namespace brova::media {

struct FileMetadata {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  std::uint64_t size = 0;
};
using MetadataResult = Result<FileMetadata, std::error_code>;

// stat(2), following links.
MetadataResult read_metadata(const std::filesystem::path& path);

// missing (not found), no_access (permission denied), not_file (any other
// error, or anything that is not a regular file); nothing for a regular file.
std::optional<AnalysisErrorKind> classify_file_metadata(const MetadataResult& metadata);

// Everything analysis checks before a tool may open the file, in order: the
// path holds no NUL (else `missing`), is absolute, names a regular file, can be opened for reading and is not
// empty. A FIFO or device is refused from its metadata and never opened.
std::optional<AnalysisErrorKind> check_media_path(const std::filesystem::path& path);

// One of the container signatures (ISO "ftyp", RIFF, Ogg, FLAC, Matroska, ID3).
bool looks_like_media(std::span<const std::uint8_t> head);

// At least 12 head bytes, "RIFF" at 0 and "WAVE" at 8.
bool has_wav_signature(std::span<const std::uint8_t> head);

}  // namespace brova::media
