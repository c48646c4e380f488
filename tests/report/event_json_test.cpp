/*
 * Checks that journal events become one line of JSON and read back equal, and which lines the
 * reader takes or refuses. Sample events make the round trip through write_journal_event and
 * read_journal_event, while exact strings pin member order, number form and escaping. Many
 * accepted cases, and the task-specific refusals, are edits of kTaskLine, the written form of
 * sample_task(), so a change to that sample or to the format must be carried into the search texts
 * below.
 */
#include "report/event_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brova::report {
namespace {

TaskEvent sample_task() {
  TaskEvent task;
  task.at = 1'700'000'000;
  task.kind = "compress";
  task.via = "recode";
  task.result = "done";
  task.seconds = 12.3;
  task.input = InputSummary{"mov", "h264", "1080p", "60", true, false, true, 2, "50-100 MB", "1-5 min"};
  task.output = "10-25 MB";
  task.encoder = "libx264";
  task.stalled = false;
  return task;
}

// Optional texts appear both set and empty, 4'294'967'295 is the largest 32-bit count, and the
// panic message mixes a line break, quotes, a control byte and a non-ASCII letter. The space after
// \x01 is needed: a hex escape takes every hex digit that follows, and the "f" of "fin" is one.
std::vector<Event> every_variant() {
  TaskEvent bare;
  bare.at = 5;
  bare.kind = "trim";
  bare.via = "?";
  bare.result = "queue.error.corrupt";
  bare.seconds = 4.0;
  bare.stalled = true;
  return {
      StartEvent{1'700'000'000, "1.0.0", true},
      sample_task(),
      bare,  // the empty input summary, absent texts
      PreviewEvent{7, 0.5, true},
      ClipEvent{8, 1.25, "h264_nvenc", true, false, std::nullopt},
      ClipEvent{9, 0.0, "libx264", false, false, "clips.error.busy"},
      TrashEvent{10, 4'294'967'295u, 1, "clips.trash.failed"},
      TrashEvent{11, 3, 0, std::nullopt},
      PanicEvent{12, "línea\n2 \"citada\" \x01 fin", "src/report/journal.cpp:12"},
  };
}

TEST(JournalEvent, EveryVariantReadsBackEqual) {
  for (const Event& event : every_variant()) {
    const std::string line = write_journal_event(event);
    EXPECT_TRUE(line.starts_with("{\"e\":\"")) << line;
    // The panic sample holds a real line break, so this fails unless the writer escapes it; a raw
    // one would split the event over two lines.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    auto read = read_journal_event(line);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(read.ok()) << line << ": " << read.error();
    EXPECT_EQ(*read, event) << line;
  }
}

TEST(JournalEvent, WritesEveryFieldInOrder) {
  EXPECT_EQ(write_journal_event(sample_task()),
            R"({"e":"task","at":1700000000,"kind":"compress","via":"recode","result":"done","seconds":12.3,)"
            R"("input":{"container":"mov","codec":"h264","resolution":"1080p","fps":"60","ten_bit":true,)"
            R"("hdr":false,"rotated":true,"audio_tracks":2,"size":"50-100 MB","duration":"1-5 min"},)"
            R"("output":"10-25 MB","encoder":"libx264","stalled":false})");
  // A whole number of seconds keeps its fraction ("4.0"), and an empty optional is written as
  // null, not left out.
  EXPECT_EQ(write_journal_event(ClipEvent{3, 4.0, "libx264", false, false, std::nullopt}),
            R"({"e":"clip","at":3,"seconds":4.0,"encoder":"libx264","mic":false,"mic_silent":false,"error":null})");
  EXPECT_EQ(write_journal_event(PanicEvent{1, "a/b \"c\"\t\x1f é", "x:1"}),
            "{\"e\":\"panic\",\"at\":1,\"message\":\"a/b \\\"c\\\"\\t\\u001f é\",\"location\":\"x:1\"}");
}

// Built during static initialisation, before main, so the writer must not depend on globals of
// other source files that may not be set up yet.
const std::string kTaskLine = write_journal_event(sample_task());

// kTaskLine with `from` replaced by `to` (once).
std::string task_line_with(const std::string& from, const std::string& to) {
  std::string line = kTaskLine;
  const auto at = line.find(from);
  // Without this check a search text that no longer matches would leave the line unedited, and a
  // case could pass without testing its variation. ASSERT can't be used in a function that returns
  // a value.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) line.replace(at, from.size(), to);
  return line;
}

// The members of a written line after its tag, without the closing brace.
std::string members_after_tag(const std::string& line) {
  // Relies on the tag being written first: the first comma ends it, so for the task line the
  // result starts at "at". The length drops one more character, the closing brace.
  const auto first = line.find(',') + 1;
  return line.substr(first, line.size() - first - 1);
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JournalEvent, AcceptedVariationsOfALine) {
  const Event expected = sample_task();
  TaskEvent without_optionals = sample_task();
  without_optionals.output.reset();
  without_optionals.encoder.reset();
  TaskEvent without_fps = sample_task();
  without_fps.input.fps.reset();
  TaskEvent seconds_whole = sample_task();
  seconds_whole.seconds = 3.0;

  struct Case {
    std::string line;
    Event expected;
  };
  // Besides objects, the reader takes an array with the tag first and the values in field order,
  // where absent optionals are null. In an object an optional member may be missing altogether. An
  // unknown member may even be repeated, and 127 nested arrays are the deepest accepted; 128 are
  // refused further down.
  const Case cases[] = {
      // "e" last instead of first
      {"{" + members_after_tag(kTaskLine) + ",\"e\":\"task\"}", expected},
      // an unknown member is skipped, whatever it holds (within the depth limit)
      {task_line_with("\"at\":", R"("extra":[{"a":[1,{"b":null}]},{}],"extra":1,"at":)"), expected},
      {task_line_with("\"at\":", "\"deep\":" + nested_arrays(127) + ",\"at\":"), expected},
      {task_line_with(R"(,"output":"10-25 MB","encoder":"libx264")", ""), without_optionals},
      {task_line_with(R"("fps":"60",)", ""), without_fps},
      {task_line_with("\"seconds\":12.3", "\"seconds\":3"), seconds_whole},
      {task_line_with("\"seconds\":12.3", "\"seconds\":3e0"), seconds_whole},
      {" \t" + kTaskLine + " \r\n\t", expected},
      {R"(["start",5,"1.0.0",false])", StartEvent{5, "1.0.0", false}},
      {R"(["task",1,"trim","?","done",1.5,["",null,null,null,false,false,false,0,"",null],null,null,false])",
       [] {
         // Input, output, encoder and stalled stay at their defaults, which must equal the empty
         // texts, nulls, zero and false in the array.
         TaskEvent t;
         t.at = 1;
         t.kind = "trim";
         t.via = "?";
         t.result = "done";
         t.seconds = 1.5;
         return Event(t);
       }()},
      {R"({"e":"trash","at":1,"files":4294967295,"failed":0})", TrashEvent{1, 4'294'967'295u, 0, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto read = read_journal_event(c.line);
    ASSERT_TRUE(read.ok()) << c.line << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.line;
  }
}

TEST(JournalEvent, RejectedLines) {
  const std::string start = R"({"e":"start","at":1,"version":"1.0.0","unclean":false})";
  const std::string rejected[] = {
      "",
      "   ",
      "null",
      "[]",
      R"("start")",
      start + "x",
      start + ",",
      start.substr(0, start.size() - 1),  // cut off
      R"({"e":"Start","at":1,"version":"1.0.0","unclean":false})",
      R"({"e":5,"at":1,"version":"1.0.0","unclean":false})",
      R"({"e":null,"at":1,"version":"1.0.0","unclean":false})",
      R"({"at":1,"version":"1.0.0","unclean":false})",
      R"({"e":"start","e":"start","at":1,"version":"1.0.0","unclean":false})",
      R"({"e":"start","at":1,"at":1,"version":"1.0.0","unclean":false})",
      R"({"e":"start","at":1.0,"version":"1.0.0","unclean":false})",
      R"({"e":"start","at":1e3,"version":"1.0.0","unclean":false})",
      R"({"e":"start","at":-1,"version":"1.0.0","unclean":false})",
      R"({"e":"start","at":18446744073709551616,"version":"1.0.0","unclean":false})",
      R"({"e":"start","at":1,"version":1,"unclean":false})",
      R"({"e":"start","at":1,"version":"1.0.0","unclean":0})",
      R"({"e":"start","at":1,"version":"1.0.0"})",
      R"({"e":"trash","at":1,"files":4294967296,"failed":0,"reason":null})",
      R"({"e":"preview","at":1,"seconds":null,"ok":true})",
      R"({"e":"preview","at":1,"seconds":1e999,"ok":true})",
      R"({"e":"clip","at":1,"seconds":1,"encoder":"x","mic":false,"mic_silent":false,"error":5})",
      R"(["start",5,"1.0.0"])",
      R"(["start",5,"1.0.0",false,1])",
      R"(["Start",5,"1.0.0",false])",
      // not strict JSON, also inside skipped members
      R"({"e":"start","at":1,"version":"1.0.0","unclean":false,})",
      R"({"e":"start","at":01,"version":"1.0.0","unclean":false})",
      R"({"e":"start","at":1,"version":"1.0.0","unclean":false,"x":+1})",
      R"({"e":"start","at":1,"version":"1.0.0","unclean":false,"x":"\q"})",
      R"({"e":"start","at":1,"version":"1.0.0","unclean":false,"x":"\ud800"})",
      R"({"e":"start","at":1,"version":"1.0.0","unclean":false,"x":nope})",
      "{\"e\":\"start\",\"at\":1,\"version\":\"1.0\t0\",\"unclean\":false}",
      R"({"e":"start",/*c*/"at":1,"version":"1.0.0","unclean":false})",
  };
  for (const auto& line : rejected) EXPECT_FALSE(read_journal_event(line).ok()) << line;

  // Task-specific: a missing required field, anywhere in the record.
  EXPECT_FALSE(read_journal_event(task_line_with(R"(,"stalled":false)", "")).ok());
  EXPECT_FALSE(read_journal_event(task_line_with(R"("size":"50-100 MB",)", "")).ok());
  // The original "size" stays further along, so the nested object holds it twice; duplicates are
  // refused there as well.
  EXPECT_FALSE(read_journal_event(task_line_with(R"("input":{)", R"("input":{"size":"x",)")).ok());
  // One level more than the deepest accepted case.
  EXPECT_FALSE(read_journal_event(task_line_with("\"at\":", "\"deep\":" + nested_arrays(128) + ",\"at\":")).ok());
  EXPECT_FALSE(read_journal_event(task_line_with("\"at\":", "\"deep\":" + nested_arrays(200) + ",\"at\":")).ok());
}

}  // namespace
}  // namespace brova::report
