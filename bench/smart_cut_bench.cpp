// A 60 s range of a 1080p file cut by the smart cut (head and tail
// re-encoded, the middle copied, the seams checked) against the ordinary
// re-encoding trim of the same range. Each iteration runs the real ffmpeg.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/recording_shell.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "media/analyze.h"
#include "media_bench_support.h"
#include "tasks/smart_exec.h"
#include "tasks/smart_plan.h"
#include "tasks/smart_verify.h"
#include "tasks/trim_jobs.h"

namespace {

namespace fs = std::filesystem;
using namespace brova;
using namespace std::chrono_literals;

// Times two ways of cutting the same range from one generated film. setup() makes the film,
// analyses it and plans the cut once; both benchmarks then share that read-only result. The smart
// cut runs a chain of ffmpeg jobs per iteration, from the separate pieces through the join to a
// checksum listing that is compared with the plan, while the other benchmark runs one job. Every
// job goes through run_job, and outputs are removed at the end of each iteration.
const fs::path kFolder = bench::kBenchFolder;
const fs::path kSource = kFolder / "smart-cut-1080p.mp4";
// Neither end falls on the 2 s key frame grid that -g 60 gives at 30 frames a second: 2.5 lies
// between 2 and 4, and 62.5 between 62 and 64.
constexpr double kStart = 2.5;
constexpr double kEnd = 62.5;

// The plan stays empty when the analysis fails or no plan can be made; info and keyframes then may
// hold only their defaults.
struct Setup {
  AppHandle app;
  ffmpeg::FfmpegRunner runner;
  ffmpeg::ToolFacts facts;
  media::MediaInfo info;
  std::vector<double> keyframes;
  std::optional<tasks::SmartCutPlan> plan;
};

// Gives an empty string when the run fails or exits with another code than 0, so callers cannot
// tell that from a tool that printed nothing.
std::string tool_output(const Setup& s, std::string_view program, const ffmpeg::ToolArgs& args) {
  auto run = ffmpeg::run_process(ffmpeg::RunSpec{600s, s.runner, program, args});
  return run.ok() && run->exit_code == 0 ? run->stdout_bytes : std::string();
}

// Takes an optional so that a job builder's result can be passed straight in; no job counts as a
// failed run.
bool run_job(const Setup& s, const std::optional<queue::JobSpec>& job) {
  if (!job) return false;
  // Each temporary stream closes at the end of its statement, so the contents are on disk before
  // ffmpeg starts.
  for (const auto& aux : job->aux_files) std::ofstream(aux.path, std::ios::binary) << aux.contents;
  ffmpeg::ToolArgs args = {"-hide_banner", "-nostdin", "-nostats", "-y", "-v", "error"};
  args.insert(args.end(), job->args.begin(), job->args.end());
  auto run = ffmpeg::run_process(ffmpeg::RunSpec{600s, s.runner, "ffmpeg", args});
  return run.ok() && run->exit_code == 0;
}

// The static local runs the costly preparation on the first call only. Benchmarks call this before
// their loop to keep it out of the timing.
const Setup& setup() {
  static const Setup s = [] {
    // The film lasts 70 s, so the range ending at 62.5 s lies well inside it.
    bench::ensure_sample(kSource, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=70", "-f", "lavfi",
                                   "-i", "sine=frequency=440:sample_rate=48000:duration=70", "-c:v", "libx264",
                                   "-preset", "veryfast", "-bf", "2", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                   "-shortest"});
    ::setenv("XDG_DATA_HOME", (kFolder / "data").c_str(), 1);
    Setup made;
    made.app = std::make_shared<App>(std::make_shared<RecordingShell>());
    // Registered before the runner and the analysis, which both work through the app.
    made.app->manage(std::make_shared<ffmpeg::ToolFolder>(ffmpeg::ToolFolder{BROVA_BIN_DIR}));
    made.runner = ffmpeg::ffmpeg_runner(made.app);
    made.facts = ffmpeg::learn_tool_facts(made.runner, 60s);
    auto info = media::analyze_media(made.app, kSource.string());
    if (!info.ok()) return made;
    made.info = *info;
    // A file that states no start time counts as starting at 0.
    const double offset = made.info.start_time_s.value_or(0);
    made.keyframes = tasks::keyframe_times(tool_output(made, "ffprobe", tasks::keyframe_probe_args(kSource, 0)), offset);
    made.plan = tasks::plan_smart_cut(made.info, tasks::read_packets(tool_output(made, "ffprobe", tasks::probe_packets_args(kSource, 0))),
                                      kStart, kEnd);
    return made;
  }();
  return s;
}

void BM_SmartCut60s1080p(benchmark::State& state) {
  const Setup& s = setup();
  if (!s.plan) {
    state.SkipWithError("no smart-cut plan");
    return;
  }
  const tasks::SmartCutPlan& plan = *s.plan;
  const fs::path output = kFolder / "smart-cut-out.mp4";
  for (auto _ : state) {
    auto paths = tasks::smart_cut_temp_paths(output);
    const auto encoder = tasks::SmartCutEncoder::libopenh264;
    // The order matters: the join needs the finished pieces, and the check reads the joined
    // output. A plan without a head or tail passes that step without a run, and the first failure
    // skips all later jobs.
    bool ok = (!plan.has_head() || run_job(s, tasks::reencode_segment(kSource, s.info, plan, encoder, plan.head_start,
                                                                       plan.cut_start, plan.copy_start, paths.head, s.facts))) &&
              (!plan.has_tail || run_job(s, tasks::reencode_segment(kSource, s.info, plan, encoder, plan.copy_end,
                                                                     plan.copy_end, plan.end, paths.tail, s.facts))) &&
              run_job(s, tasks::copy_segment(kSource, s.info, plan, paths.copy)) &&
              run_job(s, tasks::smart_cut_audio_job(kSource, s.info, plan, paths.audio)) &&
              run_job(s, tasks::smart_cut_concat(s.info, plan, paths, output, true, s.facts)) &&
              run_job(s, tasks::smart_cut_check_job(output, plan, paths.check, s.facts));
    std::ifstream check(paths.check, std::ios::binary);
    // A check file that cannot be opened gives an empty text here rather than an exception.
    const std::string text{std::istreambuf_iterator<char>(check), {}};
    if (!ok || !tasks::verify_framecrc(text, plan)) state.SkipWithError("smart cut failed");
    // Removing a path that does not exist is no error, so pieces the plan left out need no test.
    // This cleanup is part of the measured time.
    for (const auto& temp : {paths.head, paths.copy, paths.tail, paths.audio, paths.check, output}) fs::remove(temp);
  }
}
BENCHMARK(BM_SmartCut60s1080p)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ReencodeTrim60s1080p(benchmark::State& state) {
  const Setup& s = setup();
  const fs::path output = kFolder / "reencode-out.mp4";
  for (auto _ : state) {
    auto job = tasks::trim_recode_job(kSource, s.info, s.keyframes, kStart, kEnd, VideoEncoder::open_h264, output, s.facts);
    // The job may be read only after ok(), hence the order of the two tests.
    if (!job.ok() || !run_job(s, *job)) state.SkipWithError("re-encode failed");
    fs::remove(output);
  }
}
// A single iteration, as the whole minute of 1080p is encoded again; real time counts the ffmpeg
// process.
BENCHMARK(BM_ReencodeTrim60s1080p)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
