// Task benchmarks. A smart cut of a 60 s range of a 1080p H.264 file against
// a full re-encode of the same range and against a plain stream copy (the
// ratio is reported); the smart cut against the program's own exact trim of
// the same range, side by side in one run, with key frames 2 s and 8 s apart
// and with a long head (aim: at least 4 times faster); 30 kept pieces of
// 1-5 s of a 10-minute 1080p file, the smart route against the exact
// re-encode of the same pieces (aim: never slower) beside the figure before
// the pieces shared runs; 16 to 1,000 short kept pieces of a 10-minute film
// and of a 20-minute sound (below); the thumbnail against the plain ffmpeg
// command (aim: overhead under 10 ms); task_prepare of a quick trim of
// hour-long MP4, Matroska and MPEG-TS files (aim: at most 0.3 s).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/runner.h"
#include "media/analyze.h"
#include "media_bench_support.h"
#include "task_bench_support.h"
#include "orchestrator/prepare.h"
#include "orchestrator/preview.h"
#include "queue/encoders.h"
#include "support/tool_inputs.h"

namespace {

namespace fs = std::filesystem;
using namespace brova;

const fs::path kFolder = bench::kBenchFolder;
const fs::path kLong = kFolder / "long_1080p.mp4";
const fs::path kClip = kFolder / "clip.mp4";
constexpr double kStart = 5.3;
constexpr double kEnd = 65.3;

void ensure_long() {
  bench::ensure_sample(kLong, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=70", "-f", "lavfi",
                               "-i", "sine=frequency=440:sample_rate=48000:duration=70", "-c:v", "libx264", "-preset",
                               "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

const fs::path kLongKeys8 = kFolder / "long_1080p_keys8s.mp4";
const fs::path kTenMinutes = kFolder / "ten_minutes_1080p.mp4";

void ensure_long_keys8() {
  bench::ensure_sample(kLongKeys8, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=70", "-f",
                                    "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=70", "-c:v",
                                    "libx264", "-preset", "veryfast", "-g", "240", "-pix_fmt", "yuv420p", "-c:a",
                                    "aac", "-shortest"});
}

void ensure_ten_minutes() {
  bench::ensure_sample(kTenMinutes, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=600", "-f",
                                     "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=600", "-c:v",
                                     "libx264", "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a",
                                     "aac", "-shortest"});
}

void ensure_clip() {
  bench::ensure_sample(kClip, {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=10", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-c:a", "aac",
                               "-shortest"});
}

void BM_SmartCut60s(benchmark::State& state) {
  ensure_long();
  bench::BenchTasks bench_tasks;
  for (auto _ : state) {
    auto record =
        bench_tasks.run(tasks::TrimRequest{kLong.string(), kStart, kEnd, false}, kFolder / "smart_out.mp4");
    if (!record) {
      state.SkipWithError(record.error().c_str());
      break;
    }
    if (record->via != "smart") state.SkipWithError("not cut smartly");
  }
}
BENCHMARK(BM_SmartCut60s)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// One task's wall time in seconds and its record; none when it failed.
struct TimedTask {
  double seconds = 0;
  std::string via;
  std::size_t runs = 0;  // ffmpeg runs the queue made for it
};
std::optional<TimedTask> timed(bench::BenchTasks& bench_tasks, tasks::TaskRequest request, const fs::path& output) {
  const std::size_t runs_before = bench_tasks.queue->list_jobs().size();
  const auto start = std::chrono::steady_clock::now();
  auto record = bench_tasks.run(std::move(request), output);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!record) return std::nullopt;
  return TimedTask{took.count(), record->via.value_or("?"), bench_tasks.queue->list_jobs().size() - runs_before};
}

