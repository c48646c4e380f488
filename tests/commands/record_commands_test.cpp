// The voice-recording commands as the page calls them.
#include <gtest/gtest.h>

#include "commands/command_groups.h"
#include "core/recording_shell.h"
#include "json/parse.h"
#include "json/write.h"
#include "settings/settings_store.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::commands {
namespace {

// Calls go through the command table with JSON arguments, and a thrown CallRejected becomes an
// ordinary error Reply, so both kinds of refusal are read through error().
class RecordCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!table_->find("record_start")) GTEST_SKIP() << "voice recording not in this build";
  }

  Reply call(std::string_view name, std::string_view args = "{}") {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed);
    Payload payload{*parsed, false};
    Call call(app_, name, payload);
    try {
      return table_->find(name)->handler(call);
    } catch (const CallRejected& rejected) {
      return err(std::string(rejected.what()));
    }
  }

  std::shared_ptr<const CommandTable> table_ = build_command_table();
  // Each test starts with an app that manages no state, which the first check on record_start
  // relies on.
  AppHandle app_ = std::make_shared<App>(std::make_shared<RecordingShell>());
};

TEST_F(RecordCommandsTest, StopWithoutRecordingAndLevelAtRest) {
  EXPECT_EQ(call("record_stop").error(), "record.error.not_recording");
  auto level = call("record_level");
  ASSERT_TRUE(level);
  // At rest the level is written as the floating point 0.0, not as null or an integer.
  EXPECT_EQ(json::to_compact(*level), "0.0");
}

TEST_F(RecordCommandsTest, StartReadsTheClipSettingsAndTheTakeFlag) {
  // Comes before manage because the missing state is what is tested; take is valid here, so it
  // cannot be the cause.
  EXPECT_EQ(call("record_start", R"({"take":true})").error(),
            "state not managed for field `clips` on command `record_start`. You must call `.manage()` before using "
            "this command");
  const testing::ScratchDir scratch;
  const testing::ScopedEnv config("XDG_CONFIG_HOME", (scratch / "config").string());
  app_->manage(SettingsStore::load(scratch / "config"));
  // With the store managed, the refusal moves on to the absent take. Only the start of the message
  // is looked for, leaving its reason open.
  EXPECT_NE(call("record_start", "{}").error().find("invalid args `take` for command `record_start`"),
            std::string::npos);
}

}  // namespace
}  // namespace brova::commands
