/*
 * Follows silence detection from its JSON options to the ranges found in real audio. The early
 * tests take each stage alone: reading the options, building the ffmpeg command line, pulling
 * numbers out of log lines, pairing them into ranges and shrinking those by the margin. The scan
 * tests then run the whole chain through a test app on media files, with stream facts built by
 * hand. Refusals are compared as message keys, so renaming a key breaks these tests.
 */
#include "tasks/silence.h"

#include <gtest/gtest.h>

#include <cmath>

#include "json/parse.h"
#include "support/fixture_media.h"
#include "support/test_app.h"
#include "tasks/smart_tools.h"
#include "support/tool_inputs.h"

namespace brova::tasks {
namespace {

using Ranges = std::vector<SilenceRange>;

// The text must be valid JSON even in the refusal cases, because only the options reader is meant
// to refuse. A repeated key therefore has to get through `json::parse`.
Result<SilenceOptions> read_text(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return read_silence_options(*value);
}

TEST(SilenceOptions, ReadsObjectAndArrayForms) {
  // The unknown field `extra` is ignored, not refused.
  auto plain = read_text(R"({"noise_db":-35,"min_silence_s":0.5,"margin_s":0.1,"extra":true})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->noise_db, -35);
  EXPECT_EQ(plain->min_silence_s, 0.5);
  EXPECT_FALSE(plain->track);

  auto null_track = read_text(R"({"noise_db":-35,"min_silence_s":0.5,"margin_s":0.1,"track":null})");
  ASSERT_TRUE(null_track);
  EXPECT_FALSE(null_track->track);

  // The array form goes by position: noise, minimum silence, margin, track. It needs exactly four
  // items, while the object form may leave `track` out.
  auto array = read_text(R"([-40, 1, 0.2, 2])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->track, 2u);
}

TEST(SilenceOptions, RefusesWhatTheReaderRefuses) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"noise_db":-35,"min_silence_s":0.5})", "missing field `margin_s`"},
      {R"({"noise_db":-35,"noise_db":-30,"min_silence_s":0.5,"margin_s":0})", "duplicate field `noise_db`"},
      {R"({"noise_db":"-35","min_silence_s":0.5,"margin_s":0})", "invalid type"},
      {R"({"noise_db":-35,"min_silence_s":0.5,"margin_s":0,"track":1.5})", "invalid type"},
      {R"([-35, 0.5, 0.1])", "invalid length 3"},
      {R"([-35, 0.5, 0.1, 0, 1])", "invalid length 5"},
      {R"("quiet")", "struct SilenceOptions"},
  };
  for (const auto& c : cases) {
    auto read = read_text(c.text);
    ASSERT_FALSE(read) << c.text;
    // Matches a part of the message only, so the reader may add details around it.
    EXPECT_NE(read.error().find(c.message), std::string::npos) << c.text << " -> " << read.error();
  }
}

TEST(Silencedetect, CommandLineGolden) {
  // Without a track the first audio stream is mapped, `0:a:0`. The log level must stay at `info`,
  // since silencedetect reports its findings at that level.
  SilenceOptions options{-35, 0.5, 0.1, std::nullopt};
  EXPECT_EQ(silencedetect_args(testing::named_input("clip.mp4"), options),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-v", "info", "-i", "clip.mp4", "-map",
                                      "0:a:0", "-af", "aresample=async=1:min_hard_comp=0.02,silencedetect=noise=-35dB:d=0.5", "-f", "null", "-"}));
  options.track = 2;
  options.noise_db = -42.25;
  // Index 7 is the `-map` value and index 9 the filter chain, so an argument added before them
  // shifts both.
  EXPECT_EQ(silencedetect_args(testing::named_input("/a/b.wav"), options)[7], "0:a:2");
  EXPECT_EQ(silencedetect_args(testing::named_input("/a/b.wav"), options)[9], "aresample=async=1:min_hard_comp=0.02,silencedetect=noise=-42.25dB:d=0.5");
}

