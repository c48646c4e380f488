// Files whose data ends before their boxes say: a download or copy that
// stopped part way is told from a whole file, on files made by ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "media/cut_short.h"
#include "support/scratch_dir.h"

namespace brova::media {
namespace {
namespace fs = std::filesystem;

void make(const fs::path& out, const std::string& options) {
  const auto command = fmt::format(
      "'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=3:s=160x90:r=25 -f lavfi -i sine=d=3 {} -y '{}'", BROVA_BIN_DIR,
      options, out.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A copy of the first `share` of `from`, plus `extra` bytes.
fs::path cut(const fs::path& from, double share, const std::string& extra = {}) {
  static int made = 0;
  const fs::path to = from.parent_path() / fmt::format("cut{}-{}", ++made, from.filename().string());
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * share));
  std::ofstream(to, std::ios::binary) << bytes << extra;
  return to;
}

TEST(CutShort, FilesThatStopPartWayAreToldFromWholeOnes) {
  testing::ScratchDir dir;
  const fs::path faststart = dir / "faststart.mp4";
  const fs::path index_last = dir / "index_last.mp4";
  const fs::path sound = dir / "sound.m4a";
  const fs::path matroska = dir / "film.mkv";
  make(faststart, "-c:v libx264 -c:a aac -movflags +faststart");
  make(index_last, "-c:v libx264 -c:a aac");
  make(sound, "-vn -c:a aac -movflags +faststart");
  make(matroska, "-c:v libx264 -c:a aac");

  struct Case {
    fs::path file;
    bool cut_short;
  };
  const Case cases[] = {
      {faststart, false},
      {cut(faststart, 0.5), true},
      {index_last, false},
      {cut(index_last, 0.5), true},
      {sound, false},
      {cut(sound, 0.7), true},
      {cut(faststart, 1.0, std::string(3, '\0')), false},  // stray bytes after the last box
      {matroska, false},                       // no boxes: not judged
      {cut(matroska, 0.5), false},
      {dir / "missing.mp4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ends_before_its_boxes(c.file), c.cut_short) << c.file;
}

TEST(CutShort, APipeIsNotWaitedFor) {
  testing::ScratchDir dir;
  const fs::path pipe = dir / "pipe.mp4";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(ends_before_its_boxes(pipe));
}

}  // namespace
}  // namespace brova::media
