/*
 * Drives a Queue by hand, with the tests in the worker's place: enqueue_job gives out ids,
 * take_next_job marks a job running and hands over its spec and cancel slot, progress and stalls
 * are reported, and finish_job ends it. Published changes go to the receiver given at
 * construction, and tests compare them with list_jobs. Cancelling a pending job ends it at once;
 * cancelling a running one only marks its slot until finish_job is called. Later tests race
 * threads against each other, and two more cover the JSON form and the removal of files.
 */
#include "queue/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <future>
#include <thread>

#include "json/write.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::queue {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A queue whose published updates are recorded (no worker runs here).
struct RecordedQueue {
  // Guards the recorded updates, since some tests end jobs from another thread and the receiver
  // may run there.
  std::mutex mutex;
  std::vector<JobUpdate> published;
  // Declared last, so it is built after the mutex and the list that its receiver uses and let go
  // before them. The receiver holds a pointer to this struct, which therefore must stay where it
  // is.
  std::shared_ptr<Queue> queue = std::make_shared<Queue>([this](const JobUpdate& u) {
    std::lock_guard lock(mutex);
    published.push_back(u);
  });
  // Returns a copy made under the lock, so the caller can walk it while more updates arrive.
  std::vector<JobUpdate> updates() {
    std::lock_guard lock(mutex);
    return published;
  }
};

JobSpec spec(const fs::path& output) {
  JobSpec s;
  s.output = output;
  s.args = {"-i", "/in.mp4", output.string()};
  s.duration_s = 10;
  return s;
}

TEST(Queue, IdsStateTransitionsAndPublications) {
  RecordedQueue q;
  EXPECT_EQ(q.queue->enqueue_job(spec("/v/a.mp4")), 1u);
  EXPECT_EQ(q.queue->enqueue_job(spec("/v/b.mp4")), 2u);
  auto taken = q.queue->take_next_job();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, 1u);
  EXPECT_EQ(taken->spec.output, "/v/a.mp4");

  q.queue->set_job_progress(1, 0.25, 3.0, false);  // stored only
  // The last argument decides about publishing, so the 0.25 stored above never shows up in the
  // updates.
  q.queue->set_job_progress(1, 0.5, 2.0, true);
  q.queue->set_job_stalled(1, true);
  q.queue->set_job_stalled(1, true);  // no change: not published
  q.queue->set_job_stalled(1, false);
  q.queue->set_job_stalled(2, true);  // not running: ignored
  // The finished file may have another name than the one asked for; the name given here replaces
  // it in the record.
  q.queue->finish_job(1, JobDone{"/v/a (2).mp4"});

  auto updates = q.updates();
  std::vector<std::pair<JobState, bool>> seen;
  for (const auto& u : updates) seen.emplace_back(u.state, u.stalled);
  using S = JobState;
  // Ten calls give seven updates: two jobs queued, one started, one progress, stalled on and off,
  // and the end. Index 3 below is therefore the published progress.
  EXPECT_EQ(seen, (std::vector<std::pair<JobState, bool>>{{S::pending, false}, {S::pending, false},
                                                           {S::running, false}, {S::running, false},
                                                           {S::running, true}, {S::running, false},
                                                           {S::done, false}}));
  EXPECT_EQ(updates[3].progress, 0.5);
  const JobUpdate& done = updates.back();
  EXPECT_EQ(done.output, "/v/a (2).mp4");
  // Finishing well sets progress to 1.0, whatever was reported last (0.5 here), and drops the
  // remaining time.
  EXPECT_EQ(done.progress, 1.0);
  EXPECT_FALSE(done.eta_s);
  EXPECT_FALSE(done.error);
  // The stall is over, but the queue still remembers it. An unknown id gives false, not an error.
  EXPECT_TRUE(q.queue->job_ever_stalled(1));
  EXPECT_FALSE(q.queue->job_ever_stalled(2));
  EXPECT_FALSE(q.queue->job_ever_stalled(99));

  auto list = q.queue->list_jobs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].state, S::done);
  EXPECT_EQ(list[1].state, S::pending);
}