TEST(Silencedetect, NumberAfterMarker) {
  EXPECT_EQ(number_after_marker("[silencedetect @ 0x1] silence_start: 12.48", "silence_start:"), 12.48);
  EXPECT_EQ(number_after_marker("[silencedetect @ 0x1] silence_end: 15.02 | silence_duration: 2.54",
                                "silence_end:"),
            15.02);
  // The number ends at `|` even with no space before it.
  EXPECT_EQ(number_after_marker("silence_end: 3|x", "silence_end:"), 3.0);
  EXPECT_FALSE(number_after_marker("silence_start:", "silence_start:"));
  EXPECT_FALSE(number_after_marker("silence_start: abc", "silence_start:"));
  EXPECT_FALSE(number_after_marker("nothing here", "silence_start:"));
  // The text after the first marker is what counts. Here it is another marker, so the 4 is not
  // reached.
  EXPECT_FALSE(number_after_marker("silence_start: silence_start: 4", "silence_start:"));
  // Any Unicode white space separates: no-break, ideographic, line separator, next line.
  EXPECT_EQ(number_after_marker("silence_start:\u00A012.5\u3000x", "silence_start:"), 12.5);
  EXPECT_EQ(number_after_marker("silence_end:\u2028\u00857\u2009| d: 1", "silence_end:"), 7.0);
  EXPECT_FALSE(number_after_marker("silence_end:\u00A0\u202F", "silence_end:"));
}

TEST(Silencedetect, ParsesLogLines) {
  struct Case {
    const char* name;
    std::string log;
    double duration;
    Ranges want;
  } cases[] = {
      {"negative start", "x silence_start: -0.02\nx silence_end: 1.5 | silence_duration: 1.52\n", 10, {{0, 1.5}}},
      {"second start wins", "silence_start: 1\nsilence_start: 2\nsilence_end: 3\n", 10, {{2, 3}}},
      {"end before start", "silence_end: 3\nsilence_start: 4\nsilence_end: 5\n", 10, {{4, 5}}},
      {"open at the end", "silence_start: 58.7\n", 60, {{58.7, 60}}},
      {"end past duration", "silence_start: 8\nsilence_end: 12\n", 10, {{8, 10}}},
      {"CRLF", "silence_start: 1\r\nsilence_end: 2\r\n", 10, {{1, 2}}},
      {"empty range dropped", "silence_start: 10\nsilence_end: 12\n", 10, {}},
      {"empty text", "", 10, {}},
  };
  // Ranges are held within 0 and the duration: in 10 s, 8 to 12 becomes 8 to 10, while 10 to 12
  // shrinks to nothing and is dropped. A start with no end runs to the duration.
  for (const auto& c : cases) EXPECT_EQ(parse_silences(c.log, c.duration), c.want) << c.name;
  // A NaN duration sets no upper limit, so the end stays at 12.
  EXPECT_EQ(parse_silences("silence_start: 1\nsilence_end: 12\n", std::nan("")), (Ranges{{1, 12}}));
}

TEST(Silencedetect, PadsByTheMargin) {
  // The margin comes off both ends, and what is left must last at least 0.1 s. The first range
  // keeps 0.05 s; the second, 2.1 to 2.2, falls just under 0.1 in floating point; the third keeps
  // 0.11 s.
  EXPECT_EQ(pad_silences({{2.0, 2.25}, {2.0, 2.3}, {2.0, 2.31}}, 0.1, 10).size(), 1u);
  auto kept = pad_silences({{2.0, 2.31}}, 0.1, 10);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_DOUBLE_EQ(kept[0].start, 2.1);
  EXPECT_DOUBLE_EQ(kept[0].end, 2.21);
  EXPECT_EQ(pad_silences({{0, 0.05}, {0, 0.1}}, 0, 10), (Ranges{{0, 0.1}}));
  // A negative margin cannot push a range outside the file: the end at 5 comes back as 4.
  EXPECT_EQ(pad_silences({{0, 5}}, -0.5, 4), (Ranges{{0, 4}}));
}

