#include "files/tool_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/unique_fd.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::files {
namespace {
namespace fs = std::filesystem;

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// A tool reads what was opened, whatever the name leads to by the time it runs.
TEST(ToolInput, ReadsTheFileOpenedNotItsName) {
  ScratchDir dir;
  write_file(dir / "in.mp4", "opened");
  auto input = OpenedInput::open(dir / "in.mp4");
  ASSERT_TRUE(input);
  const ToolInput tool = ToolInput::of(*input);

  fs::rename(dir / "in.mp4", dir / "moved.mp4");
  write_file(dir / "in.mp4", "swapped in");

  EXPECT_TRUE(tool.arg().starts_with("/proc/")) << tool.arg();
  EXPECT_EQ(tool.arg().find(dir.path().string()), std::string::npos) << tool.arg();
  EXPECT_EQ(read_file(tool.path()), "opened");
}

// A tool writes into the folder opened, even where its name now leads elsewhere.
TEST(ToolOutput, WritesIntoTheFolderOpened) {
  ScratchDir dir;
  fs::create_directory(dir / "own");
  fs::create_directory(dir / "elsewhere");
  platform::UniqueFd folder(::open((dir / "own").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  fs::rename(dir / "own", dir / "kept");
  fs::create_directory_symlink(dir / "elsewhere", dir / "own");

  const ToolOutput out = ToolOutput::in_folder(folder.get(), "part.mp4");
  write_file(out.path(), "written");

  EXPECT_EQ(out.path().extension(), ".mp4");
  EXPECT_EQ(read_file(dir / "kept" / "part.mp4"), "written");
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "part.mp4"));
}

}  // namespace
}  // namespace brova::files
