// Task benchmarks. A smart cut of a 60 s range of a 1080p H.264 file against
// a full re-encode of the same range and against a plain stream copy (the
// ratio is reported); the smart cut against the program's own exact trim of
// the same range, side by side in one run, with key frames 2 s and 8 s apart
// and with a long head (aim: at least 4 times faster); 30 kept pieces of
// 1-5 s of a 10-minute 1080p file, the smart route against the exact
// re-encode of the same pieces (aim: never slower) beside the figure before
// the pieces shared runs; the thumbnail against the plain ffmpeg command
// (aim: overhead under 10 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/runner.h"
#include "media/analyze.h"
#include "media_bench_support.h"
#include "task_bench_support.h"
#include "orchestrator/preview.h"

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
  for (auto _ : state) {
    auto url = orchestrator::preview_image(app, kClip.string(), *info, 4, orchestrator::PreviewMode::thumbnail, 160);
    if (!url) state.SkipWithError("thumbnail failed");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_PlainThumbnail(benchmark::State& state) {
  auto app = bench::bench_app();
  auto info = analyzed_clip(state, app);
  if (!info) return;
  auto args = orchestrator::preview_args(kClip.string(), *info, 4, orchestrator::PreviewMode::thumbnail, 160).value();
  args.insert(args.begin(), std::string(BROVA_BIN_DIR) + "/ffmpeg");
  for (auto _ : state) {
    if (bench::run_tool(args, true) != 0) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_PlainThumbnail)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace
