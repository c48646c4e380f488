// Clip names, the names read back from clip files, and the MP4 facts.
#include "clips/clip_names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "json/write.h"
#include "support/scratch_dir.h"

namespace brova::clips {
namespace {

TEST(ClipNames, CleanNameMakesSafeShortNames) {
  struct Case {
    std::string in, out;
  };
  // 70 characters in all. The cut has to come before the trailing dots are trimmed: trimming first
  // would find none, and the cut would then leave a name ending in two dots.
  const std::string seventy = std::string(58, 'a') + ".." + std::string(10, 'b');
  for (const auto& c : std::vector<Case>{
           {"  Space Race:  Part II?.. ", "Space Race Part II"},
           {"a<b>c\"d/e\\f|g*h", "a b c d e f g h"},
           {"tab\there\x7Fnow", "tab here now"},
           {"???", ""},
           {"...", ""},
           {"Ca\u00f1\u00f3n\u3000Bravo", "Ca\u00f1\u00f3n Bravo"},  // ideographic space is white space
           {seventy, std::string(58, 'a')},                          // cut at 60, then the dots go
           {std::string(65, '\xC3') , ""},  // invalid bytes become U+FFFD, kept
       }) {
    // The expected text is built here and not taken from the table. The limit counts characters,
    // not bytes: 65 bad bytes give 60 replacement characters of three bytes each, 180 bytes in
    // all.
    if (c.in[0] == '\xC3') {
      EXPECT_EQ(clean_name(c.in), [] {
        std::string s;
        for (int i = 0; i < 60; ++i) s += "\xEF\xBF\xBD";
        return s;
      }());
      continue;
    }
    EXPECT_EQ(clean_name(c.in), c.out) << c.in;
  }
  EXPECT_EQ(sanitize_file_name("a:b"), "a b");
}

// The candidates are tried in order: product name, window title, then the third argument. One that
// is blank, cleans to nothing or names an engine or the system itself gives way to the next, and
// when none is left the answer is an empty string.
TEST(ClipNames, GameNamePrefersARealProductName) {
  EXPECT_EQ(game_name(std::string("  Star Drift "), "Window", "drift"), "Star Drift");
  EXPECT_EQ(game_name(std::string("UNITY"), "Cave Story", "cave"), "Cave Story");
  EXPECT_EQ(game_name(std::string("Microsoft\u00ae Windows\u00ae Operating System"), "T", "s"), "T");
  EXPECT_EQ(game_name(std::string("   "), "", "  doom64 "), "doom64");
  EXPECT_EQ(game_name(std::nullopt, "???", ""), "");
}

TEST(ClipNames, FileNamesAndTheirGameReadBack) {
  LocalTime t{2025, 1, 31, 21, 4, 5};
  EXPECT_EQ(clip_file_name("Some Game", t), "Some Game 2025-01-31 21-04-05.mp4");
  // A name that cleans to nothing leaves the time alone, without a space in front.
  EXPECT_EQ(clip_file_name("?? ..", t), "2025-01-31 21-04-05.mp4");
  EXPECT_EQ(clip_file_name("", {2025, 12, 3, 0, 0, 9}), "2025-12-03 00-00-09.mp4");

  // Names that stand for a screen recording, here in two languages: a clip whose name starts with
  // one of them has no game. Only the counter after the time is dropped, so "(Beta)" stays part of
  // the game.
  std::vector<std::string> screens = {"Pantalla", "Screen"};
  struct Case {
    std::string file;
    std::optional<std::string> game;
  };
  for (const auto& c : std::vector<Case>{
           {"Some Game 2025-01-31 21-04-05.mp4", "Some Game"},
           {"Some Game 2025-01-31 21-04-05 (2).mp4", "Some Game"},
           {"Some Game (Beta) 2025-01-31 21-04-05 (2).mp4", "Some Game (Beta)"},
           {"2025-01-31 21-04-05.mp4", std::nullopt},
           {"Screen 2025-01-31 21-04-05.mp4", std::nullopt},
           {"Pantalla 2025-01-31 21-04-05 (3).mp4", std::nullopt},
           {"Some Game 2025-01-31 21-04-05.MP4", std::nullopt},
           {"Some Game 2025-01-31 21:04:05.mp4", std::nullopt},
           {" (2).mp4", std::nullopt},
           {".mp4", std::nullopt},
       }) {
    EXPECT_EQ(parse_clip_name(c.file, screens), c.game) << c.file;
  }
}

// MP4 boxes by hand.
std::string be32(std::uint32_t v) {
  // Most significant byte first, as MP4 stores its numbers; each cast keeps the low eight bits of
  // the shifted value.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The size counts its own four bytes and the four of the type, so a body of "isom" gives 12.
std::string box(std::string_view type, const std::string& body) {
  return be32(static_cast<std::uint32_t>(body.size() + 8)) + std::string(type) + body;
}
// Version 0 of the box: version and flags, two 32-bit times, the timescale, then the duration
// counted in units of that timescale. The zeros at the end fill the fields the tests do not use.
std::string mvhd_v0(std::uint32_t timescale, std::uint32_t duration) {
  return box("mvhd", std::string(4, '\0') + std::string(8, '\0') + be32(timescale) + be32(duration) + std::string(80, '\0'));
}
// The handler says whether the track is sound or picture. The one sample entry is 16 bytes long:
// its size, its four-letter type and eight zero bytes.
std::string trak(std::string_view handler, std::string_view entry) {
  std::string hdlr = box("hdlr", std::string(8, '\0') + std::string(handler) + std::string(12, '\0'));
  std::string stsd = box("stsd", std::string(4, '\0') + be32(1) + be32(16) + std::string(entry) + std::string(8, '\0'));
  return box("trak", box("tkhd", std::string(20, '\0')) +
                         box("mdia", hdlr + box("minf", box("stbl", stsd))));
}

TEST(ClipNames, Mp4FactsWalkTheBoxes) {
  testing::ScratchDir dir;
  auto write = [&](const std::string& name, const std::string& bytes) {
    auto path = dir / name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before anyone reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  // The moov after a media-data box with a 64-bit size; sound before picture.
  std::string mdat64 = be32(1) + "mdat" + std::string(4, '\0') + be32(16 + 100) + std::string(100, 'x');
  // 30500 units at 1000 a second make 30.5 seconds. As the sound track comes first, taking the
  // first sample entry found would give "mp4a" and not the picture's "hvc1".
  std::string moov = box("moov", mvhd_v0(1000, 30500) + trak("soun", "mp4a") + trak("vide", "hvc1"));
  auto path = write("Game 2025-01-31 21-04-05.mp4", box("ftyp", "isom") + mdat64 + moov);
  auto facts = read_mp4_facts(path);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->duration, 30.5);
  ASSERT_TRUE(facts->video_entry);
  EXPECT_EQ(std::string(facts->video_entry->data(), 4), "hvc1");

  auto record = clip_record(path);
  EXPECT_EQ(record.name, "Game 2025-01-31 21-04-05.mp4");
  // The game comes from the file name, while the duration and the hevc flag come from the boxes
  // inside.
  EXPECT_EQ(record.game, "Game");
  EXPECT_EQ(record.duration_s, 30.5);
  EXPECT_TRUE(record.hevc);
  EXPECT_EQ(record.size_bytes, std::filesystem::file_size(path));
  EXPECT_GT(record.created_at, 1'600'000'000u);

  // A box whose size runs past the end of the file ends the walk at once,
  // whatever the size (a wrap-around would otherwise walk back to offset 0).
  std::string crafted = be32(1) + "free" + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF8", 8) + std::string(40, '\0');
  // A broken file that can be opened still gives a result, only with every fact left unset.
  auto bad = read_mp4_facts(write("crafted.mp4", crafted));
  ASSERT_TRUE(bad);
  EXPECT_EQ(*bad, Mp4Facts{});
  // A size of 3 is less than the box's own eight-byte header, so there is no valid step to a next
  // box. value() also demands that a result came back.
  EXPECT_FALSE(read_mp4_facts(write("tiny.mp4", box("ftyp", "isom") + be32(3) + "moov")).value().duration);

  // Without a file the numbers stay zero, but the game is still known, since it needs only the
  // name.
  auto missing = clip_record(dir / "gone 2025-01-31 21-04-05.mp4");
  EXPECT_EQ(missing.size_bytes, 0u);
  EXPECT_EQ(missing.created_at, 0u);
  EXPECT_EQ(missing.duration_s, 0);
  EXPECT_EQ(missing.game, "gone");
}

// Compared as text, so a change in the order of the members fails here, as does leaving out "game"
// when there is none: it is written as null.
TEST(ClipNames, RecordJsonHasItsMembersInOrder) {
  ClipRecord record{"/c/a.mp4", "a.mp4", std::nullopt, 5, 1.5, 10, false};
  EXPECT_EQ(json::to_compact(clip_record_json(record)),
            R"({"path":"/c/a.mp4","name":"a.mp4","game":null,"created_at":5,"duration_s":1.5,)"
            R"("size_bytes":10,"hevc":false})");
}

}  // namespace
}  // namespace brova::clips
