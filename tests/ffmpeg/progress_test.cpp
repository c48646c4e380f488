/*
 * Feeds key=value progress text to the parser in chunks and compares the events that come out. A
 * progress line closes a block and yields one event, carrying the last time read or marking the
 * end. The parser object keeps the unfinished line and the time between calls, so one stream needs
 * one parser, fed in order.
 */
#include "ffmpeg/progress.h"

#include <gtest/gtest.h>

namespace brova::ffmpeg {
namespace {

using Events = std::vector<ProgressEvent>;

TEST(ProgressParser, Cases) {
  struct Case {
    const char* what;
    std::vector<std::string_view> chunks;
    Events expected;
  };
  // Times are in microseconds and come out in seconds, so 1234567 gives 1.234567. A value that is
  // no valid count, such as 9223372036854775808, one above the largest signed 64-bit number, gives
  // an event without a time instead of an error.
  std::vector<Case> cases = {
      {"a line cut between chunks", {"frame=1\nout_time_us=1234", "567\nprogress=continue\n"}, {Progress{1.234567}}},
      {"N/A", {"out_time_us=N/A\nprogress=continue\n"}, {Progress{}}},
      {"negative", {"out_time_us=-5\nprogress=continue\n"}, {Progress{}}},
      {"leading plus", {"out_time_us=+2000000\nprogress=continue\n"}, {Progress{2.0}}},
      {"plus and minus", {"out_time_us=+-5\nprogress=continue\n"}, {Progress{}}},
      {"empty value", {"out_time_us=\nprogress=continue\n"}, {Progress{}}},
      {"overflow", {"out_time_us=9223372036854775808\nprogress=continue\n"}, {Progress{}}},
      {"end whatever the time", {"out_time_us=N/A\nprogress=end\n"}, {ProgressEnd{}}},
      {"END in capitals is no end", {"out_time_us=1\nprogress=END\n"}, {Progress{0.000001}}},
      {"blanks and CR", {"  out_time_us = 500000 \r\n progress = continue\r\n"}, {Progress{0.5}}},
      {"two blocks, the second repeats", {"out_time_us=1000000\nprogress=continue\nframe=3\nprogress=continue\n"},
       {Progress{1.0}, Progress{1.0}}},
      {"keys are exact", {"OUT_TIME_US=1\nProgress=continue\nout_time_ms=7\n"}, {}},
      {"no '=' and an unfinished line", {"garbage\nprogress=continue"}, {}},
      {"unicode blank around the value", {"out_time_us=\xC2\xA0" "3000000\nprogress=continue\n"}, {Progress{3.0}}},
      {"invalid UTF-8 in the value", {"out_time_us=1\xff\nprogress=continue\n"}, {Progress{}}},
  };
  for (const auto& c : cases) {
    // A fresh parser for each case, or a leftover line or time would leak into the next one.
    ProgressParser parser;
    Events got;
    for (auto chunk : c.chunks) {
      auto events = parse_progress_line(parser, chunk);
      got.insert(got.end(), events.begin(), events.end());
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(ProgressParser, ByteByByteEqualsWhole) {
  std::string text;
  for (int i = 0; i < 50; ++i) {
    text += "frame=" + std::to_string(i) + "\nout_time_us=" + std::to_string(i * 40000) +
            "\nspeed=1x\nprogress=continue\n";
  }
  text += "progress=end\n";
  ProgressParser whole;
  auto expected = parse_progress_line(whole, text);
  ProgressParser bytes;
  Events got;
  for (char c : text) {
    auto events = parse_progress_line(bytes, std::string_view(&c, 1));
    got.insert(got.end(), events.begin(), events.end());
  }
  EXPECT_EQ(got, expected);
  // 50 continue blocks and the final end.
  EXPECT_EQ(got.size(), 51u);
  // The text ends with a line break, so no partial line may remain.
  EXPECT_TRUE(bytes.pending.empty());
}

}  // namespace
}  // namespace brova::ffmpeg
