// Per-job overhead of the queue: 50 tiny ffmpeg jobs through the queue and
// its worker against a shell loop running the same 50 ffmpeg commands. The
// difference divided by 50 is what the queue adds per job (aim: < 5 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/recording_shell.h"
#include "ffmpeg/runner.h"
#include "platform/process.h"
#include "queue/queue.h"
#include "queue/worker.h"

namespace {

namespace fs = std::filesystem;
// Times batches of small one-frame encodes, once through the job queue and once through a single
// shell process. Each benchmark owns a temporary folder, measures every batch with its own steady
// clock and deletes the outputs before the next one. The summed time becomes the per_job_ms
// counter, the figure to compare between the two. In the queue case the worker is spawned before
// the first job is added and shut down after the last batch.
constexpr int kJobs = 50;

struct Scratch {
  fs::path dir;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "brova-bench-XXXXXX").string();
    // mkdtemp writes the real name over the X characters, so it needs the string's own writable
    // buffer.
    dir = ::mkdtemp(pattern.data());
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  }
  ~Scratch() { fs::remove_all(dir); }
  // Looks only at the top level for .mkv files, so the data folder stays for the next batch.
  void clear_outputs() {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".mkv") fs::remove(e.path());
  }
};

// 0.04 s at 25 frames a second is exactly one frame, which keeps the encoding itself small beside
// the cost of starting the job.
std::vector<std::string> tiny_job_args(const fs::path& output) {
  return {"-f", "lavfi", "-i", "color=c=black:s=64x64:r=25:d=0.04", "-frames:v", "1", "-c:v", "ffv1",
          output.string()};
}

// Divides by all jobs of all iterations: 3 iterations of 50 jobs taking 3,000 ms together give 20
// ms per job.
double per_job_ms(const benchmark::State& state, std::chrono::steady_clock::duration total) {
  double ms = std::chrono::duration<double, std::milli>(total).count();
  return ms / (static_cast<double>(state.iterations()) * kJobs);
}

void BM_QueueJobs(benchmark::State& state) {
  // Declared first, so it is destroyed last and the folder outlives the app and queue handles
  // below.
  Scratch scratch;
  auto app = std::make_shared<brova::App>(std::make_shared<brova::RecordingShell>());
  app->manage(std::make_shared<brova::ffmpeg::ToolFolder>(brova::ffmpeg::ToolFolder{BROVA_BIN_DIR}));
  auto queue = std::make_shared<brova::queue::Queue>(brova::queue::queue_update_emitter(app));
  // The lambda holds its own reference to the queue, which therefore lives as long as the worker
  // uses it.
  app->runtime().spawn([queue, runner = brova::ffmpeg::ffmpeg_runner(app)] {
    brova::queue::run_queue_job(queue, runner);
  });
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    std::uint64_t last = 0;
    for (int i = 0; i < kJobs; ++i) {
      brova::queue::JobSpec spec;
      spec.output = scratch.dir / ("q" + std::to_string(i) + ".mkv");
      spec.args = tiny_job_args(spec.output);
      spec.duration_s = 0.04;
      last = queue->enqueue_job(std::move(spec));
    }
    // Waits for the last id only, which counts on jobs finishing in the order they were added.
    auto end = queue->wait_job(last);
    if (!end || end->state != brova::queue::JobState::done) state.SkipWithError("a job failed");
    total += std::chrono::steady_clock::now() - started;
    state.PauseTiming();
    scratch.clear_outputs();
    state.ResumeTiming();
  }
  queue->cancel_all_jobs();
  app->runtime().shutdown();
  state.counters["per_job_ms"] = per_job_ms(state, total);
}

void BM_ShellLoop(benchmark::State& state) {
  Scratch scratch;
  // The same commands (with the queue's fixed prefix), one after another.
  std::string script = "for i in $(seq 0 " + std::to_string(kJobs - 1) + "); do \"$0\" " +
                       "-hide_banner -nostdin -nostats -y -v error -progress pipe:1 " +
                       "-f lavfi -i color=c=black:s=64x64:r=25:d=0.04 -frames:v 1 -c:v ffv1 " + "\"$1/s$i.mkv\"" +
                       " >/dev/null || exit 1; done";
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    // With sh -c, the argument after the script becomes $0, here the ffmpeg path, and the next one
    // $1, the output folder.
    auto started = brova::platform::start_process(
        "/bin/sh", {"-c", script, std::string(BROVA_BIN_DIR) + "/ffmpeg", scratch.dir.string()});
    if (!started) {
      state.SkipWithError("cannot start sh");
      break;
    }
    std::optional<int> code;
    // Reads until the event stream ends, keeping the exit code on the way.
    while (auto event = started->events->receive()) {
      if (auto* exit = std::get_if<brova::platform::ProcessExit>(&*event)) code = exit->code;
    }
    // An empty code also differs from 0, so a process that ended without an exit event counts as
    // failed.
    if (code != 0) state.SkipWithError("a command failed");
    total += std::chrono::steady_clock::now() - began;
    state.PauseTiming();
    scratch.clear_outputs();
    state.ResumeTiming();
  }
  state.counters["per_job_ms"] = per_job_ms(state, total);
}

// Real time, because the work happens in child processes that this thread's CPU time would miss.
BENCHMARK(BM_QueueJobs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ShellLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
