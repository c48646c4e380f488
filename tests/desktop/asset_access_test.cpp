/*
 * Follows an asset URI from its text to an open file, first by calling open_admitted_asset
 * directly and then through the media broker's socket. Both ways consult the same scope, in which
 * only one of the two files written by the fixture is admitted. A refusal is an empty result in
 * the direct call and a descriptor of -1 through the broker.
 */
#include "desktop/asset_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "desktop/asset_request.h"
#include "desktop/media_broker.h"
#include "desktop/media_source/media_request.h"
#include "support/scratch_dir.h"

namespace brova::desktop {
namespace {

namespace fs = std::filesystem;

class AssetAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space and the # have to be escaped in a URI, so each successful open also exercises the
    // encoding and decoding of the name.
    admitted_ = dir_ / "a b#1.mp4";
    std::ofstream(admitted_) << "0123456789";
    std::ofstream(dir_ / "other.mp4") << "secret";
    scope_.admit(admitted_);
  }

  // Takes ownership of the descriptor and closes it. It reads at most 64 bytes from offset 0,
  // whatever the descriptor's own position is, and a failed read gives an empty string.
  static std::string read_fd(int fd) {
    std::string out(64, '\0');
    ssize_t n = ::pread(fd, out.data(), out.size(), 0);
    ::close(fd);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
  }

  brova::testing::ScratchDir scratch_;  // owner-only, like a user's private folder
  // Initialised from scratch_, so it must stay declared after it.
  const fs::path dir_ = scratch_.path();
  fs::path admitted_;
  AssetScope scope_;
};

TEST_F(AssetAccessTest, OpensOnlyAdmittedRegularFilesNamedByTheUri) {
  auto opened = open_admitted_asset(&scope_, asset_uri_for(admitted_));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size, 10u);
  EXPECT_EQ(opened->path, fs::canonical(admitted_));

  EXPECT_FALSE(open_admitted_asset(&scope_, asset_uri_for(dir_ / "other.mp4")));
  EXPECT_FALSE(open_admitted_asset(&scope_, asset_uri_for(dir_ / "missing.mp4")));
  EXPECT_FALSE(open_admitted_asset(&scope_, asset_uri_for(dir_)));
  EXPECT_FALSE(open_admitted_asset(&scope_, "brova-asset://elsewhere" + asset_uri_for(admitted_).substr(23)));
  EXPECT_FALSE(open_admitted_asset(nullptr, asset_uri_for(admitted_)));

  // An admitted folder is still no file to serve.
  scope_.admit(dir_);
  EXPECT_FALSE(open_admitted_asset(&scope_, asset_uri_for(dir_)));
}

TEST_F(AssetAccessTest, TheMediaBrokerHandsOverDescriptorsOfAdmittedFilesOnly) {
  auto broker = MediaBroker::start(dir_ / "media.sock",
                                   [this](std::string_view uri) { return open_admitted_asset(&scope_, uri); });
  ASSERT_TRUE(broker) << broker.error();
  int fd = request_media_file((*broker)->socket_path(), asset_uri_for(admitted_));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_fd(fd), "0123456789");

  EXPECT_EQ(request_media_file((*broker)->socket_path(), asset_uri_for(dir_ / "other.mp4")), -1);
  EXPECT_EQ(request_media_file((*broker)->socket_path(), "not a uri"), -1);
  EXPECT_EQ(request_media_file(dir_ / "no-such.sock", asset_uri_for(admitted_)), -1);

  // Copied out first, because reset() destroys the broker that is asked for the path.
  fs::path socket = (*broker)->socket_path();
  broker->reset();
  EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
}  // namespace brova::desktop
