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
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/asset_scope.h"
#include "core/recording_shell.h"
#include "ffmpeg/runner.h"
#include "playback/media_open.h"
#include "playback/playback.h"
#include "playback/waveform.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace brova;

const fs::path kFolder = "/tmp/brova-bench";
const fs::path kHour = kFolder / "hour.opus";
constexpr double kRawSampleBytes = 3600.0 * playback::kWaveformSampleRate * 4;

// Runs argv with standard output going to /dev/null, or into a pipe that is
// read and dropped in 64 KiB reads.
int run(const std::vector<std::string>& argv, bool into_pipe = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (into_pipe && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (into_pipe)
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (into_pipe) {
    ::close(fds[1]);
    std::string buffer(64 * 1024, '\0');
    while (spawned == 0 && ::read(fds[0], buffer.data(), buffer.size()) > 0) {
    }
    ::close(fds[0]);
  }
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One hour of sound, made once and kept between runs.
void ensure_hour() {
  if (fs::exists(kHour)) return;
  fs::create_directories(kFolder);
  const fs::path part = kFolder / "hour.part.opus";
  run({std::string(BROVA_BIN_DIR) + "/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=3600", "-c:a", "libopus", "-b:a", "32k", part.string()});
  fs::rename(part, kHour);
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
    const int code = run({std::string(BROVA_BIN_DIR) + "/ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i",
                          kHour.string(), "-map", "0:a:0", "-vn", "-ac", "1", "-ar", "4000", "-f", "f32le", "-"});
    if (code != 0) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_PlainFfmpegDecodeOfOneHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FfmpegDecodeIntoAPipe(benchmark::State& state) {
  ensure_hour();
  for (auto _ : state) {
    const int code = run({std::string(BROVA_BIN_DIR) + "/ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i",
                          kHour.string(), "-map", "0:a:0", "-vn", "-ac", "1", "-ar", "4000", "-f", "f32le", "-"},
                         true);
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
