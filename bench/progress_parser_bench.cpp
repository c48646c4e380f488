// The progress parser against a naive line splitter, both fed 1,000,000
// lines of ffmpeg progress output in chunks of random size (1 to 4096 bytes).
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ffmpeg/progress.h"

namespace {

// Times two ways of reading the same progress text. The text is built once, on the first call of
// input(), and cut into chunks that ignore line ends, so both readers must join lines across
// chunks. The chunks are views into the text, which must stay unchanged as long as they are used.
// Each benchmark walks all chunks per iteration and reports lines and bytes per second from the
// same totals.
struct Input {
  std::string text;
  std::vector<std::string_view> chunks;
  std::size_t lines = 0;
};

const Input& input() {
  static const Input made = [] {
    Input in;
    const char* keys[] = {"frame=", "fps=", "stream_0_0_q=", "bitrate=", "total_size=", "out_time_us=",
                          "out_time_ms=", "out_time=", "dup_frames=", "drop_frames=", "speed=", "progress="};
    long long us = 0;
    // Checked only between blocks of 12 keys, so the count ends at 83,334 x 12 = 1,000,008 lines
    // and the text never stops inside a block.
    while (in.lines < 1'000'000) {
      for (const char* key : keys) {
        std::string k = key;
        in.text += k;
        if (k == "out_time_us=" || k == "out_time_ms=") in.text += std::to_string(us);
        else if (k == "progress=") in.text += "continue";
        else in.text += "123.45";
        in.text += '\n';
        ++in.lines;
      }
      us += 40000;
    }
    // The fixed seed gives the same chunk borders on every run with the same standard library.
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> size(1, 4096);
    std::string_view rest = in.text;
    while (!rest.empty()) {
      // At least 1, so the loop ends; the last chunk is cut to what is left.
      std::size_t n = std::min(size(random), rest.size());
      in.chunks.push_back(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    return in;
  }();
  return made;
}

void BM_ProgressParser(benchmark::State& state) {
  // Fetched before the loop, so building the text is not timed.
  const auto& in = input();
  for (auto _ : state) {
    // A new parser for each pass, so nothing held over from one pass reaches the next.
    brova::ffmpeg::ProgressParser parser;
    std::size_t events = 0;
    for (auto chunk : in.chunks) events += brova::ffmpeg::parse_progress_line(parser, chunk).size();
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(in.lines));
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(in.text.size()));
}

// The naive way: collect chunks in a string, cut lines with getline, split
// each at "=" into two new strings.
void BM_NaiveLineSplitter(benchmark::State& state) {
  const auto& in = input();
  for (auto _ : state) {
    std::string pending;
    std::size_t progress_lines = 0;
    for (auto chunk : in.chunks) {
      pending.append(chunk);
      std::size_t newline;
      // One chunk can end many lines; what follows the last newline stays in pending for the next
      // chunk.
      while ((newline = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        auto eq = line.find('=');
        // The line is already erased from pending here, so skipping it cannot loop forever.
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (key == "progress") ++progress_lines;
      }
    }
    benchmark::DoNotOptimize(progress_lines);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(in.lines));
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(in.text.size()));
}

BENCHMARK(BM_ProgressParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaiveLineSplitter)->Unit(benchmark::kMillisecond);

}  // namespace
