// compress_plan and trim_fit as the page calls them, on the fixture media.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/command_groups.h"
#include "json/parse.h"
#include "json/write.h"
#include "settings/settings_store.h"
#include "support/fixture_media.h"
#include "support/test_app.h"

namespace brova::commands {
namespace {

using testing::media_path;

// The key must be present and hold a number, as the result of find is dereferenced unchecked.
// Going through as_double lets integer and floating point fields be compared alike.
double number(const json::Value& object, std::string_view key) { return object.find(key)->as_number().as_double(); }

// Runs the planning commands through the command table with arguments given as JSON text, so
// argument decoding is tested together with the planning. Table and app are fresh for each test,
// so settings managed in one test are not seen by the next.
class CompressPlanningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, where call would use a null table
    // entry.
    if (!table_->find("compress_plan")) GTEST_SKIP() << "planning commands not in this build";
  }

  Reply call(std::string_view name, const std::string& args) {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed) << args;
    Payload payload{*parsed, false};
    Call call(t_.app, name, payload);
    try {
      // A handler can refuse in two ways, by returning an error or by throwing CallRejected. Both
      // end up as an error Reply, so the tests compare a single string whichever way was taken.
      return table_->find(name)->handler(call);
    } catch (const CallRejected& rejected) {
      return err(std::string(rejected.what()));
    }
  }

  // The answer as compact JSON text, or the error string.
  std::string answer(std::string_view name, const std::string& args) {
    auto reply = call(name, args);
    return reply ? json::to_compact(*reply) : reply.error();
  }

  // Target and keep are pasted in as raw JSON, not quoted, so a caller can pass null, -3 or a
  // quoted "2" to try wrong types. An empty keep leaves keepSeconds out altogether, which is a
  // different case from null.
  static std::string plan_args(const std::string& file, const std::string& target, const std::string& keep = "") {
    return R"({"path":")" + media_path(file) + R"(","targetBytes":)" + target +
           (keep.empty() ? "" : R"(,"keepSeconds":)" + keep) + "}";
  }

  // Has to run before any trim_fit call that should get as far as planning, since that command
  // refuses while no settings store is managed.
  void use_tier(DiscordTier tier) {
    auto store = SettingsStore::load(t_.home / "config" / "brova");
    store->update_settings([&](Settings& s) { s.discord_tier = tier; });
    t_.app->manage(store);
  }

  std::shared_ptr<const CommandTable> table_ = build_command_table();
  testing::TestApp t_;
};

