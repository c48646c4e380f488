#include "queue/worker.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "ffmpeg/progress.h"
#include "files/file_identity.h"
#include "files/pending_temps.h"
#include "files/temp_folder.h"
#include "files/temp_output.h"
#include "files/whole_file.h"
#include "platform/unique_fd.h"
#include "json/write.h"
#include "queue/encoders.h"
#include "queue/drive_failure.h"
#include "queue/errors.h"

namespace brova::queue {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The pace of the latest stretch tells the time left: the first seconds of
// an encode (the encoder filling its threads, the program still reading the
// file for its own views) can go many times slower than the rest, and a pace
// taken from the start kept such a crawl in the estimate for most of the run.
// Once the pace is steady the stretch grows with the run, to half of it (two
// minutes at most, never back before the pace went steady): a long encode
// goes through scenes that each have a pace of their own, and the pace of a
// few seconds swung its time left by minutes.
constexpr double kPaceWindowS = 3;
constexpr double kPaceWindowShare = 0.5;
constexpr double kLongestPaceWindowS = 120;
// The first estimate waits for this share of the work and for a steady pace
// (the last window no faster than this many times the one before), or for
// this long after the first output: its first figure is no guess from a crawl.
constexpr double kFirstEstimateShare = 0.05;
constexpr double kSteadyPace = 1.3;
constexpr double kFirstEstimateAfterS = 20;
// The time left comes down towards the pace's figures, smoothed, where they
// are below it by more than twice their noise (at least a second, or a tenth
// of it). Where they stay above it by more than that, it stands still (a
// task falling behind counts down no further) and goes up only once that has
// lasted a fifth of the time left (at least a short pace window; no longer
// than that while nothing moves), then by that band at most and by no more
// than 15 % of it: ffmpeg's reports jitter, and a figure that creeps or leaps
// up reads as a task falling behind. The noise is a running mean of how far
// single figures stray from the smoothed one, its first value a share of the
// first figure (nothing is known of it yet); while it is more than a tenth
// of the time left, or the figures stay above it, the time left is told as
// about so much.
constexpr double kNoiseBand = 2;
constexpr double kMinRiseS = 1;
constexpr double kMinRiseShare = 0.1;
constexpr double kMeanWeight = 0.3;
constexpr double kNoiseWeight = 0.1;
constexpr double kEaseDown = 0.2;
constexpr double kRiseWaitShare = 0.2;
constexpr double kMaxRiseShare = 0.15;
constexpr double kFirstNoiseShare = 0.2;
constexpr double kRoughShare = 0.1;

// The stretch whose pace tells the time left, after `moving_s` of output.
static double pace_window(double moving_s) {
  return std::clamp(kPaceWindowShare * moving_s, kPaceWindowS, kLongestPaceWindowS);
}

ProgressTracker::Point ProgressTracker::at_or_before(double elapsed_s) const {
  Point found = start_;
  for (const Point& point : history_) {
    if (point.elapsed_s > elapsed_s) break;
    found = point;
  }
  return found;
}

double ProgressTracker::steadied(double raw, double previous, double predicted, double elapsed_s, bool moving) {
  // The pace's figures, smoothed, and how far single figures stray from that.
  mean_s_ += kMeanWeight * (raw - mean_s_);
  noise_s_ += kNoiseWeight * (std::abs(raw - mean_s_) - noise_s_);
  const double gap = mean_s_ - predicted;
  const double band = std::max({kNoiseBand * noise_s_, kMinRiseS, kMinRiseShare * predicted});
  // Within the noise either way it only counts down: eased down on every
  // stray figure, it would sink below the truth and have to climb back.
  if (gap <= band) {
    above_since_s_.reset();
    return gap < -band ? predicted + kEaseDown * (gap + band) : predicted;
  }
  if (!above_since_s_) above_since_s_ = elapsed_s;
  const double wait = moving ? std::max(kPaceWindowS, kRiseWaitShare * predicted) : kPaceWindowS;
  // Meanwhile it stands still rather than count down further behind.
  if (elapsed_s - *above_since_s_ < wait) return moving ? previous : predicted;
  // Slower all that while: up towards the figures, by no more than the band,
  // and then as long again before the next step up.
  above_since_s_ = elapsed_s;
  return predicted + std::min({gap, band, std::max(kMinRiseS, kMaxRiseShare * predicted)});
}

void ProgressTracker::set_duration(double duration_s) {
  // Sums of the same work in another order differ in their last bits.
  if (duration_s_ && std::abs(*duration_s_ - duration_s) <= 1e-9 * std::max(duration_s, 1.0)) return;
  duration_s_ = duration_s;
  last_eta_.reset();
}

ProgressTracker::Step ProgressTracker::on_position(double position_s,
                                                   std::chrono::nanoseconds elapsed) {
  Step step;
  double elapsed_s = std::chrono::duration<double>(elapsed).count();
  if (position_s > max_position_) {
    // A pause shorter than the window (the next run of a task starting)
    // says nothing of the pace: the reports before it are moved up by it.
    const double paused = last_report_s_ - grew_at_s_;
    if (paused > 0 && paused < kPaceWindowS) {
      std::erase_if(history_, [&](const Point& point) { return point.elapsed_s > grew_at_s_; });
      for (Point& point : history_) point.elapsed_s += paused;
      if (start_.elapsed_s <= grew_at_s_) start_.elapsed_s += paused;
    }
    max_position_ = position_s;
    grew_at_s_ = elapsed_s;
    step.grew = true;
  }
  last_report_s_ = elapsed_s;
  if (!duration_s_ || !std::isfinite(*duration_s_) || *duration_s_ <= 0) return step;
  const double duration = *duration_s_;
  double fraction = std::clamp(position_s / duration, 0.0, 1.0);
  // Until the first output, ffmpeg starts, opens the input and fills the
  // encoder's look-ahead: seconds that say nothing of the pace, and that a
  // slow encode multiplied into an estimate many times too long.
  if (fraction <= 0) {
    start_ = {elapsed_s, 0};
    history_.clear();
  } else {
    history_.push_back({elapsed_s, position_s});
  }
  const double moving_s = elapsed_s - start_.elapsed_s;
  const double window = pace_window(moving_s);
  const double kept = std::max(2 * kPaceWindowS, window);
  while (history_.size() >= 2 && history_[1].elapsed_s <= elapsed_s - kept) history_.pop_front();
  const auto pace = [](Point from, Point to) {
    return to.elapsed_s > from.elapsed_s ? (to.position - from.position) / (to.elapsed_s - from.elapsed_s) : 0.0;
  };
  const Point now{elapsed_s, position_s};
  const Point window_start = at_or_before(elapsed_s - kPaceWindowS);
  const Point before_start = at_or_before(elapsed_s - 2 * kPaceWindowS);
  const double recent = pace(window_start, now);
  const double before = pace(before_start, window_start);
  const double stretch_from = steady_from_s_ ? std::max(elapsed_s - window, *steady_from_s_) : elapsed_s - kPaceWindowS;
  const double stretch = pace(at_or_before(stretch_from), now);
  const bool steady = before > 0 && recent <= kSteadyPace * before;
  const bool settled = moving_s >= kFirstEstimateAfterS || (fraction >= kFirstEstimateShare && steady);
  std::optional<double> eta;
  if (fraction >= 1) {
    eta = 0.0;
  } else if (fraction >= 0.01 && elapsed_s >= 2 && moving_s >= 2 && (steady_from_s_ || settled)) {
    const double left = duration - std::clamp(position_s, 0.0, duration);
    // No progress within the window (a stall): the pace since the first output.
    double raw = recent > 0 && stretch > 0 ? left / stretch : left * moving_s / position_s;
    double estimate = raw;
    if (last_eta_) {
      auto [previous, at] = *last_eta_;
      double predicted = std::max(0.0, previous - (elapsed_s - at));
      // Meanwhile the time counts down.
      const bool paused = elapsed_s - grew_at_s_ < kPaceWindowS && !step.grew;
      estimate = paused ? predicted : steadied(raw, previous, predicted, elapsed_s, recent > 0);
    } else {
      mean_s_ = raw;
      noise_s_ = kFirstNoiseShare * raw;
      above_since_s_.reset();
    }
    last_eta_ = std::pair{estimate, elapsed_s};
    if (!steady_from_s_) steady_from_s_ = elapsed_s - kPaceWindowS;
    eta = estimate;
    // Unsure while its figures stray much, or stay above it (it is behind).
    step.eta_rough = noise_s_ > kRoughShare * estimate || above_since_s_.has_value();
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
// They lie in private folders (the task's, or the user's temporary folder,
// whose leftovers the start-up clean-up knows by name). The tools read them
// by name, so each is held open: one that is no longer the very file
// written, as written, at its name once the run ended (replaced, renamed
// away and back, or changed) may have given the tool something else.
class AuxFiles {
 public:
  AuxFiles() = default;
  AuxFiles(const AuxFiles&) = delete;
  AuxFiles& operator=(const AuxFiles&) = delete;
  ~AuxFiles() { remove_job_files(created_); }

  Status<JobError> write(const JobSpec& spec) {
    for (const auto& aux : spec.aux_files) {
      platform::UniqueFd fd(::open(aux.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd) return Err{JobError{JobErrorKind::cannot_write, {}}};
      files::note_made_at(aux.path, fd.get());
      created_.push_back(aux.path);
      struct stat written {};
      if (files::write_all(fd.get(), aux.contents) != 0 || ::fstat(fd.get(), &written) != 0) {
        return Err{JobError{JobErrorKind::cannot_write, {}}};
      }
      held_.push_back({aux.path, std::move(fd), written});
    }
    return ok_unit();
  }

  // Whether every file is still the one written, unchanged, at its name.
  bool untouched() const {
    return std::all_of(held_.begin(), held_.end(), [](const Held& file) {
      struct stat now {}, by_name {};
      return ::fstat(file.fd.get(), &now) == 0 && ::lstat(file.path.c_str(), &by_name) == 0 &&
             files::identity_of(now) == files::identity_of(file.written) &&
             files::identity_of(by_name) == files::identity_of(now) && now.st_size == file.written.st_size &&
             now.st_mtim.tv_sec == file.written.st_mtim.tv_sec && now.st_mtim.tv_nsec == file.written.st_mtim.tv_nsec &&
             now.st_ctim.tv_sec == file.written.st_ctim.tv_sec && now.st_ctim.tv_nsec == file.written.st_ctim.tv_nsec;
    });
  }

 private:
  struct Held {
    fs::path path;
    platform::UniqueFd fd;
    struct stat written;
  };
  std::vector<fs::path> created_;
  std::vector<Held> held_;
};

// The files the output grants nobody more than: the user's files named by
// the job, else those the run reads ("-i" values), but not its own
// auxiliary files.
std::vector<fs::path> read_inputs(const JobSpec& spec) {
  if (!spec.mode_from.empty()) return spec.mode_from;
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

// How one ffmpeg run of a job ended.
struct RunEnd {
  std::optional<int> exit_code;
  std::string stderr_tail;
};

// Reads one run to its end, passing on every position it reports.
template <typename OnPosition>
RunEnd read_run(const platform::ProcessEvents& events, OnPosition on_position) {
  constexpr std::size_t kTail = ffmpeg::kStderrLimit;
  RunEnd end;
  std::string stderr_tail;
  ffmpeg::ProgressParser parser;
  while (auto event = events->receive()) {
    if (auto* err_chunk = std::get_if<platform::StderrChunk>(&*event)) {
      stderr_tail += err_chunk->bytes;
      if (stderr_tail.size() > 2 * kTail) stderr_tail.erase(0, stderr_tail.size() - kTail);
    } else if (auto* out = std::get_if<platform::StdoutChunk>(&*event)) {
      for (const auto& progress : ffmpeg::parse_progress_line(parser, out->bytes)) {
        auto* report = std::get_if<ffmpeg::Progress>(&progress);
        // A report without a position comes before the first output.
        if (report) on_position(report->position_s.value_or(0));
      }
    } else if (auto* failure = std::get_if<platform::ProcessFailure>(&*event)) {
      stderr_tail += fmt::format("[brova] {}\n", failure->text);
    } else if (auto* exit = std::get_if<platform::ProcessExit>(&*event)) {
      end.exit_code = exit->code;
    }
  }
  end.stderr_tail = ffmpeg::tail_as_text(stderr_tail, kTail);
  return end;
}

// The progress of a job's runs, shared by their readers. Any run moving on
// keeps the stall watch quiet; the job is as far as its least advanced run.
class RunsProgress {
 public:
  RunsProgress(std::shared_ptr<Queue> queue, std::uint64_t id, const JobSpec& spec, std::shared_ptr<RunWatch> watch,
               std::chrono::steady_clock::time_point start)
      : queue_(std::move(queue)), id_(id), duration_s_(spec.duration_s), tracker_(spec.duration_s),
        watch_(std::move(watch)), start_(start) {
    runs_.push_back(Run{spec.duration_s.value_or(0)});
    for (const SideRun& side : spec.side_runs) runs_.push_back(Run{side.duration_s});
  }

  void on_position(std::size_t run, double position_s) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    Run& reported = runs_[run];
    if (position_s > reported.furthest) {
      reported.furthest = position_s;
      std::lock_guard watch_lock(watch_->mutex);
      watch_->last_progress = now;
    }
    reported.position = position_s;
    auto step = tracker_.on_position(job_position(), now - start_);
    if (step.fraction) queue_->set_job_progress(id_, *step.fraction, step.eta_s, step.publish);
  }

  void on_finished(std::size_t run) {
    std::lock_guard lock(mutex_);
    runs_[run].finished = true;
  }

 private:
  struct Run {
    double length = 0;
    double position = 0;
    double furthest = -std::numeric_limits<double>::infinity();
    bool finished = false;
  };

  // A lone run's own position; with side runs the least advanced share of
  // its run's length, as a position within the job's length.
  double job_position() const {
    if (runs_.size() == 1) return runs_.front().position;
    double least = 1;
    for (const Run& run : runs_) {
      if (run.finished || run.length <= 0) continue;
      least = std::min(least, std::clamp(run.position / run.length, 0.0, 1.0));
    }
    return least * duration_s_.value_or(0);
  }

  std::mutex mutex_;
  std::shared_ptr<Queue> queue_;
  std::uint64_t id_;
  std::optional<double> duration_s_;
  ProgressTracker tracker_;
  std::shared_ptr<RunWatch> watch_;
  std::chrono::steady_clock::time_point start_;
  std::vector<Run> runs_;
};

}  // namespace

JobOutcome run_taken_job(const std::shared_ptr<Queue>& queue, const TakenJob& job,
                         const ffmpeg::FfmpegRunner& runner) {
  const JobSpec& spec = job.spec;
  if (auto valid = validate_job_on_its_drive(spec); !valid) return JobFailed{valid.error()};
  // Opened once: whatever happens to its name meanwhile, the output is
  // made and placed in this very folder.
  auto folder = spec.folder ? Result<std::shared_ptr<const files::FolderHandle>, files::FileError>(spec.folder)
                            : files::FolderHandle::open(spec.output.parent_path());
  if (!folder) return JobFailed{{write_error_kind(folder.error().code), {}}};
  const std::string output_name = spec.output.filename().string();
  AuxFiles aux_files;
  if (auto written = aux_files.write(spec); !written) return JobFailed{written.error()};
  if (ffmpeg::slot_cancelled(job.slot)) return JobCancelled{};

  // Made here, exclusively and privately, before ffmpeg gets to write to it.
  auto temp = files::TempOutput::create(*folder, temp_output_path(spec.output).filename().string(),
                                        queue->temps());
  if (!temp) {
    runner.log("ffmpeg (salida temporal)", spec.args, temp.error().text);
    return JobFailed{{write_failure_kind(temp.error().code, **folder, output_name), {}}};
  }
  // ffmpeg opens the file by name: only where no other user can change
  // that name (the task picks such a folder for its work).
  if (!temp->keeps_privacy()) {
    runner.log("ffmpeg (salida temporal)", spec.args, "la carpeta temporal no es privada");
    return JobFailed{{JobErrorKind::other, {}}};
  }
  // The job's own run first, then its side runs; each without and with the prefix.
  std::vector<std::vector<std::string>> job_args = {replace_output_arg(spec.args, temp->tool_path())};
  for (const SideRun& side : spec.side_runs) job_args.push_back(side.args);
  std::vector<std::vector<std::string>> run_args;
  for (const auto& args : job_args) {
    run_args.emplace_back(kFfmpegJobPrefix.begin(), kFfmpegJobPrefix.end());
    run_args.back().insert(run_args.back().end(), args.begin(), args.end());
  }

  auto start = std::chrono::steady_clock::now();
  auto watch = std::make_shared<RunWatch>();
  watch->last_progress = start;
  RunsProgress progress(queue, job.id, spec, watch, start);

  std::thread(stall_watchdog, StallWatch{queue, job.id, job.slot, watch, queue->stall_after(),
                                         queue->give_up_after()})
      .detach();

  std::vector<platform::ProcessEvents> events;
  for (std::size_t i = 0; i < run_args.size(); ++i) {
    auto started = ffmpeg::spawn_into_slot(runner, "ffmpeg", run_args[i], job.slot);
    if (!started) {
      ffmpeg::stop_slot_children(job.slot);  // the runs started before it
      watch->done.store(true);
      runner.log("ffmpeg (no arrancó)", job_args[i], started.error());
      return JobFailed{{JobErrorKind::not_started, started.error()}};
    }
    events.push_back(std::move(*started));
  }

  // The first run to fail ends the others: the job has failed already.
  std::vector<RunEnd> ends(events.size());
  std::mutex failure_mutex;
  std::optional<std::size_t> first_failure;
  auto read = [&](std::size_t i) {
    ends[i] = read_run(events[i], [&](double position_s) { progress.on_position(i, position_s); });
    if (ends[i].exit_code == 0) {
      progress.on_finished(i);
      return;
    }
    {
      std::lock_guard lock(failure_mutex);
      if (!first_failure) first_failure = i;
    }
    ffmpeg::stop_slot_children(job.slot);
  };
  {
    std::vector<std::jthread> side_readers;
    for (std::size_t i = 1; i < events.size(); ++i) side_readers.emplace_back(read, i);
    read(0);
  }
  ffmpeg::clear_slot_child(job.slot);
  bool cancelled = ffmpeg::slot_cancelled(job.slot);
  watch->done.store(true);

  // The watchdog's kill also marks the slot cancelled: it is looked at first.
  if (watch->killed.load()) {
    runner.log("ffmpeg (sin avance)", job_args.front(), ends.front().stderr_tail);
    return JobFailed{{JobErrorKind::stalled, {}}};
  }
  if (cancelled) return JobCancelled{};
  // A list the run read that was swapped meanwhile: what it read is not
  // what the task asked for, whatever the run made of it.
  if (!aux_files.untouched()) return JobFailed{{JobErrorKind::input_changed, {}}};
  // ffmpeg 5.x can exit 0 after failing to write the end of its output on a
  // full disk; that file is damaged and must not be delivered as done.
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (ends[i].exit_code == 0 && classify_ffmpeg_error(ends[i].stderr_tail) == JobErrorKind::disk_full) {
      runner.log("ffmpeg", job_args[i], ends[i].stderr_tail);
      return JobFailed{{JobErrorKind::disk_full, {}}};
    }
  }
  if (first_failure) {
    const std::size_t i = *first_failure;
    runner.log("ffmpeg", job_args[i], ends[i].stderr_tail);
    const auto kind = classify_ffmpeg_error(name_open_errors(ends[i].stderr_tail, run_args[i]));
    // A failure to write, or one the text does not explain, may be the
    // drive's: one pulled out or full says so.
    if (kind == JobErrorKind::cannot_write || kind == JobErrorKind::other) {
      if (auto drive = drive_failure((*folder)->fd())) return JobFailed{{*drive, {}}};
    }
    return JobFailed{{kind, {}}};
  }
  // The program made the file: an exit without writing leaves it empty.
  if (!temp->written()) return JobFailed{{drive_failure((*folder)->fd()).value_or(JobErrorKind::cannot_write), {}}};
  // Whoever asked for it checks and places the output itself.
  if (spec.finished) {
    JobDone done{temp->path()};
    spec.finished->file = std::make_shared<files::TempOutput>(std::move(*temp));
    return done;
  }
  // Never replaces a file: another writer may take the free name first.
  auto moved = temp->place(*folder, output_name, files::output_mode(read_inputs(spec)));
  if (!moved) {
    runner.log("ffmpeg (colocar)", spec.args, moved.error().text);
    return JobFailed{{write_failure_kind(moved.error().code, **folder, output_name), {}}};
  }
  return JobDone{moved->shown_path()};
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
