// The pre-skip of Opus streams, read from their header as ffprobe dumps it,
// on real files of every container that holds Opus.
#include <gtest/gtest.h>

#include "ffmpeg/runner.h"
#include "media/analyze.h"
#include "media/opus_head.h"
#include "support/fixture_media.h"
#include "support/test_app.h"

namespace brova::media {
namespace {

using brova::testing::media_path;
using brova::testing::TestApp;
using Bytes = std::vector<std::uint8_t>;

TEST(OpusHead, HexDumpAndPreSkip) {
  // ffprobe's dump: a text column that reads like hex digits ("beef") is
  // not taken for bytes.
  const std::string dump =
      "\n00000000: 4f70 7573 4865 6164 0101 3801 80bb 0000  OpusHead..8.....\n"
      "00000010: 0000 00                                  beef\n";
  const Bytes header = hex_dump_bytes(dump);
  ASSERT_EQ(header.size(), 19u);
  EXPECT_EQ(header[0], 0x4f);
  EXPECT_EQ(header[18], 0x00);
  EXPECT_EQ(opus_pre_skip(header), 312);

  Bytes low_delay = header;
  low_delay[10] = 0x78;
  low_delay[11] = 0x00;
  EXPECT_EQ(opus_pre_skip(low_delay), 120);
  Bytes long_skip = header;
  long_skip[10] = 0x00;
  long_skip[11] = 0x0f;
  EXPECT_EQ(opus_pre_skip(long_skip), 3840);

  // Not an Opus header, cut short, or a damaged dump: nothing.
  Bytes other = header;
  other[0] = 'V';
  EXPECT_EQ(opus_pre_skip(other), std::nullopt);
  EXPECT_EQ(opus_pre_skip(Bytes(header.begin(), header.begin() + 18)), std::nullopt);
  EXPECT_EQ(opus_pre_skip(Bytes{}), std::nullopt);
  EXPECT_TRUE(hex_dump_bytes("00000000: 4f70 757  Opu\n").empty());
  EXPECT_TRUE(hex_dump_bytes("00000000: 4f70 75x3  Opu\n").empty());
}

// The figure is each file's own: libopus's usual 312 samples, 120 for its
// low-delay mode, through Matroska, WebM, MP4 and Ogg; 0 for other sound.
TEST(OpusHead, AnalysisReadsEachStreamsOwnPreSkip) {
  TestApp t;
  const auto runner = ffmpeg::ffmpeg_runner(t.app);
  auto make = [&](const std::string& name, std::vector<std::string> args) {
    const std::string path = (t.home / name).string();
    args.insert(args.begin(), {"-v", "error", "-y", "-i", media_path("vp9_opus.webm")});
    args.push_back(path);
    auto run = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffmpeg", args});
    EXPECT_TRUE(run.ok() && run->exit_code == 0) << name;
    return path;
  };
  const std::string low_delay =
      make("low_delay.mkv", {"-c:v", "copy", "-c:a", "libopus", "-application", "lowdelay"});
  const std::string in_mp4 = make("opus.mp4", {"-c", "copy"});
  const std::string in_ogg = make("opus.ogg", {"-vn", "-c:a", "copy"});

  struct Case {
    std::string path;
    std::uint32_t pre_skip;
  };
  for (const Case& c : {Case{media_path("vp9_opus.webm"), 312}, Case{low_delay, 120}, Case{in_mp4, 312},
                        Case{in_ogg, 312}, Case{media_path("h264_aac.mp4"), 0}}) {
    auto info = analyze_media(t.app, c.path);
    ASSERT_TRUE(info.ok()) << c.path;
    const StreamInfo* sound = preferred_audio_stream(*info);
    ASSERT_TRUE(sound) << c.path;
    EXPECT_EQ(sound->pre_skip, c.pre_skip) << c.path;
    for (const StreamInfo& stream : info->streams) {
      if (&stream == sound) continue;
      EXPECT_EQ(stream.pre_skip, 0u) << c.path;
    }
  }
}

}  // namespace
}  // namespace brova::media
