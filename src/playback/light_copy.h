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
#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "media/analysis_error.h"
#include "media/media_info.h"
#include "settings/video_encoder.h"

namespace brova::playback {

enum class PlaybackState { preparing, ready, failed };

const char* playback_state_name(PlaybackState state);

// The source's identity when the copy was started: a copy is reused only for
// the same size and modification time (an edit that keeps the size must not
// show the old picture).
struct SourceVersion {
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime_ns;  // none when the file could not be read
  bool operator==(const SourceVersion&) const = default;
};

struct LightCopy {
  std::string source;  // as the page passed it
  std::filesystem::path file;
  ffmpeg::ChildSlotRef slot;
  std::uint64_t token = 0;
  SourceVersion source_version;
  PlaybackState state = PlaybackState::preparing;
};

struct PlaybackStatus {
  std::string source;
  PlaybackState state = PlaybackState::preparing;
  std::optional<double> progress;
  std::optional<std::filesystem::path> file;
};

PlaybackStatus light_copy_status(const LightCopy& copy, std::optional<double> progress);

// Fails with "path contains invalid UTF-8 characters" for a path that is not UTF-8.
Result<std::string> playback_status_json(PlaybackStatus status);

// Kills the copy's ffmpeg and deletes its file. Call without the Playback lock.
void discard_light_copy(LightCopy copy);

// The body of the playback_prepare command: reuses the light copy of the
// same file version or starts a new one; answers its status (the command
// writes it with playback_status_json).
Result<PlaybackStatus, media::AnalysisError> playback_prepare(const AppHandle& app, const std::string& path);

// Limits of the copy's runs; tests shorten them through managed state.
struct LightCopyLimits {
  // An attempt whose ffmpeg reports no further position for this long is killed.
  std::chrono::milliseconds no_progress{60'000};
};

// The whole making of one copy: the attempts, progress updates, the journal
// record and the admission of the finished file. Runs on the run time.
void light_copy_task(AppHandle app, media::MediaInfo info, std::string source, std::filesystem::path file,
                     ffmpeg::ChildSlotRef slot, std::uint64_t token);

// `facts` says what the ffmpeg beside the program can do (which software
// H.264 encoder it has).
std::vector<std::string> light_copy_args(std::string_view source, const media::MediaInfo& info, VideoEncoder encoder,
                                         const ffmpeg::ToolFacts& facts, const std::filesystem::path& out);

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