TEST(Queue, FailedJobKeepsProgressAndGetsTheKey) {
  RecordedQueue q;
  q.queue->enqueue_job(spec("/v/a.mp4"));
  q.queue->take_next_job();
  q.queue->set_job_progress(1, 0.4, 5.0, true);
  q.queue->finish_job(1, JobFailed{{JobErrorKind::invalid_job, "texto"}});
  auto job = q.queue->list_jobs().at(0);
  EXPECT_EQ(job.state, JobState::failed);
  EXPECT_EQ(job.progress, 0.4);
  EXPECT_FALSE(job.eta_s);
  // The record carries only the key; the detail text passed to finish_job stays out of it.
  EXPECT_EQ(job.error, "queue.error.generic");
}

TEST(Queue, CancellingPendingAndRunningJobs) {
  RecordedQueue q;
  q.queue->enqueue_job(spec("/v/a.mp4"));
  q.queue->enqueue_job(spec("/v/b.mp4"));
  EXPECT_TRUE(q.queue->cancel_job(2));
  EXPECT_FALSE(q.queue->cancel_job(2));
  EXPECT_FALSE(q.queue->cancel_job(77));
  auto taken = q.queue->take_next_job();
  ASSERT_EQ(taken->id, 1u);
  EXPECT_FALSE(q.queue->take_next_job());  // the cancelled job is never handed out
  // For a running job, true means that the request was passed on through the slot, not that the
  // job has ended.
  EXPECT_TRUE(q.queue->cancel_job(1));
  EXPECT_TRUE(ffmpeg::slot_cancelled(taken->slot));
  EXPECT_EQ(q.queue->list_jobs()[0].state, JobState::running);  // the worker ends it
  q.queue->finish_job(1, JobCancelled{});
  EXPECT_EQ(q.queue->list_jobs()[0].state, JobState::cancelled);
  EXPECT_FALSE(q.queue->cancel_job(1));
  auto second = q.queue->list_jobs()[1];
  EXPECT_EQ(second.state, JobState::cancelled);
  // It never started, so it has no progress at all, not 0.
  EXPECT_FALSE(second.progress);
  EXPECT_FALSE(second.error);
}

TEST(Queue, WaitJobReturnsTheFinalRecord) {
  RecordedQueue q;
  // An unknown id must be answered with nothing at once, because no ending would ever release the
  // waiter.
  EXPECT_FALSE(q.queue->wait_job(1));  // never handed out
  q.queue->enqueue_job(spec("/v/a.mp4"));
  auto waiter = std::async(std::launch::async, [&] { return q.queue->wait_job(1); });
  auto second = std::async(std::launch::async, [&] { return q.queue->wait_job(1); });
  q.queue->take_next_job();
  std::this_thread::sleep_for(50ms);  // let the waiters register (either order is correct)
  q.queue->finish_job(1, JobDone{"/v/a.mp4"});
  ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(waiter.get()->state, JobState::done);
  EXPECT_EQ(second.get()->state, JobState::done);
  // Already ended: answered at once.
  EXPECT_EQ(q.queue->wait_job(1)->state, JobState::done);
}

TEST(Queue, WaitersNeverMissTheEnd) {
  // Many rounds of a waiter racing the ending.
  for (int round = 0; round < 200; ++round) {
    // Each round needs a fresh queue, since a job ends only once. The end may come before wait_job
    // looks, while it is about to sleep, or after; a missed one would leave this thread waiting
    // for good.
    RecordedQueue q;
    q.queue->enqueue_job(spec("/v/a.mp4"));
    q.queue->take_next_job();
    std::thread ender([&] { q.queue->finish_job(1, JobCancelled{}); });
    auto got = q.queue->wait_job(1);
    // Joined before the ASSERT lines, because they return on failure and destroying a joinable
    // thread ends the program.
    ender.join();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->state, JobState::cancelled);
  }
}

