/*
 * Covers the text side of serving local files: decoding percent escapes, turning a URI into a path
 * and back, reading a Range header and naming media types. These functions work on strings and
 * numbers alone, so the paths used here need not exist. Most checks are tables of an input and its
 * expected result, where nullopt stands for a refusal.
 */
#include "desktop/asset_request.h"

#include <gtest/gtest.h>

namespace brova::desktop {
namespace {

TEST(PercentDecode, DecodesEscapesAndRefusesMalformedOnes) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  };
  // A plus sign stays a plus sign, since this is path encoding and not form encoding. An escape
  // cut short, one with a non-hex digit, and one that decodes to a NUL byte each refuse the whole
  // input instead of being passed through.
  const Case cases[] = {
      {"/plain/path.mp4", "/plain/path.mp4"},
      {"/a%20b", "/a b"},
      {"%2fx%2F", "/x/"},
      {"%C3%B1", "\xC3\xB1"},
      {"a+b", "a+b"},
      {"100%25", "100%"},
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"%zz", std::nullopt},
      {"x%G1", std::nullopt},
      {"nul%00byte", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(AssetUri, NamesAbsoluteLocalPathsOnLocalhostOnly) {
  struct Case {
    std::string_view uri;
    std::optional<std::filesystem::path> path;
  };
  // Extra leading slashes, plain or written as %2F, shrink to one. The query and fragment are cut
  // off before decoding, which is why %23 survives as a # in the name while a bare # ends the
  // path. The literal is split after \xAD because the following "de" would otherwise be read as
  // more hex digits.
  const Case cases[] = {
      {"brova-asset://localhost/home/u/v%C3%ADdeo%201.mp4", "/home/u/v\xC3\xAD" "deo 1.mp4"},
      {"brova-asset://localhost//home/u/a.mp4", "/home/u/a.mp4"},
      {"brova-asset://localhost/%2Fhome%2Fu%2Fa.mp4", "/home/u/a.mp4"},
      {"brova-asset://localhost/tmp/a.mp4?t=3#frag", "/tmp/a.mp4"},
      {"brova-asset://localhost/tmp/a%23b.mp4", "/tmp/a#b.mp4"},
      {"brova-asset://evil.example/tmp/a.mp4", std::nullopt},
      {"brova-asset://localhost.evil/tmp/a.mp4", std::nullopt},
      {"brova://localhost/tmp/a.mp4", std::nullopt},
      {"brova-asset://localhost/tmp/%zz", std::nullopt},
      {"brova-asset://localhost/tmp/a%00.mp4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_path_from_uri(c.uri), c.path) << c.uri;
}

TEST(AssetUri, RoundTripsAwkwardFileNames) {
  for (std::string path : {"/tmp/a b#c?d%e.mp4", "/home/u/\xC3\xB1" "and\xC3\xBA.mkv", "/x/+&=;,.webm"}) {
    std::string uri = asset_uri_for(path);
    EXPECT_TRUE(uri.starts_with("brova-asset://localhost/")) << uri;
    // Left bare, a # or ? would end the path when the URI is read back, and the file name would be
    // cut short.
    EXPECT_EQ(uri.find_first_of(" #?"), std::string::npos) << uri;
    EXPECT_EQ(asset_path_from_uri(uri), std::filesystem::path(path)) << uri;
  }
}

TEST(Range, ParsesOneByteRangeAgainstTheFileSize) {
  using Kind = RangeAnswer::Kind;
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    RangeAnswer answer;
  };
  // The default answer means the whole file. It serves both for a request without a header and for
  // a header that can't be used.
  const RangeAnswer whole{};
  // Both ends of a range are inclusive. An end past the file is clamped, so 990-5000 of 1000 bytes
  // becomes 990-999; a suffix counts from the end, so -100 starts at 1000 - 100 = 900, and -5000
  // starts at 0. A start at or beyond the size is unsatisfiable, as is any range of an empty file.
  // Reversed, multiple, malformed or overflowing ranges are ignored and give the whole file.
  const Case cases[] = {
      {std::nullopt, 1000, whole},
      {"bytes=0-", 1000, {Kind::partial, {0, 999}}},
      {"bytes=0-99", 1000, {Kind::partial, {0, 99}}},
      {"bytes=500-", 1000, {Kind::partial, {500, 999}}},
      {"bytes=990-5000", 1000, {Kind::partial, {990, 999}}},
      {"bytes=999-999", 1000, {Kind::partial, {999, 999}}},
      {"bytes=-100", 1000, {Kind::partial, {900, 999}}},
      {"bytes=-5000", 1000, {Kind::partial, {0, 999}}},
      {" bytes=10 - 19 ", 1000, {Kind::partial, {10, 19}}},
      {"bytes=1000-", 1000, {Kind::unsatisfiable, {}}},
      {"bytes=2000-3000", 1000, {Kind::unsatisfiable, {}}},
      {"bytes=-0", 1000, {Kind::unsatisfiable, {}}},
      {"bytes=0-", 0, {Kind::unsatisfiable, {}}},
      {"bytes=20-10", 1000, whole},
      {"bytes=0-1,5-6", 1000, whole},
      {"items=0-10", 1000, whole},
      {"bytes=abc", 1000, whole},
      {"bytes=-", 1000, whole},
      {"bytes=+1-2", 1000, whole},
      {"bytes=99999999999999999999-", 1000, whole},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_range(c.header, c.size), c.answer) << (c.header ? *c.header : "(none)");
}

TEST(Range, ContentRangeAndMediaTypes) {
  EXPECT_EQ(content_range({100, 199}, 1000), "bytes 100-199/1000");
  // The extension is matched without regard to case, and a name without one falls back to the
  // generic binary type.
  EXPECT_EQ(media_type_for("/a/b.MP4"), "video/mp4");
  EXPECT_EQ(media_type_for("/a/b.webm"), "video/webm");
  EXPECT_EQ(media_type_for("/a/b.mp3"), "audio/mpeg");
  EXPECT_EQ(media_type_for("/a/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace brova::desktop
