#pragma once
// An orchestrator over a real queue whose worker runs the build's ffmpeg,
// inside a test application with its own scratch folders and the start-up
// clean-up's list of temporary files.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include "files/pending_temps.h"
#include "orchestrator/execute.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/prepare.h"
#include "queue/worker.h"
#include "support/files.h"
#include "support/list_folder.h"
#include "support/test_app.h"

namespace brova::testing {

// Something a test does once, the next time a task looks at a finished
// result: after the task's last job, before it checks its inputs again and
// places the result.
class AtResultLook {
 public:
  void arm(std::function<void()> act) {
    std::lock_guard lock(mutex_);
    act_ = std::move(act);
  }
  void operator()() {
    std::function<void()> act;
    {
      std::lock_guard lock(mutex_);
      act = std::exchange(act_, nullptr);
    }
    if (act) act();
  }

 private:
  std::mutex mutex_;
  std::function<void()> act_;
};

struct TaskHarness {
  TestApp t;
  std::shared_ptr<AtResultLook> at_result_look = std::make_shared<AtResultLook>();
  std::shared_ptr<queue::Queue> queue = std::make_shared<queue::Queue>(
      queue::queue_update_emitter(t.app), queue::kStallAfter, queue::kGiveUpAfter, files::pending_temp_list(t.app));
  std::shared_ptr<orchestrator::Orchestrator> tasks;

  explicit TaskHarness(std::filesystem::path tool_dir = BROVA_BIN_DIR) : t(std::move(tool_dir)) {
    start_list();
    t.app->manage(queue);
    t.app->runtime().spawn([q = queue, r = ffmpeg::ffmpeg_runner(t.app)] { queue::run_queue_job(q, r); });
    tasks = std::make_shared<orchestrator::Orchestrator>(queue, orchestrator::task_update_emitter(t.app),
                                                         files::pending_temp_list(t.app), tasks::build_task_job,
                                                         [probe = orchestrator::output_probe(t.app),
                                                          at = at_result_look](const std::filesystem::path& file) {
                                                           (*at)();
                                                           return probe(file);
                                                         });
    t.app->manage(tasks);
  }
  ~TaskHarness() { queue->cancel_all_jobs(); }

  // Prepares, registers and runs a task on this thread as task_start would,
  // with the software encoder as the only candidate; its last record.
  orchestrator::TaskRecord run_here(tasks::TaskRequest request, const std::filesystem::path& output,
                                    const ffmpeg::ToolFacts& facts) {
    auto prepared = orchestrator::prepare_task(t.app, std::move(request), output, false);
    EXPECT_TRUE(prepared) << tasks::command_error_key(prepared.error());
    prepared->candidates = {VideoEncoder::open_h264};
    prepared->tool_facts = facts;
    auto id = tasks->register_task(*prepared);
    EXPECT_TRUE(id) << tasks::command_error_key(id.error());
    orchestrator::run_task(std::move(*prepared), tasks, *id);
    return tasks->task_record(*id).value();
  }
  TaskHarness(const TaskHarness&) = delete;

  // The start-up clean-up of a later start, once this program's list is let go.
  void restart() {
    t.app->state<files::PendingTemps>()->held.reset();
    start_list();
  }
  // The pending list's part of the start-up clean-up (the join lists in the
  // shared temporary folder are other tests' business).
  void start_list() {
    t.app->manage(files::load_pending_temps(testing::list_folder(t.home.path() / "data" / "brova" / files::kPendingTempsFile)).temps);
  }
  std::string pending_list() const { return read_file(t.app->state<files::PendingTemps>()->list_path); }
  TaskHarness& operator=(const TaskHarness&) = delete;
};

}  // namespace brova::testing
