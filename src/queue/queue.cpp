/*
 * Keeps the jobs in a list, hands them to a worker in order of arrival and reports their changes
 * to the emitter and to threads waiting for a job. A change is made and posted under state_mutex_,
 * and deliver_updates passes it on once that lock is released. take_next_job turns a pending job
 * into the running one and finish_job ends it, while a job still pending is cancelled on the spot.
 * wait_job takes state_mutex_ while holding waiters_mutex_, so nothing may take them in the
 * opposite order.
 */
#include "queue/queue.h"

#include <thread>

#include "files/path_rules.h"
#include "queue/errors.h"

namespace brova::queue {
namespace fs = std::filesystem;

// The token is a flag, not a count: three calls before one wait() wake it once, so a woken thread
// has to look for all the work there is.
void WakeSignal::notify() {
  {
    std::lock_guard lock(mutex_);
    token_ = true;
  }
  changed_.notify_one();
}

bool WakeSignal::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return token_ || closed_; });
  // Closing wins over a token still set, and closed_ stays set, so every later wait returns false
  // at once.
  if (closed_) return false;
  token_ = false;
  return true;
}

void WakeSignal::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

Queue::Queue(JobEmitter emitter, std::chrono::nanoseconds stall_after,
             std::chrono::nanoseconds give_up_after, files::TempList temps)
    : emitter_(std::move(emitter)),
      stall_after_(stall_after),
      give_up_after_(give_up_after),
      temps_(std::move(temps)) {}

// Ids start at 1 and jobs are appended in id order, so id 3 is jobs_[2]. The caller holds
// state_mutex_ and uses the pointer only under it, since enqueue_job may grow the list.
Queue::Job* Queue::find_locked(std::uint64_t id) {
  if (id == 0 || id > jobs_.size()) return nullptr;
  return &jobs_[id - 1];
}

const Queue::Job* Queue::find_locked(std::uint64_t id) const {
  if (id == 0 || id > jobs_.size()) return nullptr;
  return &jobs_[id - 1];
}

// Call it without state_mutex_: on_job_update takes waiters_mutex_, and wait_job takes the two in
// that order, so holding the state lock here could deadlock.
void Queue::deliver_updates() {
  updates_.deliver_posted([this](const JobUpdate& update) { on_job_update(update); });
}

void Queue::on_job_update(const JobUpdate& update) {
  {
    std::lock_guard lock(waiters_mutex_);
    // Every waiter of this id gets a copy of the final record and leaves the
    // list; those that follow the job get the others too.
    const bool ended = is_ended(update.state);
    std::erase_if(waiters_, [&](const Waiter& waiter) {
      if (waiter.id != update.id || !(ended || waiter.every_update)) return false;
      waiter.reply->send(update);
      return ended;
    });
  }
  // Called after the waiters' lock is released, so a slow emitter does not hold up threads that
  // register in wait_job.
  if (emitter_) emitter_(update);
}

std::uint64_t Queue::enqueue_job(JobSpec spec) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_mutex_);
    Job job;
    job.update.id = ++last_id_;
    job.update.output = spec.output;
    job.update.recodes_video = spec.recodes_video;
    // A job that comes after cancel_all_jobs still gets an id and a record, already cancelled, so
    // wait_job on it returns at once.
    if (closed_) {
      job.update.state = JobState::cancelled;
    } else {
      job.update.state = JobState::pending;
      // Moved only after output and recodes_video were copied from it above.
      job.spec = std::move(spec);
    }
    jobs_.push_back(std::move(job));
    id = jobs_.back().update.id;
    updates_.post(jobs_.back().update);
  }
  deliver_updates();
  wake_.notify();
  return id;
}

std::optional<TakenJob> Queue::take_next_job() {
  TakenJob taken;
  {
    std::lock_guard lock(state_mutex_);
    if (closed_) return std::nullopt;
    auto it = std::find_if(jobs_.begin(), jobs_.end(),
                           [](const Job& job) { return job.update.state == JobState::pending; });
    if (it == jobs_.end()) return std::nullopt;
    // The worker owns the spec from here on; the queue keeps only the update.
    taken.spec = std::move(*it->spec);
    it->spec.reset();
    it->update.state = JobState::running;
    taken.id = it->update.id;
    // Made in the same locked step that sets the job running, so cancel_job finds a slot for it
    // from that moment.
    taken.slot = ffmpeg::new_child_slot();
    // The worker makes and deletes the job's files: only it knows which ones it created.
    current_ = CurrentJob{taken.id, taken.slot};
    updates_.post(it->update);
  }
  deliver_updates();
  return taken;
}

void Queue::set_job_progress(std::uint64_t id, double progress, std::optional<double> eta_s,
                             bool emit) {
  {
    std::lock_guard lock(state_mutex_);
    Job* job = find_locked(id);
    if (!job) return;
    job->update.progress = progress;
    job->update.eta_s = eta_s;
    // Without emit the numbers are only stored: list_jobs shows them, but no update goes out.
    if (emit) updates_.post(job->update);
  }
  deliver_updates();
}

void Queue::set_job_stalled(std::uint64_t id, bool stalled) {
  {
    std::lock_guard lock(state_mutex_);
    Job* job = find_locked(id);
    // A repeated value posts nothing, so updates go out only when the job stalls or recovers.
    if (!job || job->update.state != JobState::running || job->update.stalled == stalled) return;
    job->update.stalled = stalled;
    // Stays true once set: finish_job clears stalled, yet job_ever_stalled still answers for the
    // ended job.
    job->ever_stalled = job->ever_stalled || stalled;
    updates_.post(job->update);
  }
  deliver_updates();
}

