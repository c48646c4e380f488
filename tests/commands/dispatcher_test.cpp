/*
 * Drives the dispatcher from call to answer with handlers written in each test. The fixture wraps
 * a name and JSON arguments into an Invoke whose Responder sends the outcome into a channel, and
 * the test takes it out with next_answer. A synchronous command runs inside dispatch, an
 * asynchronous one on the App's run time, so the channel may be filled from another thread.
 * Rejections, whatever their cause, arrive as one string.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/channel.h"
#include "core/recording_shell.h"
#include "json/parse.h"

namespace brova::commands {
namespace {

using namespace std::chrono_literals;

struct Answer {
  bool ok;
  json::Value value;
};

struct Orchestrator {
  int tasks = 3;
};

class DispatcherTest : public testing::Test {
 protected:
  DispatcherTest() : app_(std::make_shared<App>(std::make_shared<RecordingShell>())) {}
  // Async bodies may still be returning after they answered: wait for them
  // before the channel they answered through goes away.
  void TearDown() override { app_->runtime().shutdown(); }

  // The responder captures the fixture, so a call must have answered before the fixture is
  // destroyed.
  Invoke invoke(std::string name, std::string_view args_json = "{}") {
    auto parsed = json::parse(args_json);
    EXPECT_TRUE(parsed.ok());
    return Invoke{std::move(name), Payload{parsed.value(), false},
                  Responder([this](bool ok, json::Value value) { answers_.send({ok, std::move(value)}); })};
  }

  Answer next_answer() {
    auto answer = answers_.receive_for(30s);
    EXPECT_TRUE(answer.has_value()) << "no answer";
    return answer.value_or(Answer{false, json::Value("<none>")});
  }

  // The table becomes const here, so all handlers must be added before the dispatcher is made.
  Dispatcher dispatcher(CommandTable table) {
    return Dispatcher(app_, std::make_shared<const CommandTable>(std::move(table)));
  }

  // Declared before app_ and therefore destroyed after it, since members go in reverse order.
  Channel<Answer> answers_;
  AppHandle app_;
};

TEST_F(DispatcherTest, UnknownNameIsNotHandledAndGetsTheNotFoundText) {
  auto d = dispatcher({});
  auto call = invoke("Task_open");
  // invoke_handler only reports that it does not know the name and leaves the call unanswered;
  // dispatch is what sends the "not found" text.
  EXPECT_FALSE(d.invoke_handler(call));
  EXPECT_FALSE(call.responder.answered());
  d.dispatch(invoke("Task_open"));
  auto answer = next_answer();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, json::Value("Command Task_open not found"));
}

TEST_F(DispatcherTest, SynchronousCommandRunsOnTheCallingThread) {
  CommandTable table;
  std::thread::id ran_on;
  table.add("report_email", [&](Call&) -> Reply {
    ran_on = std::this_thread::get_id();
    return json::Value("soporte@example.org");
  });
  dispatcher(std::move(table)).dispatch(invoke("report_email", R"({"ignored": 1})"));
  // Can be read before taking the answer, because a synchronous handler has finished when dispatch
  // returns.
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  auto answer = next_answer();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, json::Value("soporte@example.org"));
}

TEST_F(DispatcherTest, AsynchronousCommandRunsOnTheRunTime) {
  CommandTable table;
  std::thread::id ran_on;
  table.add("task_cancel", [&](Call& call) -> Reply {
    ran_on = std::this_thread::get_id();
    return json::Value(call.arg<std::uint64_t>("id") == 4);
  });
  // The dispatcher is a temporary that ends with this statement while the handler may still be
  // running, so the call must not depend on it.
  dispatcher(std::move(table)).dispatch(invoke("task_cancel", R"({"id": 4})"));
  // Has to come before ran_on is read, as the handler writes it on another thread.
  auto answer = next_answer();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, json::Value(true));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(DispatcherTest, FirstUnreadableArgumentEndsTheCallBeforeTheBody) {
  CommandTable table;
  bool body_ran = false;
  table.add("report_mail", [&](Call& call) -> Reply {
    // On a failed read arg does not return, which ends the handler here. Both keys are missing,
    // yet only the first one read is named.
    auto subject = call.arg<std::string>("subject");
    auto body = call.arg<std::string>("body");
    body_ran = true;
    return json::Value();
  });
  dispatcher(std::move(table)).dispatch(invoke("report_mail"));
  auto answer = next_answer();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            json::Value("invalid args `subject` for command `report_mail`: command report_mail missing required key "
                        "subject"));
  EXPECT_FALSE(body_ran);
}

TEST_F(DispatcherTest, StateNotManagedIsNotWrapped) {
  CommandTable table;
  table.add("tasks_list", [](Call& call) -> Reply {
    return json::Value(call.state<Orchestrator>("orchestrator")->tasks);
  });
  auto d = dispatcher(std::move(table));
  d.dispatch(invoke("tasks_list"));
  EXPECT_EQ(next_answer().value,
            json::Value("state not managed for field `orchestrator` on command `tasks_list`. You must call "
                        "`.manage()` before using this command"));
  // The same dispatcher finds the state afterwards, so state is looked up at each call and not
  // when the dispatcher is built.
  app_->manage(std::make_shared<Orchestrator>());
  d.dispatch(invoke("tasks_list"));
  EXPECT_EQ(next_answer().value, json::Value(3));
}

TEST_F(DispatcherTest, AResultHoldingAPathThatIsNotUtf8RejectsWithTheWritersMessage) {
  CommandTable table;
  // The literal is split because "d" and "e" are hex digits and would otherwise be taken into the
  // \xed escape.
  table.add("take_open_request", [](Call&) -> Reply { return json::Value("/home/ana/v\xed" "deo.mp4"); });
  table.add("clips_list", [](Call&) -> Reply {
    json::Value clip(json::Object{});
    // The bad path sits in an object inside a list, so the check has to reach nested strings. The
    // handler itself succeeds; its answer is turned into a rejection.
    clip.add("path", "/clips/\xff.mp4");
    json::Value list(json::Array{});
    list.push(std::move(clip));
    return list;
  });
  auto d = dispatcher(std::move(table));
  for (const char* name : {"take_open_request", "clips_list"}) {
    d.dispatch(invoke(name, R"({"limit": 5})"));
    auto answer = next_answer();
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, json::Value("path contains invalid UTF-8 characters")) << name;
  }
}

TEST_F(DispatcherTest, BodyErrorsAndBreakagesAnswerOneString) {
  CommandTable table;
  table.add("share_discord", [](Call&) -> Reply { return err("ui.share.discord_missing"); });
  // The exception's text is not passed on: the caller gets a generic key, whereas an error
  // returned by the handler arrives unchanged.
  table.add("clips_list", [](Call&) -> Reply { throw std::runtime_error("boom"); });
  auto d = dispatcher(std::move(table));
  d.dispatch(invoke("share_discord"));
  auto answer = next_answer();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, json::Value("ui.share.discord_missing"));
  d.dispatch(invoke("clips_list", R"({"limit": 5})"));
  answer = next_answer();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, json::Value("queue.error.generic"));
  // A failed call changes nothing for the next one.
  d.dispatch(invoke("share_discord"));
  EXPECT_EQ(next_answer().value, json::Value("ui.share.discord_missing"));
}

// The first call holds its thread until the second has answered. If calls ran one after the other,
// 1 would arrive before 2, after the 30 seconds, and the first comparison would fail.
TEST_F(DispatcherTest, AsynchronousCallsDoNotWaitForEachOther) {
  CommandTable table;
  Channel<int> release;
  table.add("task_start", [&](Call& call) -> Reply {
    const bool first = call.arg<bool>("overwrite");
    if (first) release.receive_for(30s);  // held until the second call has answered
    return json::Value(first ? 1 : 2);
  });
  auto d = dispatcher(std::move(table));
  d.dispatch(invoke("task_start", R"({"overwrite": true})"));
  d.dispatch(invoke("task_start", R"({"overwrite": false})"));
  EXPECT_EQ(next_answer().value, json::Value(2));
  release.send(0);
  EXPECT_EQ(next_answer().value, json::Value(1));
}

// Copies share one answered state, so a late reject through the copy is dropped and the copy
// counts as answered too.
TEST(Responder, OnlyTheFirstAnswerCounts) {
  int sent = 0;
  Responder responder([&](bool, json::Value) { ++sent; });
  Responder copy = responder;
  responder.resolve(json::Value(1));
  copy.reject(json::Value("late"));
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(copy.answered());
}

}  // namespace
}  // namespace brova::commands
