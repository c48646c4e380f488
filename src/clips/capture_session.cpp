#include "clips/capture_session.h"

#include <sys/resource.h>

#include <fmt/format.h>

#include <cmath>
#include <system_error>

#include "core/runtime.h"
#include "ffmpeg/lossy_text.h"

namespace brova::clips {
namespace {

constexpr std::size_t kStderrKeepAbove = 32768;
constexpr std::size_t kStderrKeep = 16384;
constexpr int kBelowNormalNice = 5;
constexpr std::uint64_t kTicksPerMs = 10'000;  // capture clock ticks (100 ns)
// The sound encoder's first packet stands 1024 samples (21 ms) before the
// first sample; a time line starting below that would have the muxer move
// the whole sound later. An empty ring's session therefore starts here.
constexpr double kEarliestOutputTime = 0.1;

std::uint32_t slot_pid(const ffmpeg::ChildSlotRef& slot) {
  std::lock_guard lock(slot->mutex);
  return slot->children.empty() ? 0 : slot->children.front()->pid();
}

// A thread that runs `body` and hands its result (or its exception) over.
template <class Body>
std::thread start_reader(Body body, std::shared_future<ReaderOutcome>& outcome) {
  std::packaged_task<ReaderOutcome()> task(std::move(body));
  outcome = task.get_future().share();
  return std::thread([task = std::move(task)]() mutable {
    set_thread_name("brova-clips-reader");
    task();
  });
}

// The reader thread of one process: reads it to its end, then logs a run
// that failed on its own.
struct ReaderJob {
  platform::ProcessEvents events;
  ReplayBufferRef buffer;
  RingSelector ring;
  ffmpeg::ChildSlotRef slot;
  std::shared_ptr<std::atomic<bool>> stop;                 // picture only
  ArgList args;
  ffmpeg::FfmpegRunner runner;

  ReaderOutcome operator()() {
    ReaderOutcome outcome = read_capture_output(events, *buffer, ring);
    outcome.cancelled = ffmpeg::slot_cancelled(slot);
    ffmpeg::clear_slot_child(slot);
    // The picture ended: the audio threads stop, also those still waiting
    // for ffmpeg to open their pipes.
    if (stop) stop->store(true);
    bool clean = outcome.produced_output && outcome.exit_code == 0;
    if (!outcome.cancelled && !clean) runner.log(kCaptureLogLabel, args, outcome.text);
    return outcome;
  }
};

}  // namespace

void lower_priority(std::uint32_t pid) {
  if (pid != 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kBelowNormalNice);
}

ReaderOutcome read_capture_output(const platform::ProcessEvents& events, ReplayBuffer& buffer,
                                  RingSelector ring) {
  ReaderOutcome outcome;
  std::string errors;
  while (auto event = events->receive()) {
    if (auto* out = std::get_if<platform::StdoutChunk>(&*event)) {
      auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(out->bytes.data()), out->bytes.size());
      {
        std::lock_guard lock(buffer.mutex);
        (ring == RingSelector::video ? buffer.video : buffer.audio).feed(bytes);
      }
      outcome.produced_output = true;
    } else if (auto* chunk = std::get_if<platform::StderrChunk>(&*event)) {
      errors += chunk->bytes;
      if (errors.size() > kStderrKeepAbove) errors.erase(0, errors.size() - kStderrKeep);
    } else if (auto* failure = std::get_if<platform::ProcessFailure>(&*event)) {
      errors += fmt::format("[brova] {}\n", failure->text);
    } else if (auto* exit = std::get_if<platform::ProcessExit>(&*event)) {
      outcome.exit_code = exit->code;
    }
  }
  outcome.text = ffmpeg::lossy_utf8(errors);
  return outcome;
}

CaptureSession& CaptureSession::operator=(CaptureSession&& other) noexcept {
  if (this != &other) {
    drop();
    audio_threads_ = std::move(other.audio_threads_);
    video_slot_ = std::move(other.video_slot_);
    video_reader_ = std::move(other.video_reader_);
    video_outcome_ = std::move(other.video_outcome_);
    flags_ = std::move(other.flags_);
    audio_slot_ = std::move(other.audio_slot_);
    audio_reader_ = std::move(other.audio_reader_);
    audio_outcome_ = std::move(other.audio_outcome_);
  }
  return *this;
}

CaptureSession::~CaptureSession() { drop(); }

