#pragma once
// The queue's single worker: takes one pending job at a time, writes its
// auxiliary files, runs ffmpeg into a temporary output with progress and a
// stall watchdog, then moves the result to a free name or classifies the
// failure.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/app.h"
#include "ffmpeg/args.h"
#include "ffmpeg/runner.h"
#include "queue/queue.h"

namespace brova::queue {

using ffmpeg::kFfmpegJobPrefix;

// Turns reported positions into a fraction, a smoothed estimate of the time
// left and whether to publish (at most every 250 ms).
class ProgressTracker {
 public:
  explicit ProgressTracker(std::optional<double> duration_s) : duration_s_(duration_s) {}

  struct Step {
    bool grew = false;                 // the position passed every earlier one
    std::optional<double> fraction;    // none without a usable duration
    std::optional<double> eta_s;
    bool eta_rough = false;            // its own noise is a large share of it
    bool publish = false;
  };
  // `elapsed`: time since the run started.
  Step on_position(double position_s, std::chrono::nanoseconds elapsed);
  // A new length for the whole (more work found, or some no longer to do):
  // the next estimate is told as the pace gives it, not eased towards.
  void set_duration(double duration_s);

 private:
  struct Point {
    double elapsed_s;
    double position;
  };
  std::optional<double> duration_s_;
  double max_position_ = -std::numeric_limits<double>::infinity();
  double grew_at_s_ = 0;      // when the position last passed every earlier one
  double last_report_s_ = 0;  // when the last position came
  // When the first estimate was given, less a short pace window: the pace
  // was steady from then on, and what went before (a crawling start) is
  // left out of the stretch whose pace tells the time left.
  std::optional<double> steady_from_s_;
  std::optional<std::pair<double, double>> last_eta_;  // (estimate, elapsed at it)
  // Where the output began (the last report before the first output), and
  // the reports since, back to the last one two pace windows old.
  Point start_{0, 0};
  std::deque<Point> history_;
  // The latest of those at or before `elapsed_s`, else the start.
  Point at_or_before(double elapsed_s) const;
  // The next estimate from the pace's figure `raw` and the last one counted
  // down to `predicted`; `moving`: the position grew within the last seconds.
  double steadied(double raw, double previous, double predicted, double elapsed_s, bool moving);
  // The pace's figures smoothed, how far single ones stray from that
  // (seconds, running means), and since when they stay above the estimate.
  double mean_s_ = 0;
  double noise_s_ = 0;
  std::optional<double> above_since_s_;
  std::optional<std::chrono::nanoseconds> last_emit_;
};

// Shared between the worker and the watchdog of one run.
struct RunWatch {
  std::mutex mutex;
  std::chrono::steady_clock::time_point last_progress;  // under mutex
  std::atomic<bool> done{false};
  std::atomic<bool> killed{false};
};

struct StallWatch {
  std::shared_ptr<Queue> queue;
  std::uint64_t id = 0;
  ffmpeg::ChildSlotRef slot;
  std::shared_ptr<RunWatch> run;
  std::chrono::nanoseconds stall_after;
  std::chrono::nanoseconds give_up_after;
};

// Body of one thread per started run: marks the job stalled after
// stall_after without growth and kills it after give_up_after.
void stall_watchdog(StallWatch watch);

// Runs one job taken from the queue to its outcome (checks, auxiliary files,
// the ffmpeg run, the final move); finish_job is the caller's.
JobOutcome run_taken_job(const std::shared_ptr<Queue>& queue, const TakenJob& job,
                         const ffmpeg::FfmpegRunner& runner);

// The worker loop; returns once the queue is closed and idle.
void run_queue_job(std::shared_ptr<Queue> queue, ffmpeg::FfmpegRunner runner);

// The queue's "queue://update" emitter for an application (held weakly).
JobEmitter queue_update_emitter(const AppHandle& app);

// Setup: the Queue with its emitter, the worker on the run time, then the
// Encoders with detection started; both made available as managed state.
void setup_queue(const AppHandle& app);

}  // namespace brova::queue
