#include "core/ordered_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brova {
namespace {

// Many threads change one counter under the owner's lock and post its new
// value; a slow receiver must still see 1, 2, 3, ... and each caller's own
// event is out when deliver_posted returns.
TEST(OrderedEvents, DeliveryFollowsTheOrderOfChangesAcrossThreads) {
  std::mutex owner;
  std::uint64_t counter = 0;
  OrderedEvents<std::uint64_t> events;
  std::vector<std::uint64_t> delivered;  // only the single deliverer touches it
  std::atomic<std::uint64_t> last_delivered{0};
  std::atomic<int> late{0};

  auto receive = [&](const std::uint64_t& value) {
    if (value % 7 == 0) std::this_thread::yield();
    delivered.push_back(value);
    last_delivered = value;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::uint64_t mine = 0;
        {
          std::lock_guard lock(owner);
          mine = ++counter;
          events.post(mine);
        }
        events.deliver_posted(receive);
        if (last_delivered.load() < mine) ++late;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  ASSERT_EQ(delivered.size(), 16000u);
  for (std::size_t i = 0; i < delivered.size(); ++i) ASSERT_EQ(delivered[i], i + 1);
  EXPECT_EQ(late.load(), 0);
}

TEST(OrderedEvents, AReceiverMayPostMore) {
  OrderedEvents<int> events;
  std::vector<int> seen;
  std::function<void(const int&)> receive = [&](const int& value) {
    seen.push_back(value);
    if (value < 3) {
      events.post(value + 1);
      events.deliver_posted(receive);  // returns at once; the running delivery sends it
    }
  };
  events.post(1);
  events.deliver_posted(receive);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace brova