bool CaptureSession::picture_ended() const {
  return !video_outcome_.valid() ||
         video_outcome_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void CaptureSession::drop() {
  if (flags_.stop) flags_.stop->store(true);
  if (video_slot_) ffmpeg::kill_slot_child(video_slot_);
  if (audio_slot_) ffmpeg::kill_slot_child(audio_slot_);
  // The threads end on their own: the readers when the killed processes'
  // streams close, the audio threads at their next look at the stop flag.
  if (video_reader_.joinable()) video_reader_.detach();
  if (audio_reader_.joinable()) audio_reader_.detach();
  for (auto& thread : audio_threads_) {
    if (thread.joinable()) thread.detach();
  }
  audio_threads_.clear();
  video_slot_.reset();
  audio_slot_.reset();
}

Result<CaptureSession> start_capture(const CaptureEnvironment& environment, CapturePlan& plan,
                                     const std::vector<AudioInput>& inputs) {
  plan.pipe_inputs.clear();
  std::vector<OutboundPipe> pipes;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string label = fmt::format("audio-{}", i);
    std::filesystem::path path;
    if (environment.pipe_folder.empty()) {
      auto next = next_pipe_path(label);
      if (!next) return err(next.error());
      path = std::move(*next);
    } else {
      path = next_pipe_path(environment.pipe_folder, label);
    }
    auto pipe = create_outbound_pipe(path, kSessionPipeBuffer);
    if (!pipe) return err(pipe.error());  // the pipes made so far close with `pipes`
    plan.pipe_inputs.push_back(PipeInput{pipe->name(), inputs[i].bit_rate, inputs[i].channels});
    pipes.push_back(std::move(*pipe));
  }

  {
    std::lock_guard lock(environment.buffer->mutex);
    std::string key = capture_log_key(plan);
    double video_start = environment.buffer->video.prepare(key);
    double audio_start = environment.buffer->audio.prepare(key);
    double start = std::isnan(audio_start) ? video_start : std::max(video_start, audio_start);
    plan.output_time_offset = std::max(start, kEarliestOutputTime);
  }

  CaptureSession session;
  // The session's time zero, taken before either process starts: the sound's
  // first sample stands for it and the picture's grab times count from it,
  // so both land on one time line whatever each process's start-up costs.
  // Whole milliseconds, as the command lines write times.
  std::uint64_t time_zero = platform::capture_clock_100ns() / kTicksPerMs * kTicksPerMs;
  session.flags_.stream_start_time->store(time_zero);

  ArgList video_args = capture_video_args(plan, static_cast<double>(time_zero) / kTicks100ns);
  session.video_slot_ = ffmpeg::new_child_slot();
  auto video_events = ffmpeg::spawn_into_slot(environment.runner, "ffmpeg", video_args, session.video_slot_);
  if (!video_events) {
    session.video_slot_.reset();
    return err(video_events.error());
  }
  lower_priority(slot_pid(session.video_slot_));
  try {
    session.video_reader_ = start_reader(
        ReaderJob{*video_events, environment.buffer, RingSelector::video, session.video_slot_, session.flags_.stop,
                  video_args, environment.runner},
        session.video_outcome_);
  } catch (const std::system_error& failure) {
    // A process nobody reads would run on unseen: end it.
    ffmpeg::kill_slot_child(session.video_slot_);
    session.video_slot_.reset();
    return err(std::string(failure.what()));
  }
  if (inputs.empty()) return session;

  ArgList audio_args = capture_audio_args(plan.pipe_inputs, plan.output_time_offset);
  session.audio_slot_ = ffmpeg::new_child_slot();
  auto audio_events = ffmpeg::spawn_into_slot(environment.runner, "ffmpeg", audio_args, session.audio_slot_);
  if (!audio_events) {
    session.audio_slot_.reset();
    return err(audio_events.error());  // dropping the session kills the picture process
  }
  lower_priority(slot_pid(session.audio_slot_));
  try {
    session.audio_reader_ = start_reader(
        ReaderJob{*audio_events, environment.buffer, RingSelector::audio, session.audio_slot_, nullptr,
                  audio_args, environment.runner},
        session.audio_outcome_);
  } catch (const std::system_error& failure) {
    return err(std::string(failure.what()));  // dropping the session kills both processes
  }

  ffmpeg::FfmpegRunner runner = environment.runner;
  platform::CaptureLog log = [runner](const std::string& message) { runner.log(kClipsLogLabel, {}, message); };
  try {
    for (std::size_t i = 0; i < pipes.size(); ++i) {
      PumpContext context{inputs[i].channels, session.flags_, log, environment.open_sound};
      session.audio_threads_.push_back(spawn_audio_thread(std::move(pipes[i]), inputs[i].source, std::move(context)));
    }
  } catch (const std::system_error&) {
    return err(std::string("no se pudo crear el hilo de audio"));
  }
  return session;
}

std::optional<ReaderOutcome> stop_capture(CaptureSession session) {
  session.flags_.stop->store(true);
  std::optional<ReaderOutcome> outcome;
  if (session.video_slot_) ffmpeg::kill_slot_child(session.video_slot_);
  if (session.video_reader_.joinable()) session.video_reader_.join();
  if (session.video_outcome_.valid()) {
    try {
      outcome = session.video_outcome_.get();
    } catch (...) {  // the reader failed: no outcome
    }
  }
  if (session.audio_slot_) ffmpeg::kill_slot_child(session.audio_slot_);
  if (session.audio_reader_.joinable()) session.audio_reader_.join();
  for (auto& thread : session.audio_threads_) {
    if (thread.joinable()) thread.join();
  }
  session.audio_threads_.clear();
  session.video_slot_.reset();
  session.audio_slot_.reset();
  return outcome;
}

}  // namespace brova::clips
