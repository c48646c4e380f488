#pragma once
// What the tools (ffmpeg, ffprobe) open on a drive, seen by re-running one
// test of this binary under strace: the re-run does its work into a folder
// on the drive, and every open call of a tool's process or thread whose file
// lies on the drive is listed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::testing {

struct ToolOpens {
  std::size_t tools = 0;              // tool processes and threads traced
  std::vector<std::string> on_drive;  // their opens of files on the drive
};

// Re-runs this binary as `gtest_filter` with `env_name` set to `folder`
// (the re-run does its work there when it sees it) under strace, following
// every child. A re-run that fails fails the calling test.
inline ToolOpens tool_opens_on_drive(const std::string& gtest_filter, const std::string& env_name,
                                     const std::filesystem::path& folder, const std::filesystem::path& drive) {
  ScratchDir dir;
  const auto trace = dir / "trace";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = fmt::format(
      "{}={} strace -f -qq -y -s 4096 -e trace=execve,clone,clone3,open,openat,openat2 -o {} {} "
      "--gtest_filter={} >{} 2>&1",
      env_name, shell_quoted(folder.string()), shell_quoted(trace.string()), shell_quoted(self), gtest_filter,
      shell_quoted((dir / "out").string()));
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir / "out");

  // The tools' processes, then every file they opened on the drive.
  std::set<std::string> tools;
  ToolOpens opens;
  std::ifstream lines(trace);
  const std::string drive_path = "</" + drive.relative_path().string() + "/";
  for (std::string line; std::getline(lines, line);) {
    const std::string pid = line.substr(0, line.find(' '));
    if (line.find("execve(\"") != std::string::npos &&
        (line.find("/ffmpeg\"") != std::string::npos || line.find("/ffprobe\"") != std::string::npos)) {
      tools.insert(pid);
    } else if (tools.contains(pid) && line.find("clone") != std::string::npos &&
               line.find("= ") != std::string::npos) {
      tools.insert(line.substr(line.rfind("= ") + 2));  // a thread of the tool
    } else if (tools.contains(pid) && line.find("open") != std::string::npos &&
               line.find(drive_path) != std::string::npos) {
      opens.on_drive.push_back(line);
    }
  }
  opens.tools = tools.size();
  return opens;
}

}  // namespace brova::testing
