// Exports of kept pieces and sound edits from preparation to the finished
// file, through the real queue and ffmpeg; the results are read back with
// ffprobe (streams, duration, orientation).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
#include "support/av_sync.h"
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

  // `name` in the folder, made by ffmpeg with `options` (quoted for a shell).
  fs::path made(const std::string& name, const std::string& options) const {
    const fs::path file = folder() / name;
    const auto command = fmt::format("'{}/ffmpeg' -v error {} '{}'", BROVA_BIN_DIR, options, file.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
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
  auto silences = tasks::scan_silences(h.t.app, media::MediaFile::open(input).value(), info, tasks::SilenceOptions{-35, 0.5, 0.1, std::nullopt});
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

// How long each piece lasts in the joined result: as long as asked, its
// last picture held to the next piece's start.
std::vector<double> piece_spans(const std::vector<tasks::Segment>& keep) {
  std::vector<double> spans;
  for (const auto& piece : keep) spans.push_back(piece.end - piece.start);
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

// At least sixteen pieces of a sync source in time order: one from the
// start, one around each whole second (each holds a white frame and its
// beep; `phase` is the first white frame's time), 0.1-s pieces touching the
// first two of those, and one to the end.
std::vector<tasks::Segment> pieces_of_sync(double duration, double phase) {
  std::vector<tasks::Segment> keep{{0, 0.3}};
  for (int k = 1; k + phase + 1.5 < duration; ++k) {
    const double second = k + phase;
    keep.push_back({second - 0.2 + 0.013 * (k % 4), second + 0.35});
    if (k <= 2) keep.push_back({second + 0.35, second + 0.45});
  }
  keep.push_back({duration - 0.4, duration});
  return keep;
}

struct GraphRun {
  std::string pictures;  // framemd5: every frame's time and content
  std::string sound;     // the first sound as 32-bit float samples
};

// Runs `keep` of `input` through the pieces graph of `source`: the pictures
// and the sound as ffmpeg decodes them, and (when `file` is given) the
// result written there.
GraphRun run_graph(const ExportHarness& h, const fs::path& input, const media::MediaInfo& info,
                   const std::vector<tasks::Segment>& keep, tasks::PieceSource source,
                   const std::optional<fs::path>& file) {
  const bool picture = media::picture_stream(info) != nullptr;
  const std::string name = source == tasks::PieceSource::split ? "split" : "trims";
  const fs::path graph = h.folder() / (name + ".txt");
  std::optional<tasks::PicturePart> part;
  if (picture) part = tasks::PicturePart{0, "", ""};
  std::string text =
      tasks::segments_graph(keep, tasks::start_offset(info), part, tasks::sound_parts(info, {0}), "", source);
  // The written result takes a copy of each joined stream.
  std::string pictures = "[outv]";
  std::string sound = "[outa0]";
  if (file) {
    text += ";[outa0]asplit[sound][keep_sound]";
    sound = "[sound]";
    if (picture) {
      text += ";[outv]split[pictures][keep_pictures]";
      pictures = "[pictures]";
    }
  }
  testing::write_file(graph, text);
  const fs::path frames = h.folder() / (name + ".framemd5");
  const fs::path samples = h.folder() / (name + ".f32");
  std::string outputs = fmt::format("-map '{}' -f f32le '{}'", sound, samples.string());
  if (picture) outputs += fmt::format(" -map '{}' -f framemd5 '{}'", pictures, frames.string());
  if (file) {
    // Each frame at its own time, as the export writes it: the joined
    // picture's frames keep their distance from their piece's start.
    outputs += picture ? " -map '[keep_pictures]' -fps_mode passthrough -c:v libx264 -preset ultrafast" : "";
    outputs += fmt::format(" -map '[keep_sound]' -c:a pcm_f32le '{}'", file->string());
  }
  const auto command = fmt::format("'{}/ffmpeg' -v error -y -copyts -i '{}' -filter_complex_script '{}' {}",
                                   BROVA_BIN_DIR, input.string(), graph.string(), outputs);
  EXPECT_EQ(std::system(command.c_str()), 0) << name << " of " << input;
  return {picture ? testing::read_file(frames) : std::string(), testing::read_file(samples)};
}

// Many pieces in time order are split off each stream in one pass instead
// of one trim per piece (the cost no longer grows with the square of the
// pieces): on files from many makers, starting at 0, late or early, the
// graph gives the same pictures at the same times and the same sound
// samples as the trims do; the result is as long as the pieces and its
// sound is in step with its picture and with the source.
struct SyncSource {
  std::string name;
};

void PrintTo(const SyncSource& source, std::ostream* out) { *out << source.name; }

class SplitPieces : public ::testing::TestWithParam<SyncSource> {};

TEST_P(SplitPieces, AreWhatTrimmedPiecesAre) {
  ExportHarness h;
  const auto runner = ffmpeg::ffmpeg_runner(h.t.app);
  const SyncSource& source = GetParam();
  const fs::path input = h.copy_of(source.name);
  const auto info = h.probe(input);
  const auto source_line = testing::read_av_timeline(runner, input, h.folder());
  ASSERT_TRUE(source_line);
  const double phase = source_line->flashes.empty() ? 0.0 : std::fmod(source_line->flashes.front(), 1.0);
  const auto keep = pieces_of_sync(*info.duration_s, phase);
  const auto sounds = tasks::sound_parts(info, {0});
  ASSERT_EQ(tasks::piece_source(keep, tasks::start_offset(info), sounds), tasks::PieceSource::split);
  const fs::path by_split = h.folder() / (source.name + ".split.mkv");
  const fs::path by_trims = h.folder() / (source.name + ".trims.mkv");
  const auto split = run_graph(h, input, info, keep, tasks::PieceSource::split, by_split);
  const auto trims = run_graph(h, input, info, keep, tasks::PieceSource::trims, by_trims);
  EXPECT_TRUE(split.pictures == trims.pictures);
  EXPECT_TRUE(split.sound == trims.sound);
  // Both results, against the pieces and the source.
  for (const auto& joined : {by_split, by_trims}) {
    SCOPED_TRACE(joined.filename().string());
    const auto out = testing::read_av_timeline(runner, joined, h.folder());
    ASSERT_TRUE(out);
    const double heard = static_cast<double>(out->sound.size()) / testing::kSyncRate;
    if (out->frames.empty()) {
      // Sound alone: the pieces to the sample, each the source's own
      // sound; a piece that runs past where the source's sound ends (its
      // container says it lasts longer) is as long as asked, in silence.
      const double sound_end = static_cast<double>(source_line->sound.size()) / testing::kSyncRate;
      double at = 0;
      for (const auto& piece : keep) {
        if (piece.end - piece.start >= 0.3 && piece.end < sound_end) {
          const auto lag = testing::sound_lag(out->sound, at + 0.1, source_line->sound, piece.start + 0.1);
          ASSERT_TRUE(lag) << "piece at " << piece.start;
          EXPECT_NEAR(*lag, 0, 0.001) << "piece at " << piece.start;
        }
        at += piece.end - piece.start;
      }
      EXPECT_NEAR(heard, at, 0.001);
      continue;
    }
    // Each piece exactly as long as asked: the whole within a frame.
    double asked = 0;
    for (const auto& piece : keep) asked += piece.end - piece.start;
    EXPECT_NEAR(heard, asked, 0.042);
    // The first piece's sound is the source's of the same time, also where
    // the source's sound starts after its picture.
    const auto first = testing::sound_lag(out->sound, 0.17, source_line->sound, 0.17);
    ASSERT_TRUE(first);
    EXPECT_NEAR(*first, 0, 0.001);
    const auto offsets = testing::beep_offsets(*out);
    EXPECT_GE(offsets.size(), 12u);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      // The late sound has no beep under the first white frame.
      if (i == 0 && source.name == "sync_late_sound.mkv") continue;
      ASSERT_TRUE(offsets[i]) << "white frame " << i;
      // Within one sound frame (AC-3 and MP2 hold 32 and 24 ms).
      EXPECT_NEAR(*offsets[i], 0, 0.034) << "white frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, SplitPieces,
                         ::testing::Values(SyncSource{"sync_bframes.mp4"}, SyncSource{"sync.mov"},
                                           SyncSource{"sync.mkv"}, SyncSource{"sync_late_sound.mkv"},
                                           SyncSource{"sync.webm"}, SyncSource{"sync_ac3.ts"},
                                           SyncSource{"sync_mp2.ts"}, SyncSource{"sync.mp3"}, SyncSource{"sync.m4a"},
                                           SyncSource{"sync_vfr.mp4"}, SyncSource{"sync_editlist.mp4"}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// A recorder stamps each packet with when it was captured, some ms either
// side of where its samples run on, and a player plays on through that.
// Each piece's sound is the source's as it plays, wherever the piece
// starts: here every other packet is stamped 9 ms late, and each piece holds
// a white frame whose beep keeps its distance from it.
TEST(KeptSegmentsExport, PiecesOfSoundStampedOffSoundWhereItPlays) {
  ExportHarness h;
  const auto runner = ffmpeg::ffmpeg_runner(h.t.app);
  const fs::path steady = h.copy_of("sync.webm");
  const fs::path input = h.made(
      "stamped_off.webm", fmt::format("-i '{}' -c copy -bsf:a 'setts=ts=TS+if(mod(N\\,2)\\,9\\,0)'", steady.string()));
  const auto source = testing::read_av_timeline(runner, input, h.folder(), "", testing::kSoundPlacedAsRecorded);
  ASSERT_TRUE(source);
  const auto played = testing::beep_offsets(*source);
  ASSERT_FALSE(played.empty());
  ASSERT_TRUE(played.front());
  const std::vector<tasks::Segment> keep{{1.01, 2.5}, {3.33, 4.8}, {5.15, 6.6}, {7.27, 8.5}, {9.43, 11}};
  h.cut(input, keep, true, "pieces.mkv");
  const auto out = testing::read_av_timeline(runner, h.folder() / "pieces.mkv", h.folder());
  ASSERT_TRUE(out);
  const auto offsets = testing::beep_offsets(*out);
  ASSERT_GE(offsets.size(), keep.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    ASSERT_TRUE(offsets[i]) << "white frame " << i;
    EXPECT_NEAR(*offsets[i], *played.front(), 0.002) << "white frame " << i;
  }
}

// Six hundred pieces of 0.1 s, touching in pairs, from an MP3 whose sound
// starts at 0.025 s: the split sound is the trims' to the sample. (The
// trims, the reference, cost the square of the pieces: each reads the whole
// sound.)
TEST(KeptSegmentsExport, SixHundredPiecesOfASoundAreWhatTheirTrimsAre) {
  ExportHarness h;
  const fs::path input =
      h.made("talk.mp3", "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*(200+20*floor(t))*t)':s=44100:d=120\" -c:a libmp3lame");
  const auto info = h.probe(input);
  ASSERT_GT(tasks::start_offset(info), 0.02);
  std::vector<tasks::Segment> keep;
  for (int n = 0; n < 600; ++n) {
    const double start = n * 0.119 - (n % 2 == 1 ? 0.019 : 0.0);
    keep.push_back({start, start + 0.1});
  }
  const auto split = run_graph(h, input, info, keep, tasks::PieceSource::split, std::nullopt);
  const auto trims = run_graph(h, input, info, keep, tasks::PieceSource::trims, std::nullopt);
  double asked = 0;
  for (const auto& piece : keep) asked += piece.end - piece.start;
  EXPECT_NEAR(static_cast<double>(split.sound.size()) / sizeof(float) / 44100, asked, 1000.0 / 44100);
  EXPECT_TRUE(split.sound == trims.sound);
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
  // The kept total within one picture (25 a second), however many seams.
  EXPECT_NEAR(out.duration_s.value_or(0), sum_of(spans), 0.04);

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

// The re-encoded pieces keep each stream's language and title, by one trim
// per piece and by the split graph, with the sound edited too.
TEST(KeptSegmentsExport, PiecesKeepTheStreamsLanguageAndTitle) {
  ExportHarness h;
  const fs::path input = h.made(
      "tagged.mkv", fmt::format("-i '{}' -map 0:v -map 0:a -map 0:a -c copy -metadata:s:v:0 language=eng "
                                "-metadata:s:a:0 language=spa -metadata:s:a:0 title=Voz -metadata:s:a:1 language=fra",
                                testing::media_path("h264_aac.mp4")));
  std::vector<tasks::Segment> many;
  for (int n = 0; n < 16; ++n) many.push_back({n * 0.18, n * 0.18 + 0.1});
  const tasks::AudioEdit edit{false, {}, 1.5};
  struct Route {
    std::vector<tasks::Segment> keep;
    std::optional<tasks::AudioEdit> edit;
    std::size_t sounds;
  };
  for (const auto& route : std::vector<Route>{{{{0, 1}, {1.5, 2.5}}, std::nullopt, 2}, {many, std::nullopt, 2},
                                              {many, edit, 1}}) {
    auto record = h.run(tasks::TrimSegmentsRequest{input.string(), route.keep, true, false, route.edit}, "out.mkv");
    ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
    const auto out = h.probe(h.folder() / "out.mkv");
    ASSERT_EQ(out.streams.size(), 1 + route.sounds);
    EXPECT_EQ(out.streams[0].language, "eng");
    EXPECT_EQ(out.streams[1].language, "spa");
    EXPECT_EQ(out.streams[1].title, "Voz");
    if (route.sounds == 2) {
      EXPECT_EQ(out.streams[2].language, "fra");
    }
    fs::remove(h.folder() / "out.mkv");
  }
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
