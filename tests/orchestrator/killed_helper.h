#pragma once
// A helper test of this very binary, run in a child process as a program
// killed mid-task: it prints "key=value" lines, and is killed (SIGKILL) once
// it has printed the line that matters.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "platform/process.h"
#include "support/files.h"

namespace brova::testing {

// Makes `tools`, a tool folder whose ffmpeg reads its input at its own
// pace: a task there takes as long as the film it reads.
inline void make_slow_tools(const std::filesystem::path& tools) {
  namespace fs = std::filesystem;
  fs::create_directory(tools);
  write_file(tools / "ffmpeg", fmt::format("#!/bin/sh\nexec '{}/ffmpeg' -re \"$@\"\n", BROVA_BIN_DIR));
  fs::permissions(tools / "ffmpeg", fs::perms(0755));
  fs::create_symlink(fs::path(BROVA_BIN_DIR) / "ffprobe", tools / "ffprobe");
}

// Runs the helper `test` ("Suite.Name") and reads its lines until one
// starts with "<last_key>="; then kills it and waits for its end. Its
// values by key; without `last_key` where it ended first.
inline std::map<std::string, std::string> run_helper_until_killed(const std::string& test,
                                                                   const std::string& last_key) {
  std::map<std::string, std::string> values;
  std::string said;
  auto helper = platform::start_process(platform::program_dir().value() / "orchestrator_tests",
                                        {"--gtest_filter=" + test}, {platform::OutputFraming::lines});
  EXPECT_TRUE(helper.ok()) << helper.error();
  if (!helper) return values;
  while (!values.contains(last_key)) {
    auto event = helper->events->receive();
    if (!event) {
      ADD_FAILURE() << "the helper ended early:\n" << said;
      break;
    }
    if (auto* out = std::get_if<platform::StdoutChunk>(&*event)) {
      said += out->bytes;
      const std::string line = out->bytes.substr(0, out->bytes.find('\n'));
      if (const auto equals = line.find('='); equals != std::string::npos) {
        values[line.substr(0, equals)] = line.substr(equals + 1);
      }
    }
  }
  EXPECT_TRUE(helper->child->kill().ok());  // SIGKILL, mid-task
  while (helper->events->receive()) {
  }
  return values;
}

}  // namespace brova::testing
