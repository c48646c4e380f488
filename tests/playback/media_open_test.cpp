// Opening and peeking at a file: the analysis and the cut-short check come
// from the one file its name led to, looked up once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "playback/media_open.h"
#include "playback/playback.h"
#include "support/fixture_media.h"
#include "support/scratch_dir.h"
#include "support/test_app.h"
#include "support/traced_opens.h"

namespace brova::playback {
namespace {

using brova::testing::media_path;
using brova::testing::ScratchDir;
using brova::testing::TestApp;
namespace fs = std::filesystem;

Result<MediaOpenResult, media::AnalysisError> open_or_peek(const AppHandle& app, const std::string& path, bool peek) {
  return peek ? media_peek(app, path) : media_open(app, path);
}

// A whole film with its index first, so that a part of it still opens.
fs::path whole_film(const fs::path& folder) {
  const fs::path film = folder / "whole.mp4";
  const std::string command = "'" + std::string(BROVA_BIN_DIR) + "/ffmpeg' -v error -i '" + media_path("h264_aac.mp4") +
                              "' -c copy -movflags +faststart -y '" + film.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return film;
}

// A copy of the first half of `from`: its data ends before its index says.
void copy_cut_short(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to);
  fs::resize_file(to, fs::file_size(from) / 2);
}

TEST(MediaOpen, TheNameIsOpenedOnceByOpenAndPeek) {
  if (const char* path = std::getenv("BROVA_TRACED_OPEN")) {
    TestApp t;
    init_playback(t.app);
    auto opened = open_or_peek(t.app, path, std::getenv("BROVA_TRACED_PEEK") != nullptr);
    ASSERT_TRUE(opened.ok()) << opened.error().detail;
    EXPECT_TRUE(opened->cut_short);
    return;
  }
  for (const bool peek : {false, true}) {
    ScratchDir dir;
    const auto file = dir / "film.mp4";
    copy_cut_short(whole_film(dir.path()), file);
    const std::string env = "BROVA_TRACED_OPEN='" + file.string() + "'" + (peek ? " BROVA_TRACED_PEEK=1" : "");
    const auto opens = brova::testing::traced_opens_of("MediaOpen.TheNameIsOpenedOnceByOpenAndPeek", env, file);
    ASSERT_EQ(opens.size(), 1u) << (peek ? "peek: " : "open: ") << ::testing::PrintToString(opens);
    EXPECT_NE(opens[0].find("O_PATH"), std::string::npos) << opens[0];
  }
}

// While ffprobe runs, the name is made to lead to another file (one cut
// short where the user's is whole, and the other way round): the answer
// judges the file analysed, never the one the name holds afterwards.
TEST(MediaOpen, ANameSwappedDuringTheAnalysisIsNotJudged) {
  for (const bool peek : {false, true}) {
    for (const bool user_file_whole : {true, false}) {
      ScratchDir tools;
      ScratchDir dir;
      const auto file = dir / "film.mp4";
      const auto other = dir / "other.mp4";
      const fs::path whole = whole_film(dir.path());
      if (user_file_whole) {
        fs::copy_file(whole, file);
        copy_cut_short(whole, other);
      } else {
        copy_cut_short(whole, file);
        fs::copy_file(whole, other);
      }
      {
        std::ofstream script(tools / "ffprobe");
        // Swapped once, at the first run: a cut file is read again for its whole packets.
        script << "#!/bin/sh\nname='" << file.string() << "'\n[ -e \"$name.analysed\" ] || { mv \"$name\" "
               << "\"$name.analysed\" && ln -s '" << other.string() << "' \"$name\" || exit 99; }\nexec '"
               << BROVA_BIN_DIR << "/ffprobe' \"$@\"\n";
      }
      fs::permissions(tools / "ffprobe", fs::perms(0755));
      TestApp t(tools.path());
      init_playback(t.app);
      auto opened = open_or_peek(t.app, file.string(), peek);
      ASSERT_TRUE(opened.ok()) << opened.error().detail << t.tool_log();
      ASSERT_TRUE(fs::exists(dir / "film.mp4.analysed"));
      EXPECT_EQ(opened->info.size_bytes, fs::file_size(dir / "film.mp4.analysed"));
      EXPECT_EQ(opened->cut_short, !user_file_whole) << (peek ? "peek" : "open");
    }
  }
}

}  // namespace
}  // namespace brova::playback
