#pragma once
// Saving a clip: the last seconds the replay rings hold are streamed through
// one pipe per stream into one ffmpeg run that copies them into an MP4 in
// the clips folder, without re-encoding anything.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clips/capture_pipe.h"
#include "clips/clip_names.h"
#include "clips/clips_state.h"
#include "core/result.h"

namespace brova::clips {

inline constexpr std::uint32_t kSavePipeBuffer = 4'194'304;
// A save that failed, for the window: its payload is the failure's locale
// key. Sent for every save that gets as far as feedback (not for one refused
// because the recorder is off or another save runs).
inline constexpr std::string_view kClipsFailedEvent = "clips://failed";
inline constexpr std::string_view kSaveLogLabel = "ffmpeg (guardar clip)";
// Packets each piped input may queue while ffmpeg reads the other one.
inline constexpr std::string_view kSaveInputQueue = "1024";

// How long a save's ffmpeg may run: a minute plus the clip's bytes at
// 10 MB/s. Past it the run is killed and the save fails.
std::chrono::milliseconds save_time_limit(std::uint64_t clip_bytes);
using SaveTimeLimit = std::chrono::milliseconds (*)(std::uint64_t clip_bytes);

// The remux arguments after the common tool prefix.
std::vector<std::string> clip_remux_args(const std::string& video_pipe, const std::optional<std::string>& audio_pipe,
                                         bool hevc, const std::string& output);

// How one writer ended: ffmpeg never opened its pipe, or it did. Once it
// did, a write that failed (ffmpeg stopped reading) is not the writer's to
// judge: ffmpeg's run says whether the clip is whole.
enum class PipeServed : std::uint8_t { never_opened, opened };

// One writer: waits for ffmpeg to open the pipe (giving up once `give_up`
// is set while it has not), writes the header and every segment in order
// until a write fails, closes.
PipeServed serve_pipe(OutboundPipe& pipe, const std::atomic<bool>& give_up, const std::string& header,
                      const std::vector<SharedBytes>& segments);

// Saves the last `duration_s` seconds. Blocks the calling thread; run it on
// the run time. Always answers: every way the run can end lets the pipe
// writers go.
Result<ClipRecord, ClipsError> save_clip(const std::shared_ptr<Clips>& clips,
                                         SaveTimeLimit time_limit = save_time_limit);
// The hotkey's and the tray's save: the outcome reaches the user through the
// save's own feedback.
void save_clip_task(const std::shared_ptr<Clips>& clips);

}  // namespace brova::clips
