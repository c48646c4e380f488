// Which file, in which state, the prepared facts are kept for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orchestrator/input_cache.h"

namespace brova::orchestrator {
namespace {

// A file rewritten in place and given its old size and modification time
// again (`cp -p`, `touch -r`), or another file that takes a reused inode
// number with the same size and 2-second time on FAT: only the change time
// tells it apart, and then nothing learned of the old one serves it.
TEST(InputStamp, OnlyTheChangeTimeTellsARewrittenFileApart) {
  struct stat before {};
  before.st_dev = 7;
  before.st_ino = 42;
  before.st_size = 1000;
  before.st_mtim = {1'700'000'000, 0};
  before.st_ctim = {1'700'000'000, 0};
  struct stat after = before;
  after.st_ctim = {1'700'000'100, 5};
  ASSERT_NE(files::stamp_of(before), files::stamp_of(after));

  InputCache cache;
  cache.keep_keyframes(files::stamp_of(before), {0.0, 2.0});
  EXPECT_TRUE(cache.keyframes(files::stamp_of(before)));
  EXPECT_FALSE(cache.keyframes(files::stamp_of(after)));
}

}  // namespace
}  // namespace brova::orchestrator
