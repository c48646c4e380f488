/*
 * Checks the JSON text written for a prepared export: field order, escaping of backslashes and
 * quotes in the path, and refusal of a path that JSON text cannot carry.
 */
#include "commands/prepare_result.h"

#include <gtest/gtest.h>

namespace brova::commands {
namespace {

TEST(PrepareResult, OutputThenFlagsWithEscapes) {
  EXPECT_EQ(prepare_result_json("/v/clip (2).mp4", true, true).value(),
            R"({"output":"/v/clip (2).mp4","recodes_video":true,"lowers_picture_depth":true})");
  EXPECT_EQ(prepare_result_json(R"(/v/a\b "c".mp4)", false, false).value(),
            R"({"output":"/v/a\\b \"c\".mp4","recodes_video":false,"lowers_picture_depth":false})");
}

TEST(PrepareResult, RefusesAPathThatIsNotUtf8) {
  // The byte 0xFF never occurs in valid UTF-8, so this path has to fail.
  auto written = prepare_result_json("/v/\xff.mp4", false, false);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace brova::commands
