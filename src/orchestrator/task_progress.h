#pragma once
// One bar for a task that runs several queue jobs (the pieces of a smart
// cut, its joining and check, kept pieces). The runner plans the expected
// work of the jobs to come; each job that starts takes its planned share of
// what is left of the bar, so the bar only moves forward, also when a
// fallback brings jobs that were not planned. A retry at another size is
// work begun again: its bar and time left start over.
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "orchestrator/prepared_task.h"
#include "queue/worker.h"

namespace brova::orchestrator {

class TaskProgress {
 public:
  struct Reading {
    double fraction = 0;
    std::optional<double> eta_s;
    bool eta_rough = false;  // the time left is unsure: told as about so much
    bool publish = false;
  };

  // Replaces what is left of the plan: the expected work of each job to
  // come, in running order.
  void plan(std::vector<double> work);
  // The task's job is running at `job_fraction` (none before its first
  // report). `now` is read by the caller so that tests can pass a clock.
  // The time left covers the whole task: the rest of this job and the work
  // of every job planned after it, at the pace the task has gone so far.
  Reading job_running(std::optional<double> job_fraction, std::chrono::steady_clock::time_point now);
  // The running job has ended, however it ended.
  void job_ended();
  // A retry begins: the bar and the time left start again from nothing,
  // for the work the next plan gives.
  void restart();
  double fraction() const { return shown_; }

 private:
  double work_left() const;

  std::deque<double> planned_;
  double base_ = 0;  // where the running job's share of the bar starts
  double span_ = 0;  // the running job's share
  bool running_ = false;
  double shown_ = 0;
  // The work of the jobs that ended, of the running one and how far it is.
  double work_done_ = 0;
  double job_work_ = 0;
  double job_within_ = 0;
  std::optional<std::chrono::steady_clock::time_point> started_;
  queue::ProgressTracker tracker_{std::nullopt};
};

// The expected work (roughly seconds of a plain computer) of one job:
// starting ffmpeg, plus the media seconds it goes through at the pace of
// its kind.
enum class JobWork { encode, copy, sound, check };
double job_work(JobWork kind, double media_seconds);

// The jobs the task will run if nothing falls back: the smart cut's pieces
// when it has plans, else its one ordinary job.
std::vector<double> planned_work(const PreparedTask& prepared);
// The ordinary job alone (after a smart cut fell back, or for a retry).
std::vector<double> ordinary_work();

}  // namespace brova::orchestrator
