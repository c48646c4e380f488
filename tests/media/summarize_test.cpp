// The media description: from ffprobe's report to MediaInfo, refusals, and
// the record reading rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "media/summarize.h"

namespace brova::media {
namespace {

// A report with one format record and the given streams (JSON texts).
std::string report(const std::string& streams, const std::string& container = "mov,mp4,m4a,3gp,3g2,mj2",
                   const std::string& size = "\"1000\"") {
  // `container` gets its quotes here, but `size` goes in as raw JSON, so callers bring their own
  // quotes and can pass an empty or malformed text. Duration, start and bit rate are fixed; tests
  // that need another duration replace "2.5" in the finished text.
  return R"({"streams":[)" + streams + R"(],"format":{"format_name":")" + container +
         R"(","size":)" + size + R"(,"duration":"2.5","start_time":"0.000000","bit_rate":"3200"}})";
}

// Width and height are JSON numbers while nb_frames is a string, as ffprobe writes them. The
// reader holds to these types, so a sample with the wrong one is refused as a whole.
const std::string kVideo =
    R"({"index":0,"codec_type":"video","codec_name":"h264","width":320,"height":240,"pix_fmt":"yuv420p",)"
    R"("avg_frame_rate":"25/1","r_frame_rate":"25/1","nb_frames":"50","disposition":{"default":1}})";
const std::string kAudio =
    R"({"index":1,"codec_type":"audio","codec_name":"aac","channels":2,"sample_rate":"48000","disposition":{"default":1}})";

// A refusal is recorded with its detail and an empty MediaInfo returned, so the test goes on. The
// result then has no streams: check their number, or use `at`, before relying on one.
MediaInfo summarize_ok(const std::string& text) {
  auto result = summarize_media(text);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().detail);
  return result.ok() ? *result : MediaInfo{};
}

AnalysisErrorKind summarize_error(const std::string& text) {
  auto result = summarize_media(text);
  EXPECT_FALSE(result.ok());
  return result.ok() ? AnalysisErrorKind::run_failed : result.error().kind;
}

