/*
 * Sends one job that is bound to fail through a test app's queue and checks the list as JSON, what
 * cancelling returns and which encoders were detected.
 */
#include "queue/commands.h"

#include <gtest/gtest.h>

#include "json/write.h"
#include "queue/worker.h"
#include "support/eventually.h"
#include "support/test_app.h"

namespace brova::queue {
namespace {

TEST(QueueCommands, ListCancelAndEncoders) {
  testing::TestApp t;
  setup_queue(t.app);
  auto queue = t.app->state<Queue>();
  EXPECT_EQ(json::to_compact(queue_list(*queue)), "[]");
  JobSpec spec;
  spec.output = "/nonexistent-folder/a.mp4";
  spec.args = {"-f", "lavfi", "-i", "testsrc2", spec.output.string()};
  auto id = queue->enqueue_job(spec);
  auto end = queue->wait_job(id);  // fails: the folder does not exist
  EXPECT_EQ(end->error, "queue.error.cannot_write");
  EXPECT_EQ(json::to_compact(queue_list(*queue)),
            R"([{"id":1,"state":"failed","output":"/nonexistent-folder/a.mp4","progress":null,"eta_s":null,)"
            R"("error":"queue.error.cannot_write","stalled":false,"recodes_video":false}])");
  // The ended update is emitted just after waiters are released.
  ASSERT_TRUE(testing::eventually([&] { return t.shell->events_named("queue://update").size() == 3; }));
  // Counted only once three updates have arrived. One still on its way would otherwise look like
  // an event sent by the two cancel calls below.
  auto events_before = t.shell->events_named("queue://update").size();
  EXPECT_FALSE(queue_cancel(*queue, id));  // ended: false and no event
  EXPECT_FALSE(queue_cancel(*queue, 42));
  EXPECT_EQ(t.shell->events_named("queue://update").size(), events_before);
  EXPECT_EQ(json::to_compact(available_encoders(*t.app->state<Encoders>())), R"(["open_h264"])");
  // Closes the queue, so that no further job is handed out while the test app goes away.
  queue->cancel_all_jobs();
}

}  // namespace
}  // namespace brova::queue
