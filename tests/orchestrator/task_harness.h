#pragma once
// An orchestrator over a real queue whose worker runs the build's ffmpeg,
// inside a test application with its own scratch folders.
#include <memory>

#include "orchestrator/orchestrator.h"
#include "queue/worker.h"
#include "support/test_app.h"

namespace brova::testing {

struct TaskHarness {
  TestApp t;
  std::shared_ptr<queue::Queue> queue = std::make_shared<queue::Queue>(queue::queue_update_emitter(t.app));
  std::shared_ptr<orchestrator::Orchestrator> tasks;

  TaskHarness() {
    t.app->manage(queue);
    t.app->runtime().spawn([q = queue, r = ffmpeg::ffmpeg_runner(t.app)] { queue::run_queue_job(q, r); });
    tasks = std::make_shared<orchestrator::Orchestrator>(queue, orchestrator::task_update_emitter(t.app),
                                                         files::TempList{});
    t.app->manage(tasks);
  }
  ~TaskHarness() { queue->cancel_all_jobs(); }
  TaskHarness(const TaskHarness&) = delete;
  TaskHarness& operator=(const TaskHarness&) = delete;
};

}  // namespace brova::testing
