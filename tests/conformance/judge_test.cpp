// The judge refuses what it must: results made from a conformance source by
// plain ffmpeg, once right and once with one fault each (sound gone silent,
// sound 20 ms late, a frame dropped, a frame repeated, a result too short,
// sound running long or ending 10 ms short, sound begun after the
// cut), judged as the exact trim 4.023-12.13 s would be. A
// result cut short has no sound where its end is due either. A sound encoded
// anew is not taken for a copy.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "conformance/judge.h"
#include "support/test_app.h"

namespace brova::testing {
namespace {
namespace fs = std::filesystem;

constexpr double kFrom = 4.023;
constexpr double kTo = 12.13;

struct Fault {
  const char* name;
  std::string picture;  // filters after the trim that make it
  std::string sound;
  double end;           // where the trims end
  bool frames_ok, sound_ok, length_ok;
};

// Made by plain ffmpeg: `input` from kFrom to `end`, trimmed by filters so
// that the first frame keeps its distance from the start (ffmpeg's own -ss
// puts it at 0 and the sound early), then `picture` and `sound` filters.
void make_trimmed(const ffmpeg::FfmpegRunner& runner, const fs::path& input, const fs::path& output, double end,
                  const std::string& picture, const std::string& sound) {
  const std::string shift = fmt::format("start={}:end={}", kFrom, end);
  const ffmpeg::ToolArgs args = {
      "-v", "error", "-i", input.string(), "-vf",
      fmt::format("trim={},setpts=PTS-{}/TB{}", shift, kFrom, picture), "-af",
      fmt::format("atrim={},asetpts=PTS-STARTPTS{}", shift, sound), "-fps_mode", "passthrough",
      "-enc_time_base:v", "1/90000", "-c:v", "libx264", "-crf", "12", "-c:a", "pcm_s16le", output.string()};
  auto made = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg", args});
  ASSERT_TRUE(made.ok() && made->exit_code == 0) << (made.ok() ? made->stderr_text : "");
}

class ConformanceJudge : public ::testing::TestWithParam<Fault> {
 protected:
  TestApp t;
  ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
};

TEST_P(ConformanceJudge, RefusesTheFaultAndNothingElse) {
  const Fault& fault = GetParam();
  const fs::path input = fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / "bframes.mp4";
  const fs::path output = t.home.path() / "made.mkv";
  ASSERT_NO_FATAL_FAILURE(make_trimmed(runner, input, output, fault.end, fault.picture, fault.sound));

  auto source = read_av_timeline(runner, input, t.home.path());
  auto result = read_av_timeline(runner, output, t.home.path());
  ASSERT_TRUE(source && result);
  const SourceSpan span{&*source, kFrom, kTo};
  Expected expected{{span}, {{span, std::nullopt}}, kTo - kFrom};
  expected.late_start = 0.005;
  expected.sound_from_cut = true;
  expected.sound_short_end = 0.005;
  const Verdict verdict = judge(*result, expected);
  std::string faults;
  for (const auto& text : verdict.faults) faults += "\n  " + text;
  EXPECT_EQ(verdict.frames_ok, fault.frames_ok) << verdict.figures << faults;
  EXPECT_EQ(verdict.sound_ok, fault.sound_ok) << verdict.figures << faults;
  EXPECT_EQ(verdict.length_ok, fault.length_ok) << verdict.figures << faults;
}

INSTANTIATE_TEST_SUITE_P(
    Made, ConformanceJudge,
    ::testing::Values(Fault{"Right", "", "", kTo, true, true, true},
                      Fault{"SoundSilentAfter3s", "", ",volume=enable='gt(t,3)':volume=0", kTo, true, false, true},
                      Fault{"Sound20msLate", "", ",adelay=20,atrim=end=8.107", kTo, true, false, true},
                      Fault{"FrameDropped", ",select='not(eq(n,40))'", "", kTo, false, true, true},
                      // A frame more runs the picture a frame past the cut's end.
                      Fault{"FrameRepeated", ",loop=loop=1:size=1:start=40,setpts=(N+0.31)/30/TB", "", kTo, false, true,
                            false},
                      Fault{"TwoFramesShort", "", "", kTo - 0.067, false, false, false},
                      Fault{"SoundRunsLong", "", ",apad=pad_dur=0.1", kTo, true, true, false},
                      // In step, but ended 10 ms before the cut's end, as an encoder that
                      // keeps its last samples ends it: too short, and no sound at the end.
                      Fault{"SoundEnds10msShort", "", fmt::format(",atrim=end={}", kTo - kFrom - 0.01), kTo, true,
                            false, false},
                      // In step, but begun 60 ms after the cut, as a copy from its first whole
                      // 128-ms packet after it.
                      Fault{"SoundBegunLate", "", ",atrim=start=0.06", kTo, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A result that holds the same stretch twice, as a file joined to itself:
// the second piece's sound is judged where its own first frame is, so a
// second piece whose sound runs 20 ms late is refused and the right one passes.
TEST(ConformanceJudgeTwice, JudgesTheSecondPieceWhereItStarts) {
  TestApp t;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
  const fs::path input = fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / "bframes.mp4";
  auto source = read_av_timeline(runner, input, t.home.path());
  ASSERT_TRUE(source);
  const SourceSpan span{&*source, kFrom, kTo};
  for (const bool late : {false, true}) {
    const fs::path output = t.home.path() / fmt::format("twice{}.mkv", late);
    const std::string cut = fmt::format("start={}:end={}", kFrom, kTo);
    const std::string graph = fmt::format(
        "[0:v]trim={0},setpts=PTS-{2}/TB,split[v0][v1];[0:a]atrim={0},asetpts=PTS-STARTPTS,asplit[a0][s1];"
        "[s1]{1}[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]",
        cut, late ? fmt::format("adelay=20:all=1,atrim=end={}", kTo - kFrom) : "anull", kFrom);
    const ffmpeg::ToolArgs args = {"-v", "error", "-i", input.string(), "-filter_complex", graph, "-map", "[v]",
                                   "-map", "[a]", "-fps_mode", "passthrough", "-enc_time_base:v", "1/90000",
                                   "-c:v", "libx264", "-crf", "12", "-c:a", "pcm_s16le",
                                   output.string()};
    auto made = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg", args});
    ASSERT_TRUE(made.ok() && made->exit_code == 0) << (made.ok() ? made->stderr_text : "");
    auto result = read_av_timeline(runner, output, t.home.path());
    ASSERT_TRUE(result);
    const Verdict verdict =
        judge(*result, {{span, span}, {{span, std::nullopt}, {span, std::nullopt}}, 2 * (kTo - kFrom)});
    std::string faults;
    for (const auto& text : verdict.faults) faults += "\n  " + text;
    EXPECT_TRUE(verdict.frames_ok) << verdict.figures << faults;
    EXPECT_EQ(verdict.sound_ok, !late) << verdict.figures << faults;
  }
}

// A source whose picture starts 0.2 s after its sound, cut from 0: the
// result keeps the sound before the first frame, and its length counts from
// the cut's start. The same cut moved to the first frame (the sound before
// it lost) is refused as short, though what it holds is in step.
TEST(ConformanceJudgeLatePicture, CountsTheLengthFromTheCutsStart) {
  TestApp t;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
  const fs::path input = fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / "sound_early.mp4";
  auto source = read_av_timeline(runner, input, t.home.path());
  ASSERT_TRUE(source && !source->frames.empty());
  ASSERT_NEAR(source->frames.front(), 0.2, 0.001);
  constexpr double kEnd = 5.517;
  const SourceSpan span{&*source, 0, kEnd};
  for (const bool from_picture : {false, true}) {
    const fs::path output = t.home.path() / fmt::format("late{}.mkv", from_picture);
    const std::string sound_start = from_picture ? fmt::format("start={}:", source->frames.front()) : "";
    const ffmpeg::ToolArgs args = {
        "-v", "error", "-i", input.string(), "-vf", fmt::format("trim=end={}{}", kEnd,
        from_picture ? ",setpts=PTS-STARTPTS" : ""), "-af", fmt::format("atrim={}end={},asetpts=PTS-STARTPTS",
        sound_start, kEnd), "-fps_mode", "passthrough", "-enc_time_base:v", "1/90000", "-c:v", "libx264", "-crf",
        "12", "-c:a", "pcm_s16le", output.string()};
    auto made = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg", args});
    ASSERT_TRUE(made.ok() && made->exit_code == 0) << (made.ok() ? made->stderr_text : "");
    auto result = read_av_timeline(runner, output, t.home.path());
    ASSERT_TRUE(result);
    const Verdict verdict = judge(*result, {{span}, {{span, std::nullopt}}, kEnd});
    std::string faults;
    for (const auto& text : verdict.faults) faults += "\n  " + text;
    EXPECT_TRUE(verdict.frames_ok && verdict.sound_ok) << verdict.figures << faults;
    EXPECT_EQ(verdict.length_ok, !from_picture) << verdict.figures << faults;
  }
}

// Kept pieces of a file whose sound outlasts its picture: a piece past the
// picture's end is sound alone, placed after the pieces before it. The judge
// takes it there, and refuses it 20 ms off, or left out.
TEST(ConformanceJudgeSoundAlone, PlacesAPiecePastThePictureByTime) {
  TestApp t;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
  const fs::path input = fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / "sound_long.mp4";
  auto source = read_av_timeline(runner, input, t.home.path());
  ASSERT_TRUE(source && !source->frames.empty());
  ASSERT_LT(end_time(*source), 10.6);
  struct Made {
    const char* name;
    double second_from;  // where the sound-alone piece is read from
    bool second;         // whether it is there at all
    bool sound_ok, length_ok;
  };
  for (const Made& made : {Made{"right", 10.6, true, true, true}, Made{"20 ms off", 10.62, true, false, true},
                           Made{"left out", 10.6, false, false, false}}) {
    const fs::path output = t.home.path() / fmt::format("alone{}{}.mkv", made.second_from, made.second);
    const std::string graph = fmt::format(
        "[0:v]trim=start=0.52:end=5.1,setpts=PTS-0.52/TB[v];[0:a]atrim=0.52:5.1,asetpts=PTS-STARTPTS[a0];"
        "[0:a]atrim={}:{},asetpts=PTS-STARTPTS[a1];[a0][a1]concat=n={}:v=0:a=1[a]",
        made.second_from, made.second_from + 4.8, made.second ? 2 : 1);
    const ffmpeg::ToolArgs args = {"-v", "error", "-i", input.string(), "-filter_complex",
                                   made.second ? graph : graph.substr(0, graph.find("[0:a]atrim=1")) +
                                                            "[a0]anull[a]",
                                   "-map", "[v]", "-map", "[a]", "-fps_mode", "passthrough", "-enc_time_base:v",
                                   "1/90000", "-c:v", "libx264", "-crf", "12", "-c:a", "pcm_s16le", output.string()};
    auto run = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg", args});
    ASSERT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->stderr_text : "");
    auto result = read_av_timeline(runner, output, t.home.path());
    ASSERT_TRUE(result);
    Expected expected;
    const SourceSpan first{&*source, 0.52, 5.1};
    const SourceSpan alone{&*source, 10.6, 15.4};
    const double lead = result->frames.empty() ? 0 : result->frames.front();
    expected.pictures = {first};
    expected.sounds = {{first, std::nullopt}, {alone, 4.58 - lead}};
    expected.length = 4.58;
    expected.sound_length = 4.58 + 4.8;
    const Verdict verdict = judge(*result, expected);
    std::string faults;
    for (const auto& text : verdict.faults) faults += "\n  " + text;
    EXPECT_TRUE(verdict.frames_ok) << made.name << ": " << verdict.figures << faults;
    EXPECT_EQ(verdict.sound_ok, made.sound_ok) << made.name << ": " << verdict.figures << faults;
    EXPECT_EQ(verdict.length_ok, made.length_ok) << made.name << ": " << verdict.figures << faults;
  }
}

// The piece [from, to) of `input` cut by filters (its first frame keeps its
// distance from the cut), its sound through `sound` filters after the cut,
// encoded anew (AAC at `sound_rate`) into `output`, and read back.
std::optional<AvTimeline> cut_anew(const ffmpeg::FfmpegRunner& runner, const fs::path& input, double from, double to,
                                   const std::string& sound, const char* sound_rate, const fs::path& output) {
  const std::string graph = fmt::format(
      "[0:v]trim=start={0}:end={1},setpts=PTS-{0}/TB[v];[0:a]atrim={0}:{1},asetpts=PTS-STARTPTS{2}[a]", from, to,
      sound);
  const ffmpeg::ToolArgs args = {"-v", "error", "-i", input.string(), "-filter_complex", graph, "-map", "[v]",
                                 "-map", "[a]", "-fps_mode", "passthrough", "-enc_time_base:v", "1/90000",
                                 "-c:v", "libx264", "-crf", "12", "-c:a", "aac", "-b:a", sound_rate, output.string()};
  auto run = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg", args});
  EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->stderr_text : "");
  if (!run.ok() || run->exit_code != 0) return std::nullopt;
  return read_av_timeline(runner, output, output.parent_path());
}

// A sound encoded anew at a compression's bit rate, of a source that is
// itself AAC (the ffmpeg-made FLV, 44.1 kHz): above 4 kHz the codec keeps
// the level of the source's noise, not its waveform, and 0.1 s of noise
// alone matched the source by no more than chance would pass. The judge
// takes the right piece, and still refuses one whose sound goes silent in
// such a stretch, or runs 20 ms late from there on.
TEST(ConformanceJudgeLossy, TakesSoundEncodedAgainButNotSilenceOrAShift) {
  TestApp t;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
  const fs::path input = fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / "flv.flv";
  auto source = read_av_timeline(runner, input, t.home.path());
  ASSERT_TRUE(source);
  constexpr double kStart = 0.52;
  constexpr double kEnd = 5.1;
  struct Made {
    const char* name;
    std::string sound;  // after the cut, from the piece's start
    bool sound_ok;
  };
  const std::string late = fmt::format(
      ",asplit[early][later];[early]atrim=end=2.95[a1];[later]atrim=start=2.95,asetpts=PTS-STARTPTS,"
      "adelay=20:all=1[a2];[a1][a2]concat=n=2:v=0:a=1,atrim=end={}",
      kEnd - kStart);
  const Made cases[] = {{"right", "", true},
                        {"silent where only noise is", ",volume=enable='between(t,2.95,3.15)':volume=0", false},
                        {"20 ms late from there", late, false}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Made& made = cases[i];
    auto result = cut_anew(runner, input, kStart, kEnd, made.sound, "96k",
                           t.home.path() / fmt::format("lossy{}.mp4", i));
    ASSERT_TRUE(result);
    const SourceSpan span{&*source, kStart, kEnd};
    const Verdict verdict = judge(*result, {{span}, {{span, std::nullopt}}, kEnd - kStart});
    std::string faults;
    for (const auto& text : verdict.faults) faults += "\n  " + text;
    EXPECT_TRUE(verdict.frames_ok) << made.name << ": " << verdict.figures << faults;
    EXPECT_EQ(verdict.sound_ok, made.sound_ok) << made.name << ": " << verdict.figures << faults;
  }
}

// A sound copied from a source, into its own container or another, is told
// from the same codec encoded anew: only the copy earns a codec frame's slack.
TEST(ConformanceJudgeCopy, TellsACopiedSoundFromOneEncodedAnew) {
  TestApp t;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
  const fs::path input = fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / "aac.m4a";
  const std::vector<int> source = sound_packet_sizes(runner, input);
  ASSERT_FALSE(source.empty());
  struct Case {
    const char* name;
    std::vector<std::string> codec;
    const char* extension;
    bool copied;
  };
  for (const Case& c : {Case{"copy", {"-c:a", "copy"}, "m4a", true},
                        Case{"copy into ADTS", {"-c:a", "copy"}, "aac", true},
                        Case{"aac anew", {"-c:a", "aac", "-b:a", "192k"}, "m4a", false}}) {
    const fs::path output = t.home.path() / fmt::format("cut.{}", c.extension);
    ffmpeg::ToolArgs args = {"-v", "error", "-y", "-ss", "2.5", "-i", input.string(), "-t", "4"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.push_back(output.string());
    auto made = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg", args});
    ASSERT_TRUE(made.ok() && made->exit_code == 0) << (made.ok() ? made->stderr_text : "");
    EXPECT_EQ(sound_copied(source, sound_packet_sizes(runner, output)), c.copied) << c.name;
  }
  EXPECT_FALSE(sound_copied(source, {})) << "no sound";
}

// Every packet of GStreamer's MPEG-TS carries its stream id as side data: a
// copy of its sound is a copy all the same, every packet counted.
// A copied sound ends on the packet boundary nearest where the last frame
// shown ends (here 32 ms past the end asked): within half a packet (46 ms of
// ALAC at 44.1 kHz) of it, not of the end asked (and up to the 10 ms the
// first frame lies past the cut shorter).
TEST(ConformanceJudgeCopy, EndsACopiedSoundNearWhereTheLastFrameEnds) {
  TestApp t;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
  const fs::path input = fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / "bframes.mp4";
  constexpr double kEnd = 12.101;               // the frame at 12.1 s is the last
  constexpr double kShown = 12.1 + 1.0 / 30 - kFrom;  // where it ends in the result
  auto source = read_av_timeline(runner, input, t.home.path());
  ASSERT_TRUE(source);
  const SourceSpan span{&*source, kFrom, kEnd};
  for (const auto& [past_the_frame, right] : {std::pair{0.04, true}, std::pair{-0.065, false}}) {
    SCOPED_TRACE(past_the_frame);
    const fs::path output = t.home.path() / fmt::format("made{}.mkv", right);
    ASSERT_NO_FATAL_FAILURE(make_trimmed(runner, input, output, kEnd + 0.2,
                                         fmt::format(",trim=end={}", kEnd - kFrom),
                                         fmt::format(",atrim=end={}", kShown + past_the_frame)));
    auto result = read_av_timeline(runner, output, t.home.path());
    ASSERT_TRUE(result);
    Expected expected{{span}, {{span, std::nullopt}}, kEnd - kFrom};
    expected.end_packet = 0.0464;
    const Verdict verdict = judge(*result, expected);
    EXPECT_EQ(verdict.length_ok, right) << verdict.figures;
    EXPECT_TRUE(verdict.frames_ok) << verdict.figures;
  }
}

TEST(ConformanceJudgeCopy, CountsPacketsWithSideData) {
  TestApp t;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
  const fs::path input = fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / "mp2_gst.ts";
  const std::vector<int> source = sound_packet_sizes(runner, input);
  // 16 s of MP2 at 48 kHz, 1152 samples a packet.
  EXPECT_EQ(source.size(), 667u);
  const fs::path output = t.home.path() / "cut.ts";
  auto made = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg",
                                   {"-v", "error", "-y", "-ss", "2.5", "-i", input.string(), "-t", "4", "-map", "0:a",
                                    "-c", "copy", output.string()}});
  ASSERT_TRUE(made.ok() && made->exit_code == 0) << (made.ok() ? made->stderr_text : "");
  EXPECT_TRUE(sound_copied(source, sound_packet_sizes(runner, output)));
}


// An AVI is read as ffmpeg plays it: a picture with B-frames late by its
// reorder delay (an MPEG-4 one frame, an H.264 two), each maker's alike. A
// plain ffmpeg encode of the whole file into an MP4 keeps that and passes;
// the same encode with its picture at the times the AVI stores (frame n at
// n frames) does not.
TEST(ConformanceJudgeAvi, ReadsAnAviAsFfmpegPlaysIt) {
  TestApp t;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
  const fs::path media = BROVA_CONFORMANCE_MEDIA_DIR;
  struct Avi {
    const char* name;
    double delay;
    bool encoded;  // whether plain ffmpeg encodes it here
  };
  for (const Avi& avi : {Avi{"mpeg4_mp3.avi", 0.04, false}, Avi{"mpeg4_mp3_gst.avi", 0.04, true},
                         Avi{"h264_mp3.avi", 0.08, false}, Avi{"h264_mp3_gst.avi", 0.08, true}}) {
    auto source = read_av_timeline(runner, media / avi.name, t.home.path());
    ASSERT_TRUE(source && !source->frames.empty()) << avi.name;
    EXPECT_NEAR(source->frames.front(), avi.delay, 0.0005) << avi.name;
    if (!avi.encoded) continue;
    for (const bool stored : {false, true}) {
      const fs::path output = t.home.path() / fmt::format("{}{}.mp4", avi.name, stored);
      const ffmpeg::ToolArgs args = {"-v", "error", "-i", (media / avi.name).string(), "-vf",
                                     stored ? fmt::format("setpts=PTS-{}/TB", avi.delay) : "null", "-fps_mode",
                                     "passthrough", "-c:v", "libx264", "-crf", "18", "-c:a", "aac", "-b:a", "192k",
                                     output.string()};
      auto made = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg", args});
      ASSERT_TRUE(made.ok() && made->exit_code == 0) << (made.ok() ? made->stderr_text : "");
      auto result = read_av_timeline(runner, output, t.home.path());
      ASSERT_TRUE(result);
      const SourceSpan span = whole(*source);
      const Verdict verdict = judge(*result, {{span}, {{span, std::nullopt}}, span.to - span.from, 0.005});
      std::string faults;
      for (const auto& text : verdict.faults) faults += "\n  " + text;
      EXPECT_EQ(verdict.sound_ok, !stored) << avi.name << (stored ? " stored" : "") << ": " << verdict.figures
                                           << faults;
    }
  }
}

// A copy of an H.264 AVI with B-frames made by a plain `-c copy` into an MP4
// shows its frames in order but each after the first 80 ms late (this
// ffmpeg gives the copied packets their decoding times only): a judge that
// checks each frame's time refuses it, of the whole file and of a trim from
// a key frame to the end (judged as a cut 13 ms before that key frame). The
// picture shown at its stored times (frame n at n frames) passes.
TEST(ConformanceJudgeAvi, RefusesACopyThatShowsItsFramesLate) {
  TestApp t;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
  const fs::path input = fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / "h264_mp3_gst.avi";
  auto source = read_av_timeline(runner, input, t.home.path());
  ASSERT_TRUE(source);
  struct Made {
    const char* name;
    ffmpeg::ToolArgs picture;
    bool right;
  };
  for (const bool trimmed : {false, true}) {
    for (const Made& made : {Made{"copy", {"-c:v", "copy"}, false},
                             Made{"shown", {"-vf", "setpts=N/(25*TB)", "-c:v", "libx264", "-crf", "18"}, true}}) {
      const fs::path output = t.home.path() / fmt::format("{}{}.mp4", made.name, trimmed);
      // 9 s is one of the file's key frames, 2 s apart.
      ffmpeg::ToolArgs args = {"-v", "error"};
      if (trimmed) args.insert(args.end(), {"-noaccurate_seek", "-ss", "9.001"});
      args.insert(args.end(), {"-i", input.string()});
      args.insert(args.end(), made.picture.begin(), made.picture.end());
      args.insert(args.end(), {"-c:a", "copy", output.string()});
      auto run = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg", args});
      ASSERT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->stderr_text : "");
      auto result = read_av_timeline(runner, output, t.home.path());
      ASSERT_TRUE(result && !result->stamps.empty());
      SourceSpan span = whole(*source);
      Expected expected{{span}, {{span, std::nullopt}}, span.to - span.from, 0.005};
      if (trimmed) {
        const auto first = std::find(source->stamps.begin(), source->stamps.end(), result->stamps.front());
        ASSERT_NE(first, source->stamps.end());
        span.from = source->frames[first - source->stamps.begin()] - 0.013;
        expected = Expected{{span}, {}, span.to - span.from};
        result->sound.clear();
      }
      expected.frame_times = true;
      const std::string name = fmt::format("{}{}", made.name, trimmed ? " trimmed" : "");
      const Verdict verdict = judge(*result, expected);
      std::string faults;
      for (const auto& text : verdict.faults) faults += "\n  " + text;
      EXPECT_EQ(verdict.frames_ok, made.right) << name << ": " << verdict.figures << faults;
      if (!made.right) {
        EXPECT_NEAR(verdict.worst_frame_offset, 0.08, 0.002) << name;
      }
      // Without the check the late copy passes.
      Expected by_order = expected;
      by_order.frame_times = false;
      EXPECT_TRUE(judge(*result, by_order).frames_ok) << name;
    }
  }
}

// Kept pieces whose every frame keeps its place within its piece, but whose
// second piece comes two frames after the first ends, are refused: each
// piece must start where the pieces before it, laid end to end, end. A
// piece moved by less than a frame (its lead over the cut shown at the
// seam) passes.
TEST(ConformanceJudgePieces, PlacesEachPieceAfterThoseBeforeIt) {
  TestApp t;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
  const fs::path input = fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / "bframes.mp4";
  auto source = read_av_timeline(runner, input, t.home.path());
  ASSERT_TRUE(source);
  const SourceSpan first{&*source, 0.52, 5.1};
  const SourceSpan second{&*source, 5.5, 10.3};
  for (const double moved : {0.0, 0.6 / 30, 2.0 / 30}) {
    const fs::path output = t.home.path() / fmt::format("pieces{}.mkv", moved);
    // 4.58 s, the first piece's length, is where the second starts.
    const std::string picture = fmt::format(
        "select='gte(t,0.5195)*lt(t,5.0995)+gte(t,5.4995)*lt(t,10.2995)',setpts='if(lt(T,5.3),T-0.52,T-0.92+{})/TB'",
        moved);
    const ffmpeg::ToolArgs args = {"-v", "error", "-i", input.string(), "-vf", picture, "-an", "-fps_mode",
                                   "passthrough", "-enc_time_base:v", "1/90000", "-c:v", "libx264", "-crf", "12",
                                   output.string()};
    auto run = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg", args});
    ASSERT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->stderr_text : "");
    auto result = read_av_timeline(runner, output, t.home.path());
    ASSERT_TRUE(result);
    Expected expected{{first, second}, {}, 4.58 + 4.8};
    expected.frame_times = true;
    const Verdict verdict = judge(*result, expected);
    std::string faults;
    for (const auto& text : verdict.faults) faults += "\n  " + text;
    EXPECT_EQ(verdict.frames_ok, moved < 1.0 / 30) << moved << ": " << verdict.figures << faults;
    EXPECT_NEAR(verdict.worst_piece_offset, moved, 0.002) << moved;
    EXPECT_NEAR(verdict.worst_frame_offset, 0, 0.002) << moved;
  }
}

