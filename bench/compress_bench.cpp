// Compress accuracy: for several kinds of footage (a talking head, a screen
// recording, fast noisy game footage; 1080p and 720p) and the usual upload
// limits of 8, 10, 25 and 50 MB, the size a compress reaches through the
// whole task runner (size retry included), beside a plain two-pass libx264
// run aimed at the same target (video rate = target bits / duration minus
// the sound's rate).
//
// Counters per row: target_MB, size_MB, ratio (size / target), two_pass (the
// two-pass run's size / target), retried, and already_small = 1 when the
// source is already below the target (nothing is encoded then; that is not a
// failure). Aim: every ratio from 0.95 to 1.00, never above 1.
//
// Each row encodes three times (ours, two passes), four with a retry; while
// iterating, pick rows with --benchmark_filter (e.g. 'source:1/' for one
// source).
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "media_bench_support.h"
#include "task_bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brova;

const fs::path kFolder = bench::kBenchFolder / "compress";
constexpr int kSeconds = 10;
constexpr std::uint64_t kSoundRate = 128'000;

struct Source {
  const char* name;
  const char* picture;  // a lavfi graph with {w}, {h} for the frame size
  int width;
  int height;
};

// Near-lossless sources, so that most targets are below them.
// talking head: a still gradient, one moving shape, light sensor noise;
// screen: sharp black and white detail (like text) scrolling;
// game: busy motion at 60 frames per second under heavy noise.
constexpr const char* kTalkingHead =
    "gradients=s={w}x{h}:r=30:speed=0.01,"
    "drawbox=x='{w}/3+{w}/12*sin(t*3)':y='{h}/4+{h}/30*sin(t*5)':w={w}/4:h={h}/2:c=orange:t=fill,"
    "noise=alls=5:allf=t";
constexpr const char* kScreen = "cellauto=s={w}x{h}:r=30:rule=30:scroll=1:start_full=1,scroll=h=0.003";
constexpr const char* kGame = "testsrc2=s={w}x{h}:r=60,noise=alls=20:allf=t";

constexpr std::array<Source, 6> kSources = {{
    {"talking_head_1080p", kTalkingHead, 1920, 1080},
    {"talking_head_720p", kTalkingHead, 1280, 720},
    {"screen_1080p", kScreen, 1920, 1080},
    {"screen_720p", kScreen, 1280, 720},
    {"game_noise_1080p", kGame, 1920, 1080},
    {"game_noise_720p", kGame, 1280, 720},
}};

fs::path ensure_source(const Source& source) {
  const fs::path file = kFolder / fmt::format("{}.mp4", source.name);
  const std::string picture = fmt::format(fmt::runtime(source.picture), fmt::arg("w", source.width),
                                          fmt::arg("h", source.height));
  bench::ensure_sample(file, {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                              "-t", std::to_string(kSeconds), "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast",
                              "-crf", "6", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k"});
  return file;
}

std::uint64_t file_size_or_zero(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// The reference: libx264 in two passes at target bits / duration minus the
// sound, with the sound at that rate. Answers the output's size, 0 on failure.
std::uint64_t two_pass_size(const fs::path& input, std::uint64_t target) {
  const std::uint64_t video_rate = target * 8 / kSeconds - kSoundRate;
  const std::string ffmpeg = std::string(BROVA_BIN_DIR) + "/ffmpeg";
  const std::string rate = fmt::format("{}k", video_rate / 1000);
  const std::string log = (kFolder / "two_pass").string();
  const fs::path output = kFolder / "two_pass_out.mp4";
  fs::remove(output);
  const std::vector<std::string> first{ffmpeg,  "-v",    "error", "-y",  "-i",          input.string(),
                                       "-map",  "0:v:0", "-c:v",  "libx264", "-b:v",    rate,
                                       "-pass", "1",     "-passlogfile", log, "-an", "-f", "null", "-"};
  const std::vector<std::string> second{ffmpeg,  "-v",    "error",        "-y",  "-i",   input.string(),
                                        "-map",  "0:v:0", "-map",         "0:a:0", "-c:v", "libx264",
                                        "-b:v",  rate,    "-pass",        "2",   "-passlogfile", log,
                                        "-c:a",  "aac",   "-b:a",         fmt::format("{}k", kSoundRate / 1000),
                                        "-movflags", "+faststart", output.string()};
  if (bench::run_tool(first) != 0 || bench::run_tool(second) != 0) return 0;
  return file_size_or_zero(output);
}

void BM_CompressAccuracy(benchmark::State& state) {
  const Source& source = kSources.at(static_cast<std::size_t>(state.range(0)));
  const auto target = static_cast<std::uint64_t>(state.range(1)) * 1'000'000;
  state.SetLabel(source.name);
  const fs::path input = ensure_source(source);
  const bool already_small = file_size_or_zero(input) <= target;

  bench::BenchTasks bench_tasks;
  const fs::path output = kFolder / "compress_out.mp4";
  std::uint64_t size = 0;
  std::uint64_t reference = 0;
  bool retried = false;
  for (auto _ : state) {
    if (already_small) continue;
    auto record = bench_tasks.run(tasks::CompressRequest{input.string(), target, std::nullopt}, output);
    if (!record) {
      state.SkipWithError(record.error().c_str());
      break;
    }
    size = record->output_bytes.value_or(0);
    retried = record->retrying;
    reference = two_pass_size(input, target);
  }
  const double target_d = static_cast<double>(target);
  state.counters["target_MB"] = target_d / 1e6;
  state.counters["already_small"] = already_small ? 1 : 0;
  state.counters["size_MB"] = static_cast<double>(size) / 1e6;
  state.counters["ratio"] = static_cast<double>(size) / target_d;
  state.counters["two_pass"] = static_cast<double>(reference) / target_d;
  state.counters["retried"] = retried ? 1 : 0;
}
BENCHMARK(BM_CompressAccuracy)
    ->ArgNames({"source", "MB"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {8, 10, 25, 50}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
