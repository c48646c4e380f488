/*
 * Records voice sound into a WAV file on a thread of its own, one recording at a time. A start
 * creates the file, writes a header for zero frames, launches the thread and waits for its word on
 * the device. The thread drains packets into the file until it is told to stop, a write fails or
 * the frame limit is reached, then rewrites the header with the real count. Caller and thread
 * share a RecordingRun: the stop flag goes one way, start and outcome come back under its mutex.
 * Where both locks are held, slot_mutex_ is taken before the run's mutex.
 */
#include "tasks/voice_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <system_error>
#include <vector>

#include "core/runtime.h"
#include "files/free_path.h"
#include "platform/unique_fd.h"

namespace brova::tasks {
namespace fs = std::filesystem;

namespace {

// Enough numbered names for takes started within one second.
constexpr unsigned long long kMaxNameTries = 10'000;

// A write may take only part of the data or be interrupted by a signal, so it goes on from where
// it got to.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const auto written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// pwrite leaves the file offset alone, so the header can be rewritten at any time without moving
// where samples go.
bool write_header_at_start(int fd, std::uint64_t frames) {
  const auto header = wav_header(frames);
  std::size_t done = 0;
  while (done < header.size()) {
    const auto written = ::pwrite(fd, header.data() + done, header.size() - done, static_cast<off_t>(done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// Creates `wanted`, or the first free numbered name beside it, in the
// folder `folder_fd` for writing; an existing file is never opened. Answers
// the name used.
Result<std::pair<platform::UniqueFd, std::string>, RecordError> create_exclusive(int folder_fd,
                                                                                 const std::string& wanted,
                                                                                 mode_t mode) {
  for (unsigned long long n = 1; n <= kMaxNameTries; ++n) {
    std::string name = n == 1 ? wanted : files::numbered_path(wanted, n).native();
    // O_EXCL makes the check for a free name and the creation one step, so no other process can
    // take the name in between.
    platform::UniqueFd fd(
        ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) return std::pair{std::move(fd), std::move(name)};
    // Only a taken name is worth another number; any other error would meet the next name too.
    if (errno != EEXIST) break;
  }
  return Err{RecordError::write};
}

}  // namespace

Result<RecordingFolder, RecordError> open_recording_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (ec || !fd) return Err{RecordError::write};
  return RecordingFolder{std::move(fd), folder};
}

std::string_view record_error_key(RecordError error) {
  switch (error) {
    case RecordError::busy: return "record.error.busy";
    case RecordError::not_recording: return "record.error.not_recording";
    case RecordError::no_microphone: return "record.error.no_microphone";
    case RecordError::write: break;
  }
  return "record.error.write";
}

// Held by shared_ptr from both sides, so a thread that outlives its start still has valid state to
// report to.
struct RecordingRun {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> started;
  bool ended = false;
  Result<std::uint64_t, RecordError> outcome{Err{RecordError::write}};

  void signal_start(bool ok) {
    {
      std::lock_guard lock(mutex);
      // The first answer stands: a later finish must not change what the waiting start was told.
      if (!started) started = ok;
    }
    changed.notify_all();
  }
  void finish(Result<std::uint64_t, RecordError> result) {
    {
      std::lock_guard lock(mutex);
      // A thread that ends before it answered, as when the opener throws, still wakes the start
      // with a refusal.
      if (!started) started = false;
      outcome = std::move(result);
      ended = true;
    }
    changed.notify_all();
  }
};

namespace {

// All the thread needs, owned or shared by it, so it never reaches back into the recorder.
struct ThreadInput {
  platform::UniqueFd file;
  platform::CaptureOpener opener;
  std::optional<std::string> microphone;
  float gain = 1;
  RecorderOptions options;
  std::shared_ptr<platform::CaptureLevel> level;
};

Result<std::uint64_t, RecordError> record_into_file(ThreadInput& in, RecordingRun& run) {
  auto opened = in.opener(platform::MicrophoneSound{in.microphone}, 1, [](const std::string&) {});
  if (!opened || !opened.value() || !opened.value()->start()) {
    run.signal_start(false);
    return Err{RecordError::no_microphone};
  }
  auto& device = *opened.value();
  in.level->restart();
  run.signal_start(true);

  std::uint64_t frames = 0;
  bool write_failed = false;
  bool full = false;
  std::vector<std::uint8_t> converted;
  while (!run.stop.load() && !write_failed && !full) {
    // Stop is looked at once per poll, after the waiting packets are drained, so ending a
    // recording can take about one poll interval.
    std::this_thread::sleep_for(in.options.poll);
    while (true) {
      auto waiting = device.next_packet_frames();
      if (!waiting || *waiting == 0) break;
      auto packet = device.read_packet();
      if (!packet) break;
      // The last packet is cut to fit: with a limit of 100 frames and 90 written, a packet of 20
      // gives 10.
      const auto take = std::min(packet->frames, in.options.max_frames - frames);
      std::span<const float> samples;
      // A silent packet leaves the span empty; the conversion then writes zeros for its frames,
      // which keeps the recording's length true to time.
      if (!packet->silent) samples = packet->samples;
      convert_voice_samples(samples, take, in.gain, converted);
      in.level->add(samples.first(std::min<std::size_t>(samples.size(), take)), 1, in.gain);
      if (!write_all(in.file.get(), converted.data(), converted.size())) {
        write_failed = true;
        break;
      }
      frames += take;
      if (frames >= in.options.max_frames) {
        full = true;
        break;
      }
    }
  }
  device.stop();
  in.level->finish();
  // The header is written first even after a failed write, so it counts the packets that were
  // written whole.
  if (!write_header_at_start(in.file.get(), frames) || write_failed) return Err{RecordError::write};
  return frames;
}

}  // namespace

VoiceRecorder::VoiceRecorder(platform::CaptureOpener opener, RecorderOptions options)
    : opener_(std::move(opener)), options_(options) {}

VoiceRecorder::~VoiceRecorder() {
  std::optional<Active> active;
  {
    std::lock_guard lock(slot_mutex_);
    active.swap(slot_);
  }
  // The thread is the last member of Active and so is destroyed first, joining while the run it
  // uses still exists.
  if (active) active->run->stop = true;  // the jthread joins as `active` goes
}

Result<fs::path, RecordError> VoiceRecorder::start_recording(const RecordingFolder& folder, const std::string& wanted,
                                                             std::optional<std::string> microphone, float gain,
                                                             mode_t mode) {
  // Held through the wait for the device, so a stop or a recording() query made meanwhile waits
  // until the start is decided.
  std::lock_guard lock(slot_mutex_);
  if (slot_) {
    std::lock_guard run_lock(slot_->run->mutex);
    // A recording that ended by itself stays in the slot until it is stopped or replaced, and does
    // not count as busy.
    if (!slot_->run->ended) return Err{RecordError::busy};
  }
  auto created = create_exclusive(folder.fd.get(), wanted, mode);
  if (!created) return Err{created.error()};
  auto [file, name] = std::move(created).value();
  // The header went in by pwrite, so the offset is still 0 and must be moved past the 44 bytes
  // before samples are appended.
  if (!write_header_at_start(file.get(), 0) || ::lseek(file.get(), kWavHeaderBytes, SEEK_SET) < 0) {
    file.reset();
    ::unlinkat(folder.fd.get(), name.c_str(), 0);
    return Err{RecordError::write};
  }
  const fs::path path = folder.path / name;

  auto run = std::make_shared<RecordingRun>();
  std::jthread thread;
  try {
    thread = std::jthread([in = ThreadInput{std::move(file), opener_, std::move(microphone), gain, options_, level_},
                           run]() mutable {
      set_thread_name("brova-record");
      try {
        run->finish(record_into_file(in, *run));
      } catch (...) {
        run->finish(Err{RecordError::write});
      }
    });
  } catch (const std::system_error&) {
    return Err{RecordError::write};
  }

  bool started = false;
  {
    std::unique_lock run_lock(run->mutex);
    // The predicate covers an answer given before the wait begins; on a timeout `started` is still
    // empty and counts as a failure.
    run->changed.wait_for(run_lock, options_.start_timeout, [&] { return run->started.has_value(); });
    started = run->started.value_or(false);
  }
  if (started) {
    slot_.emplace(Active{path, run, std::move(thread)});  // an ended entry before it just goes
    return path;
  }
  run->stop = true;
  // A device that never answered may hold its thread for good: let it go
  // rather than block the caller. It finds the stop flag set when it wakes.
  bool ended = false;
  {
    std::lock_guard run_lock(run->mutex);
    ended = run->ended;
  }
  // Without the detach, the jthread's destructor would join and block here after all.
  if (ended) thread.join();
  else thread.detach();
  ::unlinkat(folder.fd.get(), name.c_str(), 0);
  return Err{RecordError::no_microphone};
}

Result<RecordedTake, RecordError> VoiceRecorder::stop_recording() {
  std::optional<Active> active;
  {
    std::lock_guard lock(slot_mutex_);
    // Emptying the slot under the lock lets one caller alone take the recording; the join then
    // happens without holding it.
    active.swap(slot_);
  }
  if (!active) return Err{RecordError::not_recording};
  active->run->stop = true;
  active->thread.join();
  // Read without the run's mutex, since the thread that wrote it has been joined.
  auto& outcome = active->run->outcome;
  if (!outcome) return Err{outcome.error()};
  // 96,000 frames at 48,000 a second give 2.0 s.
  return RecordedTake{active->path, static_cast<double>(*outcome) / kVoiceSampleRate};
}

float VoiceRecorder::take_level() { return level_->take(); }

bool VoiceRecorder::recording() const {
  std::lock_guard lock(slot_mutex_);
  if (!slot_) return false;
  std::lock_guard run_lock(slot_->run->mutex);
  return !slot_->run->ended;
}

VoiceRecorder& voice_recorder() {
  static VoiceRecorder recorder(platform::open_capture_device);
  return recorder;
}

void stop_voice_recording_at_exit() { static_cast<void>(voice_recorder().stop_recording()); }

}  // namespace brova::tasks
