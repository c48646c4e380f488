/*
 * Checks how the text of a settings file becomes a full Settings record, whatever the text holds.
 * The result has three parts: the settings, an optional notice for the user, and the clean flag,
 * which is true only if the text was taken over without loss. A text that is no JSON object gives
 * the defaults, while a bad field inside an object falls back alone. The two cases differ in their
 * notice, settings.unreadable or settings.partial.
 */
#include "settings/parse_settings.h"

#include <gtest/gtest.h>

#include "files/path_rules.h"

namespace brova {
namespace {

TEST(ParseSettings, UnreadableTextsGiveDefaults) {
  // 200 nested arrays must end like the plain "[]": defaults and a notice, not a crash.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Valid JSON is not enough, the top level must be an object: null, an array, a number and a
  // string holding "{}" are all unreadable.
  for (std::string text : {std::string(""), std::string("null"), std::string("[]"), std::string("5"),
                           std::string("{} x"), std::string("{\"a\":1,}"), std::string("\"{}\""), deep}) {
    auto p = parse_settings(text);
    EXPECT_EQ(p.settings, Settings{}) << text;
    EXPECT_EQ(p.notice, "settings.unreadable") << text;
    EXPECT_FALSE(p.clean) << text;
  }
}

TEST(ParseSettings, WholeFiles) {
  auto empty = parse_settings("{}");
  EXPECT_EQ(empty.settings, Settings{});
  EXPECT_EQ(empty.notice, std::nullopt);
  EXPECT_TRUE(empty.clean);

  // Two byte order marks in front and white space behind are skipped, and the text still counts as
  // clean.
  auto with_marks = parse_settings("\xEF\xBB\xBF\xEF\xBB\xBF{\"language\": \"es\"}\r\n\t ");
  EXPECT_EQ(with_marks.settings.language, Language::es);
  EXPECT_TRUE(with_marks.clean);

  // An unknown key is worth no notice, but clean is false, because saving the record would lose
  // that key.
  auto unknown = parse_settings(R"({"theme": "dark"})");
  EXPECT_EQ(unknown.settings, Settings{});
  EXPECT_EQ(unknown.notice, std::nullopt);
  EXPECT_FALSE(unknown.clean);

  Settings custom;
  custom.encoder = VideoEncoder::h264_nvenc;
  custom.clips.enabled = true;
  custom.clips.mic_volume = 400;
  custom.clips.folder = "/srv/clips";
  custom.discord_tier = DiscordTier::nitro;
  custom.report = {false, "0a1b2c3d"};
  // What settings_file_text writes must read back equal and clean, or the program would complain
  // about its own file.
  for (const auto& s : {Settings{}, custom}) {
    auto back = parse_settings(settings_file_text(s));
    EXPECT_EQ(back.settings, s);
    EXPECT_EQ(back.notice, std::nullopt);
    EXPECT_TRUE(back.clean);
  }

  // The last of two equal keys wins, and the repetition does not make the text unclean.
  auto twice = parse_settings(R"({"language": "en", "language": "es"})");
  EXPECT_EQ(twice.settings.language, Language::es);
  EXPECT_TRUE(twice.clean);
}

// Each bad field costs only itself.
TEST(ParseSettings, RejectedFields) {
  // check is a plain function pointer, so the lambdas in the table cannot capture anything.
  struct Case {
    const char* text;
    bool (*check)(const Settings&);
  };
  // Where possible a case pairs the bad field with a good one that must survive: fps 45 falls back
  // to 60 while sound stays false. Clips given as null cost that whole section. mic_volume 401 is
  // one past the limit, and 30.0 is refused for a whole-number field although its value would fit.
  const Case cases[] = {
      {R"({"clips": {"fps": 45, "sound": false}})",
       [](const Settings& s) { return s.clips.fps == 60 && !s.clips.sound; }},
      {R"({"clips": null, "language": "en"})",
       [](const Settings& s) { return s.clips == ClipsSettings{} && s.language == Language::en; }},
      {R"({"clips": {"duration_s": 30.0, "mic": true}})",
       [](const Settings& s) { return s.clips.duration_s == 30 && s.clips.mic; }},
      {R"({"clips": {"duration_s": 45}})", [](const Settings& s) { return s.clips.duration_s == 30; }},
      {R"({"clips": {"mic_volume": -1}})", [](const Settings& s) { return s.clips.mic_volume == 100; }},
      {R"({"clips": {"mic_volume": 401}})", [](const Settings& s) { return s.clips.mic_volume == 100; }},
      {R"({"clips": {"folder": "Clips"}})", [](const Settings& s) { return s.clips.folder.empty(); }},
      {R"({"clips": {"folder": "C:\\Clips"}})", [](const Settings& s) { return s.clips.folder.empty(); }},
      {R"({"clips": {"hotkey": "A", "fps": 30}})",
       [](const Settings& s) { return s.clips.hotkey == "Ctrl+Shift+F9" && s.clips.fps == 30; }},
      {R"({"encoder": "x264", "discord_tier": "nitro"})",
       [](const Settings& s) { return !s.encoder && s.discord_tier == DiscordTier::nitro; }},
      {R"({"report": {"log": "no", "id": "abc"}})", [](const Settings& s) { return s.report == ReportSettings{}; }},
      {R"({"language": "ES"})", [](const Settings& s) { return s.language == Language::system; }},
  };
  for (const auto& c : cases) {
    auto p = parse_settings(c.text);
    EXPECT_TRUE(c.check(p.settings)) << c.text;
    EXPECT_EQ(p.notice, "settings.partial") << c.text;
    EXPECT_FALSE(p.clean) << c.text;
  }
}

TEST(ParseSettings, AcceptedFieldValues) {
  // 400 is the highest volume accepted. A null encoder is a valid choice, not a rejected field,
  // and the missing report id is simply empty.
  auto p = parse_settings(
      R"({"encoder": null, "report": {"log": false}, "clips": {"mic_volume": 400, "hotkey": "F9",)"
      R"( "folder": "/home/ana/Clips", "duration_s": 120}})");
  EXPECT_EQ(p.notice, std::nullopt);
  EXPECT_TRUE(p.clean);
  EXPECT_FALSE(p.settings.encoder);
  EXPECT_FALSE(p.settings.report.log);
  EXPECT_EQ(p.settings.report.id, "");
  EXPECT_EQ(p.settings.clips.mic_volume, 400u);
  EXPECT_EQ(p.settings.clips.hotkey, "F9");
  EXPECT_EQ(p.settings.clips.folder, "/home/ana/Clips");
  EXPECT_EQ(p.settings.clips.duration_s, 120u);

  // Unknown keys are noticed inside a section too, not just at the top level.
  auto unknown_clip_key = parse_settings(R"({"clips": {"bitrate": 5}})");
  EXPECT_EQ(unknown_clip_key.notice, std::nullopt);
  EXPECT_FALSE(unknown_clip_key.clean);
}

// The Windows forms of a clips folder stay a pure rule; on this platform a
// folder is empty or begins with "/".
TEST(ParseSettings, ClipsFolderRules) {
  EXPECT_TRUE(is_valid_clips_folder(""));
  EXPECT_TRUE(is_valid_clips_folder("/media/juegos"));
  EXPECT_FALSE(is_valid_clips_folder("Clips"));
  EXPECT_FALSE(is_valid_clips_folder("C:\\Clips"));
  EXPECT_TRUE(files::is_windows_absolute_path("C:\\Clips"));
  // A drive letter without a backslash is relative to that drive's current folder, and a leading
  // backslash without a drive leaves the drive open, so neither is absolute.
  EXPECT_FALSE(files::is_windows_absolute_path("C:Clips"));
  EXPECT_FALSE(files::is_windows_absolute_path("\\Clips"));
}

}  // namespace
}  // namespace brova
