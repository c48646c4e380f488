#pragma once
// An orchestrator over a real queue whose worker runs the build's ffmpeg,
// inside a test application with its own scratch folders and the start-up
// clean-up's list of temporary files.
#include <memory>

#include "orchestrator/orchestrator.h"
#include "queue/worker.h"
#include "files/pending_temps.h"
#include "support/files.h"
#include "support/test_app.h"

namespace brova::testing {

struct TaskHarness {
  TestApp t;
  std::shared_ptr<queue::Queue> queue = std::make_shared<queue::Queue>(
      queue::queue_update_emitter(t.app), queue::kStallAfter, queue::kGiveUpAfter, files::pending_temp_list(t.app));
  std::shared_ptr<orchestrator::Orchestrator> tasks;

  TaskHarness() {
    start_list();
    t.app->manage(queue);
    t.app->runtime().spawn([q = queue, r = ffmpeg::ffmpeg_runner(t.app)] { queue::run_queue_job(q, r); });
    tasks = std::make_shared<orchestrator::Orchestrator>(queue, orchestrator::task_update_emitter(t.app),
                                                         files::pending_temp_list(t.app));
    t.app->manage(tasks);
  }
  ~TaskHarness() { queue->cancel_all_jobs(); }
  TaskHarness(const TaskHarness&) = delete;

  // The start-up clean-up of a later start, once this program's list is let go.
  void restart() {
    t.app->state<files::PendingTemps>()->held.reset();
    start_list();
  }
  // The pending list's part of the start-up clean-up (the join lists in the
  // shared temporary folder are other tests' business).
  void start_list() {
    t.app->manage(files::load_pending_temps(t.home.path() / "data" / "brova" / files::kPendingTempsFile).temps);
  }
  std::string pending_list() const { return read_file(t.app->state<files::PendingTemps>()->list_path); }
  TaskHarness& operator=(const TaskHarness&) = delete;
};

}  // namespace brova::testing
