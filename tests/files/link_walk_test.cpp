// A user's name that leads through a link another user may have put to one
// of the user's private files is refused before anything reads it; every
// other name is looked up as the kernel looks it up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "files/file_identity.h"
#include "files/read_open.h"
#include "support/files.h"
#include "support/fuse_drive.h"
#include "support/other_user.h"
#include "support/scratch_dir.h"

namespace brova::files {
namespace {
namespace fs = std::filesystem;
using testing::FuseDrive;

enum class Outcome { followed, refused };

std::optional<Outcome> outcome_of(const fs::path& path) {
  auto looked = look_up_input(path);
  if (looked) {
    struct stat by_name {};
    EXPECT_EQ(::stat(path.c_str(), &by_name), 0) << path;
    EXPECT_EQ(identity_of(looked->status), identity_of(by_name)) << path << ": another file than the kernel finds";
    return Outcome::followed;
  }
  if (looked.error().link_from_shared) return Outcome::refused;
  ADD_FAILURE() << path << ": " << std::strerror(looked.error().code);
  return std::nullopt;
}

// A folder open to all (no sticky bit), one open to all with the sticky bit
// (as /tmp), and the user's own (0700) holding a private file and one that
// all may read.
struct Places {
  testing::ScratchDir root;
  fs::path shared = root / "shared";
  fs::path sticky = root / "sticky";
  fs::path mine = root / "mine";
  fs::path secret = mine / "secret.mp4";
  fs::path readable = mine / "readable.mp4";

  Places() {
    fs::permissions(root.path(), fs::perms(0755));  // the other user reaches the folders
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(0777));
    fs::create_directory(sticky);
    fs::permissions(sticky, fs::perms(01777));
    fs::create_directory(mine);
    fs::permissions(mine, fs::perms(0700));
    testing::write_file(secret, "secret");
    fs::permissions(secret, fs::perms(0600));
    testing::write_file(readable, "readable");
    fs::permissions(readable, fs::perms(0644));
  }
  // A link put by another user (as root: uid 65534).
  static void their_link(const fs::path& target, const fs::path& link) {
    ASSERT_TRUE(testing::as_other_user_or_self(R"(ln -s "$1" "$2")", {target.string(), link.string()})) << link;
  }
};

TEST(LookUpInput, ALinkOthersMayHavePutToAPrivateFileIsRefused) {
  Places p;
  struct Case {
    std::string what;
    fs::path name;
    Outcome outcome;
  };
  std::vector<Case> cases;
  auto link = [](const fs::path& target, const fs::path& at) { fs::create_symlink(target, at); };

  Places::their_link(p.secret, p.shared / "x.mp4");
  cases.push_back({"a folder open to all, a link to a private file", p.shared / "x.mp4", Outcome::refused});
  link(p.secret, p.shared / "own.mp4");
  cases.push_back({"the user's own link there: anyone may have replaced it", p.shared / "own.mp4", Outcome::refused});
  Places::their_link(p.readable, p.shared / "readable.mp4");
  cases.push_back({"a link to a file all may read", p.shared / "readable.mp4", Outcome::followed});
  link(p.secret, p.mine / "x.mp4");
  cases.push_back({"a link in the user's own folder", p.mine / "x.mp4", Outcome::followed});
  link(p.secret, p.sticky / "own.mp4");
  cases.push_back({"the user's own link in a sticky folder", p.sticky / "own.mp4", Outcome::followed});
  link(p.mine, p.shared / "folder");
  cases.push_back({"a link to a folder on the way", p.shared / "folder" / "secret.mp4", Outcome::refused});
  cases.push_back({"a readable file through that folder", p.shared / "folder" / "readable.mp4", Outcome::followed});
  link(p.shared / "x.mp4", p.mine / "chain.mp4");
  cases.push_back({"the user's link to a link others may put", p.mine / "chain.mp4", Outcome::refused});
  link("mine/../mine/./secret.mp4", p.root / "relative.mp4");
  cases.push_back({"a relative link with \"..\" in a folder of the user's", p.root / "relative.mp4", Outcome::followed});
  cases.push_back({"the private file itself", p.secret, Outcome::followed});
  if (::geteuid() == 0) {
    Places::their_link(p.secret, p.sticky / "theirs.mp4");
    cases.push_back({"another user's link in a sticky folder", p.sticky / "theirs.mp4", Outcome::refused});
    const fs::path theirs = p.shared / "theirs";
    ASSERT_TRUE(testing::as_other_user_or_self(R"(mkdir -m 0755 "$1" && ln -s "$2" "$1/x.mp4")",
                                               {theirs.string(), p.secret.string()}));
    cases.push_back({"a link in another user's own folder", theirs / "x.mp4", Outcome::refused});
  }
  // A file the process holds open, by /proc's own link.
  const platform::UniqueFd held(::open(p.secret.c_str(), O_RDONLY | O_CLOEXEC));
  cases.push_back({"/proc's link to an open file", "/proc/self/fd/" + std::to_string(held.get()), Outcome::followed});

  for (const auto& c : cases) EXPECT_EQ(outcome_of(c.name), c.outcome) << c.what;
}

// Where no link is refused, the look-up fails as the kernel's own does.
TEST(LookUpInput, FailsAsTheKernelDoes) {
  Places p;
  fs::create_symlink("loop", p.mine / "loop");
  fs::create_symlink(p.mine / "gone", p.mine / "dangling");
  const fs::path names[] = {
      p.mine / "missing.mp4",  p.secret / "inside", p.mine / "secret.mp4/", p.mine / "loop",
      p.mine / "dangling",     p.mine / "missing" / "x.mp4",
  };
  for (const auto& name : names) {
    const auto kernel = look_up_file(name);
    const auto ours = look_up_input(name);
    ASSERT_FALSE(kernel) << name;
    ASSERT_FALSE(ours) << name;
    EXPECT_EQ(ours.error().code, kernel.error()) << name;
    EXPECT_FALSE(ours.error().link_from_shared) << name;
  }
  // A folder the user cannot search: only a user whom modes stop is stopped.
  if (::geteuid() != 0) {
    fs::permissions(p.mine, fs::perms(0600));
    const auto ours = look_up_input(p.secret);
    ASSERT_FALSE(ours);
    EXPECT_EQ(ours.error().code, EACCES);
    fs::permissions(p.mine, fs::perms(0700));
  }
}

// On NTFS as ntfs-3g serves it the modes come from the mount: whoever may
// write there may have put a link, whatever mode the folder shows.
TEST(LookUpInput, ALinkOnADriveWhoseModesComeFromItsMountIsOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  FuseDrive drive(FuseDrive::Format::ntfs, FuseDrive::Access::users_own);
  if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
  Places p;
  fs::create_symlink(p.secret, drive.path() / "x.mp4");
  fs::create_symlink(p.readable, drive.path() / "readable.mp4");
  EXPECT_EQ(outcome_of(drive.path() / "x.mp4"), Outcome::refused);
  EXPECT_EQ(outcome_of(drive.path() / "readable.mp4"), Outcome::followed);
}

}  // namespace
}  // namespace brova::files