TEST(Queue, CancelAllClosesForGood) {
  RecordedQueue q;
  q.queue->enqueue_job(spec("/v/a.mp4"));
  q.queue->enqueue_job(spec("/v/b.mp4"));
  q.queue->enqueue_job(spec("/v/c.mp4"));
  auto running = q.queue->take_next_job();
  q.queue->cancel_all_jobs();
  EXPECT_TRUE(q.queue->closed());
  // The running job only gets its slot cancelled, as with cancel_job; the two pending ones end
  // right here.
  EXPECT_TRUE(ffmpeg::slot_cancelled(running->slot));
  auto list = q.queue->list_jobs();
  EXPECT_EQ(list[1].state, JobState::cancelled);
  EXPECT_EQ(list[2].state, JobState::cancelled);
  EXPECT_FALSE(q.queue->take_next_job());
  // Queued afterwards: born cancelled, ids keep counting, wait answers at once.
  EXPECT_EQ(q.queue->enqueue_job(spec("/v/d.mp4")), 4u);
  EXPECT_EQ(q.queue->list_jobs()[3].state, JobState::cancelled);
  EXPECT_EQ(q.queue->wait_job(4)->state, JobState::cancelled);
  EXPECT_TRUE(q.queue->wake().wait());  // a token is there for the worker
}

TEST(Queue, UpdatesAsJson) {
  // The remaining time is NaN, which JSON cannot express, so it must come out as null, like the
  // missing error.
  JobUpdate u{7, JobState::running, "/v/a \"b\".mp4", 0.5, std::nan(""), std::nullopt, true, true};
  auto json = job_update_json(u);
  ASSERT_TRUE(json);
  EXPECT_EQ(json::to_compact(*json),
            R"({"id":7,"state":"running","output":"/v/a \"b\".mp4","progress":0.5,"eta_s":null,)"
            R"("error":null,"stalled":true,"recodes_video":true})");
  // The byte 0xff never occurs in UTF-8. Such an update gives no JSON at all, not one with an
  // altered path.
  u.output = "/v/bad\xff.mp4";
  EXPECT_FALSE(job_update_json(u));
}

TEST(RemoveJobFiles, MissingFilesAndFolders) {
  testing::ScratchDir dir;
  testing::write_file(dir / "a", "x");
  fs::create_directory(dir / "folder");
  // The file inside matters: a plain remove can delete an empty folder, but not one with something
  // in it.
  testing::write_file(dir / "folder" / "inside", "x");
  auto started = std::chrono::steady_clock::now();
  remove_job_files({dir / "a", dir / "missing", dir / "folder"});
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_TRUE(fs::exists(dir / "folder" / "inside"));  // not a file: left after three tries
  // Shows that the folder was tried again with pauses. It is only a lower bound, so a slow machine
  // cannot fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
}


// Gives the states an order to compare. The ended states share the last rank, and a job cancelled
// while pending goes straight from 0 to 2.
int state_rank(JobState state) {
  switch (state) {
    case JobState::pending: return 0;
    case JobState::running: return 1;
    default: return 2;
  }
}

