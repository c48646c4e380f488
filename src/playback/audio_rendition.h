#pragma once
// The audio rendition: an audio-only MP4 (".m4a") of a file's sound in the
// preview folder, which the page decodes for the sound preview of its audio
// page. Made once per file version (path, size, modification time).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "files/file_stamp.h"
#include "files/tool_input.h"
#include "media/analysis_error.h"
#include "media/media_info.h"

namespace brova::playback {

// SipHash-1-3 (keys zero) of the path's components, the analysed size and
// the file's last-write time (100 ns units since 1601) when it can be read.
std::uint64_t rendition_key(std::string_view path, std::uint64_t size_bytes,
                            std::optional<std::uint64_t> last_write_100ns);

// The file's last-write time in 100 ns units since 1601-01-01; none when its
// metadata cannot be read.
std::optional<std::uint64_t> last_write_time_100ns(const std::filesystem::path& path);

// "audio-<pid>-<key in hex>.m4a"
std::string rendition_file_name(std::uint64_t key);

// None when the file has no sound stream. AAC with at most two channels is
// copied, anything else re-encoded to AAC stereo at 128 kb/s.
std::optional<std::vector<std::string>> audio_rendition_args(const files::ToolInput& source,
                                                             const media::MediaInfo& info,
                                                             const files::ToolOutput& out);

// The body of the playback_audio command: the rendition's path, admitted to
// the page's asset scheme.
Result<std::filesystem::path, media::AnalysisError> playback_audio(
    const AppHandle& app, const std::string& path, const std::optional<files::FileStamp>& shown = std::nullopt);

}  // namespace brova::playback
