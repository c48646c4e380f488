/*
 * Sends the settings commands through a Dispatcher by name, with JSON arguments, and compares the
 * JSON text of the answers. The fixture builds the app and the command table before a test, but
 * the test itself calls manage_store, because loading reads the file and some tests must prepare
 * it first or do without a store. The store is shared with the app, so a test can change it
 * directly and then see the effect through a command.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/command_groups.h"
#include "commands/dispatcher.h"
#include "core/recording_shell.h"
#include "json/parse.h"
#include "json/write.h"
#include "settings/settings_store.h"
#include "support/scratch_dir.h"

namespace brova::commands {
namespace {
namespace fs = std::filesystem;

// root_ is initialized from scratch_ and must stay below it. dispatcher_ is optional because it
// can be built only in SetUp, once the app and the filled table exist.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<App>(std::make_shared<RecordingShell>());
    CommandTable table;
    register_settings_commands(table);
    dispatcher_.emplace(app_, std::make_shared<const CommandTable>(std::move(table)));
  }

  std::shared_ptr<SettingsStore> manage_store() {
    auto store = SettingsStore::load(root_ / "brova");
    app_->manage(store);
    return store;
  }

  // Synchronous commands answer on the calling thread.
  std::pair<bool, std::string> call(std::string name, std::string_view args = "{}") {
    // Starts as a failure with a text no command returns, so a command that never answers shows up
    // in the comparison.
    std::pair<bool, std::string> answer{false, "<no answer>"};
    // The responder writes to a local variable by reference, so this helper suits only commands
    // that answer before dispatch returns.
    dispatcher_->dispatch(Invoke{std::move(name), Payload{json::parse(args).value(), false},
                                 Responder([&](bool ok, json::Value value) {
                                   answer = {ok, json::to_compact(value)};
                                 })});
    return answer;
  }

  testing::ScratchDir scratch_;
  const fs::path root_ = scratch_.path();
  AppHandle app_;
  std::optional<Dispatcher> dispatcher_;
};

TEST_F(SettingsCommandsTest, GetShowsTheDefaults) {
  manage_store();
  // An argument the command does not know is ignored.
  auto [ok, reply] = call("settings_get", R"({"other": 1})");
  EXPECT_TRUE(ok);
  EXPECT_EQ(reply, settings_reply_text(Settings{}));
  EXPECT_NE(reply.find(R"("hotkey":"Ctrl+Shift+F9")"), std::string::npos);
}

TEST_F(SettingsCommandsTest, SetKeepsStoredClipsAndWritesTheFile) {
  auto store = manage_store();
  ClipsSettings clips;
  // Differs from the default of 60, which the page sends below, so the reply shows whose value
  // won.
  clips.fps = 30;
  store->set_clips_settings(clips);

  // The clips in the value are dropped in favour of the stored ones: fps stays 30, while the tier
  // changes to nitro.
  auto [ok, reply] = call("settings_set", R"({"value": {"discord_tier": "nitro", "clips": {"fps": 60}}})");
  EXPECT_TRUE(ok);
  EXPECT_EQ(reply, "true");
  const auto [got_ok, got] = call("settings_get");
  EXPECT_NE(got.find(R"("fps":30)"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("discord_tier":"nitro")"), std::string::npos) << got;
  EXPECT_TRUE(fs::exists(root_ / "brova" / "settings.json"));

  auto [presets_ok, presets] = call("compress_presets");
  EXPECT_TRUE(presets_ok);
  EXPECT_NE(presets.find(R"({"id":"nitro","label":"task.compress.preset.nitro","size_bytes":500000000,"discord":"nitro"})"),
            std::string::npos)
      << presets;
  // The 20mb entry belongs to the free tier, so it leaves the list once the stored tier is nitro.
  EXPECT_EQ(presets.find("\"20mb\""), std::string::npos);
}

TEST_F(SettingsCommandsTest, UnreadableValueIsRejectedAndNothingChanges) {
  manage_store();
  // One unknown variant rejects the whole call here, while the same value in the settings file
  // would cost just its field.
  auto [ok, reply] = call("settings_set", R"({"value": {"language": "EN"}})");
  EXPECT_FALSE(ok);
  EXPECT_NE(reply.find("invalid args `value` for command `settings_set`"), std::string::npos) << reply;
  EXPECT_FALSE(fs::exists(root_ / "brova" / "settings.json"));
}

TEST_F(SettingsCommandsTest, NoticesAreTakenOnce) {
  fs::create_directories(root_ / "brova");
  // Must be written before manage_store, which is where the file is read and the notice queued.
  std::ofstream(root_ / "brova" / "settings.json") << "{";
  manage_store();
  EXPECT_EQ(call("settings_notices").second, R"(["settings.unreadable"])");
  EXPECT_EQ(call("settings_notices").second, "[]");
}

// The store is read before any argument, under the parameter name "settings".
TEST_F(SettingsCommandsTest, WithoutTheStore) {
  // settings_set gets no "value" here, yet the answer names the missing store, which proves the
  // order of the two checks.
  for (std::string name : {"settings_get", "settings_set", "settings_notices", "compress_presets"}) {
    auto [ok, reply] = call(name);
    EXPECT_FALSE(ok) << name;
    EXPECT_EQ(reply, "\"state not managed for field `settings` on command `" + name +
                         "`. You must call `.manage()` before using this command\"");
  }
}

}  // namespace
}  // namespace brova::commands
