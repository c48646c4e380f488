// The audio rendition's name and arguments, and the hash behind the name.
#include <gtest/gtest.h>

#include <string>

#include "media_builders.h"
#include "playback/audio_rendition.h"
#include "support/scratch_dir.h"
#include "support/tool_inputs.h"

namespace brova::playback {
namespace {

using namespace testing;

TEST(RenditionKey, SamePathWrittenDifferentlySameKey) {
  const auto key = rendition_key("/v/clips/a.mp4", 1000, 133'000'000'000'000'000ULL);
  // A doubled slash and a backslash both count as one separator; the next line drops a "."
  // component and a trailing slash.
  EXPECT_EQ(rendition_key("/v//clips\\a.mp4", 1000, 133'000'000'000'000'000ULL), key);
  EXPECT_EQ(rendition_key("/v/./clips/a.mp4/", 1000, 133'000'000'000'000'000ULL), key);
  EXPECT_NE(rendition_key("/v/clips/b.mp4", 1000, 133'000'000'000'000'000ULL), key);
  // Both numbers enter the key down to their last unit, and an absent time gives another key than
  // a known one.
  EXPECT_NE(rendition_key("/v/clips/a.mp4", 1001, 133'000'000'000'000'000ULL), key);
  EXPECT_NE(rendition_key("/v/clips/a.mp4", 1000, 133'000'000'000'000'001ULL), key);
  EXPECT_NE(rendition_key("/v/clips/a.mp4", 1000, std::nullopt), key);
  // Components are kept apart: "ab/c" is not "a/bc".
  EXPECT_NE(rendition_key("/ab/c", 1, 0), rendition_key("/a/bc", 1, 0));
}

TEST(RenditionKey, FileTimeCountsFrom1601In100Nanoseconds) {
  brova::testing::ScratchDir dir;
  const std::filesystem::path file = dir / "a.wav";
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fclose(f);
  // from_sys turns seconds since 1970 into the file clock's own count, so the test does not depend
  // on where that clock starts.
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::from_sys(
                                             std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000))));
  // 1601 lies 11,644,473,600 s before 1970: the sum is 13,344,473,600 s, or
  // 133,444,736,000,000,000 steps of 100 ns, which needs 64 bits.
  EXPECT_EQ(last_write_time_100ns(file), (1'700'000'000ULL + 11'644'473'600ULL) * 10'000'000ULL);
  EXPECT_FALSE(last_write_time_100ns(dir / "missing"));
}

TEST(RenditionName, ProcessIdAndKeyInLowerHex) {
  // The key is written without leading zeros or a 0x prefix: 0xAB12 gives just "ab12".
  EXPECT_EQ(rendition_file_name(0xAB12), "audio-" + std::to_string(::getpid()) + "-ab12.m4a");
}

TEST(AudioRenditionArgs, CopyOrReencode) {
  using Args = std::vector<std::string>;
  // The name ends in ".part", which tells ffmpeg no format; hence the explicit "-f mp4" in the
  // arguments below.
  const auto out = brova::testing::named_output("/c/preview/audio-1-f.3.part");
  auto stereo = media_of({video_stream(0, "h264"), audio_stream(1, "aac", 2)});
  // Stereo AAC is copied untouched; the six channels below are mixed down to two, which forces a
  // new encoding.
  EXPECT_EQ(audio_rendition_args(brova::testing::named_input("/v/a.mp4"), stereo, out),
            (Args{"-i", "/v/a.mp4", "-map", "0:1", "-vn", "-c:a", "copy", "-f", "mp4", out.arg()}));
  auto surround = media_of({video_stream(0, "h264"), audio_stream(1, "aac", 6)});
  EXPECT_EQ(audio_rendition_args(brova::testing::named_input("/v/a.mp4"), surround, out),
            (Args{"-i", "/v/a.mp4", "-map", "0:1", "-vn", "-c:a", "aac", "-ac", "2", "-b:a", "128k", "-f", "mp4",
                  out.arg()}));
  // With the channel count unknown, AAC is still copied. Element 6 is the codec: "-i", the file,
  // "-map", the stream, "-vn" and "-c:a" come before it.
  auto no_facts = stereo;
  no_facts.streams[1].audio.reset();
  EXPECT_EQ(audio_rendition_args(brova::testing::named_input("/v/a.mp4"), no_facts, out)->at(6), "copy");
  EXPECT_EQ(audio_rendition_args(brova::testing::named_input("/v/a.mp3"), media_of({audio_stream(0, "mp3")}), out)->at(6),
            "aac");
  // The default flag wins over the order: stream 2 is mapped although stream 1 is also sound.
  // "0:2" counts streams of every kind.
  auto second_default = media_of({video_stream(0, "h264"), audio_stream(1, "aac"), audio_stream(2, "aac", 2, true)});
  EXPECT_EQ(audio_rendition_args(brova::testing::named_input("/v/a.mkv"), second_default, out)->at(3), "0:2");
  // Without a sound stream there are no arguments at all, not an empty list.
  EXPECT_FALSE(audio_rendition_args(brova::testing::named_input("/v/a.mp4"), media_of({video_stream(0, "h264")}), out));
}

}  // namespace
}  // namespace brova::playback
