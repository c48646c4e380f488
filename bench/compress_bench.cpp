// Compress accuracy: for a table of targets, the size that a compress and a
// compress_cut export reach on a noisy 720p clip, through the whole task
// runner (size retry included). Counters per row: the target, the size
// reached, their ratio and whether the size retry ran. Aim: every result at
// or below its target and above 85 % of it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media_bench_support.h"
#include "task_bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brova;

const fs::path kFolder = bench::kBenchFolder;
const fs::path kNoisy = kFolder / "noisy_720p.mp4";

void ensure_noisy() {
  bench::ensure_sample(kNoisy, {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20,noise=alls=20:allf=t",
                                "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-ac", "2",
                                "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a",
                                "aac", "-shortest"});
}

tasks::TaskRequest request_for(bool cut, std::uint64_t target) {
  if (!cut) return tasks::CompressRequest{kNoisy.string(), target, std::nullopt};
  // 13 of the 20 seconds, in two pieces.
  return tasks::CompressCutRequest{kNoisy.string(), target, std::vector<tasks::Segment>{{0, 5}, {8, 16}}, false,
                                   std::nullopt};
}

void BM_CompressAccuracy(benchmark::State& state) {
  ensure_noisy();
  const bool cut = state.range(0) == 1;
  const auto target = static_cast<std::uint64_t>(state.range(1));
  state.SetLabel(cut ? "compress_cut" : "compress");

  bench::BenchTasks bench_tasks;
  const fs::path output = kFolder / "compress_out.mp4";
  std::uint64_t size = 0;
  bool retried = false;
  for (auto _ : state) {
    auto record = bench_tasks.run(request_for(cut, target), output);
    if (!record) {
      state.SkipWithError(record.error().c_str());
      break;
    }
    size = record->output_bytes.value_or(0);
    retried = record->retrying;
  }
  state.counters["target_MB"] = static_cast<double>(target) / 1e6;
  state.counters["size_MB"] = static_cast<double>(size) / 1e6;
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(target);
  state.counters["retried"] = retried ? 1 : 0;
}
BENCHMARK(BM_CompressAccuracy)
    ->ArgNames({"cut", "target"})
    ->ArgsProduct({{0, 1}, {1'000'000, 2'500'000, 5'000'000, 10'000'000}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
