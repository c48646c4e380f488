// A re-encode of a picture made at a few kb/s keeps that picture: the rate
// asked of the encoder has a floor, and the output stays near the source's size.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tasks/convert_jobs.h"
#include "tasks/smart_tools.h"

namespace brova::tasks {
namespace {

// The mean PSNR of `made` against `source`, in dB, from ffmpeg's psnr filter.
double psnr(const testing::MediaTools& tools, const std::filesystem::path& made, const std::filesystem::path& source) {
  auto out = tools.run("ffmpeg", {"-hide_banner", "-nostdin", "-i", made.string(), "-i", source.string(), "-lavfi",
                                  "psnr", "-f", "null", "-"});
  std::smatch found;
  if (!std::regex_search(out.stderr_text, found, std::regex(R"(average:([0-9.]+|inf))"))) {
    ADD_FAILURE() << "no PSNR in: " << out.stderr_text;
    return 0;
  }
  return found[1] == "inf" ? 100.0 : std::stod(found[1]);
}

TEST(LowRateRecode, KeepsAStillAndASlowPicture) {
  testing::MediaTools tools;
  // A test picture held still, and twice as wide panned 2 px a second: both near 8 kb/s.
  tools.make("picture.png", {"-f", "lavfi", "-i", "testsrc2=size=1280x360:rate=1", "-frames:v", "1"});
  const auto picture = tools.path("picture.png").string();
  struct Case {
    const char* name;
    std::string crop;
    const char* crf;
  };
  const Case cases[] = {
      {"still", "crop=640:360:0:0", "28"},
      {"slow pan", "crop=640:360:'t*2':0", "38"},
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    const auto source = tools.make(name + ".mp4", {"-loop", "1", "-framerate", "25", "-i", picture, "-t", "20", "-vf",
                                                   c.crop, "-c:v", "libx264", "-crf", c.crf, "-g", "1000",
                                                   "-pix_fmt", "yuv420p"});
    const auto info = tools.analyze(source);
    ASSERT_LT(*info.streams.at(0).bit_rate, 12'000u) << name << ": the source is a low-rate one";

    const auto output = tools.path(name + "-out.mp4");
    auto job = convert_recode_job(source, info, VideoEncoder::open_h264, output, tools.facts());
    ASSERT_TRUE(job.ok()) << name;
    ASSERT_TRUE(tools.run_job(*job)) << name;

    EXPECT_GE(psnr(tools, output, source), 35.0) << name;
    EXPECT_LE(std::filesystem::file_size(output), 3 * std::filesystem::file_size(source)) << name;
  }
}

}  // namespace
}  // namespace brova::tasks
