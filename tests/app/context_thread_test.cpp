/*
 * Checks that run_on_context_thread runs its function on another thread with a large stack,
 * returns once it is done, and ends the process if it throws.
 */
#include "app/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace brova::app {
namespace {

TEST(ContextThread, RunsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  run_on_context_thread([&] {
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kContextStackBytes);
}

TEST(ContextThread, AFailureEndsTheProcessWithCode101) {
  // The call runs in a child process, so its exit does not end the tests.
  EXPECT_EXIT(run_on_context_thread([] { throw std::runtime_error("tabla rota"); }), testing::ExitedWithCode(101),
              "tabla rota");
}

}  // namespace
}  // namespace brova::app
