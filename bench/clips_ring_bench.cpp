// The replay ring's hot path: parsing and filing a capture's MPEG-TS as the
// reader threads hand it over in 64 KiB reads, and the process memory a full
// ring takes against the stream bytes it keeps.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <iterator>

#include "clips/replay_ring.h"
#include "clips/ts_parser.h"
#include "media_bench_support.h"

namespace {

// Ten seconds of 640x360 H.264 at 20 Mb/s with one key frame a second and
// AAC beside it, as the recorder writes it.
const std::vector<std::uint8_t>& capture_stream() {
  static const std::vector<std::uint8_t> bytes = [] {
    auto file = brova::bench::kBenchFolder / "clips-capture.ts";
    brova::bench::ensure_sample(
        file, {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=60", "-f", "lavfi", "-i", "sine=frequency=440",
               "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "20000000", "-maxrate",
               "30000000", "-bufsize", "40000000", "-g", "60", "-bf", "0", "-c:a", "aac", "-b:a", "160000",
               "-f", "mpegts"});
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

constexpr std::size_t kReadSize = 65536;

void BM_ParserThroughput(benchmark::State& state) {
  const auto& stream = capture_stream();
  std::size_t packets = 0;
  for (auto _ : state) {
    brova::clips::TsParser parser;
    for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
      auto chunk = std::span(stream).subspan(at, std::min(kReadSize, stream.size() - at));
      parser.push(chunk, [&](const brova::clips::TsPacketView&) { ++packets; });
    }
  }
  benchmark::DoNotOptimize(packets);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ParserThroughput)->Unit(benchmark::kMillisecond);

// Parsing plus filing into a ring that evicts as it goes.
void BM_RingFeed(benchmark::State& state) {
  const auto& stream = capture_stream();
  for (auto _ : state) {
    brova::clips::SegmentRing ring(4 * 90000, 1ull << 32);
    for (std::size_t at = 0; at < stream.size(); at += kReadSize)
      ring.feed(std::span(stream).subspan(at, std::min(kReadSize, stream.size() - at)));
    benchmark::DoNotOptimize(ring.total_bytes());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_RingFeed)->Unit(benchmark::kMillisecond);

// The process's anonymous memory while a full ring is alive, over the stream
// bytes the ring holds (aim: at most 1.10).
std::uint64_t rss_anon_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("RssAnon:")) return std::stoull(line.substr(8)) * 1024;
  return 0;
}

void BM_RingMemory(benchmark::State& state) {
  const auto& stream = capture_stream();
  double ratio = 0;
  for (auto _ : state) {
    std::uint64_t before = rss_anon_bytes();
    brova::clips::SegmentRing ring(static_cast<std::int64_t>(state.range(0)) * 90000, 1ull << 32);
    for (std::size_t at = 0; at < stream.size(); at += kReadSize)
      ring.feed(std::span(stream).subspan(at, std::min(kReadSize, stream.size() - at)));
    ratio = static_cast<double>(rss_anon_bytes() - before) / static_cast<double>(ring.total_bytes());
  }
  state.counters["memory_ratio"] = ratio;
}
BENCHMARK(BM_RingMemory)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