// The smart cut and the exact trim of the same 60 s from `start`, one after
// the other in each iteration; the counters give both times and their ratio.
void smart_against_exact(benchmark::State& state, const fs::path& input, double start = kStart) {
  bench::BenchTasks bench_tasks;
  const double end = start + (kEnd - kStart);
  for (auto _ : state) {
    auto smart = timed(bench_tasks, tasks::TrimRequest{input.string(), start, end, false}, kFolder / "smart.mp4");
    auto exact = timed(bench_tasks, tasks::TrimRequest{input.string(), start, end, true}, kFolder / "exact.mp4");
    if (!smart || !exact) {
      state.SkipWithError("export failed");
      break;
    }
    if (smart->via != "smart") state.SkipWithError("not cut smartly");
    state.counters["smart_s"] = smart->seconds;
    state.counters["exact_s"] = exact->seconds;
    state.counters["exact_over_smart"] = exact->seconds / smart->seconds;
    state.counters["smart_runs"] = static_cast<double>(smart->runs);
  }
}

void BM_SmartCutAgainstExactTrim_Keys2s(benchmark::State& state) {
  ensure_long();
  smart_against_exact(state, kLong);
}
BENCHMARK(BM_SmartCutAgainstExactTrim_Keys2s)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_SmartCutAgainstExactTrim_Keys8s(benchmark::State& state) {
  ensure_long_keys8();
  smart_against_exact(state, kLongKeys8);
}
BENCHMARK(BM_SmartCutAgainstExactTrim_Keys8s)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The same with a head of 7.7 s and a tail of 4.3 s to re-encode.
void BM_SmartCutAgainstExactTrim_Keys8sLongHead(benchmark::State& state) {
  ensure_long_keys8();
  smart_against_exact(state, kLongKeys8, 8.3);
}
BENCHMARK(BM_SmartCutAgainstExactTrim_Keys8sLongHead)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// 30 pieces of 1 to 5 s spread over the ten minutes.
std::vector<tasks::Segment> thirty_pieces() {
  std::vector<tasks::Segment> keep;
  for (int i = 0; i < 30; ++i) {
    const double start = 7.3 + i * 19.7;
    keep.push_back({start, start + 1 + i % 5});
  }
  return keep;
}

// The figure before the pieces shared runs: 122 ffmpeg runs, about 6
// minutes on a loaded machine.
constexpr double kOldPiecesRuns = 122;
constexpr double kOldPiecesSeconds = 360;

void BM_KeptPieces30(benchmark::State& state) {
  ensure_ten_minutes();
  bench::BenchTasks bench_tasks;
  const auto keep = thirty_pieces();
  for (auto _ : state) {
    auto smart = timed(bench_tasks, tasks::TrimSegmentsRequest{kTenMinutes.string(), keep, false, false, std::nullopt},
                       kFolder / "pieces_smart.mp4");
    auto exact = timed(bench_tasks, tasks::TrimSegmentsRequest{kTenMinutes.string(), keep, true, false, std::nullopt},
                       kFolder / "pieces_exact.mp4");
    if (!smart || !exact) {
      state.SkipWithError("export failed");
      break;
    }
    state.SetLabel("smart route took the " + smart->via + " path");
    state.counters["smart_s"] = smart->seconds;
    state.counters["smart_runs"] = static_cast<double>(smart->runs);
    state.counters["exact_s"] = exact->seconds;
    state.counters["exact_over_smart"] = exact->seconds / smart->seconds;
    state.counters["old_s"] = kOldPiecesSeconds;
    state.counters["old_runs"] = kOldPiecesRuns;
  }
}
BENCHMARK(BM_KeptPieces30)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Many short kept pieces, as removing the silences of a long talk gives:
// 0.3 s pieces spread evenly over a 10-minute 640x360 film (against the
// program's own exact trim of the whole file, aim: at most 1.0 times) and
// over a 20-minute sound file (against a plain re-encode of it, aim: at most
// 1.5 times). The peak memory of the tool runs is reported (the largest
// child process so far: run one case per process to read it per case).
const fs::path kFilm = kFolder / "ten_minutes_360p.mp4";
const fs::path kTalk = kFolder / "twenty_minutes.m4a";

