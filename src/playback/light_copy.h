#pragma once
// The light copy: a small rendition of a file that the page's video element
// can play (H.264 at 1.5 Mb/s, short side at most 540 px, at most 30 fps,
// AAC stereo; AAC only without a picture), made by ffmpeg in the preview
// folder while its progress goes to the page on "playback://update".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "files/file_stamp.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "files/tool_input.h"
#include "media/analysis_error.h"
#include "media/analyze.h"
#include "media/media_info.h"
#include "playback/light_copy_record.h"
#include "settings/video_encoder.h"

namespace brova::playback {

// The body of the playback_prepare command: reuses the light copy of the
// same file version or starts a new one; answers its status (the command
// writes it with playback_status_json).
Result<PlaybackStatus, media::AnalysisError> playback_prepare(const AppHandle& app, const std::string& path,
                                                              const std::optional<files::FileStamp>& shown = std::nullopt);

// Limits of the copy's runs; tests shorten them through managed state.
struct LightCopyLimits {
  // An attempt whose ffmpeg reports no further position for this long is killed.
  std::chrono::milliseconds no_progress{60'000};
};

// The whole making of one copy of `source` (read through its descriptor):
// the attempts, progress updates, the journal record and the admission of
// the finished file `name` in `folder`. Runs on the run time.
void light_copy_task(AppHandle app, media::AnalysedFile source, std::shared_ptr<const PreviewFolder> folder,
                     const std::string& name, ffmpeg::ChildSlotRef slot, std::uint64_t token);

// `facts` says what the ffmpeg beside the program can do (which software
// H.264 encoder it has).
std::vector<std::string> light_copy_args(const files::ToolInput& source, const media::MediaInfo& info,
                                         VideoEncoder encoder, const ffmpeg::ToolFacts& facts,
                                         const files::ToolOutput& out);

// The encoders to try: the preferred one first when it works here, then the
// other working ones in detection order.
std::vector<VideoEncoder> encoder_candidates(const std::vector<VideoEncoder>& detected,
                                             std::optional<VideoEncoder> preferred);

// Sets the state of the copy with this token and tells the page; nothing when
// the copy has been replaced or discarded meanwhile.
void emit_playback_update(const AppHandle& app, std::uint64_t token, PlaybackState state,
                          std::optional<double> progress);

// The picture size of the copy: short side at most 540, even sides.
struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};
FrameSize light_copy_size(const media::VideoInfo& video);

}  // namespace brova::playback
