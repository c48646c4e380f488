/*
 * Checks how values turn into JSON text: floating numbers in their shortest form, exact integers,
 * string escapes, and the compact and pretty layouts of a tree. The parser serves as the way back:
 * finite doubles and whole trees are written, parsed and compared again. The append functions add
 * to a string the caller holds, while to_compact and to_pretty return a new one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "json/parse.h"
#include "json/write.h"

namespace brova::json {
namespace {

TEST(Write, DoublesInShortestFormThatReadsBack) {
  // Whole values keep a .0, so that they read back as floating and not as integers. The form
  // changes at both ends: 1e15 is still written in full and 1e16 is not, 0.00001 is and 0.000001
  // becomes 1e-6. JSON has no NaN or infinity, so these turn into null.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {10.0, "10.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {4.0, "4.0"},
      {12.3, "12.3"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {100000.0, "100000.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.5, "-2.5"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(double_text(c.value), c.text);
    EXPECT_EQ(to_compact(Value(c.value)), c.text);
    // The non-finite rows are written as null, which has no number to read back.
    if (std::isfinite(c.value)) {
      auto back = parse(c.text);
      ASSERT_TRUE(back.ok()) << c.text;
      EXPECT_EQ(back->as_number().as_double(), c.value) << c.text;
      // The sign is compared apart because -0.0 and 0.0 are equal.
      EXPECT_EQ(std::signbit(back->as_number().as_double()), std::signbit(c.value)) << c.text;
    }
  }
}

TEST(Write, DoublesRoundTripOverManyMagnitudes) {
  // A fixed seed repeats the same values on each run with the same C library, so a failure can be
  // reproduced.
  std::srand(7);
  for (int i = 0; i < 20000; ++i) {
    const double mantissa = static_cast<double>(std::rand()) / RAND_MAX;
    // The exponent runs from -1070 to 1019. The low end reaches subnormal numbers, and the high
    // end stays below the overflow at 2^1024, since the mantissa is at most 1.
    const double value = std::ldexp(mantissa, (std::rand() % 2090) - 1070);
    const std::string text = double_text(value);
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text;
    ASSERT_EQ(back->as_number().as_double(), value) << text;
  }
}

TEST(Write, FloatsInShortestSinglePrecisionForm) {
  // The digits are the shortest for a float. Widened to double first, the same value would need
  // 0.3333333432674408.
  EXPECT_EQ(to_compact(Value(1.0f / 3)), "0.33333334");
  EXPECT_EQ(to_compact(Value(0.1f)), "0.1");
  EXPECT_EQ(to_compact(Value(1.0f)), "1.0");
  EXPECT_EQ(to_compact(Value(0.0f)), "0.0");
  EXPECT_EQ(to_compact(Value(std::nanf(""))), "null");
  std::string out;
  append_float(out, 0.25f);
  append_float(out, -std::numeric_limits<float>::infinity());
  // Appending adds no separator, so the two texts run together.
  EXPECT_EQ(out, "0.25null");
}

TEST(Write, IntegersExact) {
  EXPECT_EQ(to_compact(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_compact(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(to_compact(Value(0)), "0");
  EXPECT_EQ(to_compact(Value(-7)), "-7");
  // Would come out as -1 if it passed through a signed 32-bit integer.
  EXPECT_EQ(to_compact(Value(4294967295u)), "4294967295");
}

TEST(Write, StringEscapes) {
  std::string all_controls;
  for (char c = 0; c < 0x20; ++c) all_controls += c;
  EXPECT_EQ(to_compact(Value(all_controls)),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
            "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
  // The slash, the DEL byte and UTF-8 sequences pass through as they are; just the quote and the
  // backslash are escaped here.
  EXPECT_EQ(to_compact(Value("a\"b\\c/d \x7F \xC3\xA9 \xF0\x9F\x98\x80")),
            "\"a\\\"b\\\\c/d \x7F \xC3\xA9 \xF0\x9F\x98\x80\"");
  std::string out = "x";
  append_string(out, "");
  EXPECT_EQ(out, "x\"\"");
}

Value sample() {
  // One tree for both layouts, with empty containers as members and, under "y", as an element.
  return Value::object({
      {"a", 1},
      {"b", Value::array({true, nullptr, "s"})},
      {"empty_array", Value::array({})},
      {"empty_object", Value::object({})},
      {"nested", Value::object({{"x", 2.5}, {"y", Value::array({Value::object({})})}})},
  });
}

TEST(Write, CompactHasNoWhitespace) {
  EXPECT_EQ(to_compact(sample()),
            R"({"a":1,"b":[true,null,"s"],"empty_array":[],"empty_object":{},"nested":{"x":2.5,"y":[{}]}})");
}

TEST(Write, PrettyUsesTwoSpacesAndNoFinalNewline) {
  // Empty containers stay on one line, even inside an array that is broken over several.
  EXPECT_EQ(to_pretty(sample()),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    true,\n"
            "    null,\n"
            "    \"s\"\n"
            "  ],\n"
            "  \"empty_array\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"nested\": {\n"
            "    \"x\": 2.5,\n"
            "    \"y\": [\n"
            "      {}\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(to_pretty(Value(3)), "3");
  EXPECT_EQ(to_pretty(Value::array({})), "[]");
}

TEST(Write, ParsedTreeWritesBackAsTheSameTree) {
  // The repeated "z" must survive in its place, and the integer above the signed 64-bit range must
  // keep its digits.
  const std::string text =
      R"({"z":1,"a":[-3,2.5,1e300,"\u0001é"],"z":{"k":null,"t":false},"big":18446744073709551615})";
  auto first = parse(text);
  ASSERT_TRUE(first.ok());
  const std::string written = to_compact(*first);
  EXPECT_EQ(written,
            R"({"z":1,"a":[-3,2.5,1e300,"\u0001é"],"z":{"k":null,"t":false},"big":18446744073709551615})");
  auto second = parse(to_pretty(*first));
  ASSERT_TRUE(second.ok());
  // The detour through the pretty layout may change blanks and nothing else, so both compact texts
  // must match.
  EXPECT_EQ(to_compact(*second), written);
}

}  // namespace
}  // namespace brova::json
