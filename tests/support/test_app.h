#pragma once
// An application for tests that run tools: a recording shell, the build's
// real ffmpeg/ffprobe (or another tool folder), an asset scope, and the
// per-user folders inside a scratch folder so the tool log, preview folder
// and data are the test's own. Needs brova_ffmpeg linked.
#include <filesystem>
#include <memory>
#include <string>

#include "core/app.h"
#include "core/asset_scope.h"
#include "core/recording_shell.h"
#include "ffmpeg/runner.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::testing {

struct TestApp {
  ScratchDir home;
  ScopedEnv cache_home{"XDG_CACHE_HOME", (home / "cache").string()};
  ScopedEnv data_home{"XDG_DATA_HOME", (home / "data").string()};
  ScopedEnv config_home{"XDG_CONFIG_HOME", (home / "config").string()};
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  AppHandle app = std::make_shared<App>(shell);

  explicit TestApp(std::filesystem::path tool_dir = BROVA_BIN_DIR) {
    app->manage(std::make_shared<ffmpeg::ToolFolder>(ffmpeg::ToolFolder{std::move(tool_dir)}));
    app->manage(std::make_shared<AssetScope>());
  }
  ~TestApp() { app->runtime().shutdown(); }
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  std::filesystem::path logs_dir() const { return home.path() / "data" / "brova" / "logs"; }
  std::filesystem::path tool_log_path() const { return logs_dir() / "ffmpeg.log"; }
  std::string tool_log() const { return read_file(tool_log_path()); }
  std::filesystem::path preview_dir() const { return home.path() / "cache" / "brova" / "preview"; }
};

}  // namespace brova::testing
