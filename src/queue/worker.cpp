#include "queue/worker.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "ffmpeg/progress.h"
#include "files/pending_temps.h"
#include "files/temp_output.h"
#include "files/whole_file.h"
#include "platform/unique_fd.h"
#include "json/write.h"
#include "queue/encoders.h"
#include "queue/errors.h"

namespace brova::queue {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

ProgressTracker::Step ProgressTracker::on_position(double position_s,
                                                   std::chrono::nanoseconds elapsed) {
  Step step;
  if (position_s > max_position_) {
    max_position_ = position_s;
    step.grew = true;
  }
  if (!duration_s_ || !std::isfinite(*duration_s_) || *duration_s_ <= 0) return step;
  double fraction = std::clamp(position_s / *duration_s_, 0.0, 1.0);
  double elapsed_s = std::chrono::duration<double>(elapsed).count();
  std::optional<double> eta;
  if (fraction >= 1) {
    eta = 0.0;
  } else if (fraction >= 0.01 && elapsed_s >= 2) {
    double raw = (1 - fraction) * elapsed_s / fraction;
    double estimate = raw;
    if (last_eta_) {
      auto [previous, at] = *last_eta_;
      double predicted = std::max(0.0, previous - (elapsed_s - at));
      estimate = predicted + 0.2 * (raw - predicted);
    }
    last_eta_ = std::pair{estimate, elapsed_s};
    eta = estimate;
  }
  step.fraction = fraction;
  step.eta_s = eta;
  if (!last_emit_ || elapsed - *last_emit_ >= 250ms) {
    step.publish = true;
    last_emit_ = elapsed;
  }
  return step;
}

void stall_watchdog(StallWatch watch) {
  set_thread_name("brova-stall");
  bool was_stalled = false;
  while (!watch.run->done.load()) {
    std::this_thread::sleep_for(500ms);
    std::chrono::steady_clock::duration quiet;
    {
      std::lock_guard lock(watch.run->mutex);
      quiet = std::chrono::steady_clock::now() - watch.run->last_progress;
    }
    if (quiet >= watch.give_up_after) {
      watch.run->killed.store(true);
      ffmpeg::kill_slot_child(watch.slot);
      break;
    }
    bool stalled = quiet >= watch.stall_after;
    if (stalled != was_stalled) {
      watch.queue->set_job_stalled(watch.id, stalled);
      was_stalled = stalled;
    }
  }
}

namespace {

// The auxiliary files a job created; deleted when the run ends. A path
// where something already stands is never written or deleted: the job fails.
class AuxFiles {
 public:
  explicit AuxFiles(const files::TempList& temps) : temps_(temps) {}
  AuxFiles(const AuxFiles&) = delete;
  AuxFiles& operator=(const AuxFiles&) = delete;
  ~AuxFiles() {
    remove_job_files(created_);
    for (const auto& path : created_) temps_.drop(path);
  }

