#include "platform/capture_level.h"

#include <gtest/gtest.h>

#include <vector>

namespace brova::platform {
namespace {

using namespace std::chrono_literals;

// Ten-millisecond blocks of one channel at the given levels.
std::vector<float> blocks(std::initializer_list<float> levels) {
  std::vector<float> samples;
  for (float level : levels) samples.insert(samples.end(), 480, level);
  return samples;
}

TEST(CaptureLevel, ABurstIsHandedOutAtThePaceItWasCaptured) {
  CaptureLevel level;
  auto t = CaptureLevel::Clock::now();
  EXPECT_EQ(level.take(t), 0.0f);
  // Two seconds at once: 1 s of a loud tone, then 1 s of a quieter one.
  std::vector<float> burst(48000, -0.5f);
  burst.resize(96000, 0.25f);
  level.add(burst, 1);
  std::vector<float> seen;
  for (int i = 1; i <= 20; ++i) seen.push_back(level.take(t + i * 100ms));
  EXPECT_EQ(seen.front(), 0.5f);
  EXPECT_EQ(seen[9], 0.5f);
  EXPECT_EQ(seen[10], 0.25f);
  EXPECT_EQ(seen.back(), 0.25f);
  EXPECT_EQ(level.take(t + 2100ms), 0.0f);
}

TEST(CaptureLevel, GainClampAndTheBlockBeingFilled) {
  CaptureLevel level;
  auto t = CaptureLevel::Clock::now();
  level.add(blocks({0.3f}), 1, 2.0f);
  EXPECT_FLOAT_EQ(level.take(t), 0.6f);
  level.add(std::vector<float>{0.1f, -0.9f}, 2, 4.0f);  // less than 10 ms, over full scale
  EXPECT_EQ(level.take(t + 100ms), 1.0f);
  EXPECT_EQ(level.take(t + 200ms), 0.0f);
  // After a long pause all that waits counts at once.
  level.add(blocks({0.1f, 0.2f, 0.7f, 0.1f}), 1);
  EXPECT_EQ(level.take(t + 5s), 0.7f);
  // A capture that ended hands out what waits at the next look, then nothing.
  level.add(blocks({0.1f, 0.2f, 0.7f, 0.1f}), 1);
  level.finish();
  EXPECT_EQ(level.take(t + 5s + 10ms), 0.7f);
  EXPECT_EQ(level.take(t + 5s + 20ms), 0.0f);
}

}  // namespace
}  // namespace brova::platform
