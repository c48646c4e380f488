// Reading a 100 MB admitted file the way the web view's media source does
// (descriptor handed over by the program, then positioned reads) against
// reading it directly: the protocol's cost is the hand-over only.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/asset_scope.h"
#include "desktop/asset_access.h"
#include "desktop/asset_request.h"
#include "desktop/media_broker.h"
#include "desktop/media_source/media_request.h"

namespace {

namespace fs = std::filesystem;
using namespace brova;
using namespace brova::desktop;

// 100 MiB, or 104,857,600 bytes. Keep it a multiple of the 1 MiB block the fixture writes: the
// division there gives 100 whole blocks, and both benchmarks report this number as the bytes read.
constexpr std::size_t kSize = 100u << 20;
constexpr std::size_t kChunk = 64u << 10;  // GStreamer's usual block size for a source

// Owns the big file, the scope that admits it and the broker that hands it out. The broker's
// callback holds this object's address, so a fixture must stay where it was built.
struct Fixture {
  // The process id keeps two runs at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("brova-media-bench-" + std::to_string(::getpid()));
  fs::path file = dir / "big.bin";
  AssetScope scope;
  std::unique_ptr<MediaBroker> broker;

  Fixture() {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    std::vector<char> block(1 << 20, 'x');
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < kSize / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    // Closing flushes the last buffered bytes, so the file has its full size before it is admitted
    // and read.
    out.close();
    scope.admit(file);
    auto started = MediaBroker::start(dir / "media.sock",
                                      [this](std::string_view uri) { return open_admitted_asset(&scope, uri); });
    // A failed start leaves the broker null; BM_MediaSourceRead turns that into a skipped run.
    if (started) broker = std::move(started.value());
  }
  ~Fixture() {
    // The broker goes first, as its socket lies in the folder and its callback uses the scope.
    broker.reset();
    fs::remove_all(dir);
  }
};

Fixture& fixture() {
  // Built on the first call, which both benchmarks make before their timed loops.
  static Fixture f;
  return f;
}

// Reads from offset 0 in kChunk steps and answers the bytes read. For the 100 MiB file that is
// 1600 full reads, then one that returns 0 and ends the loop; an error ends it too. The static
// buffer keeps allocation out of the timing.
std::size_t read_all(int fd) {
  static std::vector<char> buffer(kChunk);
  std::size_t total = 0;
  for (off_t offset = 0;; offset += static_cast<off_t>(kChunk)) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

void BM_DirectRead(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Opening is timed here because the other benchmark times its counterpart, the request to the
    // broker.
    int fd = ::open(f.file.c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(read_all(fd));
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_DirectRead)->Unit(benchmark::kMillisecond);

void BM_MediaSourceRead(benchmark::State& state) {
  auto& f = fixture();
  const std::string uri = asset_uri_for(f.file);
  for (auto _ : state) {
    // The descriptor received belongs to this loop, which closes it after reading.
    int fd = f.broker ? request_media_file(f.broker->socket_path(), uri) : -1;
    if (fd < 0) {
      state.SkipWithError("the broker refused the admitted file");
      break;
    }
    benchmark::DoNotOptimize(read_all(fd));
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_MediaSourceRead)->Unit(benchmark::kMillisecond);

}  // namespace
