#pragma once
// Reading a task's output back with the program's own ffmpeg and ffprobe, for
// the tests that judge it by content. A run that fails fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/runner.h"
#include "support/files.h"
#include "tasks/smart_numbers.h"

namespace brova::testing {

// What the tool printed on its standard output.
inline std::string run_tool(const ffmpeg::FfmpegRunner& runner, std::string_view program,
                            const std::vector<std::string>& args) {
  auto run = ffmpeg::run_process(ffmpeg::RunSpec{std::chrono::seconds(240), runner, program, args});
  EXPECT_TRUE(run.ok() && run->exit_code == 0) << program << (run.ok() ? run->stderr_text : "");
  return run.ok() ? run->stdout_bytes : std::string();
}

// The decoded time of the first frame of a stream ("v" or "a"), in the
// file's own times (the earliest of its first two seconds).
inline double first_frame_time(const ffmpeg::FfmpegRunner& runner, const std::filesystem::path& file,
                               const char* stream) {
  const std::string listing =
      run_tool(runner, "ffprobe",
               {"-v", "error", "-select_streams", fmt::format("{}:0", stream), "-read_intervals", "%+2",
                "-show_entries", "frame=pts_time", "-of", "csv=p=0", file.string()});
  double first = NAN;
  for (auto line : tasks::text_lines(listing)) {
    auto time = tasks::parse_float(tasks::trim_white_space(tasks::split_at(line, ',')[0]));
    if (time && !(*time >= first)) first = *time;
  }
  return first;
}

// The first sound stream decoded to one channel of 16-bit samples at `rate`:
// `to_one_channel` is the ffmpeg option and value that make it one (a mix,
// "-ac" "1", or a pick, "-af" "pan=mono|c0=c0"). `scratch` is written and
// removed.
inline std::vector<std::int16_t> mono_samples(const ffmpeg::FfmpegRunner& runner, const std::filesystem::path& file,
                                              int rate, const std::vector<std::string>& to_one_channel,
                                              const std::filesystem::path& scratch) {
  std::vector<std::string> args{"-v", "error", "-y", "-i", file.string(), "-map", "0:a:0"};
  args.insert(args.end(), to_one_channel.begin(), to_one_channel.end());
  args.insert(args.end(), {"-ar", std::to_string(rate), "-f", "s16le", scratch.string()});
  run_tool(runner, "ffmpeg", args);
  const std::string bytes = read_file(scratch);
  std::filesystem::remove(scratch);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                           (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

}  // namespace brova::testing
