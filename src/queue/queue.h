#pragma once
// The job queue: every export becomes a queued ffmpeg run here. One worker
// (worker.h) runs pending jobs one after another; every change of a job is
// published as a JobUpdate to the page and to callers waiting for its end.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/ordered_events.h"
#include "ffmpeg/runner.h"
#include "files/temp_list.h"
#include "queue/job.h"

namespace brova::queue {

// What the worker receives from take_next_job.
struct TakenJob {
  JobSpec spec;
  std::uint64_t id = 0;
  ffmpeg::ChildSlotRef slot;
};

struct JobDone {
  std::filesystem::path final_path;
};
struct JobCancelled {};
struct JobFailed {
  JobError error;
};
using JobOutcome = std::variant<JobDone, JobCancelled, JobFailed>;

// Receives every published update ("queue://update" in the program).
using JobEmitter = std::function<void(const JobUpdate&)>;

inline constexpr std::chrono::seconds kStallAfter{20};
inline constexpr std::chrono::seconds kGiveUpAfter{600};

// A wake-up hint for the worker: at most one token is held; it is a reason
// to look again, never a count of jobs.
class WakeSignal {
 public:
  void notify();
  // False once closed.
  bool wait();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool token_ = false;
  bool closed_ = false;
};

class Queue {
 public:
  explicit Queue(JobEmitter emitter, std::chrono::nanoseconds stall_after = kStallAfter,
                 std::chrono::nanoseconds give_up_after = kGiveUpAfter, files::TempList temps = {});
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  std::uint64_t enqueue_job(JobSpec spec);
  // The first pending job, now running with a fresh slot; nothing when
  // there is none or the queue is closed.
  std::optional<TakenJob> take_next_job();
  void set_job_progress(std::uint64_t id, double progress, std::optional<double> eta_s, bool emit);
  void set_job_stalled(std::uint64_t id, bool stalled);
  // Ends the running job: sets the final state, publishes.
  void finish_job(std::uint64_t id, const JobOutcome& outcome);
  // True when the job was pending (now cancelled) or running (being killed).
  bool cancel_job(std::uint64_t id);
  // Closes the queue for good (exit): pending jobs cancelled, the running one killed.
  void cancel_all_jobs();
  std::vector<JobUpdate> list_jobs() const;
  // Blocks until the job has ended; its final record. Nothing for an unknown
  // id. `on_change`, when given, sees the job's other records on the waiting
  // thread, in order (the one current at the call first).
  std::optional<JobUpdate> wait_job(std::uint64_t id, const std::function<void(const JobUpdate&)>& on_change = {});
  bool job_ever_stalled(std::uint64_t id) const;
  bool closed() const;

  WakeSignal& wake() { return wake_; }
  std::chrono::nanoseconds stall_after() const { return stall_after_; }
  std::chrono::nanoseconds give_up_after() const { return give_up_after_; }
  // Where the worker keeps the temporary files it makes, for the start-up clean-up.
  const files::TempList& temps() const { return temps_; }

 private:
  struct Job {
    JobUpdate update;
    std::optional<JobSpec> spec;  // while pending
    bool ever_stalled = false;
  };
  struct CurrentJob {
    std::uint64_t id = 0;
    ffmpeg::ChildSlotRef slot;
  };
  struct Waiter {
    std::uint64_t id;
    std::shared_ptr<Channel<JobUpdate>> reply;
    bool every_update = false;  // else only the final record
  };

  Job* find_locked(std::uint64_t id);
  const Job* find_locked(std::uint64_t id) const;
  // Hands out the updates posted so far, in the order of their changes.
  // Never called with the state lock held.
  void deliver_updates();
  // The receiver: releases waiters of an ended job, then emits.
  void on_job_update(const JobUpdate& update);

  JobEmitter emitter_;
  std::chrono::nanoseconds stall_after_;
  std::chrono::nanoseconds give_up_after_;
  files::TempList temps_;
  WakeSignal wake_;

  mutable std::mutex state_mutex_;
  std::vector<Job> jobs_;  // ids are 1..n in order, so jobs_[id - 1]
  std::optional<CurrentJob> current_;
  std::uint64_t last_id_ = 0;
  bool closed_ = false;
  // Posted under the state lock, at the change it reports.
  OrderedEvents<JobUpdate> updates_;

  // Lock order: waiters, then state (only wait_job holds both).
  std::mutex waiters_mutex_;
  std::vector<Waiter> waiters_;
};

// Deletes each file with up to three attempts (pausing 100, 200, 300 ms);
// a missing file counts as deleted. Nothing is reported.
void remove_job_files(const std::vector<std::filesystem::path>& files);

}  // namespace brova::queue
