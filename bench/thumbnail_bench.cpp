// The thumbnail command's picture on a 1080p file, as the trim page's film
// strip asks for it: each cell the exact frame at its own time, most of them
// far from a key frame. Small boxes (the strip's 160, up to 320) take the
// quick decoder flags; 640 is the size above them. Against the plain ffmpeg
// command that shows the key frame before the cell's time, which is the
// least a strip can cost (and shows repeated pictures).
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <string>

#include "core/recording_shell.h"
#include "ffmpeg/runner.h"
#include "media/analyze.h"
#include "media_bench_support.h"
#include "orchestrator/preview.h"

namespace {

namespace fs = std::filesystem;
using namespace brova;

const fs::path kFolder = bench::kBenchFolder;
// A minute of 1080p at 30 frames a second with x264's default key-frame
// interval (250 frames): cells fall up to 8 s after their key frame.
const fs::path kClip = kFolder / "thumbnail-1080p.mp4";

// The strip's cells, spread over the minute as the trim page spreads them.
constexpr std::array<double, 12> kCellTimes = {0.0, 5.2, 10.4, 15.6, 20.8, 26.0, 31.2, 36.4, 41.6, 46.8, 52.0, 57.2};

void ensure_clip() {
  bench::ensure_sample(kClip, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60", "-c:v", "libx264",
                               "-preset", "veryfast", "-pix_fmt", "yuv420p"});
}

struct OpenedClip {
  AppHandle app;
  media::AnalysedFile analysed;
};

// The file opened and analysed once, as the page has it before it asks for thumbnails.
const OpenedClip* opened_clip() {
  static const auto opened = []() -> std::optional<OpenedClip> {
    ensure_clip();
    ::setenv("XDG_DATA_HOME", (kFolder / "data").c_str(), 1);
    AppHandle app = std::make_shared<App>(std::make_shared<RecordingShell>());
    app->manage(std::make_shared<ffmpeg::ToolFolder>(ffmpeg::ToolFolder{BROVA_BIN_DIR}));
    auto analysed = media::analyze_file(app, kClip.string(), std::nullopt);
    if (!analysed) return std::nullopt;
    return OpenedClip{app, std::move(*analysed)};
  }();
  return opened ? &*opened : nullptr;
}

// One whole strip per iteration, its cells one after another as the page's
// queue asks for them; the argument is the box side. items_per_second: cells.
void BM_ThumbnailStrip(benchmark::State& state) {
  const auto* clip = opened_clip();
  if (!clip) {
    state.SkipWithError("the sample could not be analysed");
    return;
  }
  const auto side = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    for (const double t : kCellTimes) {
      auto url = orchestrator::preview_image(clip->app, *clip->analysed.file, clip->analysed.info, t,
                                             orchestrator::PreviewMode::thumbnail, side);
      if (!url) state.SkipWithError("no thumbnail");
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCellTimes.size()));
}
BENCHMARK(BM_ThumbnailStrip)->Arg(160)->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond)->UseRealTime();

// The key frame before each cell's time, at the strip's box, by the plain command.
void BM_PlainKeyFrameStrip(benchmark::State& state) {
  ensure_clip();
  for (auto _ : state) {
    for (const double t : kCellTimes) {
      if (bench::run_tool({std::string(BROVA_BIN_DIR) + "/ffmpeg", "-hide_banner", "-nostdin", "-v", "error",
                           "-noaccurate_seek", "-ss", std::to_string(t), "-i", kClip.string(), "-frames:v", "1",
                           "-vf", "scale=160:160:force_original_aspect_ratio=decrease", "-c:v", "mjpeg", "-q:v", "5",
                           "-f", "image2pipe", "pipe:1"},
                          true) != 0)
        state.SkipWithError("ffmpeg failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCellTimes.size()));
}
BENCHMARK(BM_PlainKeyFrameStrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
