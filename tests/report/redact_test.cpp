/*
 * Checks the text clean-up applied to what a report may contain: source locations are shortened,
 * file paths become <ruta>, and private words become <privado>. The path and word rules share one
 * function, redact_private, so the path table passes an empty word list to test paths alone. The
 * last test feeds it the list that private_words collects from the environment.
 */
#include "report/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace brova::report {
namespace {

TEST(ShortPanicLocation, KeepsFromTheLastSrcFolder) {
  struct Case {
    const char* file;
    std::uint32_t line;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\Users\\x\\src\\report\\mod", 12, "src/report/mod:12"},
      {"D:\\x\\y", 3, "/x/y:3"},
      {"/work/main/src/report/journal.cpp", 40, "src/report/journal.cpp:40"},
      {"/a/src/b/src/c.cpp", 1, "src/c.cpp:1"},
      {"/build/tests/report/probe.cpp", 7, "/build/tests/report/probe.cpp:7"},
      {"?", 0, "?:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_panic_location(c.file, c.line), c.expected) << c.file;
}

TEST(RedactPrivate, PathsBecomeMarks) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A slash starts a path at the beginning or after a space, quote or bracket, but not after a
  // letter, digit or "=", nor when a space follows it. A double backslash starts one even after a
  // letter. The path then runs over spaces and ")" up to a quote, backtick, » or line feed, so
  // "(/tmp/x) y" becomes "(<ruta>".
  const Case cases[] = {
      {"no se pudo abrir C:\\Users\\x\\clip.mp4", "no se pudo abrir <ruta>"},
      {"abrir \"C:\\v\\mi clip.mp4\" falló", "abrir \"<ruta>\" falló"},
      {"falta /home/ana/Vídeos/mi clip.mp4", "falta <ruta>"},
      {"falta '/home/ana/a.mp4' aquí", "falta '<ruta>' aquí"},
      {"/home/ana/a.mp4", "<ruta>"},
      {"(/tmp/x) y", "(<ruta>"},
      {"abc/def y 3/4", "abc/def y 3/4"},
      {"x=/etc/passwd", "x=/etc/passwd"},
      {"ruta / suelta", "ruta / suelta"},
      {"red\\\\servidor\\carpeta`fin", "red<ruta>`fin"},
      {"aC:\\x", "aC:\\x"},
      {"1 D:/x » y", "1 <ruta>» y"},
      {"línea /a/b\nsigue", "línea <ruta>\nsigue"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_private(c.text, {}), c.expected) << c.text;
}

TEST(RedactPrivate, PrivateWordsInAnyLetterCase) {
  const std::vector<std::string> words = {"Ana", "x", "equipo-7"};
  // Matches need no word boundary, so "Anabel" turns into "<privado>bel". The one-letter word "x"
  // is ignored, as it would otherwise mark letters throughout the text.
  EXPECT_EQ(redact_private("ana y ANA y Anabel, equipo-7 EQUIPO-7 x", words),
            "<privado> y <privado> y <privado>bel, <privado> <privado> x");
  // Lower-casing changes the byte length here (U+0130 is 2 bytes, its lower form 1): exact match only.
  EXPECT_EQ(redact_private("İ ana Ana", {"ana"}), "İ <privado> Ana");
  EXPECT_EQ(redact_private("Über über", {"über"}), "<privado> <privado>");
  // Invalid bytes are read as replacement characters, never break the text.
  EXPECT_EQ(redact_private("a\xff b", {}), "a\uFFFD b");
}

TEST(PrivateWords, UserHostAndHome) {
  // The variable is set only while the list is collected; the returned strings do not depend on it
  // afterwards.
  const auto words = [] {
    testing::ScopedEnv user("USER", "probe-user");
    return private_words();
  }();
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.front(), "probe-user");
  EXPECT_EQ(redact_private("falló para probe-user", words), "falló para <privado>");
}

}  // namespace
}  // namespace brova::report