void Queue::finish_job(std::uint64_t id, const JobOutcome& outcome) {
  {
    std::lock_guard lock(state_mutex_);
    // From here a cancel no longer finds the slot of the run that has ended.
    current_.reset();
    Job* job = find_locked(id);
    if (!job) return;
    JobUpdate& update = job->update;
    // Progress is left alone: a job that fails at 0.4 keeps 0.4, and only a finished one is set to
    // 1.0.
    update.eta_s.reset();
    update.stalled = false;
    if (auto* done = std::get_if<JobDone>(&outcome)) {
      update.state = JobState::done;
      update.output = done->final_path;
      update.progress = 1.0;
    } else if (std::holds_alternative<JobCancelled>(outcome)) {
      update.state = JobState::cancelled;
    } else if (auto* failed = std::get_if<JobFailed>(&outcome)) {
      update.state = JobState::failed;
      update.error = std::string(error_key(failed->error.kind));
    }
    updates_.post(update);
  }
  deliver_updates();
}

// True means the cancel was accepted, not that the job is over: a running one stays running until
// finish_job. False means an unknown id or a job already ended.
bool Queue::cancel_job(std::uint64_t id) {
  ffmpeg::ChildSlotRef running_slot;
  bool was_pending = false;
  {
    std::lock_guard lock(state_mutex_);
    if (current_ && current_->id == id) running_slot = current_->slot;
    Job* job = find_locked(id);
    if (!job) return false;
    switch (job->update.state) {
      case JobState::pending:
        job->spec.reset();
        job->update.state = JobState::cancelled;
        updates_.post(job->update);
        was_pending = true;
        break;
      case JobState::running:
        break;
      default:
        return false;
    }
  }
  if (was_pending) {
    deliver_updates();
    return true;
  }
  // Running: only the worker ends the job, once the kill has ended its run.
  if (running_slot) ffmpeg::kill_slot_child(running_slot);
  return true;
}

void Queue::cancel_all_jobs() {
  ffmpeg::ChildSlotRef running_slot;
  {
    std::lock_guard lock(state_mutex_);
    // Set under the same lock as the sweep below, so no job can be added as pending behind it.
    closed_ = true;
    for (auto& job : jobs_) {
      if (job.update.state != JobState::pending) continue;
      job.spec.reset();
      job.update.state = JobState::cancelled;
      updates_.post(job.update);
    }
    if (current_) running_slot = current_->slot;
  }
  deliver_updates();
  // The worker deletes the killed run's files; what an exit cuts short is
  // listed for the next start.
  if (running_slot) ffmpeg::kill_slot_child(running_slot);
  // Wakes a worker waiting for jobs, which then gets nothing from take_next_job because the queue
  // is closed.
  wake_.notify();
}

std::vector<JobUpdate> Queue::list_jobs() const {
  std::lock_guard lock(state_mutex_);
  std::vector<JobUpdate> copies;
  copies.reserve(jobs_.size());
  for (const auto& job : jobs_) copies.push_back(job.update);
  return copies;
}

// Blocks until the job ends and returns its final update, or nothing for an unknown id. on_change
// runs on the calling thread with no lock held, and gets the current state first, then each update
// that is not the final one.
std::optional<JobUpdate> Queue::wait_job(std::uint64_t id, const std::function<void(const JobUpdate&)>& on_change) {
  std::shared_ptr<Channel<JobUpdate>> reply;
  std::optional<JobUpdate> current;
  {
    // Holding the waiter lock from the check to the registration: an ending
    // publishes after its state change and needs this lock to release us.
    std::lock_guard waiters_lock(waiters_mutex_);
    std::optional<JobUpdate> copy;
    {
      std::lock_guard state_lock(state_mutex_);
      if (const Job* job = find_locked(id)) copy = job->update;
    }
    if (!copy) return std::nullopt;
    if (is_ended(copy->state)) return copy;
    reply = std::make_shared<Channel<JobUpdate>>();
    waiters_.push_back(Waiter{id, reply, static_cast<bool>(on_change)});
    current = std::move(copy);
  }
  if (!on_change) return reply->receive();
  // An update posted before the registration but delivered after it arrives again through the
  // channel, so on_change may see the same state twice.
  on_change(*current);
  while (auto update = reply->receive()) {
    if (is_ended(update->state)) return update;
    on_change(*update);
  }
  return std::nullopt;
}

bool Queue::job_ever_stalled(std::uint64_t id) const {
  std::lock_guard lock(state_mutex_);
  const Job* job = find_locked(id);
  return job && job->ever_stalled;
}

bool Queue::closed() const {
  std::lock_guard lock(state_mutex_);
  return closed_;
}

// Tries each file up to three times, pausing 100, 200 and 300 ms after the failures, so one that
// cannot be deleted costs 600 ms and is then left in place without an error.
void remove_job_files(const std::vector<fs::path>& files) {
  for (const auto& path : files) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      std::error_code ec;
      fs::remove(path, ec);  // false without error when missing
      if (!ec || ec == std::errc::no_such_file_or_directory) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    }
  }
}

}  // namespace brova::queue