TEST(Summarize, VideoWithSoundIsDescribedAndWrittenWithEveryMember) {
  MediaInfo info = summarize_ok(report(kVideo + "," + kAudio));
  EXPECT_EQ(info.container, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(info.duration_s, 2.5);
  EXPECT_EQ(info.start_time_s, 0.0);
  EXPECT_EQ(info.size_bytes, 1000u);
  EXPECT_EQ(info.bit_rate, 3200u);
  ASSERT_EQ(info.streams.size(), 2u);
  ASSERT_TRUE(info.streams[0].video);
  EXPECT_EQ(info.streams[0].video->fps, 25.0);
  EXPECT_EQ(info.streams[0].video->frames, 50u);
  ASSERT_TRUE(info.streams[1].audio);
  EXPECT_EQ(info.streams[1].audio->sample_rate, 48000u);
  // The whole text is compared, so this fixes the order of members, null for each unknown fact,
  // and the decimal point of whole floating values (0.0, 25.0). A new member, a renamed one or a
  // changed order breaks it. A stream's `pre_skip` is not among the members written.
  EXPECT_EQ(media_info_json(info),
            R"({"container":"mov,mp4,m4a,3gp,3g2,mj2","duration_s":2.5,"start_time_s":0.0,"size_bytes":1000,)"
            R"("bit_rate":3200,"streams":[{"index":0,"kind":"video","codec":"h264","profile":null,"bit_rate":null,)"
            R"("language":null,"title":null,"is_default":true,"is_cover":false,"video":{"width":320,"height":240,)"
            R"("fps":25.0,"variable_fps":false,"frames":50,"time_base":null,"pix_fmt":"yuv420p","rotation":0,)"
            R"("hdr":false,"color_transfer":null,"color_primaries":null,"color_space":null,)"
            R"("sample_aspect_ratio":null,"level":null,"field_order":null,"color_range":null},"audio":null},)"
            R"({"index":1,"kind":"audio","codec":"aac","profile":null,"bit_rate":null,"language":null,"title":null,)"
            R"("is_default":true,"is_cover":false,"video":null,"audio":{"channels":2,"channel_layout":null,)"
            R"("sample_rate":48000,"sample_fmt":null}}]})");
}

TEST(Summarize, SubtitleStreamIsWrittenWithNullFacts) {
  // The sound stream makes the report acceptable; a subtitle alone is refused as not_media. This
  // subtitle has no codec_name either, so even its codec is null.
  MediaInfo info = summarize_ok(report(kAudio + R"(,{"index":2,"codec_type":"subtitle"})"));
  EXPECT_NE(media_info_json(info).find(R"("kind":"subtitle","codec":null,"profile":null,"bit_rate":null,)"
                                       R"("language":null,"title":null,"is_default":false,"is_cover":false,)"
                                       R"("video":null,"audio":null})"),
            std::string::npos);
}

TEST(Summarize, InfiniteDurationIsWrittenAsNull) {
  auto text = report(kAudio);
  // Five characters are replaced: 2.5 and its two quotes. Were the text not found, `replace` would
  // throw instead of leaving the sample unchanged.
  text.replace(text.find("\"2.5\""), 5, "\"inf\"");
  MediaInfo info = summarize_ok(text);
  EXPECT_TRUE(std::isinf(*info.duration_s));
  // JSON has no way to write infinity. MediaInfo keeps the infinite value, so only the written
  // form loses the difference between an endless and an unknown duration.
  EXPECT_NE(media_info_json(info).find(R"("duration_s":null)"), std::string::npos);
}

TEST(Summarize, Refusals) {
  struct Case {
    const char* name;
    std::string text;
    AnalysisErrorKind kind;
  };
  const std::string cover =
      R"({"index":0,"codec_type":"video","codec_name":"mjpeg","width":300,"height":300,"disposition":{"attached_pic":1}})";
  // No frame rate and no disposition here: the count of one frame has to be enough for the
  // refusal.
  const std::string one_frame =
      R"({"index":0,"codec_type":"video","codec_name":"h264","width":32,"height":32,"nb_frames":"1"})";
  // Each case is one step from an accepted report. "tty" is refused by its container name even
  // though its sound stream is usable, and the png_pipe and image2 cases are refused although
  // kVideo states 50 frames. A size that can't be read is bad_output, unlike a duration that can't
  // be read, which is merely left out.
  const Case cases[] = {
      {"no format", R"({"streams":[)" + kAudio + "]}", AnalysisErrorKind::not_media},
      {"format null", R"({"format":null,"streams":[)" + kAudio + "]}", AnalysisErrorKind::not_media},
      {"only a cover", report(cover), AnalysisErrorKind::not_media},
      {"only a subtitle", report(R"({"index":0,"codec_type":"subtitle"})"), AnalysisErrorKind::not_media},
      {"tty", report(kAudio, "tty"), AnalysisErrorKind::not_media},
      {"pipe picture", report(kVideo, "png_pipe"), AnalysisErrorKind::still_image},
      {"image2", report(kVideo, "image2"), AnalysisErrorKind::still_image},
      {"one frame", report(one_frame), AnalysisErrorKind::still_image},
      {"still disposition",
       report(R"({"index":0,"codec_type":"video","width":8,"height":8,"disposition":{"still_image":1}})"),
       AnalysisErrorKind::still_image},
      {"empty size", report(kAudio, "mp3", "\"\""), AnalysisErrorKind::bad_output},
      {"size with letter", report(kAudio, "mp3", "\"12a\""), AnalysisErrorKind::bad_output},
      {"not json", "nope", AnalysisErrorKind::bad_output},
      {"empty output", "", AnalysisErrorKind::bad_output},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_error(c.text), c.kind) << c.name;
}

TEST(Summarize, AcceptedNearRefusals) {
  // The cover states a rate of 90000/1 and one frame. Both must be dropped, since they describe no
  // moving picture, and the one frame must not turn a sound file with a cover into a still image.
  const std::string cover =
      R"({"index":0,"codec_type":"video","codec_name":"mjpeg","width":300,"height":300,"avg_frame_rate":"90000/1","nb_frames":"1","disposition":{"attached_pic":1}})";
  MediaInfo with_sound = summarize_ok(report(cover + "," + kAudio));
  ASSERT_TRUE(with_sound.streams[0].video);
  EXPECT_TRUE(with_sound.streams[0].is_cover);
  EXPECT_FALSE(with_sound.streams[0].video->fps);
  EXPECT_FALSE(with_sound.streams[0].video->frames);

  // The same container name is refused when kVideo stands alone; a sound stream beside it lifts
  // the refusal.
  summarize_ok(report(kVideo + "," + kAudio, "png_pipe"));
  // Two frames are the least that passes, one below being the "one frame" refusal.
  summarize_ok(report(R"({"index":0,"codec_type":"video","width":32,"height":32,"nb_frames":"2"})"));
  // A picture stream without a size is usable but skipped by the still-image test.
  MediaInfo no_size = summarize_ok(report(R"({"index":0,"codec_type":"video","nb_frames":"1"})"));
  // Without width and height there is no `video` at all, so code reading a stream has to test it
  // first.
  EXPECT_FALSE(no_size.streams[0].video);

  EXPECT_EQ(summarize_ok(report(kAudio, "mp3", "\"+123\"")).size_bytes, 123u);
  auto text = report(kAudio);
  // "N/A" is how ffprobe states an unknown value; it leaves the duration empty and the report
  // stays readable.
  text.replace(text.find("\"2.5\""), 5, "\"N/A\"");
  EXPECT_FALSE(summarize_ok(text).duration_s);
}

StreamInfo stream(const std::string& members) {
  // `members` is pasted after the height, so it must be empty or begin with a comma. The added
  // sound keeps the not_media and still_image refusals away, which lets the tests vary the picture
  // stream alone.
  auto info = summarize_ok(report(R"({"index":0,"codec_type":"video","width":64,"height":32)" + members + "}," + kAudio));
  return info.streams.at(0);
}

TEST(ClassifyStreams, FrameRates) {
  struct Case {
    const char* avg;
    const char* nominal;
    std::optional<double> fps;
    bool variable;
    const char* time_base = "1/90000";
  };
  // The average rate wins, and the nominal one stands in when the average is 0/0. Rates that
  // clearly differ, such as 25 and 50, mark the stream variable, while 29.97 against 30 is close
  // enough to count as steady. A nominal 1000/1 on a 1/1000 time base is just the clock's tick, so
  // it gives no rate; 30/1 on the same clock still does. With a stated average of 30, that tick
  // rate still marks the stream variable.
  const Case cases[] = {
      {"0/0", "25/1", 25.0, false},
      {"25/1", "50/1", 25.0, true},
      {"30000/1001", "30/1", 30000.0 / 1001.0, false},
      {"0/0", "0/0", std::nullopt, false},
      // A browser's recording: frames timed in milliseconds, no rate stated.
      {"0/0", "1000/1", std::nullopt, false, "1/1000"},
      {"0/0", "30/1", 30.0, false, "1/1000"},
      {"30/1", "1000/1", 30.0, true, "1/1000"},
  };
  for (const auto& c : cases) {
    auto s = stream(std::string(R"(,"avg_frame_rate":")") + c.avg + R"(","r_frame_rate":")" + c.nominal +
                    R"(","time_base":")" + c.time_base + "\"");
    EXPECT_EQ(s.video->fps, c.fps) << c.avg << " " << c.nominal;
    EXPECT_EQ(s.video->variable_fps, c.variable) << c.avg << " " << c.nominal;
  }
  // A rate needs both parts of the fraction and a usable value: a bare "25", a negative or a NaN
  // gives nothing.
  EXPECT_FALSE(parse_frame_rate(std::nullopt));
  EXPECT_FALSE(parse_frame_rate("25"));
  EXPECT_FALSE(parse_frame_rate("-25/1"));
  EXPECT_FALSE(parse_frame_rate("nan/1"));
  EXPECT_EQ(parse_frame_rate("24000/1001"), 24000.0 / 1001.0);
}

TEST(ClassifyStreams, Rotation) {
  struct Case {
    std::string members;
    std::uint16_t rotation;
  };
  // The matrix angle counts anticlockwise and the result clockwise, so 90 becomes 270 and -90
  // becomes 90. 450.4 rounds to 450, is 90 after a full turn, and so gives 270. The rotate tag is
  // already clockwise: "90" stays 90 and "-90" wraps to 270. Where both exist the side data wins,
  // and an entry without a rotation is passed over.
  const Case cases[] = {
      {R"(,"side_data_list":[{"side_data_type":"Display Matrix","rotation":90}])", 270},
      {R"(,"side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}])", 90},
      {R"(,"side_data_list":[{"side_data_type":"x"},{"rotation":450.4}])", 270},
      {R"(,"tags":{"rotate":"90"})", 90},
      {R"(,"tags":{"ROTATE":"-90"})", 270},
      {R"(,"tags":{"rotate":"left"})", 0},
      {R"(,"tags":{"rotate":"90"},"side_data_list":[{"rotation":-180}])", 180},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(stream(c.members).video->rotation, c.rotation) << c.members;
}