void ensure_film() {
  bench::ensure_sample(kFilm, {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=600", "-f", "lavfi",
                               "-i", "sine=frequency=440:sample_rate=48000:duration=600", "-c:v", "libx264",
                               "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

void ensure_talk() {
  bench::ensure_sample(kTalk, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1200", "-c:a",
                               "aac", "-b:a", "128k"});
}

std::vector<tasks::Segment> short_pieces(std::size_t count, double duration) {
  std::vector<tasks::Segment> keep;
  const double step = duration / static_cast<double>(count);
  for (std::size_t i = 0; i < count; ++i) keep.push_back({i * step + 0.05, i * step + 0.35});
  return keep;
}

double children_peak_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ShortPiecesOfAFilm(benchmark::State& state) {
  ensure_film();
  bench::BenchTasks bench_tasks;
  const auto keep = short_pieces(static_cast<std::size_t>(state.range(0)), 600);
  for (auto _ : state) {
    auto pieces = timed(bench_tasks, tasks::TrimSegmentsRequest{kFilm.string(), keep, false, false, std::nullopt},
                        kFolder / "short_pieces.mp4");
    if (!pieces) {
      state.SkipWithError("export failed");
      break;
    }
    state.counters["pieces_s"] = pieces->seconds;
    state.counters["peak_mb"] = children_peak_mb();
    state.SetLabel("took the " + pieces->via + " path");
    if (state.range(1) == 0) continue;
    auto whole = timed(bench_tasks, tasks::TrimRequest{kFilm.string(), 0, 600, true}, kFolder / "whole.mp4");
    if (!whole) {
      state.SkipWithError("export failed");
      break;
    }
    state.counters["whole_trim_s"] = whole->seconds;
    state.counters["pieces_over_whole"] = pieces->seconds / whole->seconds;
  }
}
// {pieces, also the whole trim}
BENCHMARK(BM_ShortPiecesOfAFilm)
    ->Args({16, 0})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_ShortPiecesOfASound(benchmark::State& state) {
  ensure_talk();
  bench::BenchTasks bench_tasks;
  const auto keep = short_pieces(static_cast<std::size_t>(state.range(0)), 1200);
  const fs::path plain_out = kFolder / "talk_plain.m4a";
  const std::vector<std::string> plain{std::string(BROVA_BIN_DIR) + "/ffmpeg", "-v", "error", "-y", "-i",
                                       kTalk.string(), "-c:a", "aac", "-b:a", "192k", plain_out.string()};
  for (auto _ : state) {
    auto pieces = timed(bench_tasks, tasks::TrimSegmentsRequest{kTalk.string(), keep, false, false, std::nullopt},
                        kFolder / "talk_pieces.m4a");
    if (!pieces) {
      state.SkipWithError("export failed");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    if (bench::run_tool(plain) != 0) state.SkipWithError("ffmpeg failed");
    const std::chrono::duration<double> plain_s = std::chrono::steady_clock::now() - start;
    state.counters["pieces_s"] = pieces->seconds;
    state.counters["plain_s"] = plain_s.count();
    state.counters["pieces_over_plain"] = pieces->seconds / plain_s.count();
    state.counters["peak_mb"] = children_peak_mb();
  }
}
BENCHMARK(BM_ShortPiecesOfASound)->Arg(100)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void plain_ffmpeg(benchmark::State& state, std::vector<std::string> args) {
  ensure_long();
  std::vector<std::string> argv{std::string(BROVA_BIN_DIR) + "/ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  for (auto _ : state) {
    if (bench::run_tool(argv) != 0) state.SkipWithError("ffmpeg failed");
  }
}

void BM_ReencodeRange60s(benchmark::State& state) {
  plain_ffmpeg(state, {"-ss", "5.3", "-i", kLong.string(), "-t", "60", "-c:v", "libx264", "-c:a", "aac",
                       (kFolder / "recode_out.mp4").string()});
}
BENCHMARK(BM_ReencodeRange60s)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_CopyRange60s(benchmark::State& state) {
  plain_ffmpeg(state, {"-ss", "5.3", "-i", kLong.string(), "-t", "60", "-c", "copy",
                       (kFolder / "copy_out.mp4").string()});
}
BENCHMARK(BM_CopyRange60s)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// An hour of 640x360 in `container` ("mp4", "mkv", "ts"): one minute made
// once, then joined sixty times by stream copy.
fs::path ensure_hour(const std::string& container) {
  const fs::path minute = kFolder / "minute_360p.mp4";
  bench::ensure_sample(minute, {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=60", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:duration=60", "-c:v", "libx264", "-preset",
                                "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  const fs::path list = kFolder / "minute_x60.txt";
  if (!fs::exists(list)) {
    std::ofstream out(list);
    for (int i = 0; i < 60; ++i) out << "file '" << minute.string() << "'\n";
  }
  const fs::path hour = kFolder / ("hour_360p." + container);
  bench::ensure_sample(hour, {"-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy"});
  return hour;
}

// task_prepare of a quick trim in a running program on an hour-long file
// (aim: at most 0.3 s), looked at as the command looks (the analysis, the
// packets around the range, the plan): the first call for the file, then
// the task's start from what it learned (start_s: no tool runs again), then
// task_prepare of another range, as when the user moves the range. Each
// iteration starts with nothing learned.
void BM_PrepareHour(benchmark::State& state) {
  static const char* const kContainers[] = {"mp4", "mkv", "ts"};
  const fs::path hour = ensure_hour(kContainers[state.range(0)]);
  state.SetLabel(hour.filename().string());
  const fs::path output = kFolder / "prepare_out.mp4";
  double first_s = 0, start_s = 0, again_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::BenchTasks bench_tasks;
    bench_tasks.app->manage(bench_tasks.tasks);  // what a preparation learns is kept, as in the program
    auto encoders = std::make_shared<queue::Encoders>();
    encoders->finish({VideoEncoder::open_h264}, ffmpeg::kCurrentFfmpeg);
    bench_tasks.app->manage(encoders);
    // Cut smartly: nothing re-encodes the picture whole.
    auto task_prepare = [&](const tasks::TaskRequest& request) {
      auto answer = orchestrator::prepare_output(bench_tasks.app, request, "", output);
      return answer && !answer->recodes_video;
    };
    const tasks::TrimRequest first{hour.string(), 1800.3, 1860.3, false};
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const bool first_planned = task_prepare(first);
    const auto t1 = std::chrono::steady_clock::now();
    auto started = orchestrator::prepare_task(bench_tasks.app, first, output, false);
    const auto t2 = std::chrono::steady_clock::now();
    const bool again_planned = task_prepare(tasks::TrimRequest{hour.string(), 1200.5, 1230.2, false});
    const auto t3 = std::chrono::steady_clock::now();
    if (!first_planned || !started || !started->smart_plan || !again_planned) state.SkipWithError("not planned");
    first_s += std::chrono::duration<double>(t1 - t0).count();
    start_s += std::chrono::duration<double>(t2 - t1).count();
    again_s += std::chrono::duration<double>(t3 - t2).count();
  }
  state.counters["first_s"] = benchmark::Counter(first_s, benchmark::Counter::kAvgIterations);
  state.counters["start_s"] = benchmark::Counter(start_s, benchmark::Counter::kAvgIterations);
  state.counters["again_s"] = benchmark::Counter(again_s, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PrepareHour)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The short clip's analysis, made once per benchmark; none (and the
// benchmark skipped) when it fails.
std::optional<media::MediaInfo> analyzed_clip(benchmark::State& state, const AppHandle& app) {
  ensure_clip();
  auto info = media::analyze_media(app, kClip.string());
  if (info) return std::move(*info);
  state.SkipWithError("analysis failed");
  return std::nullopt;
}

void BM_Thumbnail(benchmark::State& state) {
  auto app = bench::bench_app();
  auto info = analyzed_clip(state, app);
  if (!info) return;
  const auto clip = media::MediaFile::open(kClip).value();
  for (auto _ : state) {
    auto url = orchestrator::preview_image(app, clip, *info, 4, orchestrator::PreviewMode::thumbnail, 160);
    if (!url) state.SkipWithError("thumbnail failed");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_PlainThumbnail(benchmark::State& state) {
  auto app = bench::bench_app();
  auto info = analyzed_clip(state, app);
  if (!info) return;
  auto args = orchestrator::preview_args(brova::testing::named_input(kClip), *info, 4, orchestrator::PreviewMode::thumbnail, 160).value();
  args.insert(args.begin(), std::string(BROVA_BIN_DIR) + "/ffmpeg");
  for (auto _ : state) {
    if (bench::run_tool(args, true) != 0) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_PlainThumbnail)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace
