/*
 * Feeds JSON texts through the parser and then through the task request reader, and compares
 * either the whole refusal text or the request built. One test walks a table of refused inputs;
 * the other reads well formed ones, written as an object with named members or as an array that
 * starts with the kind. The helpers keep the two stages apart: a text that is not JSON is reported
 * while parsing, so it is not mistaken for a refusal by the reader. The cases share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/parse.h"
#include "tasks/request.h"

namespace brova::tasks {
namespace {

// A function that returns a value cannot hold a fatal ASSERT, so a text that fails to parse is
// reported with EXPECT and a default value is returned. Without that fallback the failed result
// would be dereferenced.
json::Value parse(std::string_view text) {
  auto r = json::parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : json::Value();
}

// The result is passed on unopened, so that callers can check the error or the request.
Result<TaskRequest> read(std::string_view text) { return read_task_request(parse(text)); }

// Part of the message for any unknown kind, whatever name was given. The order counts, since the
// messages are compared in full: a kind added to the reader or moved in its list has to change
// here too.
constexpr const char* kAllKinds =
    "one of `trim`, `trim_segments`, `compress_cut`, `compress`, `convert`, `extract`, `mute`, "
    "`replace_audio`, `add_music`, `join`, `rotate`";

// The lengths in the messages for the array form leave out the kind: `["extract","/a","mp3"]` has
// three elements but is refused as length 2. Where several fields are missing, the first in field
// order is named, so a bare trim is told about `input` and not `start`. The track 4294967296 is
// 2^32, one more than a u32 holds.
TEST(TaskRequestReader, RefusesWithTheReaderMessages) {
  const struct {
    const char* json;
    // A string and not a pointer, because the unknown-kind rows join their text with the list of
    // kinds at run time and the row has to own the result.
    std::string message;
  } cases[] = {
      // The top value and the kind.
      {R"({})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"("trim")", R"(invalid type: string "trim", expected internally tagged enum TaskRequest)"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum TaskRequest"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"([5])", "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":"cut"})", std::string("unknown variant `cut`, expected ") + kAllKinds},
      {R"({"kind":"Trim"})", std::string("unknown variant `Trim`, expected ") + kAllKinds},
      {R"({"kind":"trim","kind":"trim"})", "duplicate field `kind`"},
      // Missing and duplicate fields, in field order.
      {R"({"kind":"trim"})", "missing field `input`"},
      {R"({"kind":"trim","input":"/a.mp4","start":1,"end":2})", "missing field `exact`"},
      {R"({"kind":"trim","input":"/a","input":"/b","start":1,"end":2,"exact":true})", "duplicate field `input`"},
      {R"({"kind":"trim_segments","input":"/a","exact":true})", "missing field `keep`"},
      {R"({"kind":"trim_segments","input":"/a","keep":null,"exact":true})",
       "invalid type: null, expected a sequence"},
      {R"({"kind":"trim_segments","input":"/a","keep":[],"exact":true,"mute":null})",
       "invalid type: null, expected a boolean"},
      // Value types.
      {R"({"kind":"mute","input":7})", "invalid type: integer `7`, expected path string"},
      {R"({"kind":"trim","input":"/a","start":"1","end":2,"exact":true})",
       R"(invalid type: string "1", expected f64)"},
      {R"({"kind":"compress","input":"/a","target_bytes":10.0})",
       "invalid type: floating point `10.0`, expected u64"},
      {R"({"kind":"compress","input":"/a","target_bytes":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"extract","input":"/a","format":"m4a","track":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"extract","input":"/a","format":"m4a","track":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      // Positional form.
      {R"(["extract","/a","mp3"])", "invalid length 2, expected struct variant TaskRequest::Extract with 3 elements"},
      {R"(["mute","/a","/b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["trim","/a",1,2,true,null,false])", "invalid length 6, expected 5 elements in sequence"},
      {R"(["trim","/a",1,2,true,false])", "invalid type: boolean `false`, expected u64"},
      // Pairs.
      {R"({"kind":"add_music","input":"/a","tracks":[],"original_cuts":[[1,2,3]]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"add_music","input":"/a","tracks":[],"original_cuts":[[1]]})",
       "invalid length 1, expected an array of length 2"},
      {R"({"kind":"add_music","input":"/a","tracks":[],"original_cuts":[3]})",
       "invalid type: integer `3`, expected an array of length 2"},
      // Records.
      {R"({"kind":"trim_segments","input":"/a","keep":[[0]],"exact":true})",
       "invalid length 1, expected struct Segment with 2 elements"},
      {R"({"kind":"trim_segments","input":"/a","keep":[7],"exact":true})",
       "invalid type: integer `7`, expected struct Segment"},
      {R"({"kind":"compress","input":"/a","target_bytes":1,"range":[1]})",
       "invalid length 1, expected struct Range with 2 elements"},
      {R"({"kind":"compress","input":"/a","target_bytes":1,"range":"x"})",
       R"(invalid type: string "x", expected struct Range)"},
      {R"({"kind":"add_music","input":"/a","tracks":[{"path":"/m"}]})", "missing field `volume`"},
      {R"({"kind":"add_music","input":"/a","tracks":[["/m"]]})",
       "invalid length 1, expected struct MixTrack with 5 elements"},
      {R"({"kind":"trim_segments","input":"/a","keep":[],"exact":true,"audio":{"moved":[[1,2]]}})",
       "invalid length 2, expected struct MovedAudio with 3 elements"},
      {R"({"kind":"trim_segments","input":"/a","keep":[],"exact":true,"audio":3})",
       "invalid type: integer `3`, expected struct AudioEdit"},
      // Choices.
      {R"({"kind":"extract","input":"/a","format":"MP3","track":null})",
       "unknown variant `MP3`, expected one of `m4a`, `mp3`, `wav`"},
      {R"({"kind":"rotate","input":"/a","turn":{"left90":null,"half":null},"recode":true})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":"rotate","input":"/a","turn":90,"recode":true})",
       "invalid type: integer `90`, expected string or map"},
      {R"({"kind":"rotate","input":"/a","turn":{"half":1},"recode":true})",
       "invalid type: integer `1`, expected unit"},
  };
  for (const auto& c : cases) {
    auto r = read(c.json);
    // Fatal, because there is no error to compare when a text is accepted. A wrong message is only
    // noted below, and the remaining rows still run.
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.message) << c.json;
  }
}

TEST(TaskRequestReader, ReadsBothFormsWithDefaults) {
  // Unknown members are ignored whatever their value; kind may come last.
  auto trim = read(R"({"input":"/v.mp4","start":3,"end":4.5,"exact":false,"target_bytes":"x","kind":"trim"})");
  ASSERT_TRUE(trim.ok()) << trim.error();
  // The whole number 3 is read as 3.0, and the string in `target_bytes` does no harm because a
  // trim has no such field. The same member with a wrong type is refused in a compress request.
  EXPECT_EQ(*trim, TaskRequest(TrimRequest{"/v.mp4", 3.0, 4.5, false}));
  EXPECT_EQ(task_kind_name(*trim), "trim");

  // The size a trim was promised to fit, in both forms.
  auto promised = read(R"({"kind":"trim","input":"/v.mp4","start":3,"end":4.5,"exact":false,"fit_bytes":20000000})");
  ASSERT_TRUE(promised.ok()) << promised.error();
  // The same request as above but for the last field, which stays empty when the member is left
  // out.
  EXPECT_EQ(*promised, TaskRequest(TrimRequest{"/v.mp4", 3.0, 4.5, false, 20'000'000}));
  auto pieces = read(R"(["trim_segments","/v.mp4",[[0,1],[2,3]],false,true,null,8000000])");
  ASSERT_TRUE(pieces.ok()) << pieces.error();
  EXPECT_EQ(std::get<TrimSegmentsRequest>(*pieces).fit_bytes, 8'000'000u);
  // The array holds false for `exact` and then true for `mute`, so a reader that swapped these
  // neighbours would fail here. The null after them stands for no sound edit.
  EXPECT_TRUE(std::get<TrimSegmentsRequest>(*pieces).mute);

  auto rotate = read(R"(["rotate","/v.mp4","half",false])");
  ASSERT_TRUE(rotate.ok()) << rotate.error();
  EXPECT_EQ(*rotate, TaskRequest(RotateRequest{"/v.mp4", Turn::half, false}));

  // A choice may be a plain string, as in the rotate request above, or a map with one key. The
  // value under that key must be empty: null here and `{}` below are taken, while the table above
  // refuses 1.
  auto extract = read(R"(["extract","/v.mp4",{"wav":null},null])");
  ASSERT_TRUE(extract.ok()) << extract.error();
  EXPECT_EQ(*extract, TaskRequest(ExtractRequest{"/v.mp4", ExtractFormat::wav, std::nullopt}));

  auto extract_track = read(R"({"kind":"extract","input":"/v","format":{"mp3":{}},"track":4294967295})");
  ASSERT_TRUE(extract_track.ok()) << extract_track.error();
  // The largest u32, one below the value refused in the table above.
  EXPECT_EQ(std::get<ExtractRequest>(*extract_track).track, 4294967295u);
  EXPECT_EQ(std::get<ExtractRequest>(*extract_track).format, ExtractFormat::mp3);

  // Defaults, present-but-empty records, keep null meaning the whole file.
  auto segments = read(R"({"kind":"trim_segments","input":"/v","keep":[[0,5],{"end":12,"start":10}],"exact":true,"audio":{}})");
  ASSERT_TRUE(segments.ok()) << segments.error();
  const auto& s = std::get<TrimSegmentsRequest>(*segments);
  // One list mixes both forms of a record. Members of the object form are matched by name, so
  // `end` before `start` still gives 10 to 12.
  EXPECT_EQ(s.keep, (std::vector<Segment>{{0, 5}, {10, 12}}));
  EXPECT_FALSE(s.mute);
  ASSERT_TRUE(s.audio.has_value());
  // An empty object gives an edit that is present and holds the defaults, which is different from
  // no edit at all.
  EXPECT_EQ(*s.audio, AudioEdit{});

  auto cut = read(R"({"kind":"compress_cut","input":"/v","target_bytes":10,"keep":null})");
  ASSERT_TRUE(cut.ok()) << cut.error();
  // Null is allowed for `keep` here and becomes no list, while trim_segments refuses it because
  // there the list is required.
  EXPECT_EQ(*cut, TaskRequest(CompressCutRequest{"/v", 10, std::nullopt, false, std::nullopt}));

  auto music = read(R"({"kind":"add_music","input":"/v","tracks":[{"path":"/m.mp3","volume":0.5}]})");
  ASSERT_TRUE(music.ok()) << music.error();
  const auto& m = std::get<AddMusicRequest>(*music);
  // Only the path and the volume were given; the two zeros and the empty last field are the
  // defaults.
  EXPECT_EQ(m.tracks, (std::vector<MixTrack>{{"/m.mp3", 0.5, 0.0, 0.0, std::nullopt}}));
  EXPECT_EQ(m.original_volume, 1.0);
  EXPECT_TRUE(m.original_cuts.empty());

  // The list of files is the single field of a join, so in the array form it is nested and not
  // spread after the kind.
  auto join = read(R"(["join",["/a","/b"]])");
  ASSERT_TRUE(join.ok()) << join.error();
  EXPECT_EQ(*join, TaskRequest(JoinRequest{{"/a", "/b"}}));

  // Senseless but well formed values are read; later stages refuse them.
  EXPECT_TRUE(read(R"({"kind":"trim","input":"rel.mp4","start":5,"end":1,"exact":true})").ok());
  EXPECT_TRUE(read(R"({"kind":"trim_segments","input":"/v","keep":[],"exact":false})").ok());
}

}  // namespace
}  // namespace brova::tasks
