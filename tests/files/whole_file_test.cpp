/*
 * Checks reading and writing whole files in a scratch folder. read_whole_file tells missing,
 * failed and ok apart, while write_file_synced and write_all return 0 or an errno value. What was
 * written is read back, and its permission bits are taken from stat.
 */
#include "files/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::files {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
  // Starts zeroed, so a failed stat gives mode 0, which matches none of the expected modes.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(WholeFile, ReadTellsMissingFromUnreadable) {
  testing::ScratchDir dir;
  EXPECT_EQ(read_whole_file(dir / "none").status, ReadStatus::missing);
  EXPECT_EQ(read_whole_file(dir.path()).status, ReadStatus::failed);  // a folder opens but cannot be read
  testing::write_file(dir / "empty", "");
  const auto empty = read_whole_file(dir / "empty");
  EXPECT_EQ(empty.status, ReadStatus::ok);
  EXPECT_EQ(empty.bytes, "");
}

TEST(WholeFile, ReplaceWritesExactBytesAndKeepsAnExistingMode) {
  testing::ScratchDir dir;
  const auto path = dir / "f";
  // The length is given because the text holds a NUL, where a plain literal would end after "a".
  const std::string bytes("a\0b\xff\n", 5);
  ASSERT_EQ(write_file_synced(path, bytes, 0600), 0);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_whole_file(path).bytes, bytes);

  ::chmod(path.c_str(), 0640);
  ASSERT_EQ(write_file_synced(path, "x", 0600), 0);  // shorter: the rest is gone
  EXPECT_EQ(testing::read_file(path), "x");
  // The 0600 passed above applies to a new file; an existing one keeps its 0640.
  EXPECT_EQ(mode_of(path), 0640u);
}

TEST(WholeFile, RefuseLeavesAnExistingFileAlone) {
  testing::ScratchDir dir;
  const auto path = dir / "f";
  testing::write_file(path, "old");
  EXPECT_EQ(write_file_synced(path, "new", 0644, IfExists::refuse), EEXIST);
  EXPECT_EQ(testing::read_file(path), "old");
  EXPECT_EQ(write_file_synced(dir / "g", "new", 0644, IfExists::refuse), 0);
  EXPECT_EQ(testing::read_file(dir / "g"), "new");
}

TEST(WholeFile, FailureNamesTheError) {
  testing::ScratchDir dir;
  EXPECT_EQ(write_file_synced(dir / "no" / "f", "x", 0600), ENOENT);
  EXPECT_EQ(write_all(-1, "x"), EBADF);
  // With nothing to write, the bad descriptor is not reported.
  EXPECT_EQ(write_all(-1, ""), 0);
}

}  // namespace
}  // namespace brova::files
