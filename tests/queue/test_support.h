#pragma once
// Shared by the runner and queue tests: a private temporary folder, an
// application with a recording shell whose tool log and data folders are the
// test's own, and a polling wait for conditions.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/recording_shell.h"
#include "ffmpeg/runner.h"

namespace brova::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brova-queue-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Polls `condition` until it holds or `timeout` passes (generous on loaded machines).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The XDG folders point into a scratch folder for the test's lifetime.
struct TestApp {
  ScratchDir home;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  AppHandle app = std::make_shared<App>(shell);

  explicit TestApp(std::filesystem::path tool_dir = BROVA_BIN_DIR) {
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    app->manage(std::make_shared<ffmpeg::ToolFolder>(ffmpeg::ToolFolder{std::move(tool_dir)}));
  }
  ~TestApp() { app->runtime().shutdown(); }

  std::filesystem::path logs_dir() const { return home.path() / "data" / "brova" / "logs"; }
  std::string tool_log() const { return read_file(logs_dir() / "ffmpeg.log"); }
};

}  // namespace brova::testing
