// The version-dependent arguments against the installed ffmpeg and ffprobe:
// the form chosen for this tool must be accepted and mean what the current
// spelling means.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "ffmpeg/args.h"
#include "support/fixture_media.h"
#include "support/test_app.h"

namespace brova::ffmpeg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A nonzero exit is left for the caller to judge, since the copy table test takes a refused copy
// as a valid answer. EXPECT is used because ASSERT needs a void function, so after a failed run
// the caller goes on with an empty RunOutput.
RunOutput run_tool(const FfmpegRunner& runner, std::string_view program, const ToolArgs& args) {
  auto run = run_process(RunSpec{120s, runner, program, args});
  EXPECT_TRUE(run.ok());
  return run.ok() ? *run : RunOutput{};
}

TEST(InstalledTool, FactsAndRotationTagMatchTheDisplayRotationMeaning) {
  testing::TestApp t;
  auto runner = ffmpeg_runner(t.app);
  ToolFacts facts = learn_tool_facts(runner, 60s);
  ASSERT_TRUE(facts.version);
  const std::string input = testing::media_path("h264_aac.mp4");
  for (std::string degrees : {"-90", "90", "180"}) {
    auto rotation = display_rotation_args("v:0", "v:0", degrees, facts);
    fs::path output = t.home / ("rotated" + degrees + ".mp4");
    ToolArgs args = {"-hide_banner", "-nostdin", "-v", "error", "-y"};
    // ffmpeg applies an option to the next file named after it, so one part must stand before -i
    // and the other between the input and the output name.
    args.insert(args.end(), rotation.before_input.begin(), rotation.before_input.end());
    args.insert(args.end(), {"-i", input, "-map", "0:v:0", "-c", "copy"});
    args.insert(args.end(), rotation.before_output.begin(), rotation.before_output.end());
    args.push_back(output.string());
    auto made = run_tool(runner, "ffmpeg", args);
    ASSERT_EQ(made.exit_code, 0) << made.stderr_text;
    // csv=p=0 prints the bare value without the section name, so the output can be parsed as a
    // number.
    auto probe = run_tool(runner, "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "stream_side_data=rotation", "-of", "csv=p=0", output.string()});
    ASSERT_EQ(probe.exit_code, 0);
    // ffprobe reports the display rotation anticlockwise, as the option takes it.
    int shown = std::stoi(probe.stdout_bytes);
    int wanted = std::stoi(degrees);
    // Compared as angles, since one turn has several spellings: 180 shown as -180 gives -360 % 360
    // = 0 and passes, while 90 shown as -90 gives -180, then 180 after the added turn, and fails.
    EXPECT_EQ(((shown - wanted) % 360 + 360) % 360, 0) << degrees << " shown as " << shown;
  }
}

TEST(InstalledTool, EncoderTimeBaseFormIsAccepted) {
  testing::TestApp t;
  auto runner = ffmpeg_runner(t.app);
  ToolFacts facts = learn_tool_facts(runner, 60s);
  for (auto base : {EncTimeBase::demux, EncTimeBase::filter}) {
    // Placed after the input, -t limits the output, so only half a second is encoded. Both rounds
    // write tb.mkv, which -y lets the second replace.
    ToolArgs args = {"-hide_banner", "-nostdin", "-v", "error", "-y", "-i",
                     testing::media_path("h264_aac.mp4"), "-t", "0.5", "-fps_mode", "passthrough"};
    auto tb = enc_time_base_args(base, facts);
    args.insert(args.end(), tb.begin(), tb.end());
    auto encoder = video_encoder_args(VideoEncoder::open_h264, 500'000, facts);
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.push_back((t.home / "tb.mkv").string());
    auto run = run_tool(runner, "ffmpeg", args);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  }
}

// The table of what the MP4-family and 3GP muxers take by copy, against the
// muxers themselves at the places where they differ: the streams made into
// one Matroska file, then each copied alone into a name of each kind.
TEST(InstalledTool, Mp4FamilyCopyTableMatchesTheMuxers) {
  testing::TestApp t;
  auto runner = ffmpeg_runner(t.app);
  // The codec is the name container_takes_copy is asked about and the stem of the copy's file
  // name; the encoder is ffmpeg's name for what makes the stream, as libvpx-vp9 does for vp9.
  struct Stream {
    const char* codec;
    const char* encoder;
    std::vector<std::string_view> extensions;  // the names it is copied into
  };
  const Stream pictures[] = {
      {"h264", "libx264", {"mov", "m4v", "3gp"}},
      {"hevc", "libx265", {"mp4", "m4v"}},
      {"vp9", "libvpx-vp9", {"mp4", "mov", "3gp"}},
      {"av1", "libaom-av1", {"mov"}},
      {"prores", "prores_ks", {"mp4", "mov"}},
  };
  const Stream sounds[] = {
      {"aac", "aac", {"mov", "m4a", "3gp"}},          {"opus", "libopus", {"mp4", "mov", "3gp"}},
      {"flac", "flac", {"mp4", "mov"}},               {"eac3", "eac3", {"mov", "m4a"}},
      {"pcm_s16le", "pcm_s16le", {"mp4", "mov", "m4a"}}, {"mp2", "mp2", {"mp4", "mov", "m4a", "3gp"}},
      {"alac", "alac", {"mp4", "mov", "m4a"}},
  };
  const fs::path made = t.home / "streams.mkv";
  // Three frames of 64x64 and 0.3 seconds of tone keep the slow encoders short. The tone is at
  // 48000 Hz, a rate libopus takes.
  ToolArgs args = {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x64:r=10:d=0.3",
                   "-f", "lavfi", "-i", "sine=r=48000:d=0.3", "-cpu-used", "8", "-x265-params", "log-level=error"};
  for (std::size_t i = 0; i < std::size(pictures); ++i)
    args.insert(args.end(), {"-map", "0:v", fmt::format("-c:v:{}", i), pictures[i].encoder});
  // Sound numbers start again at zero, because a:N counts audio streams alone: i = 1 adds -map 1:a
  // -c:a:1 libopus.
  for (std::size_t i = 0; i < std::size(sounds); ++i)
    args.insert(args.end(), {"-map", "1:a", fmt::format("-c:a:{}", i), sounds[i].encoder});
  args.push_back(made.string());
  auto run = run_tool(runner, "ffmpeg", args);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;

  auto check = [&](const Stream& stream, const std::string& map) {
    for (std::string_view ext : stream.extensions) {
      // The extension alone tells ffmpeg which muxer to use, so h264.3gp goes to the 3GP one.
      const fs::path copy = t.home / fmt::format("{}.{}", stream.codec, ext);
      auto copied = run_tool(runner, "ffmpeg",
                             {"-hide_banner", "-nostdin", "-v", "error", "-y", "-i", made.string(), "-map", map, "-c",
                              "copy", copy.string()});
      // Equality fails both ways: when the table promises a copy the muxer refuses, and when it
      // denies one the muxer takes.
      EXPECT_EQ(copied.exit_code == 0, container_takes_copy(ext, stream.codec))
          << stream.codec << " into ." << ext << ": " << copied.stderr_text;
    }
  };
  for (std::size_t i = 0; i < std::size(pictures); ++i) check(pictures[i], fmt::format("0:v:{}", i));
  for (std::size_t i = 0; i < std::size(sounds); ++i) check(sounds[i], fmt::format("0:a:{}", i));
  // Matroska lies outside the MP4 family's table, so that function says no while the general one
  // still says yes.
  EXPECT_FALSE(mp4_family_takes_copy("mkv", "h264"));
  EXPECT_TRUE(container_takes_copy("mkv", "h264"));
}

}  // namespace
}  // namespace brova::ffmpeg
