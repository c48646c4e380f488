#include "desktop/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "desktop/main_thread.h"
#include "support/scratch_dir.h"

namespace brova::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HandOffMessage, RoundTripsAndRefusesDamagedMessages) {
  HandOff hand_off{{"/usr/bin/brova", "--action", "trim", "/home/u/v\xC3\xAD" "deo \"1\".mp4"}, "/home/u"};
  std::string text = encode_hand_off(hand_off);
  EXPECT_EQ(text.substr(0, 9), R"({"argv":[)");
  auto decoded = decode_hand_off(text);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, hand_off);
  EXPECT_EQ(*decode_hand_off(R"({"cwd":"","argv":[],"extra":1})"), HandOff{});
  for (std::string_view bad : {"", "{}", R"({"argv":"x","cwd":""})", R"({"argv":[1],"cwd":""})",
                               R"({"argv":[],"cwd":null})", R"({"argv":[]})"})
    EXPECT_FALSE(decode_hand_off(bad)) << bad;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_main_thread();
  }

  // Runs the main loop until `done` or a generous time limit.
  template <class Pred>
  bool pump_until(Pred done) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
  brova::testing::ScratchDir scratch_;
  const fs::path dir_ = scratch_ / "instance";  // made by the code under test
};

TEST_F(SingleInstanceTest, LaterStartsHandOverInOrderOnTheMainThread) {
  auto first = acquire_single_instance(dir_, HandOff{{"brova"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<FirstInstance>(*first));
  struct stat info {};
  ASSERT_EQ(::stat(dir_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // One hand-off before listen(), one after: both arrive, in order.
  HandOff early{{"brova", "--background"}, "/tmp"};
  HandOff late{{"brova", "--action", "trim", "/tmp/a.mp4"}, "/home"};
  auto second = acquire_single_instance(dir_, early);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));

  std::vector<HandOff> received;
  bool on_main = true;
  std::get<FirstInstance>(*first)->listen([&](HandOff hand_off) {
    on_main = on_main && is_main_thread();
    received.push_back(std::move(hand_off));
  });
  // The later start waits for the acknowledgement, which comes from the
  // listener thread, so it can run here while this thread pumps the loop.
  std::thread later([&] {
    auto third = acquire_single_instance(dir_, late);
    EXPECT_TRUE(third && std::holds_alternative<HandedOver>(*third));
  });
  EXPECT_TRUE(pump_until([&] { return received.size() == 2; }));
  later.join();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], early);
  EXPECT_EQ(received[1], late);
  EXPECT_TRUE(on_main);
}

TEST_F(SingleInstanceTest, TheNextStartAfterTheFirstEndsBecomesFirst) {
  {
    auto first = acquire_single_instance(dir_, HandOff{});
    ASSERT_TRUE(first && std::holds_alternative<FirstInstance>(*first));
  }
  // The socket of an instance that died may stay behind; it is replaced.
  auto again = acquire_single_instance(dir_, HandOff{});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::holds_alternative<FirstInstance>(*again));
}

TEST_F(SingleInstanceTest, RefusesAFolderThatIsNotPrivate) {
  fs::create_directories(dir_);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  auto outcome = acquire_single_instance(dir_, HandOff{});
  // Either the folder is made private again or it is refused: never a shared socket.
  if (outcome) {
    struct stat info {};
    ASSERT_EQ(::stat(dir_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
  }
}

}  // namespace
}  // namespace brova::desktop
