#pragma once
// The real ffmpeg and ffprobe for the job tests of the editing tasks: small
// generated sources, analysis, listings, and running a built job to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg/args.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "media/analyze.h"
#include "media/media_info.h"
#include "queue/job.h"
#include "support/files.h"
#include "support/test_app.h"

namespace brova::testing {

class MediaTools {
 public:
  MediaTools() : runner_(ffmpeg::ffmpeg_runner(app_.app)), facts_(ffmpeg::learn_tool_facts(runner_, std::chrono::seconds(60))) {}

  const std::filesystem::path& dir() const { return app_.home.path(); }
  std::filesystem::path path(const std::string& name) const { return app_.home / name; }
  const ffmpeg::ToolFacts& facts() const { return facts_; }

  ffmpeg::RunOutput run(std::string_view program, const ffmpeg::ToolArgs& args) const {
    auto run = ffmpeg::run_process(ffmpeg::RunSpec{std::chrono::seconds(120), runner_, program, args});
    EXPECT_TRUE(run.ok()) << program << " did not start";
    return run.ok() ? *run : ffmpeg::RunOutput{};
  }

  // Makes `name` in the scratch folder with ffmpeg arguments (the output last).
  std::filesystem::path make(const std::string& name, ffmpeg::ToolArgs args) const {
    args.insert(args.begin(), {"-hide_banner", "-nostdin", "-v", "error", "-y"});
    args.push_back(path(name).string());
    auto out = run("ffmpeg", args);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    return path(name);
  }

  media::MediaInfo analyze(const std::filesystem::path& file) const {
    auto info = media::analyze_media(app_.app, file.string());
    EXPECT_TRUE(info.ok()) << file;
    return info.ok() ? *info : media::MediaInfo{};
  }

  std::string probe(const ffmpeg::ProbeCommand& command) const { return probe(command.args()); }
  std::string probe(const ffmpeg::ToolArgs& args) const {
    auto out = run("ffprobe", args);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    return out.stdout_bytes;
  }

  // Runs a job as the queue would (auxiliary files written first), into its
  // requested output, and its side runs after it. True when every ffmpeg run
  // ended with 0.
  bool run_job(const queue::JobSpec& job) const {
    for (const auto& aux : job.aux_files) write_file(aux.path, aux.contents);
    std::vector<ffmpeg::ToolArgs> runs = {job.args};
    for (const auto& side : job.side_runs) runs.push_back(side.args);
    bool made = true;
    for (const auto& run_args : runs) {
      ffmpeg::ToolArgs args = {"-hide_banner", "-nostdin", "-nostats", "-y", "-v", "error"};
      args.insert(args.end(), run_args.begin(), run_args.end());
      auto out = run("ffmpeg", args);
      EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
      made = made && out.exit_code == 0;
    }
    for (const auto& aux : job.aux_files) std::filesystem::remove(aux.path);
    return made;
  }

  // The display rotation ffprobe shows, clockwise in 0..359 (as analysis gives it).
  int shown_rotation(const std::filesystem::path& file) const {
    auto info = analyze(file);
    const media::StreamInfo* video = media::picture_stream(info);
    EXPECT_NE(video, nullptr) << file;
    return video ? video->video->rotation : -1;
  }

 private:
  TestApp app_;
  ffmpeg::FfmpegRunner runner_;
  ffmpeg::ToolFacts facts_;
};

}  // namespace brova::testing
