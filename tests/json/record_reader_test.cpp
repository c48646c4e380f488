/*
 * Checks the step from a parsed JSON tree to typed values: the wording of error messages, the
 * readers for integers, strings, optionals and enums, and read_record, which takes an object or an
 * array and hands each field it finds to a callback by index. Texts go through the parser first,
 * so a reader sees the number kind that the parser chose. outcome and sample_outcome turn a result
 * into one string, a value or an error message, so that a table can expect either. The record
 * tests share the small Sample record and its field list.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/errors.h"
#include "json/parse.h"
#include "json/record_reader.h"

namespace brova::json {
namespace {

// Parses a text that is meant to be valid. ASSERT_TRUE cannot be used in a function that returns a
// value, so a bad text marks the test as failed and gives a default Value for the caller to go on
// with.
Value json(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Value();
}

TEST(Errors, DescribeFoundValues) {
  const struct {
    const char* text;
    const char* description;
  } cases[] = {
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"2.5", "floating point `2.5`"},
      {"10.0", "floating point `10.0`"},
      {"1e3", "floating point `1000.0`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"-0", "floating point `-0.0`"},
      {R"("trim")", R"(string "trim")"},
      {R"("a\"b\\c\nd\u0001\u007f")", R"(string "a\"b\\c\nd\u{1}\u{7f}")"},
      {"null", "null"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_found(json(c.text)), c.description) << c.text;
}

TEST(Errors, MessageTemplates) {
  constexpr std::string_view three[] = {"m4a", "mp3", "wav"};
  constexpr std::string_view two[] = {"game", "monitor"};
  // Three names are listed after "one of", two are joined with "or".
  EXPECT_EQ(unknown_variant("MP3", three), "unknown variant `MP3`, expected one of `m4a`, `mp3`, `wav`");
  EXPECT_EQ(unknown_variant("x", two), "unknown variant `x`, expected `game` or `monitor`");
  EXPECT_EQ(missing_field("exact"), "missing field `exact`");
  EXPECT_EQ(duplicate_field("kind"), "duplicate field `kind`");
  EXPECT_EQ(invalid_type(json("10.0"), "u64"), "invalid type: floating point `10.0`, expected u64");
  // invalid_type is for the wrong kind of value, invalid_value for the right kind with a value
  // that does not fit, such as -1 for a u64.
  EXPECT_EQ(invalid_value(json("-1"), "u64"), "invalid value: integer `-1`, expected u64");
  // The found part is passed as ready text here, not as a Value to describe.
  EXPECT_EQ(invalid_value_described("map", "map with a single key"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(invalid_length(2, "struct Segment with 3 elements"),
            "invalid length 2, expected struct Segment with 3 elements");
  EXPECT_EQ(elements_in_sequence(1), "1 element in sequence");
  EXPECT_EQ(elements_in_sequence(2), "2 elements in sequence");
}

// Outcome of a typed reader as text: the value or the error message.
template <class T>
std::string outcome(const Result<T>& r) {
  if (!r.ok()) return r.error();
  // A bool is caught before std::to_string, which would print it as 1 or 0. A string gets a
  // leading "=", so that a string value cannot be mistaken for a number or an error message.
  if constexpr (std::is_same_v<T, bool>) return *r ? "true" : "false";
  else if constexpr (std::is_same_v<T, std::string>) return "=" + *r;
  else return std::to_string(*r);
}

TEST(TypedReaders, IntegersAcceptOnlyIntegerSpellingsInRange) {
  // Each row gives the outcome for the four integer types, on both sides of their limits.
  // 4294967295 is the largest u32 but too big for i32, and -2147483649 is one below the smallest
  // i32. An integer out of range is an invalid value, while 30.0 and 1e3 are an invalid type,
  // since the parser made them floating and their whole value does not count.
  const struct {
    const char* text;
    std::string u32, u64, i32, i64;
  } cases[] = {
      {"0", "0", "0", "0", "0"},
      {"4294967295", "4294967295", "4294967295",
       "invalid value: integer `4294967295`, expected i32", "4294967295"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32", "4294967296",
       "invalid value: integer `4294967296`, expected i32", "4294967296"},
      {"-1", "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u64",
       "-1", "-1"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected u32",
       "invalid value: integer `-2147483649`, expected u64",
       "invalid value: integer `-2147483649`, expected i32", "-2147483649"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32",
       "18446744073709551615", "invalid value: integer `18446744073709551615`, expected i32",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"30.0", "invalid type: floating point `30.0`, expected u32",
       "invalid type: floating point `30.0`, expected u64",
       "invalid type: floating point `30.0`, expected i32",
       "invalid type: floating point `30.0`, expected i64"},
      {"1e3", "invalid type: floating point `1000.0`, expected u32",
       "invalid type: floating point `1000.0`, expected u64",
       "invalid type: floating point `1000.0`, expected i32",
       "invalid type: floating point `1000.0`, expected i64"},
      {R"("5")", R"(invalid type: string "5", expected u32)", R"(invalid type: string "5", expected u64)",
       R"(invalid type: string "5", expected i32)", R"(invalid type: string "5", expected i64)"},
      {"null", "invalid type: null, expected u32", "invalid type: null, expected u64",
       "invalid type: null, expected i32", "invalid type: null, expected i64"},
  };
  for (const auto& c : cases) {
    const Value v = json(c.text);
    EXPECT_EQ(outcome(read_u32(v)), c.u32) << c.text;
    EXPECT_EQ(outcome(read_u64(v)), c.u64) << c.text;
    EXPECT_EQ(outcome(read_i32(v)), c.i32) << c.text;
    EXPECT_EQ(outcome(read_i64(v)), c.i64) << c.text;
  }
}

TEST(TypedReaders, OtherScalars) {
  // Integer spellings are accepted for a double, unlike the other way round: 3 arrives as
  // unsigned_int and -90 as signed_int.
  EXPECT_EQ(read_f64(json("3")).value(), 3.0);
  EXPECT_EQ(read_f64(json("-90")).value(), -90.0);
  EXPECT_EQ(read_f64(json("2.5")).value(), 2.5);
  EXPECT_EQ(read_f64(json("null")).error(), "invalid type: null, expected f64");
  EXPECT_EQ(outcome(read_bool(json("true"))), "true");
  EXPECT_EQ(read_bool(json("1")).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(outcome(read_string(json(R"("x")"))), "=x");
  EXPECT_EQ(read_string(json("5")).error(), "invalid type: integer `5`, expected a string");
  // The second argument replaces "a string" as the expected part of the message.
  EXPECT_EQ(read_string(json("5"), "path string").error(),
            "invalid type: integer `5`, expected path string");
  auto none = read_optional(json("null"), [](const Value& v) { return read_string(v); });
  // Two layers are checked: the read succeeded, and the optional it gave is empty.
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto some = read_optional(json(R"("a")"), [](const Value& v) { return read_string(v); });
  EXPECT_EQ(some->value(), "a");
  auto bad = read_optional(json("1"), [](const Value& v) { return read_string(v); });
  // The error of the inner reader comes through unchanged.
  EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected a string");
}

TEST(TypedReaders, EnumByNameOrSingleKeyObject) {
  // read_enum gives the index of the name in this list, so "half" reads as 2. Changing the order
  // changes the numbers expected below.
  constexpr std::string_view turns[] = {"left90", "right90", "half"};
  // A variant is written as its name or as an object whose one key is the name and whose value
  // carries nothing. Names are case-sensitive, so "Half" is unknown. Two keys are refused even
  // when both are known, and so is an object with none. With {"half":1} the name is accepted and
  // the value is what fails.
  const struct {
    const char* text;
    std::string outcome;
  } cases[] = {
      {R"("half")", "2"},
      {R"({"left90":null})", "0"},
      {R"({"right90":{}})", "1"},
      {R"("Half")", "unknown variant `Half`, expected one of `left90`, `right90`, `half`"},
      {R"({"full":null})", "unknown variant `full`, expected one of `left90`, `right90`, `half`"},
      {R"({"half":1})", "invalid type: integer `1`, expected unit"},
      {R"({"left90":null,"half":null})", "invalid value: map, expected map with a single key"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"90", "invalid type: integer `90`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    // This setting lets {} stand beside null as the value of the object form, which the "right90"
    // row needs.
    EXPECT_EQ(outcome(read_enum(json(c.text), turns, UnitValue::null_or_empty_object)), c.outcome)
        << c.text;
  }
  // Readers that want exactly null refuse the empty object.
  EXPECT_EQ(outcome(read_enum(json(R"({"right90":{}})"), turns)), "invalid type: map, expected unit");
}

// A record with each kind of presence.
struct Sample {
  std::string name;                // required
  std::optional<std::string> tag;  // optional
  std::uint32_t count = 7;         // trailing, default 7
};

// The position in this list is both the index given to the callback and the place in the array
// form, so it must match the switch in read_sample. An optional field may be absent from an object
// but still needs its place in an array, while a trailing one may be left off the end: ["a",null]
// is accepted and ["a"] is not.
constexpr Field kSampleFields[] = {
    {"name", Presence::required}, {"tag", Presence::optional}, {"count", Presence::trailing}};

Result<Sample> read_sample(const Value& v, Duplicates duplicates = Duplicates::refuse) {
  // The two texts end up in messages: the first where the value is neither object nor array, the
  // second where an array is too short.
  const RecordShape shape{"struct Sample", kSampleFields, "struct Sample with 3 elements", duplicates};
  // A field the callback is not called for keeps its default, which is how count stays 7 when it
  // is left out.
  Sample s;
  // Each case reads one field. On success assign stores the value; otherwise the reader's message
  // travels back through the status to the caller.
  auto status = read_record(v, shape, [&](std::size_t field, const Value& x) -> Status<> {
    switch (field) {
      case 0: return assign(s.name, read_string(x));
      case 1: return assign(s.tag, read_optional(x, [](const Value& y) { return read_string(y); }));
      // Index 2, the last of the three fields in the shape.
      default: return assign(s.count, read_u32(x));
    }
  });
  if (!status) return err(status.error());
  return s;
}

// Joins the fields with "|" and shows an absent tag as "-": {"name":"a"} gives "a|-|7".
std::string sample_outcome(const char* text, Duplicates duplicates = Duplicates::refuse) {
  auto r = read_sample(json(text), duplicates);
  if (!r) return r.error();
  return r->name + "|" + r->tag.value_or("-") + "|" + std::to_string(r->count);
}

TEST(RecordReader, ObjectAndArrayForms) {
  // Unknown members are skipped, and a null tag gives the same as no tag. Too many elements are
  // reported after the known ones are read: ["a",null,3,4] fails on its length, but [5,null,3,4]
  // on the 5. A short array is refused for its length when a field that is not trailing has no
  // place.
  const struct {
    const char* text;
    std::string outcome;
  } cases[] = {
      {R"({"name":"a","tag":"t","count":3})", "a|t|3"},
      {R"({"count":3,"other":[{"x":1}],"name":"a"})", "a|-|3"},
      {R"({"name":"a"})", "a|-|7"},
      {R"({"name":"a","tag":null})", "a|-|7"},
      {R"({"tag":"t"})", "missing field `name`"},
      {"{}", "missing field `name`"},
      {R"(["a","t",3])", "a|t|3"},
      {R"(["a",null])", "a|-|7"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 3 elements"},
      {"[]", "invalid length 0, expected struct Sample with 3 elements"},
      {R"(["a",null,3,4])", "invalid length 4, expected 3 elements in sequence"},
      {R"([5,null,3,4])", "invalid type: integer `5`, expected a string"},
      {R"("a")", R"(invalid type: string "a", expected struct Sample)"},
      {"null", "invalid type: null, expected struct Sample"},
      {R"({"name":"a","count":30.0})", "invalid type: floating point `30.0`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_outcome(c.text), c.outcome) << c.text;
}

TEST(RecordReader, DuplicatePolicies) {
  const char* twice = R"({"name":"a","count":1,"count":2})";
  EXPECT_EQ(sample_outcome(twice, Duplicates::refuse), "duplicate field `count`");
  EXPECT_EQ(sample_outcome(twice, Duplicates::last_wins), "a|-|2");
  // Last wins: the earlier value is never looked at, even when it is bad.
  EXPECT_EQ(sample_outcome(R"({"count":"bad","name":"a","count":2})", Duplicates::last_wins), "a|-|2");
  // The last value is the one that must be good; the valid 2 before it does not help.
  EXPECT_EQ(sample_outcome(R"({"count":2,"name":"a","count":-1})", Duplicates::last_wins),
            "invalid value: integer `-1`, expected u32");
  // Refused duplicates are found in member order: an earlier bad value wins.
  EXPECT_EQ(sample_outcome(R"({"count":-1,"count":2,"name":"a"})"),
            "invalid value: integer `-1`, expected u32");
  // The repeated name is refused before its value is read, so the -1 goes unreported.
  EXPECT_EQ(sample_outcome(R"({"count":2,"count":-1,"name":"a"})"), "duplicate field `count`");
  // Unknown names may repeat freely.
  EXPECT_EQ(sample_outcome(R"({"x":1,"name":"a","x":2})"), "a|-|7");
}

TEST(RecordReader, TagAndBodyReadSeparately) {
  const Value v = json(R"({"name":"a","kind":"k"})");
  // Lets a caller look at the tag first and choose what to read next. The result has three
  // outcomes: a pointer to the member's value, a null pointer when the name is absent, and an
  // error when it is there twice, even with equal values.
  auto tag = unique_member(v.as_object(), "kind");
  ASSERT_TRUE(tag.ok());
  EXPECT_EQ((*tag)->as_string(), "k");
  EXPECT_EQ(*unique_member(v.as_object(), "missing"), nullptr);
  EXPECT_EQ(unique_member(json(R"({"kind":"a","kind":"a"})").as_object(), "kind").error(),
            "duplicate field `kind`");

  // Positional body after the tag.
  const Value a = json(R"(["k","a",null,4])");
  const RecordShape shape{"struct Sample", kSampleFields, "struct Sample with 3 elements"};
  std::vector<std::size_t> seen;
  // Dropping the tag with subspan(1) makes the field indexes start at the body: "a" is 0, null is
  // 1 and 4 is 2. The span does not own the elements, so a has to outlive the call.
  auto status = read_elements(std::span(a.as_array()).subspan(1), shape,
                              [&](std::size_t field, const Value&) -> Status<> {
                                // The callback just notes which fields it was called for, which
                                // shows that a null element is handed over too.
                                seen.push_back(field);
                                return ok_unit();
                              });
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace brova::json
