/*
 * Checks how command arguments are read out of a JSON payload and how failures are worded. The
 * helpers turn JSON text into a Payload, run read_arg on one key and hand back the error text.
 * Failures of read_arg and read_record_arg begin with "invalid args", the key and the command,
 * followed by the inner reason; path_json reports its error without that prefix. Whole messages
 * are compared, so a change of wording breaks these tests.
 */
#include "commands/args.h"

#include <gtest/gtest.h>

#include "json/parse.h"

namespace brova::commands {
namespace {

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. Text that does
// not parse marks the test as failed and goes on with a default Value, so value() is not called on
// a failed result.
Payload payload(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return Payload{parsed.ok() ? parsed.value() : json::Value(), false};
}

// An unexpected success comes back as "<ok>", which then shows up as a mismatch in the comparison
// instead of asking a good result for its error.
template <class T>
std::string error_of(std::string_view args, std::string_view command, std::string_view key) {
  auto read = read_arg<T>(payload(args), command, key);
  return read.ok() ? std::string("<ok>") : read.error();
}

TEST(ReadArg, MissingKeyNamesKeyAndCommandTwice) {
  EXPECT_EQ(error_of<std::uint64_t>("{}", "task_cancel", "id"),
            "invalid args `id` for command `task_cancel`: command task_cancel missing required key id");
}

// A bytes payload has its own message, distinct from that of a missing key. It is an error for
// optional types too, although an object without the key gives them nullopt.
TEST(ReadArg, BytesPayload) {
  auto read = read_arg<std::string>(Payload::bytes(), "analyze", "path");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(),
            "invalid args `path` for command `analyze`: command analyze expected a value for key path but the "
            "IPC call used a bytes payload");
  // Optional arguments cannot be read from bytes either.
  EXPECT_FALSE((read_arg<std::optional<std::uint32_t>>(Payload::bytes(), "waveform", "track").ok()));
}

struct WrongValue {
  const char* args;
  // Only the part after the common prefix; the test puts the prefix in front.
  const char* inner;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of WrongValue.
// It makes a failing case show its JSON text.
void PrintTo(const WrongValue& value, std::ostream* out) { *out << value.args; }

class WrongIdTest : public testing::TestWithParam<WrongValue> {};

TEST_P(WrongIdTest, WrapsTheReadersMessage) {
  EXPECT_EQ(error_of<std::uint64_t>(GetParam().args, "task_cancel", "id"),
            std::string("invalid args `id` for command `task_cancel`: ") + GetParam().inner);
}

// A wrong kind gives "invalid type", while an integer outside the range, such as -1, gives
// "invalid value". A float is refused even when whole: 3.0 is not read as 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongIdTest,
    testing::Values(WrongValue{R"({"id": 1.5})", "invalid type: floating point `1.5`, expected u64"},
                    WrongValue{R"({"id": 3.0})", "invalid type: floating point `3.0`, expected u64"},
                    WrongValue{R"({"id": "7"})", "invalid type: string \"7\", expected u64"},
                    WrongValue{R"({"id": -1})", "invalid value: integer `-1`, expected u64"},
                    WrongValue{R"({"id": null})", "invalid type: null, expected u64"},
                    WrongValue{R"({"id": true})", "invalid type: boolean `true`, expected u64"},
                    WrongValue{R"({"id": [1]})", "invalid type: sequence, expected u64"},
                    WrongValue{R"({"id": {}})", "invalid type: map, expected u64"}));

TEST(ReadArg, UnsignedLimits) {
  EXPECT_EQ(read_arg<std::uint64_t>(payload(R"({"id": 18446744073709551615})"), "task_cancel", "id").value(),
            18446744073709551615ull);
  EXPECT_EQ(read_arg<std::uint32_t>(payload(R"({"limit": 4294967295})"), "clips_list", "limit").value(),
            4294967295u);
  // One above the u32 maximum is refused, not wrapped round to 0.
  EXPECT_EQ(error_of<std::uint32_t>(R"({"limit": 4294967296})", "clips_list", "limit"),
            "invalid args `limit` for command `clips_list`: invalid value: integer `4294967296`, expected u32");
}

// A missing key and null both mean nullopt, but a value that is present and wrong stays an error
// and does not fall back to nullopt.
TEST(ReadArg, OptionalTrack) {
  using Track = std::optional<std::uint32_t>;
  EXPECT_EQ(read_arg<Track>(payload(R"({"path": "/a"})"), "waveform", "track").value(), std::nullopt);
  EXPECT_EQ(read_arg<Track>(payload(R"({"track": null})"), "waveform", "track").value(), std::nullopt);
  EXPECT_EQ(read_arg<Track>(payload(R"({"track": 2})"), "waveform", "track").value(), 2u);
  EXPECT_EQ(error_of<Track>(R"({"track": -1})", "waveform", "track"),
            "invalid args `track` for command `waveform`: invalid value: integer `-1`, expected u32");
}

TEST(ReadArg, PlainKinds) {
  const auto args = payload(R"({"t": 2, "s": "x", "b": false, "paths": ["/a", "/b"], "other": 1})");
  // An integer is accepted where a double is wanted, though a float is not accepted for an
  // integer.
  EXPECT_EQ(read_arg<double>(args, "thumbnail", "t").value(), 2.0);
  EXPECT_EQ(read_arg<std::string>(args, "analyze", "s").value(), "x");
  EXPECT_EQ(read_arg<bool>(args, "record_start", "b").value(), false);
  EXPECT_EQ(read_arg<std::vector<std::string>>(args, "join_check", "paths").value(),
            (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(error_of<std::vector<std::string>>(R"({"paths": ["/a", 3]})", "join_check", "paths"),
            "invalid args `paths` for command `join_check`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(error_of<std::string>(R"({"path": null})", "analyze", "path"),
            "invalid args `path` for command `analyze`: invalid type: null, expected a string");
}

// An array is treated like an empty object, so the complaint is about the missing key and not
// about the type.
TEST(ReadArg, ArgumentThatIsNoObjectHasNoKeys) {
  EXPECT_EQ(error_of<std::string>(R"(["/a"])", "analyze", "path"),
            "invalid args `path` for command `analyze`: command analyze missing required key path");
}

TEST(ReadRecordArg, WrapsTheRecordReadersMessage) {
  auto reader = [](const json::Value& value) -> Result<int> {
    if (!value.is_object()) return err("invalid type: null, expected struct Settings");
    return 1;
  };
  // The key is present, so null reaches the reader and the reader's own text is wrapped. With "{}"
  // below, the missing key is reported instead.
  auto read = read_record_arg<int>(payload(R"({"value": null})"), "settings_set", "value", reader);
  EXPECT_EQ(read.error(), "invalid args `value` for command `settings_set`: invalid type: null, expected struct Settings");
  read = read_record_arg<int>(payload("{}"), "settings_set", "value", reader);
  EXPECT_EQ(read.error(),
            "invalid args `value` for command `settings_set`: command settings_set missing required key value");
  EXPECT_EQ(read_record_arg<int>(payload(R"({"value": {}})"), "settings_set", "value", reader).value(), 1);
}

TEST(PathJson, RefusesInvalidUtf8) {
  EXPECT_EQ(path_json("/home/ana/vídeo.mp4").value(), json::Value("/home/ana/vídeo.mp4"));
  // In turn: a byte that never occurs in UTF-8, a lead byte with nothing after it, an encoded
  // surrogate (U+D800) and an overlong form of "/".
  for (std::string_view bad : {std::string_view("/a\xff"), std::string_view("/\xc3"), std::string_view("\xed\xa0\x80"),
                               std::string_view("\xc0\xaf")}) {
    auto written = path_json(bad);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
  }
}

}  // namespace
}  // namespace brova::commands