TEST_F(CompressPlanningTest, CompressPlanRepliesAndRefusals) {
  const auto size = std::filesystem::file_size(media_path("h264_aac.mp4"));
  const std::string half = std::to_string(size / 2);
  // 320x240 at 25 frames per second with sound, never scaled.
  const std::string reply = answer("compress_plan", plan_args("h264_aac.mp4", half));
  // Only the start is compared, because the bitrates after it follow from the fixture's size.
  EXPECT_TRUE(reply.starts_with(R"({"width":320,"height":240,"fps":25.0,"resized":false,"fps_reduced":false,)"
                                R"("video_bitrate":)"))
      << reply;
  EXPECT_NE(reply.find(R"(,"audio_bitrate":)"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"(,"quality":{"quality":")"), std::string::npos) << reply;
  // keepSeconds 0 and null plan for the whole file; a shorter kept length
  // gets a higher rate and a better estimate.
  EXPECT_EQ(answer("compress_plan", plan_args("h264_aac.mp4", half, "0")), reply);
  EXPECT_EQ(answer("compress_plan", plan_args("h264_aac.mp4", half, "null")), reply);
  // A negative length is not refused either: it plans for the whole file, as 0 does.
  EXPECT_EQ(answer("compress_plan", plan_args("h264_aac.mp4", half, "-3")), reply);
  auto whole = json::parse(reply).value();
  // Half a second of a 3-second film has the same byte budget for a sixth of the time, hence the
  // higher video bitrate.
  auto kept = call("compress_plan", plan_args("h264_aac.mp4", half, "0.5")).value();
  EXPECT_GT(number(kept, "video_bitrate"), number(whole, "video_bitrate"));
  EXPECT_EQ(json::to_compact(*kept.find("quality")), R"({"quality":"good","reason":null})");
  // No sound in the file: audio_bitrate null.
  EXPECT_NE(answer("compress_plan",
                   plan_args("h264_no_bframes.mp4",
                             std::to_string(std::filesystem::file_size(media_path("h264_no_bframes.mp4")) / 2)))
                .find(R"("audio_bitrate":null,)"),
            std::string::npos);

  // Here key is the whole expected answer, either a message key or the full text of an argument
  // error. A target equal to the file's size is already small even when only 0.5 seconds are kept.
  struct Case {
    std::string args;
    std::string key;
  } cases[] = {
      {plan_args("h264_aac.mp4", std::to_string(size)), "task.compress.error.already_small"},
      {plan_args("h264_aac.mp4", std::to_string(size), "0.5"), "task.compress.error.already_small"},
      {plan_args("h264_aac.mp4", "100"), "task.compress.error.impossible"},
      {plan_args("audio.m4a", "1000"), "task.error.no_video"},
      {plan_args("missing.mp4", "1000"), "error.missing"},
      {plan_args("text.txt", "1"), "error.not_media"},
      {plan_args("h264_aac.mp4", "-1"),
       "invalid args `targetBytes` for command `compress_plan`: invalid value: integer `-1`, expected u64"},
      {plan_args("h264_aac.mp4", "1000", "\"2\""),
       "invalid args `keepSeconds` for command `compress_plan`: invalid type: string \"2\", expected f64"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer("compress_plan", c.args), c.key) << c.args;
}

TEST_F(CompressPlanningTest, TrimFitTargetsAndRefusals) {
  // Left without its closing brace, so that each call can add targetBytes or close the object as
  // it is.
  const std::string file = R"({"path":")" + media_path("h264_aac.mp4") + R"(")";
  // Must stay ahead of use_tier, as this refusal only shows while no settings are managed.
  EXPECT_EQ(answer("trim_fit", file + "}"),
            "state not managed for field `settings` on command `trim_fit`. You must call `.manage()` before using "
            "this command");
  use_tier(DiscordTier::nitro);
  // The whole 3-second file fits 10 MB by copy, at good quality.
  EXPECT_EQ(answer("trim_fit", file + R"(,"targetBytes":10000000})"),
            R"({"good_s":3.0,"acceptable_s":3.0,"copy_s":3.0,"size_bytes":10000000,"discord":false})");
  // A null target falls back to the tier's size, 500000000 bytes for nitro, and discord turns
  // true; the explicit target above gave false.
  EXPECT_TRUE(answer("trim_fit", file + R"(,"targetBytes":null})").ends_with(R"("size_bytes":500000000,"discord":true})"));
  // A target below the file's size keeps less than all of it.
  const auto size = std::filesystem::file_size(media_path("h264_aac.mp4"));
  // A third of the bytes should copy about 1 of the 3 seconds. The bounds of 0.5 and 1.1 leave
  // room below that and little above.
  auto part = call("trim_fit", file + R"(,"targetBytes":)" + std::to_string(size / 3) + "}").value();
  EXPECT_LT(number(part, "copy_s"), 1.1);
  EXPECT_GT(number(part, "copy_s"), 0.5);

  struct Case {
    std::string args;
    std::string key;
  } cases[] = {
      {R"({"path":")" + media_path("audio.m4a") + R"("})", "task.error.no_video"},
      {R"({"path":")" + media_path("missing.mp4") + R"("})", "error.missing"},
      {file + R"(,"targetBytes":1.5})",
       "invalid args `targetBytes` for command `trim_fit`: invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer("trim_fit", c.args), c.key) << c.args;
}

TEST_F(CompressPlanningTest, TrimFitUsesTheTiersDiscordSize) {
  // The same call as under nitro now has to give 50000000, so the size does come from the stored
  // tier.
  use_tier(DiscordTier::nitro_basic);
  EXPECT_TRUE(answer("trim_fit", R"({"path":")" + media_path("h264_aac.mp4") + R"("})")
                  .ends_with(R"("size_bytes":50000000,"discord":true})"));
}

}  // namespace
}  // namespace brova::commands
