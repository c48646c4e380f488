// Output names up to the longest a file name can hold: the task writes each
// under exactly that name, whatever it makes beside it meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "folder_listing.h"
#include "media/analyze.h"
#include "support/files.h"
#include "task_harness.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

struct LongNames : testing::TaskHarness {
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(t.app), std::chrono::seconds(30));
  fs::path input = t.home.path() / "v.mp4";

  // Six seconds of H.264 with a key frame a second, over a tone.
  LongNames() {
    const auto command = fmt::format(
        "'{}/ffmpeg' -v error -f lavfi -i testsrc=d=6:s=160x120:r=25 -f lavfi -i sine=d=6 -c:v libx264 -g 25 "
        "-pix_fmt yuv420p -c:a aac -shortest '{}'",
        BROVA_BIN_DIR, input.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  TaskRecord trim(const std::string& name) {
    return run_here(tasks::TrimRequest{input.string(), 1.5, 4.5, false}, t.home.path() / name, facts);
  }

  bool playable(const fs::path& file) const {
    auto info = media::analyze_media(t.app, file.string());
    return info && info->duration_s.value_or(0) > 2.5;
  }
};

// A name of exactly `bytes` bytes: `unit` as often as it fits, ASCII to
// fill up, and ".mp4".
std::string name_of(std::string_view unit, std::size_t bytes) {
  std::string name;
  while (name.size() + unit.size() + 4 <= bytes) name += unit;
  name.append(bytes - 4 - name.size(), 'a');
  return name + ".mp4";
}

// ASCII, two- and three-byte UTF-8 and Latin-1 stems, around the lengths
// where the private folder's name (17 bytes more than the stem) and the
// smart cut's pieces (up to 19 more) used to pass the limit. One test per
// kind of stem: each runs its four trims on a home of its own.
struct Stem {
  const char* label;
  std::string_view unit;
};
void PrintTo(const Stem& stem, std::ostream* out) { *out << stem.label; }

class LongStems : public ::testing::TestWithParam<Stem> {};

TEST_P(LongStems, EveryNameThatFitsIsWrittenUnderItself) {
  LongNames h;
  std::vector<fs::path> expected = {"v.mp4"};
  for (std::size_t bytes : {242, 243, 250, 255}) {
    const std::string name = name_of(GetParam().unit, bytes);
    SCOPED_TRACE(fmt::format("{} bytes", bytes));
    const auto record = h.trim(name);
    ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("") << h.t.tool_log();
    EXPECT_EQ(record.output, h.t.home.path() / name);
    EXPECT_EQ(record.via, "smart");
    EXPECT_TRUE(h.playable(record.output));
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::file_names(h.t.home.path()), expected);  // nothing else left beside them
  EXPECT_EQ(h.pending_list(), "");
}

INSTANTIATE_TEST_SUITE_P(Names, LongStems,
                         ::testing::Values(Stem{"Ascii", "a"}, Stem{"TwoByteUtf8", "\xc3\xa9"},
                                         Stem{"ThreeByteUtf8", "\xe6\x97\xa5"}, Stem{"Latin1", "\xe9"}),
                         [](const ::testing::TestParamInfo<Stem>& info) { return std::string(info.param.label); });

// A taken name of 255 bytes gives way to a numbered one that fits; a name
// no file system here can hold is refused as a bad name before the task starts.
TEST(LongNames, ATakenLongNameIsNumberedAndATooLongOneIsABadName) {
  LongNames h;
  const std::string longest = name_of("\xc3\xa9", 255);
  testing::write_file(h.t.home.path() / longest, "the user's file");
  const auto numbered = h.trim(longest);
  ASSERT_EQ(numbered.state, TaskState::done) << numbered.error.value_or("");
  std::string shortened;  // 123 times "é": 246 of the 247 bytes left beside " (2).mp4"
  for (int i = 0; i < 123; ++i) shortened += "\xc3\xa9";
  EXPECT_EQ(numbered.output.filename().string(), shortened + " (2).mp4");
  EXPECT_TRUE(h.playable(numbered.output));
  EXPECT_EQ(testing::read_file(h.t.home.path() / longest), "the user's file");

  // 256 bytes; and 85 three-byte characters, few enough UTF-16 units but
  // 259 bytes: refused before a task is registered.
  for (const std::string& name : {name_of("a", 256), name_of("\xe6\x97\xa5", 259)}) {
    auto refused = prepare_task(h.t.app, tasks::TrimRequest{h.input.string(), 1.5, 4.5, false},
                                h.t.home.path() / name, false);
    ASSERT_FALSE(refused) << name.size();
    EXPECT_EQ(tasks::command_error_key(refused.error()), std::string("queue.error.bad_name")) << name.size();
  }
  std::vector<fs::path> expected = {"v.mp4", longest, numbered.output.filename()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::file_names(h.t.home.path()), expected);  // nothing else left beside them
}

}  // namespace
}  // namespace brova::orchestrator