// One round of enqueuers, cancellers, a worker with progress and stalls,
// and a slow receiver, all at once: each job's updates arrive in the order
// of its changes, and the last one is the job's final record.
void check_update_order_under_contention() {
  std::mutex mutex;
  std::vector<JobUpdate> published;
  std::atomic<int> receiver_calls{0};
  auto queue = std::make_shared<Queue>([&](const JobUpdate& u) {
    // Yielding on every second call widens the gap in which two changes could overtake each other.
    // It happens before the lock, so the other deliveries are not held up by it.
    if (++receiver_calls % 2 == 0) std::this_thread::yield();  // a receiver slower than the changes
    std::lock_guard lock(mutex);
    published.push_back(u);
  });
  // Must divide by 3: each enqueuer adds a third, and the number of records is checked against the
  // total.
  constexpr int kJobs = 600;
  // Raised after enqueue_job returns. Ids count up from 1 without gaps, so each id up to this
  // number has been given out.
  std::atomic<int> enqueued{0};
  std::atomic<bool> enqueuing_done{false};

  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kJobs / 3; ++i) {
        queue->enqueue_job(spec(fs::path("/v") / ("j" + std::to_string(t) + "-" + std::to_string(i) + ".mp4")));
        ++enqueued;
      }
    });
  }
  threads.emplace_back([&] {  // the worker
    std::uint32_t step = 0;
    for (;;) {
      const bool no_more = enqueuing_done;  // read before looking, so no job is missed
      auto taken = queue->take_next_job();
      if (!taken) {
        if (no_more) break;
        std::this_thread::yield();
        continue;
      }
      // Reports 0.25, 0.5 and 0.75, rising and below the 1.0 of a finished job, as the progress
      // check below needs.
      for (int p = 1; p <= 3; ++p) queue->set_job_progress(taken->id, p / 4.0, 1.0, true);
      // Mixes the endings: the second job taken ends while stalled, the fourth has recovered, and
      // the fifth fails, keeping its progress.
      if (++step % 2 == 0) queue->set_job_stalled(taken->id, true);
      if (step % 4 == 0) queue->set_job_stalled(taken->id, false);
      if (step % 5 == 0) queue->finish_job(taken->id, JobFailed{});
      else queue->finish_job(taken->id, JobDone{taken->spec.output});
    }
  });
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {  // cancellers, from either end
      for (int round = 0; round < 4 * kJobs; ++round) {
        const auto last = static_cast<std::uint64_t>(enqueued.load());
        // No id exists yet, and the next line would divide by zero.
        if (last == 0) continue;
        // With last at 5, one thread goes 1, 2, 3, 4, 5, 1 and the other 5, 4, 3, 2, 1, 5, so both
        // stay within the ids given out.
        const std::uint64_t id = t == 0 ? 1 + round % last : last - round % last;
        queue->cancel_job(id);
      }
    });
  }
  // The first three threads are the enqueuers, so the order in which they were added matters. The
  // flag must be set before the worker is joined, as its loop ends only after seeing it.
  for (std::size_t i = 0; i < 3; ++i) threads[i].join();
  enqueuing_done = true;
  for (std::size_t i = 3; i < threads.size(); ++i) threads[i].join();
  queue->cancel_all_jobs();

  std::map<std::uint64_t, std::vector<JobUpdate>> by_job;
  // Read without the mutex, because the threads that changed jobs have been joined.
  for (const auto& u : published) by_job[u.id].push_back(u);
  const auto final_records = queue->list_jobs();
  ASSERT_EQ(final_records.size(), static_cast<std::size_t>(kJobs));
  for (const auto& record : final_records) {
    const auto& seen = by_job[record.id];
    ASSERT_FALSE(seen.empty()) << record.id;
    EXPECT_EQ(seen.front().state, JobState::pending) << record.id;
    for (std::size_t i = 1; i < seen.size(); ++i) {
      ASSERT_LE(state_rank(seen[i - 1].state), state_rank(seen[i].state)) << "job " << record.id << " update " << i;
      ASSERT_FALSE(is_ended(seen[i - 1].state)) << "job " << record.id << " updated after its end";
      // An empty optional compares below any value, so going from no progress to 0.25 counts as
      // rising.
      ASSERT_LE(seen[i - 1].progress, seen[i].progress) << "job " << record.id;
    }
    EXPECT_TRUE(is_ended(seen.back().state)) << record.id;
    EXPECT_EQ(seen.back().state, record.state) << record.id;
    EXPECT_EQ(seen.back().stalled, record.stalled) << record.id;
  }
}

TEST(Queue, UpdatesKeepTheOrderOfChangesUnderContention) {
  // A failed ASSERT only leaves the helper, so the loop asks for failures itself and does not run
  // the remaining rounds after one.
  for (int round = 0; round < 10 && !::testing::Test::HasFailure(); ++round) check_update_order_under_contention();
}

}  // namespace
}  // namespace brova::queue
