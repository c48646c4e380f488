#include "files/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace brova::files {
namespace {

TEST(Utf8, StrictValidity) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xAC", true},  // two, three and four bytes
      {"\xF4\x8F\xBF\xBF", true},                                  // U+10FFFF
      {"\xC0\xAF", false},                                         // overlong "/"
      {"\xE0\x80\xAF", false},                                     // overlong, three bytes
      {"\xED\xA0\x80", false},                                     // a surrogate
      {"\xF4\x90\x80\x80", false},                                 // above U+10FFFF
      {"\xE2\x80", false},                                         // cut off
      {"\x80", false},                                             // a lone continuation byte
      {"a\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, LossyDecodingReplacesEachInvalidPartAndRoundTripsTheRest) {
  EXPECT_EQ(decode_utf8_lossy("a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x8E\xAC"), U"a\u00E9\u2026\U0001F3AC");
  // A cut-off sequence is one replacement; a byte that cannot start one is another.
  EXPECT_EQ(decode_utf8_lossy("\xE2\x80x\xFFy"), U"\uFFFDx\uFFFDy");
  std::string out;
  for (char32_t c : decode_utf8_lossy("d\xC3\xA9j\xC3\xA0 \xE2\x86\x92 \xF0\x9F\x8E\xAC")) append_utf8(out, c);
  EXPECT_EQ(out, "d\xC3\xA9j\xC3\xA0 \xE2\x86\x92 \xF0\x9F\x8E\xAC");
}

}  // namespace
}  // namespace brova::files
