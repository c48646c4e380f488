// The recorder's small commands through their registered bodies.
#include <gtest/gtest.h>

#include "clips/audio_pump.h"
#include "clips/clips_state.h"
#include "commands/call.h"
#include "commands/command_groups.h"
#include "core/recording_shell.h"
#include "json/write.h"

namespace brova::commands {
namespace {

// Runs a command's registered handler directly. The app starts without a recorder, so a test that
// needs one must hand it over with `manage` first.
struct CommandsFixture {
  AppHandle app = std::make_shared<App>(std::make_shared<RecordingShell>());
  CommandTable table;
  CommandsFixture() { register_clips_commands(table); }

  std::string call(std::string_view name) {
    Call call(app, name, Payload{json::Value::object({})});
    // The lookup's result is used at once, so `name` has to be a registered command.
    auto reply = table.find(name)->handler(call);
    return reply ? json::to_compact(*reply) : "error: " + reply.error();
  }
};

TEST(ClipsCommands, StatusAnswersTheRecord) {
  CommandsFixture f;
  // A missing recorder shows as an exception, not as an error reply, so `call` does not turn it
  // into text.
  EXPECT_THROW(f.call("clips_status"), CallRejected);  // before the recorder exists
  f.app->manage(clips::make_clips(f.app, ClipsSettings{}));
  EXPECT_EQ(f.call("clips_status"),
            R"({"enabled":false,"recording":false,"paused":false,"source":"game","target":null,)"
            R"("buffer_seconds":0.0,"buffer_mb":0.0,"hdr":false,"error":null})");
}

TEST(ClipsCommands, MicLevelReadsAndResetsThePeak) {
  CommandsFixture f;
  // The level is reached through a free function and not through the fixture's app, so the handler
  // finds the same one.
  clips::clips_mic_level().add(std::vector<float>(960, 0.5f), 2);
  EXPECT_EQ(f.call("clips_mic_level"), "0.5");
  EXPECT_EQ(f.call("clips_mic_level"), "0.0");
}

}  // namespace
}  // namespace brova::commands
