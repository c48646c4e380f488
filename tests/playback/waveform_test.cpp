// Peaks of a sound track, the decoder's arguments and the JSON answer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "playback/waveform.h"
#include "support/tool_inputs.h"

namespace brova::playback {
namespace {

TEST(NormalizedPeaks, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> samples;
    std::size_t buckets;
    std::vector<float> peaks;
  };
  // A bucket takes the largest absolute value of its samples, then the loudest bucket is scaled to
  // 1. Ten samples in 4 buckets make groups of 3, rounded up: 3, 6, 9 and 10, divided by 10. NaN
  // samples are skipped, and a bucket of nothing else gives 0. Sound as faint as 1e-8 stays 0
  // instead of being raised to full height.
  const Case cases[] = {
      {{0.5f, -1.0f, 0.25f, 0.25f}, 2, {1.0f, 0.25f}},
      {{0.2f, -0.4f, 0.8f}, 5, {0.25f, 0.5f, 1.0f}},
      {{0, 0, 0}, 3, {0, 0, 0}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4, {0.3f, 0.6f, 0.9f, 1.0f}},
      {{0.5f, 1.0f}, 0, {}},
      {{}, 4, {}},
      {{nan, 0.5f, nan, nan, 1.0f, 0.25f}, 3, {0.5f, 0.0f, 1.0f}},
      {{1e-8f, -1e-8f}, 2, {0, 0}},
  };
  for (const auto& c : cases) {
    auto peaks = normalized_peaks(c.samples, c.buckets);
    ASSERT_EQ(peaks.size(), c.peaks.size()) << c.samples.size() << " samples in " << c.buckets;
    for (std::size_t i = 0; i < peaks.size(); ++i) EXPECT_FLOAT_EQ(peaks[i], c.peaks[i]) << i;
  }
  // The bucket count is an upper limit: 100 samples in 30 buckets go by 4 and fill 25; in 16 they
  // go by 7 and fill 15.
  EXPECT_EQ(normalized_peaks(std::vector<float>(100, 1.0f), 30).size(), 25u);
  EXPECT_EQ(normalized_peaks(std::vector<float>(100, 1.0f), 16).size(), 15u);
  EXPECT_EQ(normalized_peaks(std::vector<float>(10, 1.0f), 16).size(), 10u);
}

TEST(NormalizedPeaks, RawBytesReadInPlaceIgnoringATrailingPartialSample) {
  const float samples[] = {0.5f, -1.0f, 0.25f, 0.25f};
  // The length is passed because float bytes contain zeros, where a plain C string would end.
  std::string bytes(reinterpret_cast<const char*>(samples), sizeof samples);
  // 18 bytes now: four floats of 4 bytes, and two left over that must not become a fifth sample.
  bytes += "xy";
  EXPECT_EQ(normalized_peaks_le(bytes, 2), normalized_peaks(samples, 2));
  EXPECT_TRUE(normalized_peaks_le("abc", 2).empty());
}

TEST(Waveform, ArgumentsAndBuckets) {
  // The path with a space stays one argument. aresample fills gaps with silence from time 0, so a
  // peak's place matches its time.
  EXPECT_EQ(waveform_args(testing::named_input("/m/a b.mp4"), std::nullopt),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-v", "error", "-i", "/m/a b.mp4", "-map", "0:a:0",
                                      "-vn", "-ac", "1", "-af", "aresample=4000:async=1:min_hard_comp=0.02:first_pts=0", "-f",
                                      "f32le", "-"}));
  // "0:a:2" counts among sound tracks alone, so it is the third of them, whatever its stream
  // index.
  EXPECT_EQ(waveform_args(testing::named_input("/m/a.mkv"), 2)[7], "0:a:2");
  for (auto [asked, used] : {std::pair{0u, 16u}, {1u, 16u}, {16u, 16u}, {17u, 17u}, {4000u, 4000u}, {4001u, 4000u},
                             {4294967295u, 4000u}})
    EXPECT_EQ(clamp_waveform_buckets(asked), used) << asked;
}

TEST(Waveform, OutputReserveFollowsTheDurationWhenPlausible) {
  // 3600 s of 4000 samples of 4 bytes is 57,600,000 bytes; with the spare quarter, 72,000,000.
  EXPECT_EQ(waveform_stdout_reserve(3599.0), 3600u * 4000 * 4 * 5 / 4);  // an hour, a quarter spare
  EXPECT_EQ(waveform_stdout_reserve(std::nullopt), 0u);
  // Zero means no reserve. A full day is already refused, so a false duration cannot ask for huge
  // memory.
  for (double odd : {0.0, -5.0, 24 * 3600.0, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(waveform_stdout_reserve(odd), 0u) << odd;
}

TEST(Waveform, ResultJson) {
  EXPECT_EQ(serialize_waveform_result({12.5, {1.0f, 0.5f}}), R"({"duration_s":12.5,"peaks":[1.0,0.5]})");
  // JSON has no infinity, so it becomes null. The peak is written with the digits a float needs,
  // not those of the double it would widen to.
  EXPECT_EQ(serialize_waveform_result({std::numeric_limits<double>::infinity(), {1.0f / 3.0f}}),
            R"({"duration_s":null,"peaks":[0.33333334]})");
  EXPECT_EQ(serialize_waveform_result({0, {}}), R"({"duration_s":0.0,"peaks":[]})");
}

}  // namespace
}  // namespace brova::playback
