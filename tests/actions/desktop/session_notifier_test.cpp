// The notifier against a notification server of the test's own on a private
// session bus (tests/support/session_bus.conf.in): what the server receives, and which
// clicks reach the click handler.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_uri.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "main_loop.h"
#include "support/scratch_dir.h"

extern char** environ;

namespace brova::platform {
namespace {

using namespace std::chrono_literals;
using testing::iterate_until;


class FakeServer {
 public:
  // `action`: what the server clicks, when not the body.
  FakeServer(const std::filesystem::path& log, bool click, const std::string& action = {}) : log_(log) {
    const std::string click_flag = action.empty() ? " --click" : " --click=" + action;
    const std::string command = "exec " + std::string(BROVA_FAKE_DESKTOP) + " '" + log.string() + "'" +
                                (click ? click_flag : "") + " > '" + log.string() + ".ready'";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    iterate_until([&] {
      std::ifstream ready(log.string() + ".ready");
      std::string line;
      return std::getline(ready, line) && line == "ready";
    });
  }
  ~FakeServer() {
    ::kill(pid_, SIGTERM);  // the shell was replaced by the server
    ::waitpid(pid_, nullptr, 0);
  }
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

struct Click {
  std::string action;
  std::map<std::string, std::string> extras;
};

// The bus the tests run on starts none of the machine's services but the
// accessibility bus: the first test's call would otherwise start the
// machine's notification server, whose name the next test's fake server
// could not take.
TEST(SessionNotifier, TheTestsBusStartsNoServiceOnDemand) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error->message;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(reply, nullptr) << error->message;
  std::vector<std::string> names;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &name)) names.emplace_back(name);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  g_object_unref(bus);
  std::erase(names, "org.a11y.Bus");
  EXPECT_EQ(names, std::vector<std::string>{"org.freedesktop.DBus"});
}

// First, before any test has started a server on this bus.
TEST(SessionNotifier, WithoutAServerShowingFails) {
  auto notifier = session_bus_notifier();
  EXPECT_FALSE(notifier->show({"t", "b", {}, {}}));
}

TEST(SessionNotifier, ClicksReachTheHandlerWithTheExtrasKeptInProcess) {
  testing::ScratchDir dir;
  FakeServer server(dir / "calls.jsonl", /*click=*/true);
  auto notifier = session_bus_notifier();
  std::vector<Click> clicks;
  notifier->set_click_handler([&](std::string_view action, const std::map<std::string, std::string>& extras) {
    clicks.push_back({std::string(action), extras});
  });

  auto plain = notifier->show({"Started", "Body", {}, {}});
  ASSERT_TRUE(plain) << plain.error();
  auto with_path = notifier->show({"Done: a.mp4", "Click", {}, {{"reveal", "/v/a (1).mp4"}}});
  ASSERT_TRUE(with_path) << with_path.error();
  ASSERT_TRUE(iterate_until([&] { return !clicks.empty(); }));

  // The server also clicked an id this process never showed: not heard.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].action, "default");
  EXPECT_EQ(clicks[0].extras.at("reveal"), "/v/a (1).mp4");
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["title"], "Started");
  EXPECT_EQ(calls[0]["actions"], nlohmann::json::array());
  EXPECT_EQ(calls[1]["actions"], nlohmann::json::array({"default", ""}));
  // The path never leaves the process.
  EXPECT_EQ(calls[1].dump().find("a (1).mp4"), std::string::npos);
}

TEST(SessionNotifier, RegisteredButtonsFollowTheBodyActionAndTheirClicksArrive) {
  testing::ScratchDir dir;
  FakeServer server(dir / "calls.jsonl", /*click=*/true, "clip-discord");
  auto notifier = session_bus_notifier();
  std::vector<Click> clicks;
  notifier->set_click_handler([&](std::string_view action, const std::map<std::string, std::string>& extras) {
    clicks.push_back({std::string(action), extras});
  });
  DesktopNotification saved{"Clip saved", "a.mp4 (30 s)", {}, {{"clip", "/c/a.mp4"}, {"reveal", "/c/a.mp4"}}};
  saved.action_type = "brova-clip-saved";
  EXPECT_FALSE(notifier->show(saved)) << "an action type nobody registered";
  ASSERT_TRUE(notifier->register_action_type("brova-clip-saved",
                                             {{"clip-trim", "Trim"}, {"clip-discord", "Compress for Discord"}}));
  auto shown = notifier->show(saved);
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_TRUE(iterate_until([&] { return !clicks.empty(); }));
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].action, "clip-discord");
  EXPECT_EQ(clicks[0].extras.at("clip"), "/c/a.mp4");
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["actions"], nlohmann::json::array({"default", "", "clip-trim", "Trim", "clip-discord",
                                                        "Compress for Discord"}));
}

TEST(SessionNotifier, AResultReplacesItsStartAndIsWaitedForUntilClosed) {
  testing::ScratchDir dir;
  FakeServer server(dir / "calls.jsonl", /*click=*/true);
  auto notifier = session_bus_notifier();
  std::atomic<int> clicks = 0;
  notifier->set_click_handler([&](std::string_view, const std::map<std::string, std::string>&) { ++clicks; });
  auto start = notifier->show({"Compressing a.mp4 to 10 MB…", "Body", {}, {}});
  ASSERT_TRUE(start) << start.error();
  DesktopNotification done{"Done: a.mp4", "Click", {}, {{"reveal", "/v/a.mp4"}}};
  done.replaces = *start;
  auto result = notifier->show(done);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, *start);
  // The server clicks and then closes it; the wait ends with the close, long
  // before its limit.
  std::atomic<bool> waited = false;
  std::thread waiter([&] {
    notifier->wait_closed(*result, std::chrono::steady_clock::now() + 600s);
    waited = true;
  });
  EXPECT_TRUE(iterate_until([&] { return waited.load(); }));
  waiter.join();
  EXPECT_EQ(clicks, 1);
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["replaces"], *start);
  // An id that is not open is not waited for.
  notifier->wait_closed(12345, std::chrono::steady_clock::now() + 600s);
}

TEST(SessionNotifier, RevealAsksTheFileManagerForExactlyTheFile) {
  testing::ScratchDir dir;
  FakeServer server(dir / "calls.jsonl", /*click=*/false);
  const auto file = dir / "a b (1); $(x).mp4";
  ASSERT_TRUE(reveal_in_file_manager(file));
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["call"], "ShowItems");
  EXPECT_EQ(calls[0]["uris"], nlohmann::json::array({*file_uri(file)}));
}

}  // namespace
}  // namespace brova::platform
