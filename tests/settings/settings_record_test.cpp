/*
 * Checks the Settings record in its two written forms, the compact reply and the indented file,
 * and the strict reader that turns JSON back into a record. Unlike parse_settings, read_settings
 * returns an error for the whole value at the first field it cannot read. It checks types and
 * names but not the ranges that a settings file must keep to. Missing fields take their defaults.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "json/parse.h"

namespace brova {
namespace {

// The texts in this file must be valid JSON, since a parse failure is not handled here.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// Compared as text, so it fixes the order of the fields as well as names and defaults. A new or
// moved field has to be entered here too.
constexpr std::string_view kDefaultsReply =
    R"({"encoder":null,"clips":{"enabled":false,"source":"game","monitor_idx":0,"duration_s":30,)"
    R"("quality":"1080p","fps":60,"cursor":true,"mic":false,"mic_device":"","mic_volume":100,)"
    R"("hotkey":"Ctrl+Shift+F9","folder":"","sound":true,"overlay":true,"start_with_windows":false},)"
    R"("language":"system","discord_tier":"free","report":{"log":true,"id":""}})";

TEST(SettingsRecord, DefaultsInReplyForm) { EXPECT_EQ(settings_reply_text(Settings{}), kDefaultsReply); }

TEST(SettingsRecord, FileFormIsIndentedWithoutFinalNewline) {
  Settings s;
  s.encoder = VideoEncoder::open_h264;
  // The quotes must come out escaped, while the accented letter stays as it is.
  s.clips.folder = "/home/ana/Vídeos/\"clips\"";
  const std::string text = settings_file_text(s);
  EXPECT_TRUE(text.starts_with("{\n  \"encoder\": \"open_h264\",\n  \"clips\": {\n    \"enabled\": false,"));
  EXPECT_NE(text.find("\n    \"folder\": \"/home/ana/Vídeos/\\\"clips\\\"\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  },\n  \"language\": \"system\",\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n  \"report\": {\n    \"log\": true,\n    \"id\": \"\"\n  }\n}")) << text;
  // The escaped folder and the chosen encoder must survive the way back.
  EXPECT_EQ(read_settings(parsed(text)).value(), s);
}

TEST(SettingsRecord, ObjectsAndArraysReadFieldsWithDefaults) {
  EXPECT_EQ(read_settings(parsed("{}")).value(), Settings{});
  // An array is read by position, so an empty one is a record with all its fields missing.
  EXPECT_EQ(read_settings(parsed("[]")).value(), Settings{});

  auto s = read_settings(parsed(R"({"language":"en","extra":1,"report":{"log":false}})")).value();
  EXPECT_EQ(s.language, Language::en);
  EXPECT_FALSE(s.report.log);
  EXPECT_EQ(s.report.id, "");

  // The positions are encoder, clips, language, discord_tier and report. Three values are given,
  // so the last two fields keep their defaults.
  auto a = read_settings(parsed(R"(["h264_qsv", {}, "es"])")).value();
  EXPECT_EQ(a.encoder, VideoEncoder::h264_qsv);
  EXPECT_EQ(a.language, Language::es);
  EXPECT_EQ(a.discord_tier, DiscordTier::free);

  auto last = read_settings(parsed(R"({"discord_tier":"nitro","discord_tier":"nitro_basic"})")).value();
  EXPECT_EQ(last.discord_tier, DiscordTier::nitro_basic);

  // A variant may also be written as an object with its name as the sole key and null as the
  // value.
  auto tier = read_settings(parsed(R"({"discord_tier":{"nitro":null}})")).value();
  EXPECT_EQ(tier.discord_tier, DiscordTier::nitro);
}

TEST(SettingsRecord, ReadingErrors) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  // The array case has six values for five fields. 4294967296 is 2^32, one more than a 32-bit
  // field holds, and 30.0 fails by its type even though it has no fraction.
  const Case cases[] = {
      {"5", "expected struct Settings"},
      {R"({"clips": 5})", "expected struct ClipsSettings"},
      {R"({"report": "x"})", "expected struct ReportSettings"},
      {"[null, {}, \"system\", \"free\", {}, 1]", "invalid length"},
      {R"({"language": "EN"})", "unknown variant"},
      {R"({"clips": {"fps": 30.0}})", "invalid type"},
      {R"({"clips": {"fps": -1}})", "invalid value"},
      {R"({"clips": {"fps": 4294967296}})", "invalid value"},
      {R"({"clips": {"mic_device": 3}})", "invalid type"},
      {R"({"clips": {"enabled": "yes"}})", "invalid type"},
      {R"({"encoder": "x264"})", "unknown variant"},
  };
  for (const auto& c : cases) {
    auto r = read_settings(parsed(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.text << " -> " << r.error();
  }
  // The largest 32-bit value passes, because this reader does not limit fps to the rates that
  // parse_settings allows.
  EXPECT_EQ(read_clips_settings(parsed(R"({"fps": 4294967295})")).value().fps, 4294967295u);
}

}  // namespace
}  // namespace brova
