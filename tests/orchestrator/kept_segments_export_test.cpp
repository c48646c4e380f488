// Exports of kept pieces and sound edits from preparation to the finished
// file, through the real queue and ffmpeg; the results are read back with
// ffprobe (streams, duration, orientation).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "folder_listing.h"
#include "media/analyze.h"
#include "orchestrator/execute.h"
#include "orchestrator/prepare.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "support/test_app.h"
#include "task_harness.h"
#include "tasks/kept_segments.h"
#include "tasks/silence.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

struct ExportHarness : testing::TaskHarness {
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(t.app), std::chrono::seconds(30));

  fs::path folder() const { return t.home.path(); }

  // Six seconds of H.264 (a key frame every second, B-frames) over a tone
  // that is silent from 2 s to 4 s.
  fs::path tone_gap_film() const {
    const fs::path file = folder() / "film.mp4";
    const auto command = fmt::format(
        "'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=6:s=320x240:r=25 -f lavfi "
        "-i \"aevalsrc='if(between(t,2,4),0,0.5*sin(2*PI*440*t))':s=48000:d=6\" -c:v libx264 -preset veryfast "
        "-g 25 -bf 2 -pix_fmt yuv420p -c:a aac -shortest '{}'",
        BROVA_BIN_DIR, file.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
    return file;
  }

  fs::path copy_of(const std::string& fixture) const {
    const fs::path file = folder() / fixture;
    fs::copy_file(testing::media_path(fixture), file);
    return file;
  }

  TaskRecord run(tasks::TaskRequest request, const std::string& output_name) {
    return run_here(std::move(request), folder() / output_name, facts);
  }

  media::MediaInfo probe(const fs::path& file) const { return media::analyze_media(t.app, file.string()).value(); }

  // Kept pieces cut smartly (not exact) or re-encoded (exact) into `name`;
  // the analysis of the result.
  media::MediaInfo cut(const fs::path& input, const std::vector<tasks::Segment>& keep, bool exact,
                       const std::string& name) {
    auto record = run(tasks::TrimSegmentsRequest{input.string(), keep, exact, false, std::nullopt}, name);
    EXPECT_EQ(record.state, TaskState::done) << record.error.value_or("");
    EXPECT_EQ(record.via, exact ? "recode" : "smart");
    return probe(folder() / name);
  }
};

std::vector<std::string> stream_codecs(const media::MediaInfo& info) {
  std::vector<std::string> codecs;
  for (const auto& stream : info.streams) codecs.push_back(stream.codec.value_or("?"));
  return codecs;
}

// Width and height as the picture is shown.
std::pair<std::uint32_t, std::uint32_t> shown_size(const media::MediaInfo& info) {
  const auto& video = *media::picture_stream(info)->video;
  if (video.rotation == 90 || video.rotation == 270) return {video.height, video.width};
  return {video.width, video.height};
}

TEST(KeptSegmentsExport, RemovedSilenceCutSmartlyAndByReEncoding) {
  ExportHarness h;
  const fs::path input = h.tone_gap_film();
  const auto info = h.probe(input);
  auto silences = tasks::scan_silences(h.t.app, input, info, tasks::SilenceOptions{-35, 0.5, 0.1, std::nullopt});
  ASSERT_TRUE(silences) << silences.error();
  ASSERT_EQ(silences->size(), 1u);
  const auto gap = silences->front();
  EXPECT_NEAR(gap.start, 2.1, 0.05);
  EXPECT_NEAR(gap.end, 3.9, 0.05);
  const std::vector<tasks::Segment> keep{{0, gap.start}, {gap.end, *info.duration_s}};
  const double kept = gap.start + *info.duration_s - gap.end;

  for (bool exact : {false, true}) {
    const std::string name = exact ? "exact.mp4" : "smart.mp4";
    auto out = h.cut(input, keep, exact, name);
    EXPECT_EQ(stream_codecs(out), (std::vector<std::string>{"h264", "aac"})) << name;
    EXPECT_NEAR(out.duration_s.value_or(0), kept, 0.1) << name;
  }
  // The pieces, the sound and the lists are gone.
  EXPECT_EQ(testing::file_names(h.folder()), (std::vector<fs::path>{"exact.mp4", "film.mp4", "smart.mp4"}));
}

TEST(KeptSegmentsExport, TurnedPictureKeepsItsOrientationOnBothPaths) {
  ExportHarness h;
  const fs::path input = h.copy_of("rotated.mp4");
  const auto info = h.probe(input);
  // Each piece holds a key frame (one a second) for its copied middle.
  const std::vector<tasks::Segment> keep{{0, 1.3}, {1.8, 3}};
  for (bool exact : {false, true}) {
    const std::string name = exact ? "exact.mp4" : "smart.mp4";
    auto out = h.cut(input, keep, exact, name);
    EXPECT_EQ(shown_size(out), shown_size(info)) << name;
    // The copied pictures keep their stored size and turn; re-encoded ones are turned upright.
    const auto& picture = *media::picture_stream(out)->video;
    EXPECT_EQ(picture.rotation, exact ? 0 : media::picture_stream(info)->video->rotation) << name;
    EXPECT_NEAR(out.duration_s.value_or(0), 2.5, 0.1) << name;
  }
}