TEST(ClassifyStreams, TagsDispositionAndUnknownWords) {
  // Tag names match in any case. Placeholders for "not known" (level -99, ratio 0:1, "unknown", an
  // empty range) become empty values, and so does a negative bit rate; an empty title, however, is
  // kept as a text.
  auto s = stream(R"(,"tags":{"LANGUAGE":"spa","title":""},"level":-99,"sample_aspect_ratio":"0:1",)"
                  R"("field_order":"unknown","color_range":"","color_transfer":"smpte2084","bit_rate":"-5",)"
                  R"("disposition":{"default":0,"attached_pic":0})");
  EXPECT_EQ(s.language, "spa");
  EXPECT_EQ(s.title, "");
  EXPECT_FALSE(s.is_default);
  EXPECT_FALSE(s.bit_rate);
  EXPECT_FALSE(s.video->level);
  EXPECT_FALSE(s.video->sample_aspect_ratio);
  EXPECT_FALSE(s.video->field_order);
  EXPECT_FALSE(s.video->color_range);
  EXPECT_TRUE(s.video->hdr);

  EXPECT_FALSE(stream(R"(,"tags":{"language":"und"})").language);
  // Only the lower-case value "und" means no language: the tag's name ignores case, its value does
  // not.
  EXPECT_EQ(stream(R"(,"tags":{"language":"UND"})").language, "UND");
  EXPECT_EQ(stream(R"(,"level":41,"sample_aspect_ratio":"1:1")").video->level, 41);
  // HDR is told by the transfer curve: arib-std-b67 (HLG) and smpte2084 (PQ) count, bt709 does
  // not.
  EXPECT_EQ(stream(R"(,"color_transfer":"arib-std-b67")").video->hdr, true);
  EXPECT_EQ(stream(R"(,"color_transfer":"bt709")").video->hdr, false);
}

