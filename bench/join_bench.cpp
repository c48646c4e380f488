// Joining two 10 s 1080p H.264 + AAC files: the stream-copy job against the
// re-encoding job, both as the join builders write them, run by ffmpeg.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/recording_shell.h"
#include "ffmpeg/args.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "media/analyze.h"
#include "media_bench_support.h"
#include "tasks/join_jobs.h"

namespace {

namespace fs = std::filesystem;
using namespace brova;

const fs::path kFolder = bench::kBenchFolder;
const fs::path kFirst = kFolder / "join_a_1080p.mp4";
const fs::path kSecond = kFolder / "join_b_1080p.mp4";

void ensure_inputs() {
  // The two files differ in the pitch of their sound alone. Size, frame rate and codecs match,
  // which joining by stream copy depends on. Samples from an earlier run are kept, so delete them
  // after changing these arguments.
  for (const auto& [file, frequency] : {std::pair{kFirst, "440"}, std::pair{kSecond, "660"}}) {
    bench::ensure_sample(file, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
                                std::string("sine=frequency=") + frequency + ":sample_rate=48000:duration=10", "-c:v",
                                "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                "-ac", "2", "-shortest"});
  }
}

// Must outlive the inputs made from it, because inputs_of hands out pointers into infos.
struct JoinSetup {
  AppHandle app = std::make_shared<App>(std::make_shared<RecordingShell>());
  std::vector<media::MediaInfo> infos;
  ffmpeg::ToolFacts facts;
};

std::optional<JoinSetup> join_setup(benchmark::State& state) {
  ensure_inputs();
  JoinSetup setup;
  // The runner and the analysis below are given just the app, so the folder with the build's tools
  // has to be registered there first.
  setup.app->manage(std::make_shared<ffmpeg::ToolFolder>(ffmpeg::ToolFolder{BROVA_BIN_DIR}));
  setup.facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(setup.app), std::chrono::seconds(30));
  // The order matters: inputs_of pairs infos[0] with kFirst and infos[1] with kSecond.
  for (const auto& file : {kFirst, kSecond}) {
    auto info = media::analyze_media(setup.app, file.string());
    if (!info) {
      // The run is marked as skipped here, so the callers simply return when they get nothing.
      state.SkipWithError("analysis failed");
      return std::nullopt;
    }
    setup.infos.push_back(std::move(*info));
  }
  return setup;
}

// Runs the job the way the queue does: its list written first, the fixed
// leading options in front.
void run_job(benchmark::State& state, const Result<queue::JobSpec, tasks::TaskError>& job) {
  // A job that could not be built is reported by its error key, before any process starts.
  if (!job) {
    state.SkipWithError(tasks::task_error_key(job.error()));
    return;
  }
  std::vector<std::string> argv{std::string(BROVA_BIN_DIR) + "/ffmpeg"};
  for (auto option : ffmpeg::kFfmpegJobPrefix) argv.emplace_back(option);
  argv.insert(argv.end(), job->args.begin(), job->args.end());
  for (auto _ : state) {
    // Written again in each iteration, so its cost is part of the measured time. The temporary
    // stream closes at the end of the statement, which puts the contents in the file before ffmpeg
    // opens it.
    for (const auto& aux : job->aux_files) std::ofstream(aux.path, std::ios::binary) << aux.contents;
    if (bench::run_tool(argv) != 0) state.SkipWithError("ffmpeg failed");
  }
  // Helper files are removed once, after the last iteration; the joined output stays in the bench
  // folder.
  for (const auto& aux : job->aux_files) fs::remove(aux.path);
}

// The pointers stay valid while the setup lives and its infos vector does not grow. Both
// benchmarks keep the setup in a local variable until run_job has returned.
std::vector<tasks::JoinInput> inputs_of(const JoinSetup& setup) {
  return {{kFirst, &setup.infos[0]}, {kSecond, &setup.infos[1]}};
}

void BM_JoinCopy2x10s1080p(benchmark::State& state) {
  auto setup = join_setup(state);
  if (!setup) return;
  run_job(state, tasks::join_copy_job(inputs_of(*setup), kFolder / "join_list.txt", kFolder / "join_copy_out.mp4"));
}
// A fixed count of iterations, and wall-clock time because the work happens in the ffmpeg process,
// not in this one.
BENCHMARK(BM_JoinCopy2x10s1080p)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_JoinRecode2x10s1080p(benchmark::State& state) {
  auto setup = join_setup(state);
  if (!setup) return;
  // Unlike the copy job, this one also takes an encoder and the facts learned from the build's
  // ffmpeg.
  run_job(state, tasks::join_recode_job(inputs_of(*setup), VideoEncoder::open_h264, kFolder / "join_recode_out.mp4",
                                        setup->facts));
}
BENCHMARK(BM_JoinRecode2x10s1080p)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
