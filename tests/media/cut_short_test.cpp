// Files whose media data ends before their index says: a download or copy
// that stopped part way is told from a whole file, on files made by ffmpeg,
// and bytes after the boxes a file needs never make it look cut short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "media/cut_short.h"
#include "platform/unique_fd.h"
#include "support/scratch_dir.h"

namespace brova::media {
namespace {
namespace fs = std::filesystem;

// The options come after both inputs, so ffmpeg applies them to the output file. ASSERT_EQ needs a
// void function, and when it fails it leaves only this helper, not the test that called it.
void make(const fs::path& out, const std::string& options) {
  const auto command = fmt::format(
      "'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=3:s=160x90:r=25 -f lavfi -i sine=d=3 {} -y '{}'", BROVA_BIN_DIR,
      options, out.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Binary mode keeps each byte as stored, so string offsets equal file offsets.
std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A copy of the first `keep` bytes of `from`, plus `extra`.
fs::path variant(const fs::path& from, std::size_t keep, const std::string& extra = {}) {
  // The counter gives each copy its own name, so several variants of one source can exist side by
  // side until the cases are judged.
  static int made = 0;
  const fs::path to = from.parent_path() / fmt::format("v{}-{}", ++made, from.filename().string());
  std::string bytes = bytes_of(from);
  // Without the min, a `keep` beyond the end would pad the copy with zeros.
  bytes.resize(std::min(keep, bytes.size()));
  // The temporary stream closes at the end of this statement, so the copy is fully written before
  // its path is returned.
  std::ofstream(to, std::ios::binary) << bytes << extra;
  return to;
}

std::size_t size_of(const fs::path& file) { return static_cast<std::size_t>(fs::file_size(file)); }
fs::path share(const fs::path& from, double part) {
  return variant(from, static_cast<std::size_t>(static_cast<double>(size_of(from)) * part));
}
fs::path whole_plus(const fs::path& from, const std::string& extra) { return variant(from, size_of(from), extra); }

// Where the top-level box `type` starts and how long it is.
std::pair<std::size_t, std::size_t> box(const fs::path& file, std::string_view type) {
  const std::string bytes = bytes_of(file);
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::size_t size = 0;
    // Box sizes are stored most significant byte first: 00 00 00 20 gives 32. The unsigned cast
    // stops bytes from 0x80 up being sign-extended.
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
    if (bytes.compare(at + 4, 4, type) == 0) return {at, size};
    // A size below 8 cannot cover the box's own header, and 0 would keep the loop in place for
    // ever.
    if (size < 8) break;
    at += size;
  }
  ADD_FAILURE() << "no " << type << " in " << file;
  return {0, 0};
}

// Shifts out the highest byte first: big_endian(1, 4) gives 00 00 00 01.
std::string big_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

bool judged_cut_short(const fs::path& file) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would block the test.
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // A failed open also returns false, so it is recorded here lest it pass for a verdict of
  // "whole".
  EXPECT_TRUE(fd) << file;
  return fd && ends_before_its_media(fd.get());
}

TEST(CutShort, OnlyMissingMediaDataCountsNotBytesAfterIt) {
  testing::ScratchDir dir;
  const fs::path faststart = dir / "faststart.mp4";
  const fs::path index_last = dir / "index_last.mp4";
  const fs::path sound = dir / "sound.m4a";
  const fs::path fragments = dir / "fragments.mp4";
  const fs::path matroska = dir / "film.mkv";
  make(faststart, "-c:v libx264 -c:a aac -movflags +faststart");
  make(index_last, "-c:v libx264 -c:a aac");
  make(sound, "-vn -c:a aac -movflags +faststart");
  // Fragments start at keyframes, which -g 25 puts at most one second apart at 25 frames a second,
  // so the media is spread over several fragments.
  make(fragments, "-c:v libx264 -g 25 -c:a aac -movflags frag_keyframe+empty_moov");
  make(matroska, "-c:v libx264 -c:a aac");

  std::string junk(32, '\0');
  // Read as a box header, the first four bytes, 5a 7f a4 c9, claim over 1.5 billion bytes, far
  // past the end of the file.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(0x5a + 37 * i);
  const std::string huge_box = big_endian(0xFFFFFFF0, 4) + "free" + std::string(24, 'x');
  // A 32-bit size of 1 means that the real size follows the type in 64 bits. 2^63 does not fit a
  // signed 64-bit integer.
  const std::string wide_box = big_endian(1, 4) + "free" + big_endian(1ull << 63, 8) + std::string(16, 'x');
  const std::string huge_mdat = big_endian(0xFFFFFFF0, 4) + "mdat" + std::string(24, 'x');
  const auto [moov_at, moov_size] = box(faststart, "moov");
  const auto [last_moov_at, last_moov_size] = box(index_last, "moov");

  struct Case {
    const char* what;
    fs::path file;
    bool cut_short;
  };
  // The copies are made while this array is initialised, so the sources and box positions must be
  // ready first.
  const Case cases[] = {
      {"whole, index first", faststart, false},
      {"whole, index last", index_last, false},
      {"whole sound", sound, false},
      {"whole fragments", fragments, false},
      {"trailing junk, index first", whole_plus(faststart, junk), false},
      {"trailing junk, index last", whole_plus(index_last, junk), false},
      {"trailing zeros", whole_plus(faststart, std::string(3, '\0')), false},
      {"a huge box appended", whole_plus(faststart, huge_box), false},
      {"a huge box appended, index last", whole_plus(index_last, huge_box), false},
      {"a 64-bit size of 2^63 appended", whole_plus(index_last, wide_box), false},
      {"a huge media box appended after a whole file", whole_plus(faststart, huge_mdat), false},
      {"cut mid-mdat, index first", share(faststart, 0.5), true},
      {"cut mid-mdat, index last", share(index_last, 0.5), true},
      {"cut mid-mdat, then junk", variant(faststart, size_of(faststart) * 3 / 4, junk), true},
      {"cut mid-moov, index first", variant(faststart, moov_at + moov_size / 2), true},
      {"cut mid-moov, index last", variant(index_last, last_moov_at + last_moov_size / 2), true},
      {"the last sample's last byte missing", variant(faststart, size_of(faststart) - 1), true},
      {"sound cut", share(sound, 0.7), true},
      {"fragments cut", share(fragments, 0.6), true},
      {"no boxes: not judged", matroska, false},
      {"no boxes, cut: not judged", share(matroska, 0.5), false},
  };
  for (const auto& c : cases) EXPECT_EQ(judged_cut_short(c.file), c.cut_short) << c.what;
}

TEST(CutShort, OnlyARegularFileIsJudged) {
  testing::ScratchDir dir;
  const fs::path pipe = dir / "pipe.mp4";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The open has to succeed too, so the false must come from the judging itself.
  EXPECT_FALSE(judged_cut_short(pipe));
}

}  // namespace
}  // namespace brova::media
