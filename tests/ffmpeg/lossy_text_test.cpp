/*
 * Checks the conversion of raw tool output to valid UTF-8, where damaged bytes become U+FFFD, and
 * the cutting of such output to its last bytes.
 */
#include "ffmpeg/lossy_text.h"

#include <gtest/gtest.h>

namespace brova::ffmpeg {
namespace {

TEST(LossyUtf8, ReplacesEachInvalidSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xAC ok", "\xF0\x9F\x8E\xAC ok"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                      // cut inside a character
      {"\xE2\x82x", r + "x"},
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

TEST(LossyUtf8, TailCutThroughACharacter) {
  std::string text = "x\xC3\xA9";  // "xé"
  // The limit counts bytes: one byte leaves only the second half of é, which is replaced, and a
  // limit beyond the length returns the whole text.
  EXPECT_EQ(tail_as_text(text, 1), "\xEF\xBF\xBD");
  EXPECT_EQ(tail_as_text(text, 2), "\xC3\xA9");
  EXPECT_EQ(tail_as_text(text, 10), text);
}

}  // namespace
}  // namespace brova::ffmpeg
