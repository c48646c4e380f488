// One journal append when the journal is at its cap: the whole ~1 MiB file
// is read, cut to its newest half, written to the companion file, synced and
// renamed. Also an append to a small journal for comparison.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "report/event_json.h"
#include "report/journal.h"

namespace {
namespace fs = std::filesystem;
using namespace brova::report;

TaskEvent sample_task() {
  TaskEvent task;
  task.at = 1'700'000'000;
  task.kind = "compress";
  task.via = "recode";
  task.result = "done";
  task.seconds = 12.3;
  task.input = InputSummary{"mov", "h264", "1080p", "60", true, false, true, 2, "50-100 MB", "1-5 min"};
  task.output = "10-25 MB";
  task.encoder = "libx264";
  return task;
}

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "brova-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~BenchFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A journal of task lines just under `bytes`.
std::string journal_text(std::size_t bytes) {
  const std::string line = write_journal_event(sample_task()) + "\n";
  std::string text;
  while (text.size() + line.size() <= bytes) text += line;
  return text;
}

void append_at_size(benchmark::State& state, std::size_t size) {
  BenchFolder folder;
  Journal journal(folder.path(), true);
  const std::string full = journal_text(size);
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(journal.file(), std::ios::binary | std::ios::trunc) << full;
    state.ResumeTiming();
    journal.append(sample_task(), true);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * full.size()));
}

// Every append past the cap rewrites the journal.
void BM_JournalAppendAtCap(benchmark::State& state) { append_at_size(state, kJournalCap); }
void BM_JournalAppendSmall(benchmark::State& state) { append_at_size(state, 4096); }

BENCHMARK(BM_JournalAppendAtCap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JournalAppendSmall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
