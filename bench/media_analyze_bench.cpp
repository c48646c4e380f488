// analyze_media against the plain ffprobe command on the same file: what our
// checks, head read, process layer and JSON reading add to one ffprobe run
// (aim: under 10 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/recording_shell.h"
#include "ffmpeg/runner.h"
#include "media/analyze.h"
#include "media/summarize.h"
#include "media_bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brova;

const fs::path kFolder = bench::kBenchFolder;
const fs::path kClip = kFolder / "clip.mp4";

// Called by both process benchmarks, so either can run alone under a filter and they read the same
// file. An existing clip is kept, so delete it after changing the arguments.
void ensure_clip() {
  bench::ensure_sample(kClip, {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=10", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-c:a", "aac",
                               "-shortest"});
}

void BM_AnalyzeMedia(benchmark::State& state) {
  ensure_clip();
  ::setenv("XDG_DATA_HOME", (kFolder / "data").c_str(), 1);
  // The app is made after XDG_DATA_HOME points into the bench folder, so code that looks up the
  // user's data folder lands there and not in the real one. The variable stays set for the rest of
  // the process.
  AppHandle app = std::make_shared<App>(std::make_shared<RecordingShell>());
  // Points the app at the build's own tools, the same folder BM_PlainFfprobe takes its ffprobe
  // from.
  app->manage(std::make_shared<ffmpeg::ToolFolder>(ffmpeg::ToolFolder{BROVA_BIN_DIR}));
  for (auto _ : state) {
    auto info = media::analyze_media(app, kClip.string());
    if (!info.ok()) state.SkipWithError("analysis failed");
    benchmark::DoNotOptimize(info);
  }
}
// Wall-clock time, since ffprobe runs as a child process whose CPU time is not counted in ours. At
// least three seconds of runs even out the noise of starting processes.
BENCHMARK(BM_AnalyzeMedia)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The baseline: run_tool sends the report to /dev/null, so ffprobe still writes its JSON but
// nobody reads it. The difference from BM_AnalyzeMedia is what our own code adds.
void BM_PlainFfprobe(benchmark::State& state) {
  ensure_clip();
  for (auto _ : state) {
    if (bench::run_tool({std::string(BROVA_BIN_DIR) + "/ffprobe", "-v", "error", "-print_format", "json",
                         "-show_format", "-show_streams", kClip.string()}) != 0)
      state.SkipWithError("ffprobe failed");
  }
}
BENCHMARK(BM_PlainFfprobe)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The in-process part alone: reading ffprobe's report into a MediaInfo.
void BM_SummarizeReport(benchmark::State& state) {
  // A fixed report, so no process or file is involved. Its numbers agree with each other: 300
  // frames at 30 per second make the 10 seconds, and 1059823 bytes * 8 / 10 gives the bit rate of
  // 847858.
  const std::string report =
      R"({"streams":[{"index":0,"codec_name":"h264","profile":"High","codec_type":"video","width":640,"height":360,)"
      R"("pix_fmt":"yuv420p","level":30,"r_frame_rate":"30/1","avg_frame_rate":"30/1","time_base":"1/15360",)"
      R"("nb_frames":"300","disposition":{"default":1,"dub":0,"attached_pic":0},"tags":{"language":"und",)"
      R"("handler_name":"VideoHandler"}},{"index":1,"codec_name":"aac","codec_type":"audio","sample_fmt":"fltp",)"
      R"("sample_rate":"48000","channels":2,"channel_layout":"stereo","bit_rate":"130000",)"
      R"("disposition":{"default":1},"tags":{"language":"und"}}],"format":{"filename":"/tmp/clip.mp4",)"
      R"("nb_streams":2,"format_name":"mov,mp4,m4a,3gp,3g2,mj2","start_time":"0.000000","duration":"10.000000",)"
      R"("size":"1059823","bit_rate":"847858","probe_score":100,"tags":{"major_brand":"isom"}}})";
  for (auto _ : state) benchmark::DoNotOptimize(media::summarize_media(report));
}
BENCHMARK(BM_SummarizeReport);

}  // namespace
