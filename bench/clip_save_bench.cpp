// Saving a clip, from the request to the clip on disk with its record,
// against the plain ffmpeg remux of the same ring bytes from files (aim: at
// most 1.5 times as long). Thirty seconds of 1280x720 at 60 frames per
// second with sound, filed into the rings as the recorder files them.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "clips/clip_save.h"
#include "task_bench_support.h"

namespace {

using brova::bench::kBenchFolder;

// Answers an empty vector when the file can't be opened, since the iterators then meet the end at
// once; no error is raised here.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The recorder's two streams: picture with a key frame a second, AAC sound.
const std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>& capture_streams() {
  // Built on the first call and kept for the whole process, so both benchmarks feed their rings
  // from the same bytes and reading the files stays out of the timed loops.
  static const auto streams = [] {
    auto video = kBenchFolder / "clips-save-video.ts";
    auto audio = kBenchFolder / "clips-save-audio.ts";
    // 32 seconds are made for a 30 second clip, so the streams are longer than what is asked of
    // the rings. At 60 frames per second, "-g 60" gives the key frame a second. ensure_sample
    // keeps a file that already exists, so changed arguments take effect after the old sample is
    // deleted.
    brova::bench::ensure_sample(
        video, {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=60", "-t", "32", "-c:v", "libx264", "-preset",
                "ultrafast", "-b:v", "8000000", "-maxrate", "12000000", "-bufsize", "16000000", "-g", "60",
                "-bf", "0", "-muxdelay", "0", "-muxpreload", "0", "-f", "mpegts"});
    brova::bench::ensure_sample(audio, {"-f", "lavfi", "-i", "sine=frequency=440", "-t", "32", "-c:a", "aac",
                                        "-b:a", "160000", "-muxdelay", "0", "-muxpreload", "0", "-f", "mpegts"});
    return std::pair{read_bytes(video), read_bytes(audio)};
  }();
  return streams;
}

// A clips object whose rings are already full, with no recorder running. The constructor fills
// them by hand and the destructor clears up, so a benchmark needs just one rig on its stack.
struct SaveRig {
  brova::AppHandle app = brova::bench::bench_app();
  std::shared_ptr<brova::clips::Clips> clips;
  std::filesystem::path folder = kBenchFolder / "clips-saved";

  SaveRig() {
    std::filesystem::remove_all(folder);
    brova::ClipsSettings settings;
    settings.enabled = true;
    settings.source = brova::ClipsSource::monitor;
    settings.duration_s = 30;
    // The setting is off, yet the audio ring is fed directly below, so the rings hold both
    // streams.
    settings.sound = false;
    settings.overlay = false;
    settings.folder = folder.string();
    clips = brova::clips::make_clips(app, settings);
    const auto& [video, audio] = capture_streams();
    auto& buffer = *clips->core->buffer;
    // Both feeds happen under the buffer's mutex, the same one BM_PlainRemux takes for its
    // snapshot. The lock is held to the end of the constructor.
    std::lock_guard lock(buffer.mutex);
    buffer.video.feed(video);
    buffer.audio.feed(audio);
  }
  ~SaveRig() {
    // The runtime stops before the folder is deleted. The members are destroyed after this body,
    // so clips and app still exist during the shutdown.
    app->runtime().shutdown();
    std::filesystem::remove_all(folder);
  }
};

void BM_SaveClip(benchmark::State& state) {
  SaveRig rig;
  for (auto _ : state) {
    auto saved = brova::clips::save_clip(rig.clips);
    if (!saved) {
      state.SkipWithError("the save failed");
      break;
    }
    // Deleting the clip is kept out of the measured time, and it stops finished clips from piling
    // up over the iterations.
    state.PauseTiming();
    std::filesystem::remove(saved->path);
    state.ResumeTiming();
  }
}
// Wall-clock time is reported because the CPU time of the benchmark's own thread leaves out work
// done in other threads or processes.
BENCHMARK(BM_SaveClip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same snapshot's bytes, written to files once, remuxed by ffmpeg alone.
void BM_PlainRemux(benchmark::State& state) {
  SaveRig rig;
  std::optional<brova::clips::ReplaySnapshot> snapshot;
  {
    auto& buffer = *rig.clips->core->buffer;
    // The inner block ends the lock as soon as the snapshot is taken, before the slow file writes.
    std::lock_guard lock(buffer.mutex);
    snapshot = buffer.snapshot(30);
  }
  auto write = [](const std::filesystem::path& file, const brova::clips::RingSnapshot& ring) {
    std::ofstream out(file, std::ios::binary);
    // The header goes before the segments, which follow in ring order, so the file reads as one
    // continuous stream.
    out << ring.header;
    for (const auto& segment : ring.segments)
      out.write(reinterpret_cast<const char*>(segment->data()), static_cast<std::streamsize>(segment->size()));
  };
  auto video = kBenchFolder / "clips-remux-video.ts";
  auto audio = kBenchFolder / "clips-remux-audio.ts";
  auto output = kBenchFolder / "clips-remux.mp4";
  write(video, snapshot->video);
  // Relies on the rig having fed the audio ring, as the snapshot's sound is dereferenced here.
  write(audio, *snapshot->audio);
  // "-copyts" keeps the timestamps of the two inputs, and with them the offset between picture and
  // sound; "make_zero" then shifts the result to start at zero. "-y" lets each iteration overwrite
  // the output of the one before.
  std::vector<std::string> argv = {std::string(BROVA_BIN_DIR) + "/ffmpeg", "-hide_banner", "-nostdin", "-v", "error",
                                   "-y", "-copyts", "-f", "mpegts", "-i", video.string(), "-f", "mpegts", "-i",
                                   audio.string(), "-map", "0:v", "-map", "1:a", "-c", "copy", "-movflags",
                                   "+faststart", "-avoid_negative_ts", "make_zero", output.string()};
  for (auto _ : state) {
    if (brova::bench::run_tool(argv) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  }
}
BENCHMARK(BM_PlainRemux)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