TEST(KeptSegmentsExport, SoundEditsMutedPiecesAndSoundOnlyFiles) {
  ExportHarness h;
  const fs::path input = h.copy_of("h264_aac.mp4");
  // Moved sound, a gain, and a muted smart cut whose join has no sound file.
  const tasks::AudioEdit edit{false, {{0.5, 1.0, 0.2}}, 1.5};
  auto edited = h.run(tasks::TrimSegmentsRequest{input.string(), {{0, 1}, {1.5, 3}}, true, false, edit}, "edited.mp4");
  EXPECT_EQ(edited.state, TaskState::done) << edited.error.value_or("");
  auto out = h.probe(h.folder() / "edited.mp4");
  EXPECT_EQ(stream_codecs(out), (std::vector<std::string>{"h264", "aac"}));
  EXPECT_NEAR(out.duration_s.value_or(0), 2.5, 0.1);

  auto muted = h.run(tasks::TrimSegmentsRequest{input.string(), {{0, 1}, {2, 3}}, false, true, std::nullopt}, "m.mp4");
  EXPECT_EQ(muted.state, TaskState::done) << muted.error.value_or("");
  EXPECT_EQ(muted.via, "smart");
  EXPECT_EQ(stream_codecs(h.probe(h.folder() / "m.mp4")), (std::vector<std::string>{"h264"}));

  const fs::path wav = h.copy_of("tone_silence_tone.wav");
  auto sound = h.run(tasks::TrimSegmentsRequest{wav.string(), {{0, 1.1}, {1.9, 3}}, false, false, std::nullopt},
                     "short.wav");
  EXPECT_EQ(sound.state, TaskState::done) << sound.error.value_or("");
  auto short_wav = h.probe(h.folder() / "short.wav");
  EXPECT_EQ(stream_codecs(short_wav), (std::vector<std::string>{"pcm_s16le"}));
  EXPECT_NEAR(short_wav.duration_s.value_or(0), 2.2, 0.05);
}

// Twenty seconds of a picture that changes every frame (25 a second) over a
// tone whose pitch tells the second it was taken from: 200 + 20 x whole
// seconds, in Hz.
fs::path pitch_film(const ExportHarness& h) {
  const fs::path file = h.folder() / "pitch.mp4";
  const auto command = fmt::format(
      "'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=20:s=160x120:r=25 -f lavfi "
      "-i \"aevalsrc='0.5*sin(2*PI*(200+20*floor(t))*t)':s=48000:d=20\" -c:v libx264 -preset ultrafast -g 50 "
      "-pix_fmt yuv420p -c:a aac -shortest '{}'",
      BROVA_BIN_DIR, file.string());
  EXPECT_EQ(std::system(command.c_str()), 0);
  return file;
}

// 40 pieces in time order, none of their bounds on a frame, two of them
// touching, the first from the start and the last to the end of the file.
std::vector<tasks::Segment> forty_pieces(double duration) {
  std::vector<tasks::Segment> keep{{0, 0.33}};
  for (int i = 1; i < 39; ++i) {
    const double start = i * 0.5 + 0.013 * (i % 7) + 0.002;
    keep.push_back({start, start + 0.3 + 0.011 * (i % 5)});
  }
  keep[5].start = keep[4].end;
  keep.push_back({duration - 0.41, duration});
  return keep;
}

// How long each piece lasts in the joined result: its pictures (25 a
// second from 0) or its sound, whichever is longer, the shorter one made up
// by the join (a held picture, silence).
std::vector<double> piece_spans(const std::vector<tasks::Segment>& keep) {
  std::vector<double> spans;
  for (const auto& piece : keep) {
    const double frames = std::ceil(piece.end * 25) - std::ceil(piece.start * 25);
    const double samples = std::round(piece.end * 48000) - std::round(piece.start * 48000);
    spans.push_back(std::max(frames / 25, samples / 48000));
  }
  return spans;
}

double sum_of(const std::vector<double>& spans) {
  double sum = 0;
  for (double span : spans) sum += span;
  return sum;
}

// The tone's pitch in Hz over 0.2 s of `file`'s sound from `at`, counted
// from its upward zero crossings.
double pitch_at(const ExportHarness& h, const fs::path& file, double at) {
  const fs::path raw = h.folder() / "window.f32";
  const auto command = fmt::format("'{}/ffmpeg' -v error -y -ss {} -i '{}' -t 0.2 -ac 1 -f f32le '{}'",
                                   BROVA_BIN_DIR, at, file.string(), raw.string());
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string bytes = testing::read_file(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) crossings += samples[i - 1] < 0 && samples[i] >= 0;
  return crossings / 0.2;
}

