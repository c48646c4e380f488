#pragma once
// Voice recording: one recording at a time, captured from a microphone by
// the thread "brova-record" into a mono 16-bit 48 kHz WAV file that grows
// while it records. The commands start and stop it from the event-loop
// thread; a level meter reads the loudest sample since its last look.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "platform/audio_capture.h"
#include "platform/capture_level.h"
#include "platform/folders.h"
#include "platform/unique_fd.h"
#include "tasks/voice_wav.h"

namespace brova::tasks {

enum class RecordError { busy, not_recording, no_microphone, write };

// "record.error.busy" and so on.
std::string_view record_error_key(RecordError error);

struct RecordedTake {
  std::filesystem::path path;
  double duration_s = 0;
};

struct RecordingRun;  // what the commands and the recording thread share

// The folder a recording is made in, opened: its file is created, and
// removed, only through it. Its path names the folder to the page.
using RecordingFolder = platform::OpenedFolder;

// `folder` as the user named it, made with its parents when missing.
Result<RecordingFolder, RecordError> open_recording_folder(const std::filesystem::path& folder);

struct RecorderOptions {
  // How long a start waits for the device before giving up.
  std::chrono::milliseconds start_timeout{5000};
  // Pause between two looks at the device.
  std::chrono::milliseconds poll{10};
  // The recording ends by itself at this many frames.
  std::uint64_t max_frames = kMaxVoiceFrames;
};

class VoiceRecorder {
 public:
  explicit VoiceRecorder(platform::CaptureOpener opener, RecorderOptions options = {});
  // Stops a recording still running, completing its file.
  ~VoiceRecorder();
  VoiceRecorder(const VoiceRecorder&) = delete;
  VoiceRecorder& operator=(const VoiceRecorder&) = delete;

  // Creates the file `wanted` in `folder`, or the next free "name (n).wav"
  // there when a file is already there (never replacing one), and starts
  // capturing `microphone` (none: the default device) into it at `gain`.
  // Answers the path actually used, in `folder.path`. Waits at most
  // start_timeout for the device; a device that fails or does not answer in
  // time leaves no file behind. A new file gets `mode` (less the umask).
  Result<std::filesystem::path, RecordError> start_recording(const RecordingFolder& folder, const std::string& wanted,
                                                             std::optional<std::string> microphone, float gain,
                                                             mode_t mode = 0644);

  // Ends the recording (waiting for its thread) and answers its file and length.
  Result<RecordedTake, RecordError> stop_recording();

  // The loudest level (0..1) of the sound captured since the last call,
  // paced as it was captured; resets it to 0.
  float take_level();

  // Whether a recording's thread is still running.
  bool recording() const;

 private:
  struct Active {
    std::filesystem::path path;
    std::shared_ptr<RecordingRun> run;
    std::jthread thread;
  };

  platform::CaptureOpener opener_;
  RecorderOptions options_;
  std::shared_ptr<platform::CaptureLevel> level_ = std::make_shared<platform::CaptureLevel>();
  mutable std::mutex slot_mutex_;
  std::optional<Active> slot_;
};

// The program's recorder, on the desktop's sound server.
VoiceRecorder& voice_recorder();

// Exit step: a recording still running is stopped and its file completed.
void stop_voice_recording_at_exit();

}  // namespace brova::tasks
