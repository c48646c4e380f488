/*
 * Checks the JSON parser: which texts it refuses, how deep values may nest, and what tree an
 * accepted text becomes. Tables of texts are parsed row by row, and a refusal must come with a
 * message. The other tests walk the resulting tree through as_object, as_array and as_number to
 * check order, decoded strings and number kinds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/parse.h"

namespace brova::json {
namespace {

// Wraps inner in depth arrays: nested(2, "1") gives "[[1]]". Levels inside inner come on top of
// depth.
std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

struct Rejected {
  const char* why;
  // A std::string and not a C string, because one row holds a NUL byte that must reach the parser.
  std::string text;
};

TEST(Parse, RejectsEverythingThatIsNotStrictJson) {
  // Raw-string rows pass their backslashes on to the parser, while "\xFF" in a plain literal is
  // already one byte. Arrays and objects share one depth count: 127 arrays around {"a":{}} make
  // 127 + 2 = 129 levels, one too many.
  const Rejected cases[] = {
      {"empty text", ""},
      {"only blanks", " \t\r\n"},
      {"line comment", "{} // note"},
      {"block comment", "[1, /* two */ 2]"},
      {"trailing comma in array", "[1,2,]"},
      {"trailing comma in object", "{\"a\":1,}"},
      {"leading zero", "[01]"},
      {"plus sign", "+1"},
      {"bare fraction", ".5"},
      {"fraction without digits", "1."},
      {"raw control character", std::string("\"a\x01z\"")},
      {"raw line feed in a string", "\"a\nb\""},
      {"unknown escape", R"("\x41")"},
      {"short unicode escape", R"("\u41")"},
      {"lone high surrogate", R"("\ud800")"},
      {"lone low surrogate", R"("\udc00x")"},
      {"high surrogate without its pair", R"("\ud800\u0041")"},
      {"single quotes", "'a'"},
      {"unquoted key", "{a:1}"},
      {"unknown word", "nul"},
      {"NaN", "NaN"},
      {"Infinity", "[Infinity]"},
      {"second value", "1 2"},
      {"text after the value", "{} x"},
      {"form feed after the value", "{}\f"},
      {"NUL after the value", std::string("{}\0", 3)},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"invalid UTF-8 in a string", "\"\xFF\""},
      {"truncated UTF-8 in a string", "\"\xC3\""},
      {"unclosed array", "[1"},
      {"unclosed string", "\"abc"},
      {"129 levels of arrays", nested(129)},
      {"129 levels with objects", nested(127, "{\"a\":{}}")},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    EXPECT_FALSE(r.ok()) << c.why;
    // EXPECT_FALSE does not end the test, so the error is asked for just when there is one.
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty()) << c.why;
    }
  }
}

TEST(Parse, AcceptsBlanksAroundTheValueAndDepth128) {
  EXPECT_TRUE(parse(" \t\r\n{} \t\r\n").ok());
  EXPECT_TRUE(parse(nested(128)).ok());
  // 127 arrays and one object make 128 levels, the deepest nesting accepted.
  EXPECT_TRUE(parse(nested(127, "{\"a\":1}")).ok());
  EXPECT_TRUE(parse(nested(128, "1,2")).ok());
}

TEST(Parse, DepthErrorSaysWhy) {
  auto r = parse(nested(200));
  ASSERT_FALSE(r.ok());
  // The message has to name the limit, not the 200 levels found.
  EXPECT_NE(r.error().find("128"), std::string::npos) << r.error();
}

TEST(Parse, KeepsMemberOrderAndDuplicates) {
  auto r = parse(R"({"b":1,"a":[true,null],"b":"x"})");
  ASSERT_TRUE(r.ok()) << r.error();
  const Object& o = r->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].key, "b");
  EXPECT_EQ(o[1].key, "a");
  EXPECT_EQ(o[2].key, "b");
  EXPECT_EQ(o[1].value.as_array().size(), 2u);
  EXPECT_TRUE(o[1].value.as_array()[0].as_bool());
  EXPECT_TRUE(o[1].value.as_array()[1].is_null());
  // With "b" given twice, find returns the first member, 1, and find_last the last, "x".
  EXPECT_EQ(r->find("b")->as_number().u, 1u);
  EXPECT_EQ(r->find_last("b")->as_string(), "x");
  EXPECT_EQ(r->find("zz"), nullptr);
}

TEST(Parse, DecodesEscapesAndKeepsUtf8) {
  auto r = parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "ñ"])");
  ASSERT_TRUE(r.ok()) << r.error();
  const Array& a = r->as_array();
  EXPECT_EQ(a[0].as_string(), "\"\\/\b\f\n\r\t");
  // The two surrogates join into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four
  // bytes in UTF-8.
  EXPECT_EQ(a[1].as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(a[2].as_string(), "\xC3\xB1");
}

struct NumberCase {
  const char* text;
  Number::Kind kind;
  double as_double;
  const char* spelling;  // kept text for floating numbers
};

TEST(Parse, NumbersKeepKindValueAndSpelling) {
  using K = Number::Kind;
  // The spelling decides the kind before the value does: 30.0 and 1E3 are whole numbers but
  // floating, because of the fraction or exponent. Integers without a minus sign are unsigned_int,
  // negative ones signed_int.
  const NumberCase cases[] = {
      {"0", K::unsigned_int, 0, ""},
      {"5", K::unsigned_int, 5, ""},
      {"18446744073709551615", K::unsigned_int, 18446744073709551615.0, ""},
      {"-5", K::signed_int, -5, ""},
      {"-9223372036854775808", K::signed_int, -9223372036854775808.0, ""},
      // Out of 64-bit range: floating, with the digits kept.
      {"18446744073709551616", K::floating, 18446744073709551616.0, "18446744073709551616"},
      {"-9223372036854775809", K::floating, -9223372036854775809.0, "-9223372036854775809"},
      // "-0" is not an integer zero: it is the floating value -0.0.
      {"-0", K::floating, -0.0, "-0"},
      {"2.50", K::floating, 2.5, "2.50"},
      {"30.0", K::floating, 30, "30.0"},
      {"1E3", K::floating, 1000, "1E3"},
      {"-1.5e-7", K::floating, -1.5e-7, "-1.5e-7"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    const Number& n = r->as_number();
    EXPECT_EQ(n.kind, c.kind) << c.text;
    EXPECT_EQ(n.as_double(), c.as_double) << c.text;
    EXPECT_EQ(n.text, c.spelling) << c.text;
  }
  // A double cannot tell 18446744073709551615 from the number after it, so the integer members are
  // compared as well.
  EXPECT_EQ(parse("18446744073709551615")->as_number().u, 18446744073709551615ull);
  EXPECT_EQ(parse("-9223372036854775808")->as_number().i, INT64_MIN);
  // -0.0 == 0.0 holds, so the comparison in the loop would miss a lost sign.
  EXPECT_TRUE(std::signbit(parse("-0")->as_number().d));
}

}  // namespace
}  // namespace brova::json
