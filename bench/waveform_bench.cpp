// The waveform of one hour of sound: our whole command body (analysis of the
// open file reused, ffmpeg decode, peaks) against the plain ffmpeg decode of
// the same track, and the memory it needs beyond the raw samples.
//
// The plain decode writes to /dev/null. ffmpeg writes every 20 ms packet
// (320 bytes) on its own, so a reader that wakes for each write, as
// BM_FfmpegDecodeIntoAPipe does, costs about a second more per hour; our
// process layer lets the pieces gather in the pipe and should stay close to
// the plain decode.
//
// Counters: peak_extra_MB is the growth of the process's peak resident size
// during one call; peak_over_samples divides it by the raw sample bytes
// (57.6 MB for an hour), which should stay at or below 1.2.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/asset_scope.h"
#include "core/recording_shell.h"
#include "ffmpeg/runner.h"
#include "media_bench_support.h"
#include "playback/media_open.h"
#include "playback/playback.h"
#include "playback/waveform.h"
#include "support/tool_inputs.h"

namespace {

namespace fs = std::filesystem;
using namespace brova;
using bench::run_tool;

const fs::path kFolder = bench::kBenchFolder;
const fs::path kHour = kFolder / "hour.opus";
constexpr double kRawSampleBytes = 3600.0 * playback::kWaveformSampleRate * 4;

// One hour of sound, made once and kept between runs.
void ensure_hour() {
  bench::ensure_sample(kHour, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3600", "-c:a",
                               "libopus", "-b:a", "32k"});
}

// The decode the waveform command runs, as a plain command.
std::vector<std::string> plain_decode_of_the_hour() {
  std::vector<std::string> argv{std::string(BROVA_BIN_DIR) + "/ffmpeg"};
  const auto args = playback::waveform_args(brova::testing::named_input(kHour), std::nullopt);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct BenchApp {
  AppHandle app = std::make_shared<App>(std::make_shared<RecordingShell>());
  BenchApp() {
    ::setenv("XDG_CACHE_HOME", (kFolder / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (kFolder / "data").c_str(), 1);
    app->manage(std::make_shared<ffmpeg::ToolFolder>(ffmpeg::ToolFolder{BROVA_BIN_DIR}));
    app->manage(std::make_shared<AssetScope>());
    playback::init_playback(app);
  }
};

void BM_WaveformOfOneHour(benchmark::State& state) {
  ensure_hour();
  BenchApp bench;
  if (!playback::media_open(bench.app, kHour.string()).ok()) state.SkipWithError("cannot open the hour of sound");
  double worst_extra_kb = 0;
  for (auto _ : state) {
    reset_peak_rss();
    const long before = status_kb("VmRSS:");
    auto result = playback::waveform_of(bench.app, kHour.string(), std::nullopt, 4000);
    const long peak = status_kb("VmHWM:");
    if (!result.ok() || result->peaks.size() != 4000) state.SkipWithError("waveform failed");
    benchmark::DoNotOptimize(result);
    worst_extra_kb = std::max(worst_extra_kb, static_cast<double>(peak - before));
  }
  state.counters["peak_extra_MB"] = worst_extra_kb * 1024 / 1e6;
  state.counters["peak_over_samples"] = worst_extra_kb * 1024 / kRawSampleBytes;
}
BENCHMARK(BM_WaveformOfOneHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PlainFfmpegDecodeOfOneHour(benchmark::State& state) {
  ensure_hour();
  for (auto _ : state) {
    const int code = run_tool(plain_decode_of_the_hour());
    if (code != 0) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_PlainFfmpegDecodeOfOneHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FfmpegDecodeIntoAPipe(benchmark::State& state) {
  ensure_hour();
  for (auto _ : state) {
    const int code = run_tool(plain_decode_of_the_hour(), true);
    if (code != 0) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_FfmpegDecodeIntoAPipe)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_NormalizedPeaksOfOneHour(benchmark::State& state) {
  const std::string samples(static_cast<std::size_t>(kRawSampleBytes), '\x01');
  for (auto _ : state) benchmark::DoNotOptimize(playback::normalized_peaks_le(samples, 4000));
}
BENCHMARK(BM_NormalizedPeaksOfOneHour)->Unit(benchmark::kMillisecond);

}  // namespace