TEST(ClassifyStreams, SoundFacts) {
  // The sound stream stands alone here, so each call also shows that a stream with missing facts
  // is still accepted as media.
  auto audio = [](const std::string& members) {
    return summarize_ok(report(R"({"index":3,"codec_type":"audio")" + members + "}")).streams.at(0);
  };
  EXPECT_TRUE(audio(R"(,"channels":2,"sample_rate":"48000")").audio);
  // Channels and sample rate are both needed: with either absent or unreadable, `audio` is left
  // empty as a whole, not half filled.
  EXPECT_FALSE(audio(R"(,"channels":2)").audio);
  EXPECT_FALSE(audio(R"(,"channels":2,"sample_rate":"N/A")").audio);
  EXPECT_FALSE(audio(R"(,"sample_rate":"48000")").audio);
  EXPECT_EQ(audio(R"(,"channels":2)").kind, StreamKind::audio);
}

TEST(ParseProbeJson, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  // Unknown members are skipped, but a known one must have its exact type and appear once; only
  // tags may repeat, the last one winning. Leaving `streams` out is fine, yet null for it is
  // refused, while optional fields such as width take null. Integers are held to their range:
  // 4294967295 fits a width, one more is refused. A record may also be an array of its fields in
  // order, the root being format, then streams.
  const Case cases[] = {
      {"unknown members skipped", R"({"programs":[{"x":[1,{"y":null}]}],"streams":[{"index":0,"id":"0x1","extradata_size":5}]})", true},
      {"empty object", "{}", true},
      {"trailing blanks", "{} \t\r\n", true},
      {"trailing text", "{} x", false},
      {"stream without index", R"({"streams":[{"codec_type":"audio"}]})", false},
      {"number as text field", R"({"streams":[{"index":0,"bit_rate":128000}]})", false},
      {"string rotation", R"({"streams":[{"index":0,"side_data_list":[{"rotation":"-90"}]}]})", false},
      {"duplicate member", R"({"streams":[],"streams":[]})", false},
      {"duplicate in stream", R"({"streams":[{"index":0,"index":1}]})", false},
      {"duplicate tag keeps last", R"({"streams":[{"index":0,"tags":{"a":"1","a":"2"}}]})", true},
      {"streams null", R"({"streams":null})", false},
      {"tags null", R"({"streams":[{"index":0,"tags":null}]})", false},
      {"tag number", R"({"streams":[{"index":0,"tags":{"a":1}}]})", false},
      {"disposition string", R"({"streams":[{"index":0,"disposition":{"default":"1"}}]})", false},
      {"index fraction", R"({"streams":[{"index":1.0}]})", false},
      {"index negative", R"({"streams":[{"index":-1}]})", false},
      {"width too large", R"({"streams":[{"index":0,"width":4294967296}]})", false},
      {"width at max", R"({"streams":[{"index":0,"width":4294967295}]})", true},
      {"level below i32", R"({"streams":[{"index":0,"level":-2147483649}]})", false},
      {"optional null", R"({"streams":[{"index":0,"codec_name":null,"width":null}]})", true},
      {"format without size", R"({"format":{"format_name":"mp3"}})", false},
      {"record as array of its fields", R"([{"format_name":"mp3","size":"1"},[[7,"audio"]]])", true},
      {"array with too many fields", "[null,[],1]", false},
      {"root string", R"("x")", false},
      {"too deep", std::string(200, '[') + std::string(200, ']'), false},
  };
  for (const auto& c : cases) {
    auto result = parse_probe_json(c.text);
    EXPECT_EQ(result.ok(), c.readable) << c.name << (result.ok() ? "" : ": " + result.error());
  }
  auto rotation = parse_probe_json(R"({"streams":[{"index":0,"side_data_list":[{"rotation":-90}]}]})");
  ASSERT_TRUE(rotation.ok());
  // The whole number -90 is taken for a floating field; only the quoted form is refused.
  EXPECT_EQ(rotation->streams[0].side_data_list[0].rotation, -90.0);
  auto tags = parse_probe_json(R"({"streams":[{"index":0,"tags":{"a":"1","a":"2"}}]})");
  EXPECT_EQ(tags->streams[0].tags.at("a"), "2");
}

