// Task benchmarks. A smart cut of a 60 s range of a 1080p H.264 file against
// a full re-encode of the same range (aim: at least 3.5 times faster) and
// against a plain stream copy (the ratio is reported); the thumbnail against
// the plain ffmpeg command (aim: overhead under 10 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>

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
