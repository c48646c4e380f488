/*
 * Pins the text and JSON forms of the video encoder setting: names map both ways, null stands for
 * no encoder, and bad input comes back as an error whose wording is checked too.
 */
#include "settings/video_encoder.h"

#include <gtest/gtest.h>

#include "json/parse.h"

namespace brova {
namespace {

// Takes well-formed JSON only, so a refusal in the tests below comes from read_video_encoder and
// not from the parser.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

TEST(VideoEncoder, NamesRoundTripInPreferenceOrder) {
  // One index walks both arrays, so their order must agree; adding an encoder fails here first.
  ASSERT_EQ(kVideoEncoders.size(), 5u);
  for (std::size_t i = 0; i < kVideoEncoders.size(); ++i) {
    EXPECT_EQ(video_encoder_name(kVideoEncoders[i]), kVideoEncoderNames[i]);
    EXPECT_EQ(video_encoder_from_str(kVideoEncoderNames[i]).value(), kVideoEncoders[i]);
  }
  EXPECT_EQ(kVideoEncoderNames[4], "open_h264");
}

TEST(VideoEncoder, UnknownOrMiscasedNameListsTheFive) {
  // The first differs from a valid name only in case; the empty name is an error, not "no
  // encoder".
  for (auto name : {"H264_NVENC", "libx264", ""}) {
    auto r = video_encoder_from_str(name);
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().find("unknown variant"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("`h264_nvenc`, `h264_qsv`, `h264_amf`, `h264_mf`, `open_h264`"),
              std::string::npos)
        << r.error();
  }
}

TEST(VideoEncoder, ReadsNullStringAndUnitObject) {
  EXPECT_EQ(read_video_encoder(parsed("null")).value(), std::nullopt);
  EXPECT_EQ(read_video_encoder(parsed(R"("h264_qsv")")).value(), VideoEncoder::h264_qsv);
  EXPECT_EQ(read_video_encoder(parsed(R"({"open_h264":null})")).value(), VideoEncoder::open_h264);
}

TEST(VideoEncoder, RefusesOtherValues) {
  // A known key with a non-null value is refused, and so are two keys even when both hold null.
  for (auto text : {"5", "true", "[]", R"("nvenc")", R"({"h264_mf":1})", R"({"a":null,"b":null})"}) {
    EXPECT_FALSE(read_video_encoder(parsed(text))) << text;
  }
  auto r = read_video_encoder(parsed("5"));
  EXPECT_NE(r.error().find("invalid type"), std::string::npos) << r.error();
}

TEST(VideoEncoder, JsonFormIsNameOrNull) {
  EXPECT_TRUE(video_encoder_json(std::nullopt).is_null());
  EXPECT_EQ(video_encoder_json(VideoEncoder::h264_amf).as_string(), "h264_amf");
}

}  // namespace
}  // namespace brova
