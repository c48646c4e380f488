/*
 * Checks the path rules as functions of text alone: the paths in the tables need not exist, and no
 * file is opened. Comparison works on components, the two extension functions build on the last
 * dot of the final component, and the last test keeps this system's absolute paths apart from
 * Windows ones.
 */
#include "files/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brova::files {
namespace {

// Both slashes separate, and repeated or trailing ones and an inner "." are dropped. A leading "."
// stays, so "./a" differs from "a", and ".." is never resolved, since through a link it may lead
// elsewhere than the text suggests. Letter case and blanks count.
TEST(PathRules, SamePathComparesComponents) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/v/a.mp4", "/v/a.mp4", true},
      {"/v/a.mp4", "\\v\\a.mp4", true},
      {"/v//a.mp4", "/v/a.mp4", true},
      {"//v\\\\a.mp4", "/v/a.mp4", true},
      {"/v/a.mp4/", "/v/a.mp4", true},
      {"/v/./a.mp4", "/v/a.mp4", true},
      {"C:\\v\\a.mp4", "C:/v//a.mp4", true},
      {"", "", true},
      {"/v/A.mp4", "/v/a.mp4", false},
      {"v/a.mp4", "/v/a.mp4", false},
      {"/v/../v/a.mp4", "/v/a.mp4", false},
      {"./a", "a", false},
      {"/v/a b.mp4", "/v/a  b.mp4", false},
      {"", "/", false},
      {"/v/a.mp4", "/v/a.mp4.part", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
  // The root is a component of its own, which is what tells "/v/a.mp4" from "v/a.mp4".
  EXPECT_EQ(path_components("/v//a\\b/./c/"),
            (std::vector<std::string_view>{"/", "v", "a", "b", "c"}));
}

// A dot at the very start does not split, so ".hidden" has no extension while ".a.b" has "b". An
// empty extension differs from none: "a." gives "" and "name" gives no value, so a name can be put
// together again without losing its dot.
TEST(PathRules, FileNameSplitsAtTheLastDot) {
  const struct {
    const char* name;
    const char* stem;
    const char* extension;  // nullptr: none
  } cases[] = {
      {"clip.mp4", "clip", "mp4"},
      {"name", "name", nullptr},
      {"a.tar.gz", "a.tar", "gz"},
      {".hidden", ".hidden", nullptr},
      {".a.b", ".a", "b"},
      {"a.", "a", ""},
      {"..", "..", nullptr},
      {"...", "..", ""},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    const NameParts parts = split_file_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension.has_value(), c.extension != nullptr) << c.name;
    // Dereferenced only when both sides have an extension; the check above has already reported a
    // mismatch.
    if (c.extension && parts.extension) {
      EXPECT_EQ(*parts.extension, c.extension) << c.name;
    }
  }
  EXPECT_EQ(file_name("/v/clip.mp4").value(), "clip.mp4");
  EXPECT_EQ(file_name("/v/clip.mp4//").value(), "clip.mp4");
  EXPECT_EQ(file_name("/v/clip/.").value(), "clip");
  EXPECT_EQ(file_name("clip").value(), "clip");
  EXPECT_FALSE(file_name("/").has_value());
  EXPECT_FALSE(file_name("").has_value());
  EXPECT_FALSE(file_name("/v/..").has_value());
}

// Here no extension and an empty one both give "". Lowering follows Unicode, not just ASCII: a
// capital sigma becomes the final form only at the end of a word and after a cased letter, so it
// differs between the rows with the same last letter. Bytes that are not UTF-8 become U+FFFD.
TEST(PathRules, LowerExtension) {
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"/v/Clip.MP4", "mp4"},
      {"/v/a.tar.GZ", "gz"},
      {"/v/clip.mkv/", "mkv"},
      {"/v/.hidden", ""},
      {"/v/name", ""},
      {"/v.d/name", ""},
      {"/v/a.", ""},
      {"", ""},
      {"/v/a.\xC3\x84VI", "\xC3\xA4vi"},                 // ÄVI -> ävi
      {"/v/a.\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},     // ΟΣ -> ος (final sigma)
      {"/v/a.\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},     // ΣΑ -> σα
      {"/v/a.\xE4\xB8\xAD\xCE\xA3", "\xE4\xB8\xAD\xCF\x83"},  // 中Σ -> 中σ (中 has no case)
      {"/v/a.\xC4\xB0", "i\xCC\x87"},                    // İ -> i + combining dot
      {"/v/a.M\xFF", "m\xEF\xBF\xBD"},                   // invalid byte -> U+FFFD
      {"/v/a.\xE2\x82", "\xEF\xBF\xBD"},                 // cut sequence -> one U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(lower_extension(c.path), c.extension) << c.path;
}

// The two questions are independent, and "//server/share" is absolute in both senses. A Windows
// drive needs a letter, a colon and a separator: "C:v" is relative to that drive's current folder,
// and "\v" names no drive.
TEST(PathRules, AbsolutePaths) {
  const struct {
    const char* path;
    bool here;
    bool windows;
  } cases[] = {
      {"/", true, false},
      {"/v/a.mp4", true, false},
      {"v/a.mp4", false, false},
      {"", false, false},
      {"\\v", false, false},
      {"C:\\v\\a.mp4", false, true},
      {"c:/v", false, true},
      {"C:\\", false, true},
      {"C:v", false, false},
      {"C:", false, false},
      {"1:\\v", false, false},
      {"\\\\server\\share\\a.mp4", false, true},
      {"//server/share", true, true},
      {"\\\\?\\C:\\v", false, true},
      {"\\\\.\\pipe\\x", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_absolute_path(c.path), c.here) << c.path;
    EXPECT_EQ(is_windows_absolute_path(c.path), c.windows) << c.path;
  }
}

}  // namespace
}  // namespace brova::files
