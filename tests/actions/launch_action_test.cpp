/*
 * Checks how a command line becomes an action on a file, and which file names count as MP4. Each
 * row of the main table gives the arguments, the working folder and the expected action, with
 * nullopt for a command line that asks for none.
 */
#include "actions/launch_action.h"

#include <gtest/gtest.h>

namespace brova::actions {
namespace {

struct ParseCase {
  std::vector<std::string> args;  // after the program path
  // Put before a relative file; when empty, the file stays as typed.
  std::string cwd;
  std::optional<LaunchAction> expected;
};

TEST(ParseLaunchAction, Cases) {
  const auto& presets = builtin_presets();
  ASSERT_FALSE(presets.empty());
  // The first "--action" decides: after "bogus" a later valid one isn't tried. An empty argument
  // takes the file's place and is refused, not skipped like an option. Action and preset names are
  // case-sensitive.
  const ParseCase cases[] = {
      {{"--action", "trim", "clip.mp4"}, "/home/u/Videos", LaunchAction{"/home/u/Videos/clip.mp4", Trim{}}},
      {{"--action", "trim", "a.mp4"}, "", LaunchAction{"a.mp4", Trim{}}},
      // Options are skipped; an absolute file replaces the working folder.
      {{"--action", "trim", "--x", "/v/a.mp4"}, "/home", LaunchAction{"/v/a.mp4", Trim{}}},
      {{"--action", "extract-mp3", "a b (1).mov"}, "/w", LaunchAction{"/w/a b (1).mov", ExtractMp3{}}},
      {{"--action", "convert-mp4", "x.mkv"}, "/w", LaunchAction{"/w/x.mkv", ConvertMp4{}}},
      {{"--action", "compress:discord", "a.mp4"}, "/w", LaunchAction{"/w/a.mp4", Compress{"discord"}}},
      {{"--action", "compress:10mb", "a.mp4"}, "/w", LaunchAction{"/w/a.mp4", Compress{"10mb"}}},
      {{"--other", "--action", "trim", "a.mp4"}, "/w", LaunchAction{"/w/a.mp4", Trim{}}},
      // "-" alone is a file, not an option.
      {{"--action", "trim", "-"}, "/w", LaunchAction{"/w/-", Trim{}}},
      {{"--action", "trim"}, "/w", std::nullopt},
      {{"--action"}, "/w", std::nullopt},
      {{"--action", "trim", "", "a.mp4"}, "/w", std::nullopt},
      {{"--action", "trim", "--x"}, "/w", std::nullopt},
      {{"--action", "bogus", "a.mp4", "--action", "trim", "b.mp4"}, "/w", std::nullopt},
      {{"--action", "compress:custom", "a.mp4"}, "/w", std::nullopt},  // no size
      {{"--action", "compress:", "a.mp4"}, "/w", std::nullopt},
      {{"--action", "compress:Discord", "a.mp4"}, "/w", std::nullopt},
      {{"--action", "compress:nope", "a.mp4"}, "/w", std::nullopt},
      {{"--action", "Trim", "a.mp4"}, "/w", std::nullopt},
      {{"trim", "a.mp4"}, "/w", std::nullopt},
      {{}, "/w", std::nullopt},
  };
  for (const auto& c : cases) {
    // The parser skips the first argument as the program path, so one is put before each row's
    // own.
    std::vector<std::string> args{"/usr/bin/brova"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(parse_launch_action(args, c.cwd, presets), c.expected) << testing::PrintToString(c.args);
  }
  // The program path itself is never the flag.
  const std::vector<std::string> flag_first{"--action", "trim", "a.mp4"};
  // With the flag in the program's place, only "trim" and "a.mp4" are left to read, and neither is
  // a flag.
  EXPECT_EQ(parse_launch_action(flag_first, "/w", presets), std::nullopt);
}

// Both mp4 and m4v count, in any case, and only the part after the last dot matters. A name that
// is just ".mp4" has no extension.
TEST(ParseLaunchAction, Mp4Extension) {
  for (const char* yes : {"a.mp4", "/v/b.MP4", "c.M4v", "d.e.m4v"}) EXPECT_TRUE(has_mp4_extension(yes)) << yes;
  for (const char* no : {"a.mkv", "mp4", ".mp4", "a.mp4x", "a.", "/v/mp4/", "a.mp"})
    EXPECT_FALSE(has_mp4_extension(no)) << no;
}

}  // namespace
}  // namespace brova::actions