// A source whose MP3 runs 32 ms past its picture's end: an AVI's picture at
// the times the file stores (frame n at n frames) beside its sound. A result
// that keeps the whole sound, in AAC with its encoder's padding, holds the
// sound's own length and passes; the same sound cut 50 ms before the
// picture's end, or run on 60 ms past the sound's, is refused. A source
// whose sound ends with its picture keeps the picture's length.
TEST(ConformanceJudgeWholeSound, HoldsASoundThatOutlastsItsPictureToItsOwnEnd) {
  TestApp t;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
  const fs::path media = BROVA_CONFORMANCE_MEDIA_DIR;
  auto even = read_av_timeline(runner, media / "bframes.mp4", t.home.path());
  ASSERT_TRUE(even);
  EXPECT_FALSE(sound_has_own_length(*even));

  const fs::path input = t.home.path() / "source.mkv";
  const ffmpeg::ToolArgs source_args = {"-v", "error", "-i", (media / "mpeg4_mp3.avi").string(), "-vf",
                                        "setpts=N/25/TB", "-fps_mode", "passthrough", "-enc_time_base:v", "1/90000",
                                        "-c:v", "libx264", "-crf", "12", "-c:a", "pcm_s16le", input.string()};
  auto made_source = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg", source_args});
  ASSERT_TRUE(made_source.ok() && made_source->exit_code == 0) << (made_source.ok() ? made_source->stderr_text : "");
  auto source = read_av_timeline(runner, input, t.home.path());
  ASSERT_TRUE(source);
  const SourceSpan span = whole(*source);
  const double sound_end = static_cast<double>(source->sound.size()) / kSyncRate;
  ASSERT_GT(sound_end - span.to, 0.02);
  ASSERT_TRUE(sound_has_own_length(*source));
  struct Made {
    const char* name;
    std::string sound;  // filters that make the fault
    bool length_ok;
  };
  for (const Made& made : {Made{"whole", "anull", true}, Made{"cut short", "atrim=end=15.95", false},
                           Made{"runs long", "apad=pad_dur=0.06", false}}) {
    const fs::path output = t.home.path() / fmt::format("{}.mkv", made.name);
    const ffmpeg::ToolArgs args = {"-v", "error", "-i", input.string(), "-af", made.sound,
                                   "-fps_mode", "passthrough", "-enc_time_base:v", "1/90000", "-c:v", "libx264",
                                   "-crf", "12", "-c:a", "aac", "-b:a", "192k", output.string()};
    auto run = ffmpeg::run_process({std::chrono::seconds(120), runner, "ffmpeg", args});
    ASSERT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->stderr_text : "");
    auto result = read_av_timeline(runner, output, t.home.path());
    ASSERT_TRUE(result);
    Expected expected{{span}, {{span, std::nullopt}}, span.to - span.from};
    expected.sound_length = sound_end - span.from;
    const Verdict verdict = judge(*result, expected);
    std::string faults;
    for (const auto& text : verdict.faults) faults += "\n  " + text;
    EXPECT_TRUE(verdict.frames_ok) << made.name << ": " << verdict.figures << faults;
    EXPECT_EQ(verdict.length_ok, made.length_ok) << made.name << ": " << verdict.figures << faults;
  }
}

