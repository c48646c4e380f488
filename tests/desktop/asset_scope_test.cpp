/*
 * Pins down which paths a scope counts as admitted. Admission is decided on canonical paths, so
 * different spellings of a path and symbolic links lead to the same entry, while folders and
 * neighbouring files gain nothing from it. Each test fills its own scope over a small tree of two
 * files and a link.
 */
#include "core/asset_scope.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch_dir.h"

namespace brova {
namespace {

namespace fs = std::filesystem;

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "a.mp4") << "a";
    std::ofstream(dir_ / "sub" / "b.mp4") << "b";
    fs::create_symlink(dir_ / "a.mp4", dir_ / "link.mp4");
  }
  brova::testing::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

TEST_F(AssetScopeTest, MatchesExactCanonicalPathsOnly) {
  AssetScope scope;
  ASSERT_TRUE(scope.admit(dir_ / "a.mp4"));
  EXPECT_TRUE(scope.is_admitted(dir_ / "a.mp4"));
  // The dot-dot is resolved before the comparison, so this is the same entry as a.mp4.
  EXPECT_TRUE(scope.is_admitted(dir_ / "sub" / ".." / "a.mp4"));
  EXPECT_TRUE(scope.is_admitted(dir_ / "link.mp4"));  // a link to an admitted file is that file
  EXPECT_EQ(scope.resolve(dir_ / "link.mp4"), fs::canonical(dir_ / "a.mp4"));
  EXPECT_FALSE(scope.is_admitted(dir_));                   // no folders
  EXPECT_FALSE(scope.is_admitted(dir_ / "sub" / "b.mp4"));  // no neighbours
  EXPECT_FALSE(scope.is_admitted(dir_ / "A.mp4"));
  EXPECT_FALSE(scope.is_admitted(fs::path("a.mp4")));       // relative
  EXPECT_FALSE(scope.is_admitted(dir_ / "a.mp4x"));
}

TEST_F(AssetScopeTest, AdmittingALinkAdmitsItsTargetAndRevokeWithdraws) {
  AssetScope scope;
  EXPECT_FALSE(scope.admit("relative/a.mp4"));
  EXPECT_FALSE(scope.admit(""));
  ASSERT_TRUE(scope.admit(dir_ / "link.mp4"));
  EXPECT_TRUE(scope.is_admitted(dir_ / "a.mp4"));
  // Link and target share one entry. Revoking the target therefore also withdraws the link it was
  // admitted through, and leaves the scope empty.
  scope.revoke(dir_ / "a.mp4");
  EXPECT_FALSE(scope.is_admitted(dir_ / "link.mp4"));
  EXPECT_EQ(scope.size(), 0u);
}

TEST_F(AssetScopeTest, AFileAdmittedBeforeItExistsIsServedOnceWritten) {
  AssetScope scope;
  // Admitting needs no existing file, but each query looks at the disk again, so the answer
  // changes as soon as the file is written, without a second admit.
  ASSERT_TRUE(scope.admit(dir_ / "later.mp4"));
  EXPECT_FALSE(scope.is_admitted(dir_ / "later.mp4"));  // nothing to serve yet
  std::ofstream(dir_ / "later.mp4") << "x";
  EXPECT_TRUE(scope.is_admitted(dir_ / "later.mp4"));
}

}  // namespace
}  // namespace brova
