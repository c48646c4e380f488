#pragma once
// Which H.264 encoders work on this computer: each one this ffmpeg lists,
// and whose device the computer has, is tried on a tiny picture at every
// start, all side by side; the list keeps the preference order. Readers
// that ask before the tests are over wait for the complete list. The tests hold back until the
// window has shown its first view: six tool runs beside a starting web view
// slow its first view by a third.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "settings/video_encoder.h"

namespace brova::queue {

// A hardware encoder's test can hang in its driver: it is killed after this.
inline constexpr std::chrono::seconds kEncoderTestLimit{15};
// The listing and the software encoder's test need no device and cannot hang
// on one; on a busy computer they are only slow, and killing them at the
// hardware limit would leave no encoder at all (every export refused).
inline constexpr std::chrono::seconds kSoftwareTestLimit{60};
// How long detection waits for the first view before it starts anyway (a
// start without a window, a page that does not load).
inline constexpr std::chrono::seconds kDetectionHold{3};

// Managed state. Made "locked": readers of the list wait until finish() is
// called once; readers of the tool's facts only until they are learned (one
// short run), so work that needs no encoder never waits for the tests.
class Encoders {
 public:
  // The working encoders in detection order (waits for detection).
  std::vector<VideoEncoder> detected() const;
  // The working encoders once detection is over; none while it runs (never
  // waits).
  std::optional<std::vector<VideoEncoder>> detected_if_done() const;
  // What the tool can do (waits for the facts only).
  ffmpeg::ToolFacts tool_facts() const;
  // Calls `then` once detection is over: at once when it already is, else
  // on the detecting thread when it finishes.
  void when_done(std::function<void()> then);
  // Lets detection start: the window has shown its first view. Readers that
  // wait (detected, tool_facts) let it start themselves.
  void let_detection_start();
  // At exit: detection that has not started never does; its readers get no
  // encoder and the current tool's facts.
  void skip_detection();
  // Waits until detection may start, at most `hold`; false when it is skipped.
  bool await_detection_start(std::chrono::nanoseconds hold);
  // Publishes the tool's facts and releases their readers.
  void learned(ffmpeg::ToolFacts facts);
  // Publishes the results, releases every waiting reader and calls what
  // when_done was given.
  void finish(std::vector<VideoEncoder> working, ffmpeg::ToolFacts facts);

 private:
  void let_detection_start_locked() const;

  enum class Start { held, allowed, skipped };
  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;
  mutable std::condition_variable start_changed_;
  mutable Start start_ = Start::held;
  bool facts_known_ = false;
  bool done_ = false;
  std::vector<VideoEncoder> working_;
  ffmpeg::ToolFacts facts_;
  std::vector<std::function<void()>> when_done_;
};

// The test run of one encoder: 0.1 s of a black 256x256 picture, encoded and
// thrown away.
std::vector<std::string> encoder_test_args(VideoEncoder encoder, const ffmpeg::ToolFacts& facts);

// Whether the computer has the device a hardware encoder drives, looked up
// under `devices` (the system's "/dev"): an NVIDIA device node for
// h264_nvenc, a DRM render node for h264_qsv and h264_amf. An encoder
// without a device of its own always counts as present.
bool encoder_device_present(VideoEncoder encoder, const std::filesystem::path& devices);

inline const std::filesystem::path kSystemDevices = "/dev";

// Learns the tool's facts, then tests the encoders it lists (all five when
// the listing could not be read) whose device is present, all at once; the
// software encoder's test starts beside the listing.
void detect_encoders(Encoders& encoders, const ffmpeg::FfmpegRunner& runner,
                     const std::filesystem::path& devices = kSystemDevices);

// Makes the state and starts detection on the run time, once allowed or
// after `hold`.
std::shared_ptr<Encoders> start_encoder_detection(Runtime& runtime, ffmpeg::FfmpegRunner runner,
                                                  std::chrono::nanoseconds hold = kDetectionHold,
                                                  std::filesystem::path devices = kSystemDevices);

// The managed Encoders' list (waiting for detection) / facts (waiting until
// they are learned). Throw StateNotManaged when setup has not made Encoders
// available.
std::vector<VideoEncoder> detected_encoders(const AppHandle& app);
ffmpeg::ToolFacts detected_tool_facts(const AppHandle& app);
// The managed facts, or those of the current ffmpeg where Encoders is not managed.
ffmpeg::ToolFacts known_tool_facts(const AppHandle& app);

}  // namespace brova::queue