  Status<JobError> write(const JobSpec& spec) {
    for (const auto& aux : spec.aux_files) {
      platform::UniqueFd fd(::open(aux.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd) return Err{JobError{JobErrorKind::cannot_write, {}}};
      created_.push_back(aux.path);
      temps_.add(aux.path);
      if (files::write_all(fd.get(), aux.contents) != 0) return Err{JobError{JobErrorKind::cannot_write, {}}};
    }
    return ok_unit();
  }

 private:
  const files::TempList& temps_;
  std::vector<fs::path> created_;
};

// The files the run reads ("-i" values), but not its own auxiliary files:
// the output grants nobody more than these do.
std::vector<fs::path> read_inputs(const JobSpec& spec) {
  std::vector<fs::path> inputs;
  for (std::size_t i = 0; i + 1 < spec.args.size(); ++i) {
    if (spec.args[i] != "-i") continue;
    const fs::path input(spec.args[i + 1]);
    const bool aux = std::any_of(spec.aux_files.begin(), spec.aux_files.end(),
                                 [&](const AuxFile& file) { return file.path == input; });
    if (!aux && input.is_absolute()) inputs.push_back(input);
  }
  return inputs;
}

}  // namespace

JobOutcome run_taken_job(const std::shared_ptr<Queue>& queue, const TakenJob& job,
                         const ffmpeg::FfmpegRunner& runner) {
  const JobSpec& spec = job.spec;
  if (auto valid = validate_job(spec); !valid) return JobFailed{valid.error()};
  std::error_code ec;
  fs::path folder = spec.output.parent_path();
  if (folder.empty() || !fs::is_directory(folder, ec)) {
    return JobFailed{{JobErrorKind::cannot_write, {}}};
  }
  AuxFiles aux_files(queue->temps());
  if (auto written = aux_files.write(spec); !written) return JobFailed{written.error()};
  if (ffmpeg::slot_cancelled(job.slot)) return JobCancelled{};

  // Made here, exclusively and privately, before ffmpeg gets to write to it.
  auto temp = files::TempOutput::create(temp_output_path(spec.output), queue->temps());
  if (!temp) {
    runner.log("ffmpeg (salida temporal)", spec.args, temp.error());
    return JobFailed{{JobErrorKind::cannot_write, {}}};
  }
  std::vector<std::string> job_args = replace_output_arg(spec.args, temp->tool_path());
  std::vector<std::string> run_args(kFfmpegJobPrefix.begin(), kFfmpegJobPrefix.end());
  run_args.insert(run_args.end(), job_args.begin(), job_args.end());

  auto start = std::chrono::steady_clock::now();
  auto watch = std::make_shared<RunWatch>();
  watch->last_progress = start;
  ProgressTracker tracker(spec.duration_s);
  ffmpeg::ProgressParser parser;
  std::string stderr_tail;
  std::optional<int> exit_code;

  std::thread(stall_watchdog, StallWatch{queue, job.id, job.slot, watch, queue->stall_after(),
                                         queue->give_up_after()})
      .detach();

  auto events = ffmpeg::spawn_into_slot(runner, "ffmpeg", run_args, job.slot);
  if (!events) {
    watch->done.store(true);
    runner.log("ffmpeg (no arrancó)", job_args, events.error());
    return JobFailed{{JobErrorKind::not_started, events.error()}};
  }

  constexpr std::size_t kTail = ffmpeg::kStderrLimit;
  while (auto event = (*events)->receive()) {
    if (auto* err_chunk = std::get_if<platform::StderrChunk>(&*event)) {
      stderr_tail += err_chunk->bytes;
      if (stderr_tail.size() > 2 * kTail) stderr_tail.erase(0, stderr_tail.size() - kTail);
    } else if (auto* out = std::get_if<platform::StdoutChunk>(&*event)) {
      for (const auto& progress : ffmpeg::parse_progress_line(parser, out->bytes)) {
        auto* report = std::get_if<ffmpeg::Progress>(&progress);
        if (!report || !report->position_s) continue;
        auto now = std::chrono::steady_clock::now();
        auto step = tracker.on_position(*report->position_s, now - start);
        if (step.grew) {
          std::lock_guard lock(watch->mutex);
          watch->last_progress = now;
        }
        if (step.fraction) queue->set_job_progress(job.id, *step.fraction, step.eta_s, step.publish);
      }
    } else if (auto* failure = std::get_if<platform::ProcessFailure>(&*event)) {
      stderr_tail += fmt::format("[brova] {}\n", failure->text);
    } else if (auto* exit = std::get_if<platform::ProcessExit>(&*event)) {
      exit_code = exit->code;
    }
  }
  std::string tail = ffmpeg::tail_as_text(stderr_tail, kTail);
  ffmpeg::clear_slot_child(job.slot);
  bool cancelled = ffmpeg::slot_cancelled(job.slot);
  watch->done.store(true);

  // The watchdog's kill also marks the slot cancelled: it is looked at first.
  if (watch->killed.load()) {
    runner.log("ffmpeg (sin avance)", job_args, tail);
    return JobFailed{{JobErrorKind::stalled, {}}};
  }
  if (cancelled) return JobCancelled{};
  // ffmpeg 5.x can exit 0 after failing to write the end of its output on a
  // full disk; that file is damaged and must not be delivered as done.
  if (exit_code == 0 && classify_ffmpeg_error(tail) == JobErrorKind::disk_full) {
    runner.log("ffmpeg", job_args, tail);
    return JobFailed{{JobErrorKind::disk_full, {}}};
  }
  if (exit_code == 0) {
    // The program made the file: an exit without writing leaves it empty.
    if (!temp->written()) return JobFailed{{JobErrorKind::cannot_write, {}}};
    // Never replaces a file: another writer may take the free name first.
    auto moved = temp->place(spec.output, files::output_mode(read_inputs(spec)));
    if (!moved) return JobFailed{{JobErrorKind::cannot_write, {}}};
    return JobDone{*moved};
  }
  runner.log("ffmpeg", job_args, tail);
  return JobFailed{{classify_ffmpeg_error(name_open_errors(tail, run_args)), {}}};
}

void run_queue_job(std::shared_ptr<Queue> queue, ffmpeg::FfmpegRunner runner) {
  for (;;) {
    auto job = queue->take_next_job();
    if (!job) {
      if (queue->closed()) return;
      if (!queue->wake().wait()) return;
      continue;
    }
    JobOutcome outcome = run_taken_job(queue, *job, runner);
    queue->finish_job(job->id, outcome);
  }
}

JobEmitter queue_update_emitter(const AppHandle& app) {
  std::weak_ptr<App> weak = app;
  return [weak](const JobUpdate& update) {
    auto app = weak.lock();
    if (!app) return;
    // A path that is not valid Unicode cannot travel as JSON text: skipped.
    if (auto record = job_update_json(update)) app->emit("queue://update", json::to_compact(*record));
  };
}

void setup_queue(const AppHandle& app) {
  auto queue = std::make_shared<Queue>(queue_update_emitter(app), kStallAfter, kGiveUpAfter,
                                       files::pending_temp_list(app));
  auto runner = ffmpeg::ffmpeg_runner(app);
  app->runtime().spawn([queue, runner] { run_queue_job(queue, runner); }, "brova-queue");
  app->manage(queue);
  app->manage(start_encoder_detection(app->runtime(), runner));
}

}  // namespace brova::queue
