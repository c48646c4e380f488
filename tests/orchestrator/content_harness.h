#pragma once
// A task harness for tests that judge results by their content: this
// ffmpeg's facts, and each file's decoded timeline.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "ffmpeg/tool_facts.h"
#include "support/av_sync.h"
#include "task_harness.h"

namespace brova::testing {

struct ContentHarness {
  TaskHarness h;
  ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(h.t.app);
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(runner, std::chrono::seconds(60));

  AvTimeline timeline(const std::filesystem::path& file) {
    auto read = read_av_timeline(runner, file, h.t.home.path());
    EXPECT_TRUE(read) << "cannot decode " << file;
    return read.value_or(AvTimeline{});
  }
};

}  // namespace brova::testing
