// The version-dependent arguments against the installed ffmpeg and ffprobe:
// the form chosen for this tool must be accepted and mean what the current
// spelling means.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "ffmpeg/args.h"
#include "support/fixture_media.h"
#include "support/test_app.h"

namespace brova::ffmpeg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
    args.insert(args.end(), rotation.before_input.begin(), rotation.before_input.end());
    args.insert(args.end(), {"-i", input, "-map", "0:v:0", "-c", "copy"});
    args.insert(args.end(), rotation.before_output.begin(), rotation.before_output.end());
    args.push_back(output.string());
    auto made = run_tool(runner, "ffmpeg", args);
    ASSERT_EQ(made.exit_code, 0) << made.stderr_text;
    auto probe = run_tool(runner, "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "stream_side_data=rotation", "-of", "csv=p=0", output.string()});
    ASSERT_EQ(probe.exit_code, 0);
    // ffprobe reports the display rotation anticlockwise, as the option takes it.
    int shown = std::stoi(probe.stdout_bytes);
    int wanted = std::stoi(degrees);
    EXPECT_EQ(((shown - wanted) % 360 + 360) % 360, 0) << degrees << " shown as " << shown;
  }
}

TEST(InstalledTool, EncoderTimeBaseFormIsAccepted) {
  testing::TestApp t;
  auto runner = ffmpeg_runner(t.app);
  ToolFacts facts = learn_tool_facts(runner, 60s);
  for (auto base : {EncTimeBase::demux, EncTimeBase::filter}) {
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

// The table of what the MP4-family muxers take by copy, against the muxers
// themselves: each codec made in Matroska, then copied into every name.
TEST(InstalledTool, Mp4FamilyCopyTableMatchesTheMuxers) {
  testing::TestApp t;
  auto runner = ffmpeg_runner(t.app);
  struct Source {
    std::string_view codec;
    ToolArgs make;  // after the lavfi input
  };
  const ToolArgs picture = {"-f", "lavfi", "-i", "testsrc=s=64x64:r=10:d=0.3"};
  const ToolArgs sound = {"-f", "lavfi", "-i", "sine=r=48000:d=0.3"};
  const Source sources[] = {
      {"h264", {"-c:v", "libx264"}},
      {"hevc", {"-c:v", "libx265", "-x265-params", "log-level=error"}},
      {"vp9", {"-c:v", "libvpx-vp9"}},
      {"av1", {"-c:v", "libaom-av1", "-cpu-used", "8"}},
      {"mpeg4", {"-c:v", "mpeg4"}},
      {"mpeg2video", {"-c:v", "mpeg2video"}},
      {"mjpeg", {"-c:v", "mjpeg"}},
      {"prores", {"-c:v", "prores_ks"}},
      {"aac", {"-c:a", "aac"}},
      {"mp3", {"-c:a", "libmp3lame"}},
      {"mp2", {"-c:a", "mp2"}},
      {"ac3", {"-c:a", "ac3"}},
      {"eac3", {"-c:a", "eac3"}},
      {"alac", {"-c:a", "alac"}},
      {"opus", {"-c:a", "libopus"}},
      {"flac", {"-c:a", "flac"}},
      {"pcm_s16le", {"-c:a", "pcm_s16le"}},
  };
  for (const auto& source : sources) {
    const bool is_picture = source.make[0] == "-c:v";
    const fs::path made = t.home / (std::string(source.codec) + ".mkv");
    ToolArgs args = {"-hide_banner", "-nostdin", "-v", "error", "-y"};
    const ToolArgs& input = is_picture ? picture : sound;
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), source.make.begin(), source.make.end());
    args.push_back(made.string());
    auto run = run_tool(runner, "ffmpeg", args);
    ASSERT_EQ(run.exit_code, 0) << source.codec << ": " << run.stderr_text;
    for (std::string_view ext : {"mp4", "mov", "m4v", "m4a"}) {
      const fs::path copy = t.home / (std::string(source.codec) + "." + std::string(ext));
      auto copied = run_tool(runner, "ffmpeg",
                             {"-hide_banner", "-nostdin", "-v", "error", "-y", "-i", made.string(), "-c", "copy",
                              copy.string()});
      EXPECT_EQ(copied.exit_code == 0, mp4_family_takes_copy(ext, source.codec))
          << source.codec << " into ." << ext << ": " << copied.stderr_text;
    }
  }
  EXPECT_FALSE(mp4_family_takes_copy("mkv", "h264"));
}

}  // namespace
}  // namespace brova::ffmpeg