// A phone's 8-kHz AMR-NB (GStreamer's): between its beeps the noise is
// about 0.012 RMS, and a cut between two beeps compares nothing but that
// noise. Encoded anew as 8-kHz AAC in MP4, ffmpeg decodes the last 128-ms
// frame's padding (here 77 ms), which the file's stated length leaves out,
// and which outruns a picture frame. The right cut passes
// with that padding allowed; sound gone silent, 20 ms late, or running on
// 150 ms past the end is refused.
TEST(ConformanceJudgeLowRate, ComparesAQuietPhoneSoundAndAllowsItsLastFramesPadding) {
  TestApp t;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
  const fs::path input = fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / "amrnb_gst.3gp";
  auto source = read_av_timeline(runner, input, t.home.path());
  ASSERT_TRUE(source);
  constexpr double kStart = 9.371;
  constexpr double kEnd = 15.95;
  struct Made {
    const char* name;
    std::string sound;  // after the cut, from its start
    bool sound_ok, length_ok;
  };
  const Made cases[] = {{"right", "", true, true},
                        {"silent", ",volume=0", false, true},
                        {"20 ms late", fmt::format(",adelay=20:all=1,atrim=end={}", kEnd - kStart), false, true},
                        {"runs long", ",apad=pad_dur=0.15", true, false}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Made& made = cases[i];
    auto result = cut_anew(runner, input, kStart, kEnd, made.sound, "48k",
                           t.home.path() / fmt::format("phone{}.mp4", i));
    ASSERT_TRUE(result);
    const SourceSpan span{&*source, kStart, kEnd};
    Expected expected{{span}, {{span, std::nullopt}}, kEnd - kStart};
    expected.end_padding = 1024.0 / 8000;
    const Verdict verdict = judge(*result, expected);
    std::string faults;
    for (const auto& text : verdict.faults) faults += "\n  " + text;
    EXPECT_TRUE(verdict.frames_ok) << made.name << ": " << verdict.figures << faults;
    EXPECT_EQ(verdict.sound_ok, made.sound_ok) << made.name << ": " << verdict.figures << faults;
    EXPECT_EQ(verdict.length_ok, made.length_ok) << made.name << ": " << verdict.figures << faults;
  }
}

