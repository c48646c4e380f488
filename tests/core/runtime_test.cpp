/*
 * Checks the runtime, the channel and the app's store of managed state. Tasks capture a test's
 * locals by reference, so the runtime has to be shut down before those locals are read or go out
 * of scope. The channel carries values between tasks and keeps what was sent before it was closed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/app.h"
#include "core/channel.h"
#include "core/recording_shell.h"
#include "core/runtime.h"

namespace brova {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, TasksRunConcurrentlyAndShutdownWaits) {
  Runtime runtime;
  Channel<int> channel;
  std::atomic<int> finished = 0;
  // The first task waits for a value that only the second sends: with a
  // fixed pool of one this would deadlock.
  runtime.spawn([&] {
    if (channel.receive() == 7) ++finished;
  });
  runtime.spawn([&] {
    channel.send(7);
    ++finished;
  });
  // Waits for both tasks, so the count below is final: one increment for the received 7 and one
  // from the sender. After this point spawn refuses new work and returns false.
  runtime.shutdown();
  EXPECT_EQ(finished, 2);
  EXPECT_FALSE(runtime.spawn([] {}));
}

TEST(Channel, DrainsThenReportsClosed) {
  Channel<int> channel;
  channel.send(1);
  // Closing stops new sends but leaves the queued 1 to be received; only the drained channel
  // reports nullopt.
  channel.close();
  EXPECT_FALSE(channel.send(2));
  EXPECT_EQ(channel.receive(), 1);
  EXPECT_EQ(channel.receive(), std::nullopt);
  EXPECT_EQ(channel.receive_for(10ms), std::nullopt);
}

struct Counter {
  int value = 0;
};

TEST(App, ManagedStateIsFoundByTypeAndFirstRegistrationStays) {
  auto shell = std::make_shared<RecordingShell>();
  App app(shell);
  EXPECT_EQ(app.try_state<Counter>(), nullptr);
  EXPECT_THROW(app.state<Counter>(), StateNotManaged);
  EXPECT_TRUE(app.manage(std::make_shared<Counter>(Counter{1})));
  EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(app.state<Counter>()->value, 1);
  try {
    // The exception carries the full type name, namespace and template argument included.
    app.state<Channel<int>>();
  } catch (const StateNotManaged& e) {
    EXPECT_EQ(e.type_name(), "brova::Channel<int>");
  }
  app.emit("test://event", "{\"n\":1}");
  ASSERT_EQ(shell->events().size(), 1u);
  EXPECT_EQ(shell->events()[0].payload_json, "{\"n\":1}");
}

}  // namespace
}  // namespace brova
