#pragma once
// What the task benchmarks share: an orchestrator over a real queue that
// runs the build's ffmpeg, and one export run through the whole task runner
// with the software encoder.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/recording_shell.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "media_bench_support.h"
#include "orchestrator/execute.h"
#include "orchestrator/prepare.h"
#include "queue/worker.h"

namespace brova::bench {

// An application whose tools are the build's and whose log folder is the benchmarks' own.
inline AppHandle bench_app() {
  ::setenv("XDG_DATA_HOME", (kBenchFolder / "data").c_str(), 1);
  AppHandle app = std::make_shared<App>(std::make_shared<RecordingShell>());
  app->manage(std::make_shared<ffmpeg::ToolFolder>(ffmpeg::ToolFolder{BROVA_BIN_DIR}));
  return app;
}

struct BenchTasks {
  AppHandle app = bench_app();
  std::shared_ptr<queue::Queue> queue = std::make_shared<queue::Queue>(queue::JobEmitter{});
  std::shared_ptr<orchestrator::Orchestrator> tasks;
  ffmpeg::ToolFacts facts;

  BenchTasks() {
    app->manage(queue);
    app->runtime().spawn([q = queue, runner = ffmpeg::ffmpeg_runner(app)] { queue::run_queue_job(q, runner); });
    tasks = std::make_shared<orchestrator::Orchestrator>(queue, orchestrator::TaskEmitter([](const auto&) {}),
                                                         files::TempList{});
    facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(app), std::chrono::seconds(30));
  }
  ~BenchTasks() {
    queue->cancel_all_jobs();
    app->runtime().shutdown();
  }
  BenchTasks(const BenchTasks&) = delete;
  BenchTasks& operator=(const BenchTasks&) = delete;

  // The finished task's record, or what failed ("not prepared", …).
  Result<orchestrator::TaskRecord> run(tasks::TaskRequest request, const std::filesystem::path& output) {
    std::filesystem::remove(output);
    auto prepared = orchestrator::prepare_task(app, std::move(request), output, false);
    if (!prepared) return err(std::string("not prepared"));
    prepared->candidates = {VideoEncoder::open_h264};
    prepared->tool_facts = facts;
    auto id = tasks->register_task(*prepared);
    if (!id) return err(std::string("not registered"));
    if (!orchestrator::execute_task(*prepared, *tasks, *id)) return err(std::string("export failed"));
    return tasks->task_record(*id).value();
  }
};

}  // namespace brova::bench
