#pragma once
// Tool inputs and outputs named in tests: argument tables name made-up
// files, and runs of the real tools read fixture files by their names.
#include <filesystem>
#include <string>

#include "files/tool_input.h"

namespace brova::files {

struct ToolInputForTests {
  static ToolInput named(const std::filesystem::path& path) { return ToolInput(path.string()); }
  static ToolOutput named_output(const std::filesystem::path& path) { return ToolOutput(path.string()); }
};

}  // namespace brova::files

namespace brova::testing {

inline files::ToolInput named_input(const std::filesystem::path& path) { return files::ToolInputForTests::named(path); }
inline files::ToolOutput named_output(const std::filesystem::path& path) {
  return files::ToolInputForTests::named_output(path);
}

}  // namespace brova::testing
