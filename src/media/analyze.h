#pragma once
// Analysis of one file: file-system checks, then one ffprobe run with JSON
// output turned into a MediaInfo, or the reason the file cannot be used.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "ffmpeg/runner.h"
#include "files/file_stamp.h"
#include "media/analysis_error.h"
#include "media/file_checks.h"
#include "media/media_info.h"

namespace brova::media {

inline constexpr std::chrono::seconds kAnalysisLimit{60};

// Blocks the calling task until ffprobe has ended (at most the limit). Keeps
// nothing: every call analyses again. The description's identity is the
// file's stamp when it was looked up.
Result<MediaInfo, AnalysisError> analyze_media(const AppHandle& app, const std::string& path,
                                               std::chrono::nanoseconds limit = kAnalysisLimit);
// The same, only of the file the page was shown at `path` (`shown`, when
// known): another file, or that one changed, is `changed` before ffprobe runs.
Result<MediaInfo, AnalysisError> analyze_media(const AppHandle& app, const std::string& path,
                                               const std::optional<files::FileStamp>& shown,
                                               std::chrono::nanoseconds limit = kAnalysisLimit);

// A file looked up and analysed, kept open: tools run on it afterwards read
// that very file through its descriptor (`file->tool_path()`).
struct AnalysedFile {
  std::shared_ptr<const MediaFile> file;
  MediaInfo info;
};
Result<AnalysedFile, AnalysisError> analyze_file(const AppHandle& app, const std::string& path,
                                                 const std::optional<files::FileStamp>& shown,
                                                 std::chrono::nanoseconds limit = kAnalysisLimit);

// The analysis of a file shown in the page, and whether its media data ends
// before its index says (a download or copy that stopped part way): both
// from the one file its name led to, looked up once.
struct ShownMedia {
  MediaInfo info;
  bool cut_short = false;
};
Result<ShownMedia, AnalysisError> analyze_shown_media(const AppHandle& app, const std::string& path,
                                                      std::chrono::nanoseconds limit = kAnalysisLimit);

// One packet of every stream, as the same ffprobe run lists them.
struct ListedPacket {
  std::uint32_t stream_index = 0;
  std::optional<std::int64_t> pts;
  std::optional<std::int64_t> dts;
  std::string flags;
  // Its time and length in seconds, as listed ("pts_time", "duration_time").
  std::optional<double> time;
  std::optional<double> length;
  bool operator==(const ListedPacket&) const = default;
};

struct AnalysisWithPackets {
  MediaInfo info;
  std::vector<ListedPacket> packets;
};

// The analysis and, from the same ffprobe run, the packets of every stream
// over `intervals` (ffprobe's "-read_intervals" text): a file is opened once
// for both. The packets never make the analysis fail: a listing that cannot
// be read gives none.
Result<AnalysisWithPackets, AnalysisError> analyze_media_with_packets(const AppHandle& app, const std::string& path,
                                                                      const std::string& intervals,
                                                                      std::chrono::nanoseconds limit = kAnalysisLimit);

// The ffprobe run of a file; "-f wav" when its head bytes say WAV.
ffmpeg::ProbeCommand probe_args(const files::ToolInput& input, std::span<const std::uint8_t> head);

// Why ffprobe failed, from its error text, the file's head bytes and its exit code.
AnalysisError classify_probe_error(std::string_view error_text, std::span<const std::uint8_t> head,
                                   std::optional<int> exit_code);

}  // namespace brova::media
