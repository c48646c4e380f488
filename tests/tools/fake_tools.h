#pragma once
// Test helper: a private folder holding links "ffmpeg" and "ffprobe" to the
// scripted fake tool (tests/tools/fake_tool), with its controls written as
// files so that no environment variable leaks between tests.
//
//   brova::testing::FakeTools fakes;
//   fakes.set("ffmpeg", {{"PROGRESS", "500000 1000000"}, {"EXIT", "1"},
//                        {"STDERR", "Conversion failed!\\n"}});
//   run ffmpeg from fakes.dir() ...
//   EXPECT_EQ(fakes.calls("ffmpeg").at(0).back(), "/out.mp4");
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::testing {

class FakeTools {
 public:
  FakeTools() {
    const std::filesystem::path fake = std::filesystem::path(BROVA_TEST_TOOLS_DIR) / "fake_tool";
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
      std::filesystem::create_symlink(fake, dir() / tool);
    }
  }

  // The folder to use as the program's folder.
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Controls of one tool ("ffmpeg" or "ffprobe"): names without the FAKE_
  // prefix (see tests/tools/README.md). With `call` > 0 they apply to that
  // call only (1 = first); other calls use the controls set without a number.
  void set(std::string_view tool, const std::map<std::string, std::string>& settings, int call = 0) {
    std::string path = (dir() / tool).string() + ".fake";
    if (call > 0) path += "." + std::to_string(call);
    write_controls(path, settings);
  }

  // Controls of the tool's calls whose arguments hold `option` (such as
  // "-encoders"), whatever their number.
  void set_with_option(std::string_view tool, std::string_view option,
                       const std::map<std::string, std::string>& settings) {
    write_controls((dir() / tool).string() + ".fake.with" + std::string(option), settings);
  }

  // The argument lists of the tool's calls so far, in call order.
  std::vector<std::vector<std::string>> calls(std::string_view tool) const {
    std::vector<std::vector<std::string>> result;
    std::ifstream in(dir() / (std::string(tool) + ".args"));
    std::vector<std::string> current;
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) {
        result.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return result;
  }

 private:
  static void write_controls(const std::string& path, const std::map<std::string, std::string>& settings) {
    std::ofstream out(path, std::ios::trunc);
    for (const auto& [name, value] : settings) out << "FAKE_" << name << "=" << shell_quoted(value) << "\n";
  }

  ScratchDir dir_;
};

}  // namespace brova::testing
