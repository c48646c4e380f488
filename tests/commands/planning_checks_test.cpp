// join_check and convert_check as the page calls them, on generated media.
#include <gtest/gtest.h>

#include "commands/command_groups.h"
#include "ffmpeg/runner.h"
#include "json/parse.h"
#include "json/write.h"
#include "support/fixture_media.h"
#include "support/test_app.h"

namespace brova::commands {
namespace {

using testing::media_path;

class PlanningChecksTest : public ::testing::Test {
 protected:
  // Skipping here also keeps the test body from running, where call() would dereference a null
  // table entry.
  void SetUp() override {
    if (!table_->find("join_check")) GTEST_SKIP() << "planning commands not in this build";
  }

  // The reply as JSON text, or "error " and the rejection.
  std::string call(std::string_view name, const json::Value& args) {
    Payload payload{args, false};
    // The handler is called directly, without a dispatcher, so it runs on the test's own thread
    // whatever its mode.
    Call call(t_.app, name, payload);
    try {
      auto reply = table_->find(name)->handler(call);
      // Error keys can themselves begin with "error", which is why some expected texts read "error
      // error.missing".
      return reply ? json::to_compact(*reply) : "error " + reply.error();
    } catch (const CallRejected& rejected) {
      return "error " + std::string(rejected.what());
    }
  }

  std::string join_check(const std::vector<std::string>& paths) {
    json::Value list = json::Value::array({});
    for (const auto& path : paths) list.push(json::Value(path));
    return call("join_check", json::Value::object({{"paths", list}}));
  }

  std::string convert_check(const std::string& path) {
    return call("convert_check", json::Value::object({{"path", json::Value(path)}}));
  }

  // Built together with the fixture, before SetUp runs, so SetUp can already ask it for the
  // command.
  std::shared_ptr<const CommandTable> table_ = build_command_table();
  testing::TestApp t_;
};

// Files are compared with the first one, and "clip" counts from zero, so clip 1 is the second
// path. One file can give several entries, grouped by clip. A lone video is too few to join while
// a lone sound file passes, and mixing the two is refused in either order.
TEST_F(PlanningChecksTest, JoinCheck) {
  const std::string video = media_path("h264_aac.mp4");
  const std::string sound = media_path("audio.mp3");
  struct Case {
    std::vector<std::string> paths;
    const char* reply;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{video, video}, "[]"},
      {{sound, media_path("audio.wav")}, "[]"},
      {{sound}, "[]"},
      {{video}, "error task.join.error.too_few"},
      {{video, sound}, "error task.error.no_video"},
      {{sound, video}, "error task.error.no_video"},
      // HEVC Main with mono sound against H.264 High with stereo sound.
      {{video, media_path("hevc_aac.mp4")},
       R"([{"clip":1,"key":"task.join.issue.video_codec"},{"clip":1,"key":"task.join.issue.video_format"},)"
       R"({"clip":1,"key":"task.join.issue.audio_channels"}])"},
      {{video, media_path("rotated.mp4"), media_path("h264_no_bframes.mp4")},
       R"([{"clip":1,"key":"task.join.issue.rotation"},)"
       R"({"clip":2,"key":"task.join.issue.audio_presence"},{"clip":2,"key":"task.join.issue.audio_channels"},)"
       R"({"clip":2,"key":"task.join.issue.audio_format"}])"},
      // The first file that cannot be analysed decides; the later ones are not looked at.
      {{video, media_path("missing.mp4"), media_path("text.txt")}, "error error.missing"},
      {{video, "relative.mp4"}, "error error.not_file"},
  };
  for (const auto& c : cases) {
    // A failure prints only the number of paths, so find the row by that count and the expected
    // reply.
    EXPECT_EQ(join_check(c.paths), c.reply) << json::to_compact(json::Value(c.paths.size()));
  }
  // A string where a list belongs is refused while the argument is read, so the name "a.mp4" is
  // not looked up.
  EXPECT_NE(call("join_check", json::Value::object({{"paths", json::Value("a.mp4")}})).find("invalid args `paths`"),
            std::string::npos);
}

TEST_F(PlanningChecksTest, ConvertCheck) {
  EXPECT_EQ(convert_check(media_path("h264_aac.mp4")), "[]");
  EXPECT_EQ(convert_check(media_path("hevc_aac.mp4")), "[]");
  // The blockers come as one list with the video key ahead of the audio key.
  EXPECT_EQ(convert_check(media_path("vp9_opus.webm")),
            R"(["task.convert.blocker.video_codec","task.convert.blocker.audio_codec"])");
  EXPECT_EQ(convert_check(media_path("audio.mp3")), "error task.error.no_video");
  EXPECT_EQ(convert_check(media_path("empty.mp4")), "error error.empty");

  // H.264 with an Opus and a FLAC track: the audio key once.
  const auto mkv = t_.home.path() / "two tracks.mkv";
  // The source's audio is mapped twice and each copy gets its own codec, while the video is copied
  // without encoding.
  const ffmpeg::ToolArgs args = {"-v", "error", "-i", media_path("h264_aac.mp4"), "-map", "0:v", "-map", "0:a", "-map",
                                 "0:a", "-c:v", "copy", "-c:a:0", "libopus", "-c:a:1", "flac", mkv.string()};
  const auto runner = ffmpeg::ffmpeg_runner(t_.app);
  auto made = ffmpeg::run_process(ffmpeg::RunSpec{std::chrono::seconds(60), runner, "ffmpeg", args});
  // The result is tested before its exit code is read, and a failed ffmpeg run stops the test here
  // instead of appearing as a wrong reply below.
  ASSERT_TRUE(made && made->exit_code == 0);
  EXPECT_EQ(convert_check(mkv.string()), R"(["task.convert.blocker.audio_codec"])");
  EXPECT_NE(call("convert_check", json::Value::object({})).find("invalid args `path`"), std::string::npos);
}

}  // namespace
}  // namespace brova::commands