// A 50-fps source halved: each frame must be the source frame nearest its
// time against the sound. Plain fps (whose rounding shows a frame up to half
// an output frame later than its slot) and a right picture beside a sound
// 20 ms late are refused; the nearest frames pass.
TEST(ConformanceJudgeLoweredRate, HoldsEachFrameNearestItsTime) {
  TestApp t;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(t.app);
  const fs::path input = fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / "h264_50.mp4";
  auto source = read_av_timeline(runner, input, t.home.path());
  ASSERT_TRUE(source);
  const SourceSpan span{&*source, kFrom, kTo};
  struct Made {
    const char* name;
    const char* rate;
    const char* sound;
    bool ok;
  };
  for (const Made& made : {Made{"nearest", "settb=AVTB,setpts=PTS-0.01/TB,fps=25:round=up", "", true},
                           Made{"plain", "fps=25", "", false},
                           Made{"sound_late", "settb=AVTB,setpts=PTS-0.01/TB,fps=25:round=up",
                                ",adelay=20,atrim=end=8.107", false}}) {
    const fs::path output = t.home.path() / fmt::format("{}.mkv", made.name);
    ASSERT_NO_FATAL_FAILURE(make_trimmed(runner, input, output, kTo, std::string(",") + made.rate, made.sound));
    auto result = read_av_timeline(runner, output, t.home.path());
    ASSERT_TRUE(result);
    Expected expected{{span}, {{span, std::nullopt}}, kTo - kFrom};
    expected.reduced_rate = 25.0;
    const Verdict verdict = judge(*result, expected);
    std::string faults;
    for (const auto& text : verdict.faults) faults += "\n  " + text;
    EXPECT_EQ(verdict.ok(), made.ok) << made.name << ": " << verdict.figures << faults;
  }
}

}  // namespace
}  // namespace brova::testing