// Built by hand so that a test can state a duration or stream count that differs from the file's.
media::MediaInfo wav_info(double duration, int audio_streams) {
  media::MediaInfo info;
  info.duration_s = duration;
  for (int i = 0; i < audio_streams; ++i) {
    media::StreamInfo s;
    s.index = static_cast<std::uint32_t>(i);
    s.kind = media::StreamKind::audio;
    info.streams.push_back(s);
  }
  return info;
}

media::MediaFile opened(const char* name) { return media::MediaFile::open(testing::media_path(name)).value(); }

TEST(SilenceScan, FindsTheGapBetweenTwoTones) {
  testing::TestApp test;
  auto found = scan_silences(test.app, opened("tone_silence_tone.wav"), wav_info(3, 1),
                             SilenceOptions{-35, 0.5, 0, std::nullopt});
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_NEAR((*found)[0].start, 1.0, 0.05);
  EXPECT_NEAR((*found)[0].end, 2.0, 0.05);

  // The same gap with 0.2 s taken off each end: 1.0 to 2.0 becomes 1.2 to 1.8.
  auto padded = scan_silences(test.app, opened("tone_silence_tone.wav"), wav_info(3, 1),
                              SilenceOptions{-35, 0.5, 0.2, std::nullopt});
  ASSERT_TRUE(padded);
  ASSERT_EQ(padded->size(), 1u);
  EXPECT_NEAR((*padded)[0].start, 1.2, 0.05);
  EXPECT_NEAR((*padded)[0].end, 1.8, 0.05);
}

// A sound with a 50-ms hole in its times at 0.5 s, as a recorder that
// stalled writes it: the silence after it is found where it plays, not
// brought early by the hole.
TEST(SilenceScan, FindsSilenceAtItsTimesAfterAHole) {
  testing::TestApp test;
  testing::MediaTools tools;
  // Frames of 480 samples at 48 kHz last 10 ms, and `aselect` drops the five from 0.50 to 0.54 s,
  // which makes the hole.
  const auto file = tools.make(
      "holed.mkv", {"-f", "lavfi", "-i",
                    "aevalsrc='if(between(t,1.5,2.5),0,0.5*sin(2*PI*440*t))':sample_rate=48000:duration=3.5,"
                    "asetnsamples=n=480,aselect='not(between(t,0.5,0.545))'",
                    "-c:a", "pcm_s16le"});
  auto found = scan_silences(test.app, media::MediaFile::open(file).value(), wav_info(3.5, 1),
                             SilenceOptions{-35, 0.5, 0, std::nullopt});
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  // The tolerance must stay below the 50 ms hole: a scan that closed it up would report about
  // 1.45.
  EXPECT_NEAR((*found)[0].start, 1.5, 0.01);
  EXPECT_NEAR((*found)[0].end, 2.5, 0.01);
}

TEST(SilenceScan, RefusalKeys) {
  testing::TestApp test;
  const auto wav = opened("tone_silence_tone.wav");
  SilenceOptions options{-35, 0.5, 0, std::nullopt};
  EXPECT_EQ(scan_silences(test.app, wav, wav_info(3, 0), options).error(), "task.silence.no_audio");
  // A duration of 0 counts as unknown.
  EXPECT_EQ(scan_silences(test.app, wav, wav_info(0, 1), options).error(), "task.error.unknown_duration");
  options.track = 1;
  EXPECT_EQ(scan_silences(test.app, wav, wav_info(3, 1), options).error(), "task.silence.failed");
  // Back to a track the file has, so that the next refusal comes from the text file itself.
  options.track = 0;
  EXPECT_EQ(scan_silences(test.app, opened("text.txt"), wav_info(3, 1), options).error(),
            "task.silence.failed");
  EXPECT_NE(test.tool_log().find("ffmpeg (silencios)"), std::string::npos);
}

}  // namespace
}  // namespace brova::tasks
