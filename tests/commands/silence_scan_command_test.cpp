// silence_scan as the page calls it: the ranges of a tone-silence-tone file,
// the clamped options, and the refusal keys in their order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "commands/command_groups.h"
#include "json/parse.h"
#include "playback/playback.h"
#include "support/fixture_media.h"
#include "support/test_app.h"

namespace brova::commands {
namespace {

class SilenceScanCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!table_->find("silence_scan")) GTEST_SKIP() << "planning commands not in this build";
    playback::init_playback(test_.app);
  }

  Reply scan(const std::string& file, std::string_view opts) { return scan_path(testing::media_path(file), opts); }

  Reply scan_path(const std::filesystem::path& file, std::string_view opts) {
    const std::string args = fmt::format(R"({{"path": "{}", "opts": {}}})", file.string(), opts);
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed);
    Payload payload{*parsed, false};
    Call call(test_.app, "silence_scan", payload);
    try {
      return table_->find("silence_scan")->handler(call);
    } catch (const CallRejected& rejected) {
      return err(std::string(rejected.what()));
    }
  }

  // The reply's ranges rounded to tenths, as "start-end" texts.
  static std::vector<std::string> tenths(const Reply& reply) {
    std::vector<std::string> ranges;
    EXPECT_TRUE(reply) << reply.error();
    if (!reply) return ranges;
    for (const auto& range : reply->as_array()) {
      ranges.push_back(fmt::format("{:.1f}-{:.1f}", range.find("start")->as_number().as_double(), range.find("end")->as_number().as_double()));
    }
    return ranges;
  }

  testing::TestApp test_;
  std::shared_ptr<const CommandTable> table_ = build_command_table();
};

TEST_F(SilenceScanCommandTest, FindsTheGapAndClampsTheOptions) {
  const std::string wav = "tone_silence_tone.wav";
  EXPECT_EQ(tenths(scan(wav, R"({"noise_db": -35, "min_silence_s": 0.5, "margin_s": 0.25})")),
            (std::vector<std::string>{"1.2-1.8"}));
  // The array form; "track" null is the first sound.
  EXPECT_EQ(tenths(scan(wav, "[-35, 0.5, 0, null]")), (std::vector<std::string>{"1.0-2.0"}));
  // A margin of 3 is taken as 0.5: nothing of the one-second gap is left.
  EXPECT_EQ(tenths(scan(wav, R"({"noise_db": -35, "min_silence_s": 0.5, "margin_s": 3})")),
            std::vector<std::string>{});
  // A minimum of 5 s is taken as 2 s: the gap is too short to report.
  EXPECT_EQ(tenths(scan(wav, R"({"noise_db": -35, "min_silence_s": 5, "margin_s": 0})")),
            std::vector<std::string>{});
  // The second sound of a film (a steady tone) has no silence.
  EXPECT_EQ(tenths(scan("second_audio_default.mp4", R"({"noise_db": -35, "min_silence_s": 0.5, "margin_s": 0, "track": 1})")),
            std::vector<std::string>{});
}

// Two seconds without any sound packet (a recording that dropped them) are
// a silence, as the sound lane shows them.
TEST_F(SilenceScanCommandTest, FindsAStretchWithoutSoundPackets) {
  const auto file = test_.home.path() / "gap.mkv";
  const auto command = fmt::format(
      "'{}/ffmpeg' -v error -f lavfi -i sine=f=440:r=48000:d=6 -af \"aselect='not(between(t,2,4))'\" -c:a aac '{}'",
      BROVA_BIN_DIR, file.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(tenths(scan_path(file, R"({"noise_db": -35, "min_silence_s": 0.5, "margin_s": 0})")),
            (std::vector<std::string>{"2.0-4.0"}));
}

TEST_F(SilenceScanCommandTest, RefusalKeys) {
  const std::string opts = R"({"noise_db": -35, "min_silence_s": 0.5, "margin_s": 0})";
  EXPECT_EQ(scan("text.txt", opts).error(), "error.not_media");
  EXPECT_EQ(scan("h264_no_bframes.mp4", R"({"noise_db": -35, "min_silence_s": 0.5, "margin_s": 0, "track": 7})")
                .error(),
            "task.silence.no_audio");
  EXPECT_EQ(scan("second_audio_default.mp4", R"({"noise_db": -35, "min_silence_s": 0.5, "margin_s": 0, "track": 2})")
                .error(),
            "task.silence.failed");
  // Refused before any run: a scan of a missing track would have failed and been logged.
  EXPECT_EQ(test_.tool_log().find("ffmpeg (silencios)"), std::string::npos);
  EXPECT_EQ(scan("tone_silence_tone.wav", R"({"noise_db": -35, "min_silence_s": 0.5})").error(),
            "invalid args `opts` for command `silence_scan`: missing field `margin_s`");
}

}  // namespace
}  // namespace brova::commands
