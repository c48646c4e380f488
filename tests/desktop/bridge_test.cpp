/*
 * Tests what passes between the page and the native side: command calls and their replies, dropped
 * files, the main window's settings and the list of monitors. A reply takes two steps, as
 * answering a responder only posts work and the work delivers the reply once the main thread runs
 * it. FakeMain makes these steps visible by holding posted work until run() is called.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

#include "desktop/bridge_protocol.h"
#include "desktop/drag_drop.h"
#include "desktop/monitor.h"
#include "desktop/responder.h"
#include "desktop/window_record.h"
#include "json/write.h"

namespace brova::desktop {
namespace {

// Stands in for the main thread: posted work waits until run().
struct FakeMain {
  std::deque<std::function<void()>> posted;
  std::mutex mutex;
  std::vector<Reply> delivered;

  // The first callback receives the finished reply, the second takes work meant for the main
  // thread. Both capture this, so the FakeMain must outlive each responder made from it.
  Responder responder() {
    return Responder([this](Reply reply) { delivered.push_back(std::move(reply)); },
                     [this](std::function<void()> work) {
                       // Answers may come from other threads, as in the first test below, so the
                       // queue is guarded.
                       std::lock_guard lock(mutex);
                       posted.push_back(std::move(work));
                     });
  }
  void run() {
    // The lock is held while the work runs and the mutex is not recursive, so work run here must
    // not post again.
    std::lock_guard lock(mutex);
    while (!posted.empty()) {
      auto work = std::move(posted.front());
      posted.pop_front();
      work();
    }
  }
};

TEST(Responder, FirstAnswerWinsAndReachesTheMainThreadOnly) {
  FakeMain main;
  Responder responder = main.responder();
  // Copies share one answer: settling the copy also makes the original count as answered.
  Responder copy = responder;
  // Joining at once makes sure that this answer comes before the late error.
  std::thread([&] { copy.ok(json::Value::object({{"n", 1}})); }).join();
  responder.error(json::Value("late"));
  EXPECT_TRUE(responder.answered());
  EXPECT_TRUE(main.delivered.empty());  // nothing settles off the main thread
  main.run();
  ASSERT_EQ(main.delivered.size(), 1u);
  EXPECT_TRUE(main.delivered[0].ok);
  EXPECT_EQ(main.delivered[0].json, R"({"n":1})");
}

TEST(Responder, DroppedUnansweredRejectsAndRawJsonPassesThrough) {
  FakeMain main;
  { Responder forgotten = main.responder(); }
  main.responder().error_json(R"({"code":3})");
  main.run();
  // The forgotten responder was destroyed at the end of its block, before the explicit error was
  // made, so its rejection is delivered first.
  ASSERT_EQ(main.delivered.size(), 2u);
  EXPECT_FALSE(main.delivered[0].ok);
  std::string expected;
  // The text arrives as a quoted JSON string, unlike the raw JSON of the second reply, which is
  // passed on as it is.
  json::append_string(expected, kUnansweredText);
  EXPECT_EQ(main.delivered[0].json, expected);
  EXPECT_EQ(main.delivered[1].json, R"({"code":3})");
}

TEST(BridgeProtocol, ReadsTheCallAndWritesTheEnvelope) {
  auto call = read_command_call(R"({"cmd":"media_open","args":{"path":"/a.mp4"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "media_open");
  EXPECT_EQ(json::to_compact(call->args), R"({"path":"/a.mp4"})");

  auto without_args = read_command_call(R"({"cmd":"queue_list"})");
  ASSERT_TRUE(without_args);
  EXPECT_EQ(json::to_compact(without_args->args), "{}");

  // A call needs to be an object with a string under "cmd"; only "args" may be left out, and then
  // it reads as an empty object.
  for (std::string_view bad : {"", "[]", R"({"args":{}})", R"({"cmd":3})", "{"})
    EXPECT_FALSE(read_command_call(bad)) << bad;

  // The value is already JSON text and is placed in the envelope without being quoted again.
  EXPECT_EQ(envelope_json(true, R"([1,2])"), R"({"ok":true,"value":[1,2]})");
  EXPECT_EQ(envelope_json(false, R"("error.missing")"), R"({"ok":false,"error":"error.missing"})");
  EXPECT_EQ(command_not_found_text("Task_open"), "Command Task_open not found");
}

TEST(BridgeProtocol, PageOriginIsExact) {
  EXPECT_TRUE(is_page_origin_uri("brova://localhost/index.html"));
  EXPECT_TRUE(is_page_origin_uri("brova://localhost"));
  EXPECT_FALSE(is_page_origin_uri("brova://localhost.evil/index.html"));
  EXPECT_FALSE(is_page_origin_uri("brova://localhost:8080/"));
  EXPECT_FALSE(is_page_origin_uri("https://localhost/"));
  EXPECT_FALSE(is_page_origin_uri("brova-asset://localhost/tmp/a.mp4"));
  EXPECT_FALSE(is_page_origin_uri("about:blank"));
}

TEST(DragDrop, UriListBecomesLocalPaths) {
  // Only the first two addresses name local files. The comment, the web address, the foreign host,
  // the blank line and the malformed escape are skipped without spoiling the rest, and lines may
  // end in CRLF or a plain LF.
  std::string list =
      "# comment\r\nfile:///home/u/a%20b.mp4\r\nfile://localhost/tmp/c.mkv\r\n"
      "https://example.com/x.mp4\r\nfile://otherhost/share/d.mp4\r\n\r\nfile:///bad%zz\n";
  EXPECT_EQ(paths_from_uri_list(list), (std::vector<std::string>{"/home/u/a b.mp4", "/tmp/c.mkv"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
  EXPECT_EQ(json::to_compact(drag_payload({"/a.mp4"}, {450, 225})),
            R"({"paths":["/a.mp4"],"position":{"x":450,"y":225}})");
  EXPECT_EQ(json::to_compact(drag_over_payload({3, 4})), R"({"position":{"x":3,"y":4}})");
}

TEST(WindowRecord, MainWindowIsTheConfiguredOne) {
  WindowRecord main = main_window_record();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Brova");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.width, 1080);
  EXPECT_EQ(main.height, 720);
  EXPECT_EQ(main.min_width, 760);
  EXPECT_EQ(main.min_height, 560);
  // The window starts hidden, so it has to be shown explicitly.
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.file_drops);
}

TEST(Monitors, JsonInPhysicalPixels) {
  // The scale of 2.0 is passed on as its own field and not applied: the width stays 3840 rather
  // than 1920. A negative x is kept too, for a monitor left of the origin.
  Monitor monitor{"DP-1", {-1920, 0}, {3840, 2160}, 2.0};
  EXPECT_EQ(json::to_compact(monitors_json({monitor})),
            R"([{"name":"DP-1","position":{"x":-1920,"y":0},"size":{"width":3840,"height":2160},"scaleFactor":2.0}])");
}

}  // namespace
}  // namespace brova::desktop
