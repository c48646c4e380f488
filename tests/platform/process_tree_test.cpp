#include "platform/linux/process_tree.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace brova::platform {
namespace {

// A shell with a child of its own: both are in its tree, and the test
// process, its parent, is not.
TEST(ProcessTree, HoldsAProcessAndItsChildren) {
  const pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    ::execl("/bin/sh", "sh", "-c", "sleep 30 & wait", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::set<std::uint32_t> tree;
  for (int tries = 0; tries < 2000 && tree.size() < 2; ++tries) {
    tree = process_tree(static_cast<std::uint32_t>(shell));
    if (tree.size() < 2) std::this_thread::yield();
  }
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_TRUE(tree.contains(static_cast<std::uint32_t>(shell)));
  EXPECT_FALSE(tree.contains(static_cast<std::uint32_t>(::getpid())));
  for (auto pid : tree) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::waitpid(shell, nullptr, 0);
}

// A process that ends between the opening of its stat file and the read
// (as any process may while the tree is listed) has no parent to tell.
TEST(ProcessTree, AProcessEndedAfterItsFileWasOpenedIsLeftOut) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
  ASSERT_TRUE(stat.is_open());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::optional<std::uint32_t> parent;
  ASSERT_NO_THROW(parent = parent_in_stat(stat));
  EXPECT_EQ(parent, std::nullopt);

  std::ifstream own("/proc/self/stat");
  EXPECT_EQ(parent_in_stat(own), static_cast<std::uint32_t>(::getppid()));
}

}  // namespace
}  // namespace brova::platform
