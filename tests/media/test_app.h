#pragma once
// An application for tests of the media analysis and playback: a recording
// shell, the build's real ffmpeg/ffprobe (or a folder of fake tools), and
// private per-user folders so the tool log and preview folder are the test's own.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/app.h"
#include "core/asset_scope.h"
#include "core/recording_shell.h"
#include "ffmpeg/runner.h"

namespace brova::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brova-media-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string media_path(const std::string& name) { return std::string(BROVA_TEST_MEDIA_DIR) + "/" + name; }

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Points the XDG folders into a temporary folder for the test's lifetime.
struct TestApp {
  TempDir home;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  AppHandle app = std::make_shared<App>(shell);

  explicit TestApp(std::filesystem::path tool_dir = BROVA_BIN_DIR) {
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    app->manage(std::make_shared<ffmpeg::ToolFolder>(ffmpeg::ToolFolder{std::move(tool_dir)}));
    app->manage(std::make_shared<AssetScope>());
  }
  ~TestApp() { app->runtime().shutdown(); }

  std::filesystem::path tool_log() const { return home.path() / "data" / "brova" / "logs" / "ffmpeg.log"; }
  std::filesystem::path preview_dir() const { return home.path() / "cache" / "brova" / "preview"; }
};

}  // namespace brova::testing