// Many pieces in time order are split off each stream in one pass instead
// of one trim per piece (the cost no longer grows with the square of the
// pieces): the graph gives the same pictures at the same times and the same
// sound samples as the trims do.
TEST(KeptSegmentsExport, SplitPiecesAreWhatTrimmedPiecesAre) {
  ExportHarness h;
  const fs::path input = pitch_film(h);
  const auto info = h.probe(input);
  const auto keep = forty_pieces(*info.duration_s);
  ASSERT_EQ(tasks::piece_source(keep, tasks::start_offset(info)), tasks::PieceSource::split);

  std::vector<std::string> pictures;
  std::vector<std::string> sounds;
  for (const auto source : {tasks::PieceSource::trims, tasks::PieceSource::split}) {
    const std::string name = source == tasks::PieceSource::split ? "split" : "trims";
    const fs::path graph = h.folder() / (name + ".txt");
    testing::write_file(graph, tasks::segments_graph(keep, tasks::start_offset(info), tasks::PicturePart{0, ""},
                                                     {0}, "", source));
    const fs::path frames = h.folder() / (name + ".framemd5");
    const fs::path samples = h.folder() / (name + ".f32");
    const auto command = fmt::format(
        "'{}/ffmpeg' -v error -copyts -i '{}' -filter_complex_script '{}' -map '[outv]' -f framemd5 '{}' "
        "-map '[outa0]' -f f32le '{}'",
        BROVA_BIN_DIR, input.string(), graph.string(), frames.string(), samples.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << name;
    pictures.push_back(testing::read_file(frames));
    sounds.push_back(testing::read_file(samples));
  }
  EXPECT_GT(pictures[0].size(), 1000u);
  EXPECT_EQ(pictures[0], pictures[1]);
  // Every piece's sound, to the sample, and the same samples.
  const double seconds = static_cast<double>(sounds[1].size()) / sizeof(float) / 48000;
  EXPECT_NEAR(seconds, sum_of(piece_spans(keep)), 0.5 / 48000);
  EXPECT_TRUE(sounds[0] == sounds[1]);
}

// The whole export of those pieces: as long as the pieces together, and the
// sound of each piece is the source second it was cut from, where its
// picture is.
TEST(KeptSegmentsExport, ManyPiecesKeepTheirLengthAndTheirSound) {
  ExportHarness h;
  const fs::path input = pitch_film(h);
  const auto info = h.probe(input);
  const auto keep = forty_pieces(*info.duration_s);
  auto record = h.run(tasks::TrimSegmentsRequest{input.string(), keep, true, false, std::nullopt}, "pieces.mp4");
  ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
  const fs::path output = h.folder() / "pieces.mp4";
  auto out = h.probe(output);
  const auto spans = piece_spans(keep);
  EXPECT_NEAR(out.duration_s.value_or(0), sum_of(spans), 0.05);

  double before = 0;
  int heard = 0;
  for (std::size_t i = 0; i < keep.size(); ++i) {
    // A window well inside the piece and inside one source second.
    const double from = keep[i].start + 0.05;
    if (keep[i].end - keep[i].start >= 0.3 && std::floor(from) == std::floor(from + 0.2)) {
      EXPECT_NEAR(pitch_at(h, output, before + 0.05), 200 + 20 * std::floor(from), 8) << "piece at " << keep[i].start;
      ++heard;
    }
    before += spans[i];
  }
  EXPECT_GE(heard, 10);
}

TEST(SoundTasksExport, MuteReplaceAndMusicWithFades) {
  ExportHarness h;
  const fs::path input = h.copy_of("h264_aac.mp4");
  const fs::path song = h.copy_of("audio.mp3");

  auto muted = h.run(tasks::MuteRequest{input.string()}, "mute.mp4");
  EXPECT_EQ(muted.state, TaskState::done) << muted.error.value_or("");
  auto silent = h.probe(h.folder() / "mute.mp4");
  EXPECT_EQ(stream_codecs(silent), (std::vector<std::string>{"h264"}));
  EXPECT_NEAR(silent.duration_s.value_or(0), 3.0, 0.1);

  auto replaced = h.run(tasks::ReplaceAudioRequest{input.string(), song.string(), std::nullopt}, "replace.mp4");
  EXPECT_EQ(replaced.state, TaskState::done) << replaced.error.value_or("");
  auto dubbed = h.probe(h.folder() / "replace.mp4");
  ASSERT_EQ(dubbed.streams.size(), 2u);
  EXPECT_EQ(dubbed.streams[0].codec, "h264");
  EXPECT_EQ(dubbed.streams[1].kind, media::StreamKind::audio);
  EXPECT_NEAR(dubbed.duration_s.value_or(0), 3.0, 0.1);

  // The track is cut at 2 s of the song (faded out there), starts at 0.5 s
  // and the original is silenced from 1 s to 1.5 s.
  const tasks::MixTrack track{song.string(), 0.5, 0.5, 0, 2.0};
  auto mixed = h.run(tasks::AddMusicRequest{input.string(), {track}, 0.8, {{1.0, 1.5}}}, "music.mp4");
  EXPECT_EQ(mixed.state, TaskState::done) << mixed.error.value_or("");
  auto with_music = h.probe(h.folder() / "music.mp4");
  EXPECT_EQ(stream_codecs(with_music), (std::vector<std::string>{"h264", "aac"}));
  EXPECT_NEAR(with_music.duration_s.value_or(0), 3.0, 0.1);
}

}  // namespace
}  // namespace brova::orchestrator
