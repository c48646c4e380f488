#pragma once
// The opens of one file name by a test binary re-run under strace (with the
// children it starts): for tests that a name is looked up once without
// being read by it, whatever it is made to hold afterwards.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace brova::testing {

// Re-runs this test binary as `gtest_filter` with `env` ("NAME=value")
// under strace, following every child; the traced open calls (open,
// openat, openat2) whose path is exactly `name`, or `name`'s last part
// opened in a folder held open (a name looked up part by part). A run that
// fails, or that strace cannot follow, fails the calling test.
inline std::vector<std::string> traced_opens_of(const std::string& gtest_filter, const std::string& env,
                                                const std::filesystem::path& name) {
  ScratchDir dir;
  const auto trace = dir / "trace";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = env + " strace -f -qq -s 4096 -e trace=open,openat,openat2 -o '" + trace.string() +
                              "' '" + self + "' --gtest_filter=" + gtest_filter + " >'" + (dir / "out").string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream out(dir / "out");
  const std::string printed((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << command << "\n" << printed;
  std::vector<std::string> opens;
  std::ifstream lines(trace);
  const std::string quoted = "\"" + name.string() + "\"";
  const std::string part = ", \"" + name.filename().string() + "\"";
  auto in_held_folder = [&](const std::string& line) {
    const auto at = line.find(part);
    const auto call = line.find("openat");
    if (at == std::string::npos || call == std::string::npos || call > at) return false;
    const auto folder = line.substr(call, at - call);  // "openat(5" or "openat2(5"
    return folder.find("AT_FDCWD") == std::string::npos && std::isdigit(static_cast<unsigned char>(folder.back()));
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.find(quoted) != std::string::npos || in_held_folder(line)) opens.push_back(line);
  }
  return opens;
}

}  // namespace brova::testing
