// The commands that run a tool on the page's file, with the file's name made
// to lead to a FIFO once the command has looked it up: the tool reads the
// file looked up, through its descriptor, and the command answers at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "commands/command_groups.h"
#include "json/parse.h"
#include "json/write.h"
#include "playback/media_open.h"
#include "playback/playback.h"
#include "queue/encoders.h"
#include "settings/settings_store.h"
#include "support/fixture_media.h"
#include "support/scratch_dir.h"
#include "support/test_app.h"

namespace brova::commands {
namespace {
namespace fs = std::filesystem;

// Whether anyone opened the FIFO at `name` for reading while `running` holds:
// opening its other end succeeds only then. The tool that did is handed an
// end of file, so that it never waits for its limit.
bool fifo_read_while(const fs::path& name, const std::atomic<bool>& running) {
  bool read = false;
  while (running) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      const int writer = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) {
        read = true;
        ::close(writer);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return read;
}

struct Case {
  const char* command;
  std::string args;  // JSON with {path} in place of the file's path
  // What the answer holds, beyond being no error.
  std::function<bool(const json::Value& answer)> made;
};

class ToolReads : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(testing::media_path("h264_aac.mp4"), film_);
    // The first ffmpeg run finds the name leading to a FIFO, put there after
    // the command's look-up, and then reads what it was handed.
    std::ofstream script(tools_ / "ffmpeg");
    script << "#!/bin/sh\nname='" << film_.string() << "'\n"
           << "[ -e \"$name.checked\" ] || { mv \"$name\" \"$name.checked\" && mkfifo \"$name\"; } || exit 99\n"
           << "exec '" << BROVA_BIN_DIR << "/ffmpeg' \"$@\"\n";
    script.close();
    fs::permissions(tools_ / "ffmpeg", fs::perms(0755));
    fs::create_symlink(fs::path(BROVA_BIN_DIR) / "ffprobe", tools_ / "ffprobe");
    // The light copy encodes with the encoders found working.
    auto encoders = std::make_shared<queue::Encoders>();
    encoders->finish({VideoEncoder::open_h264},
                     ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(test_.app), std::chrono::seconds(30)));
    test_.app->manage(encoders);
    test_.app->manage(SettingsStore::load(std::nullopt));
    playback::init_playback(test_.app);
  }

  Reply call(const Case& c) {
    auto parsed = json::parse(fmt::format(fmt::runtime(c.args), fmt::arg("path", film_.string())));
    EXPECT_TRUE(parsed);
    Payload payload{*parsed, false};
    Call call(test_.app, c.command, payload);
    try {
      return table_->find(c.command)->handler(call);
    } catch (const CallRejected& rejected) {
      return err(std::string(rejected.what()));
    }
  }

  testing::ScratchDir tools_;
  testing::TestApp test_;
  fs::path film_ = test_.home / "film.mp4";
  std::shared_ptr<const CommandTable> table_ = build_command_table();
};

bool is_jpeg(const json::Value& answer) {
  return answer.is_string() && answer.as_string().starts_with("data:image/jpeg;base64,");
}

TEST_F(ToolReads, ANameSwappedToAFifoAfterTheLookUpIsNeverRead) {
  const Case cases[] = {
      {"playback_audio", R"({{"path": "{path}"}})",
       [](const json::Value& a) { return a.is_string() && fs::file_size(a.as_string()) > 1000; }},
      {"waveform", R"({{"path": "{path}", "buckets": 100}})",
       [](const json::Value& a) { return a.find("peaks") && a.find("peaks")->as_array().size() == 100; }},
      {"thumbnail", R"({{"path": "{path}", "t": 1, "side": 160}})", is_jpeg},
      {"preview_frame", R"({{"path": "{path}", "t": 1}})", is_jpeg},
      {"silence_scan", R"({{"path": "{path}", "opts": {{"noise_db": -35, "min_silence_s": 0.5, "margin_s": 0}}}})",
       [](const json::Value& a) { return a.is_array(); }},
      {"playback_prepare", R"({{"path": "{path}"}})", [](const json::Value& a) { return a.find("state") != nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(film_);
    fs::remove(film_.string() + ".checked");
    fs::copy_file(testing::media_path("h264_aac.mp4"), film_);
    // The page opens the file first: the commands then use its analysis.
    test_.app->state<ffmpeg::ToolFolder>()->dir = BROVA_BIN_DIR;
    ASSERT_TRUE(playback::media_open(test_.app, film_.string()).ok());
    test_.app->state<ffmpeg::ToolFolder>()->dir = tools_.path();

    std::atomic<bool> running{true};
    auto watcher = std::async(std::launch::async, [&] { return fifo_read_while(film_, running); });
    auto answer = call(c);
    if (std::string(c.command) == "playback_prepare") {
      // The copy is made after the answer: its end is waited for.
      const auto ended = [](const auto& events, std::string_view state) {
        return std::any_of(events.begin(), events.end(), [&](const auto& e) {
          return e.name == "playback://update" && e.payload_json.find(state) != std::string::npos;
        });
      };
      test_.shell->wait_for(
          [&](const auto& events) { return ended(events, R"("ready")") || ended(events, R"("failed")"); },
          std::chrono::seconds(240));
      EXPECT_TRUE(ended(test_.shell->events(), R"("state":"ready")")) << test_.tool_log();
    }
    running = false;
    EXPECT_FALSE(watcher.get()) << "a tool opened the FIFO put at the file's name";
    EXPECT_TRUE(answer) << answer.error() << test_.tool_log();
    if (answer) {
      EXPECT_TRUE(c.made(*answer)) << json::to_compact(*answer);
    }
    EXPECT_TRUE(fs::exists(film_.string() + ".checked")) << "the name was never swapped";
  }
}

}  // namespace
}  // namespace brova::commands
