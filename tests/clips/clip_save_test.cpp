// A clip save with every way its ffmpeg run can end, played by small
// scripts in ffmpeg's place: the save always answers, leaves nothing of its
// own behind but the clip, and never touches a file it did not make.
#include "clips/clip_save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "clips/ts_builder.h"
#include "json/write.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/test_app.h"

namespace brova::clips {
namespace {

namespace fs = std::filesystem;

// Shell lines shared by the scripts: LAST is the output, READ_PIPES reads
// every input to its end as ffmpeg would.
constexpr std::string_view kScriptHead = R"(#!/bin/sh
for LAST; do :; done
read_pipes() { prev=; for a; do [ "$prev" = -i ] && cat "$a" > /dev/null; prev=$a; done; }
)";

struct SaveRig {
  testing::ScratchDir tools;  // holds the "ffmpeg" the save starts
  testing::TestApp app{tools.path()};
  testing::ScratchDir folder;
  testing::ScratchDir elsewhere;
  std::shared_ptr<Clips> clips;

  explicit SaveRig(std::string_view script_body, bool runnable = true) {
    const fs::path script = tools / "ffmpeg";
    testing::write_file(script, std::string(kScriptHead) + std::string(script_body) + "\n");
    fs::permissions(script, runnable ? fs::perms::owner_all : fs::perms::owner_read);
    ClipsSettings settings;
    settings.enabled = true;
    settings.folder = folder.path().string();
    clips = make_clips(app.app, settings);
    clips->core->state.target_game = "Game";
    std::lock_guard lock(clips->core->buffer->mutex);
    clips->core->buffer->video.feed(testing::video_stream(5));
    testing::Bytes audio = testing::pat_packet();
    testing::add(audio, testing::pmt_packet({{0x0F, testing::kAudioPid}}));
    for (int i = 0; i < 5 * 4; ++i) testing::add(audio, testing::pes_start(testing::kAudioPid, i * 22500, false));
    clips->core->buffer->audio.feed(audio);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder.path())) found.push_back(entry.path().filename());
    return found;
  }
};

std::chrono::milliseconds short_limit(std::uint64_t) { return std::chrono::milliseconds(300); }

TEST(ClipSave, EveryEndOfTheRunAnswersAndLeavesNoTemporary) {
  struct Case {
    const char* what;
    const char* script;
    SaveTimeLimit limit;
    const char* key;
    bool runnable = true;
  };
  for (const auto& c : std::vector<Case>{
           // Never opens the pipes: both writers must give up.
           {"ffmpeg fails", R"(echo "No space left on device" >&2; exit 1)", save_time_limit, "queue.error.disk_full"},
           {"ffmpeg hangs until killed", "exec sleep 600", short_limit, "queue.error.stalled"},
           {"ffmpeg cannot start", "", save_time_limit, "queue.error.generic", false},
           // Says it worked, but never read the clip's bytes.
           {"a writer fails", R"(printf x > "$LAST"; exit 0)", save_time_limit, "queue.error.generic"},
           // Everything read, but the file to place is gone.
           {"the placement fails", R"(read_pipes "$@"; rm -f "$LAST"; exit 0)", save_time_limit,
            "queue.error.generic"},
       }) {
    SaveRig rig(c.script, c.runnable);
    auto saved = save_clip(rig.clips, c.limit);
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(clips_error_key(saved.error()), c.key) << c.what;
    // The window hears of it too, in the same words.
    const auto failed = rig.app.shell->events_named(kClipsFailedEvent);
    ASSERT_EQ(failed.size(), 1u) << c.what;
    EXPECT_EQ(failed[0].payload_json, json::to_compact(json::Value(std::string(c.key)))) << c.what;
    EXPECT_EQ(rig.names(), std::vector<std::string>{}) << c.what;
    std::lock_guard lock(rig.clips->core->state_mutex);
    EXPECT_FALSE(rig.clips->core->state.saving) << c.what;  // the next save is no "busy"
  }
}

// The file ffmpeg writes is made by the save, alone for it: a user's file
// at the name a save would once have used is neither written nor taken.
TEST(ClipSave, WritesIntoAFileOfItsOwnAndPlacesOnlyThat) {
  SaveRig rig(R"(read_pipes "$@"; stat -c %a "$LAST" > "$(dirname "$0")/mode"; printf clip > "$LAST"; exit 0)");
  std::vector<fs::path> users;
  for (int offset = -1; offset <= 5; ++offset) {
    std::time_t when = std::time(nullptr) + offset;
    std::tm local{};
    localtime_r(&when, &local);
    LocalTime time{static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint16_t>(local.tm_mon + 1),
                   static_cast<std::uint16_t>(local.tm_mday),        static_cast<std::uint16_t>(local.tm_hour),
                   static_cast<std::uint16_t>(local.tm_min),         static_cast<std::uint16_t>(local.tm_sec)};
    auto name = clip_file_name("Game", time);
    users.push_back(rig.folder / (name.substr(0, name.size() - 4) + ".brova-tmp.mp4"));
    testing::write_file(users.back(), "mine");
  }
  auto saved = save_clip(rig.clips);
  ASSERT_TRUE(saved) << clips_error_key(saved.error()) << rig.app.tool_log();
  EXPECT_EQ(testing::read_file(saved->path), "clip");
  EXPECT_EQ(testing::read_file(rig.tools / "mode"), "600\n");
  for (const auto& user : users) EXPECT_EQ(testing::read_file(user), "mine") << user;
  EXPECT_EQ(rig.names().size(), users.size() + 1);  // no temporary left

  // A link put in place of the temporary is never placed as the clip, nor
  // is what it points to touched.
  SaveRig hostile(R"(read_pipes "$@"; rm -f "$LAST"; ln -s "$(dirname "$0")/target" "$LAST"; exit 0)");
  testing::write_file(hostile.tools / "target", "theirs");
  auto refused = save_clip(hostile.clips);
  ASSERT_FALSE(refused);
  EXPECT_EQ(testing::read_file(hostile.tools / "target"), "theirs");
  for (const auto& name : hostile.names()) EXPECT_NE(name.find(".brova-tmp."), std::string::npos) << name;
}

}  // namespace
}  // namespace brova::clips