TEST(NumberReadings, DecimalAndFloating) {
  EXPECT_EQ(read_decimal_u64("+123"), 123u);
  // The largest 64-bit value is read exactly, and one more gives nothing instead of wrapping to 0.
  // The 32-bit reader likewise refuses 4294967296 and does not cut it down.
  EXPECT_EQ(read_decimal_u64("18446744073709551615"), 18446744073709551615u);
  EXPECT_FALSE(read_decimal_u64("18446744073709551616"));
  for (const char* bad : {"", "+", "-1", "1 ", " 1", "1.0", "++1"}) EXPECT_FALSE(read_decimal_u64(bad)) << bad;
  EXPECT_FALSE(read_decimal_u32("4294967296"));

  EXPECT_EQ(read_floating("2.5"), 2.5);
  EXPECT_EQ(read_floating("-0.5e1"), -5.0);
  EXPECT_EQ(read_floating("+1."), 1.0);
  EXPECT_EQ(read_floating(".5"), 0.5);
  EXPECT_TRUE(std::isinf(*read_floating("INF")));
  EXPECT_TRUE(std::isinf(*read_floating("-infinity")));
  EXPECT_TRUE(std::isnan(*read_floating("NaN")));
  // Too large a value is infinity and too small a one is zero, never a failed reading. The cases
  // reach both ends with and without an exponent: 0.001e312 is 1e309, above the largest double of
  // about 1.8e308, and 1000e-330 is 1e-327, below the smallest above zero, about 4.9e-324.
  EXPECT_TRUE(std::isinf(*read_floating("1e400")));
  EXPECT_EQ(read_floating("-1e400"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isinf(*read_floating("1" + std::string(400, '0'))));
  EXPECT_TRUE(std::isinf(*read_floating("0.001e312")));
  EXPECT_EQ(read_floating("1e-400"), 0.0);
  EXPECT_EQ(read_floating("0." + std::string(400, '0') + "1"), 0.0);
  EXPECT_EQ(read_floating("1000e-330"), 0.0);
  // The whole text must be a decimal number. `strtod` alone would be too lenient: it skips leading
  // blanks and takes hexadecimal and "nan(1)".
  for (const char* bad : {"", "N/A", " 1", "1 ", "+-1", "nan(1)", "0x10", "1e", "e5"})
    EXPECT_FALSE(read_floating(bad)) << bad;
}

}  // namespace
}  // namespace brova::media
