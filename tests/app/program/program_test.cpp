// The real program as a user starts it: the failure box when it cannot
// start, one instance per user, and the launch arguments of a first and a
// later start, under a private X server.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "child.h"
#include "x_display.h"

namespace brova::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Upper bound for waits on something a starting program does; the waits poll, so a fast machine
// does not spend this time.
constexpr auto kProgramStart = 120s;  // a loaded CI machine starting WebKit
constexpr auto kProcessEnd = 60s;

const std::string kProgram = BROVA_BIN_DIR "/brova";

class ProgramTest : public ::testing::Test {
 protected:
  // Gives each test its own folder tree, so journals, markers and sockets of one test cannot reach
  // another. The pid separates test processes and the counter the tests within one: the second
  // test of process 4242 uses /tmp/bp-4242-2.
  void SetUp() override {
    // Short: the instance socket's path must fit a Unix socket address.
    static int counter = 0;
    home_ = fs::path("/tmp") / ("bp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::error_code ignored;
    // TearDown keeps the folder of a failed test, and pids are reused, so an old tree may still be
    // here.
    fs::remove_all(home_, ignored);
    for (const char* sub : {"config", "data", "cache", "run", "out"}) fs::create_directories(home_ / sub);
    // The XDG rules want the runtime folder open to its owner alone; replacing the permissions
    // makes the result independent of the umask.
    fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  // The programs go before the X server they draw on, and the folder goes last. A failed test
  // keeps its folder, so the logs under "out" can be read.
  void TearDown() override {
    children_.clear();
    x_.reset();
    // The web view's helper processes may still be writing their caches.
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(home_, ignored);
  }

  // The result depends on whether start_display() ran before. With a server, DISPLAY names it;
  // without one, DISPLAY is removed, so the program cannot open its window on the desktop of
  // whoever runs the tests. WAYLAND_DISPLAY is removed in both cases for the same reason.
  Environment environment() const {
    Environment env;
    env.set = {{"HOME", home_.string()},
               {"XDG_CONFIG_HOME", (home_ / "config").string()},
               {"XDG_DATA_HOME", (home_ / "data").string()},
               {"XDG_CACHE_HOME", (home_ / "cache").string()},
               {"XDG_RUNTIME_DIR", (home_ / "run").string()},
               {"NO_AT_BRIDGE", "1"},
               {"GDK_BACKEND", "x11"}};
    if (x_) env.set["DISPLAY"] = x_->name();
    env.unset = {"WAYLAND_DISPLAY"};
    if (!x_) env.unset.push_back("DISPLAY");
    return env;
  }

  // The returned reference stays valid while later starts grow children_, because the vector holds
  // pointers; it ends when TearDown clears them. Give each start in a test its own name, as they
  // share one output folder.
  Child& start(std::vector<std::string> args, const std::string& name, Environment env) {
    args.insert(args.begin(), kProgram);
    children_.push_back(std::make_unique<Child>(args, env, home_ / "out", name));
    EXPECT_TRUE(children_.back()->started());
    return *children_.back();
  }
  Child& start(std::vector<std::string> args, const std::string& name) {
    return start(std::move(args), name, environment());
  }

  void start_display() {
    x_ = std::make_unique<XServer>(home_ / "out");
    if (!x_->started()) GTEST_SKIP() << "no Xvfb";
  }

  // Also stops waiting when the program ends, so a crash at start fails at once and not after two
  // minutes. On failure it records the error and returns nothing; the caller must still assert on
  // the result before using the window.
  std::optional<::Window> wait_for_main_window(Child& program) {
    std::optional<::Window> window;
    eventually(
        [&] {
          window = x_->find_top_level("Brova");
          return (window && x_->viewable(*window)) || !program.running();
        },
        kProgramStart);
    if (window && x_->viewable(*window)) return window;
    ADD_FAILURE() << "the main window did not appear; stderr:\n" << program.err();
    return std::nullopt;
  }

  fs::path home_;
  std::unique_ptr<XServer> x_;
  std::vector<std::unique_ptr<Child>> children_;
};

// `language` goes into LANGUAGE; `line` is the complete stderr expected, newline included.
struct NoDisplayCase {
  const char* language;
  const char* line;
};

// start_display() is deliberately not called, so environment() removes DISPLAY. Stderr is compared
// as a whole: one extra warning line fails the test. "es_AR.UTF-8" must give the same text as
// "es", so region and encoding may not matter.
TEST_F(ProgramTest, WithoutADisplayOneLineSaysSoInTheNativeLanguage) {
  for (const NoDisplayCase& c :
       {NoDisplayCase{"es", "sin pantalla: abre Brova dentro de una sesión de escritorio\n"},
        NoDisplayCase{"es_AR.UTF-8", "sin pantalla: abre Brova dentro de una sesión de escritorio\n"},
        NoDisplayCase{"en", "no display: start Brova inside a desktop session\n"}}) {
    Environment env = environment();
    env.set["LANGUAGE"] = c.language;
    auto& program = start({"--action", "compress:10mb", "/tmp/a.mp4"}, std::string("no-display-") + c.language, env);
    EXPECT_EQ(program.wait_for(kProcessEnd), 1) << c.language;
    EXPECT_EQ(program.err(), c.line) << c.language;
  }
}

TEST_F(ProgramTest, StartupFailureWithADisplayIsADialog) {
  start_display();
  // A runtime folder that is a file: the single-instance facility cannot be set up.
  const fs::path not_a_folder = home_ / "runtime-file";
  std::ofstream(not_a_folder) << "x";
  Environment env = environment();
  env.set["XDG_RUNTIME_DIR"] = not_a_folder.string();
  // Fixes the language of the box, because find_top_level() compares the whole title.
  env.set["LANGUAGE"] = "es_ES.UTF-8";
  auto& program = start({}, "failure-dialog", env);

  std::optional<::Window> dialog;
  ASSERT_TRUE(eventually(
      [&] {
        dialog = x_->find_top_level("Brova no ha podido arrancar");
        return (dialog && x_->viewable(*dialog)) || !program.running();
      },
      kProgramStart))
      << program.err();
  ASSERT_TRUE(dialog) << "no dialog; stderr:\n" << program.err();
  // The box has to hold the program open: there must be no exit status yet after half a second.
  EXPECT_FALSE(program.wait_for(500ms)) << "ended before the dialog was dismissed";

  x_->request_close(*dialog);
  EXPECT_EQ(program.wait_for(kProcessEnd), 1);
  // The detail goes to stderr as well as into the box, so it can be found in a log.
  EXPECT_NE(program.err().find("Detalle para soporte: "), std::string::npos) << program.err();
}

TEST_F(ProgramTest, SecondStartHandsOverAndTheFirstShowsAndFocusesItsWindow) {
  start_display();
  auto& first = start({}, "first");
  auto window = wait_for_main_window(first);
  ASSERT_TRUE(window);
  // Only Xvfb runs here, with no window manager to hand out the focus, so the window must get it
  // through the program's own doing.
  EXPECT_TRUE(eventually([&] { return x_->has_focus(*window); }, 30s));

  // Put the window out of sight and the focus elsewhere; the later start
  // must bring it back.
  x_->unmap(*window);
  x_->focus_other_window();
  // Without this wait, the check after the second start could pass on a window that had never left
  // the screen.
  ASSERT_TRUE(eventually([&] { return !x_->viewable(*window); }, 10s));

  // The space in the path checks nothing about splitting here; what counts is that the later
  // process ends with 0 while the first one lives on.
  auto& second = start({"/tmp/some file.mp4"}, "second");
  EXPECT_EQ(second.wait_for(kProcessEnd), 0) << second.err();
  EXPECT_TRUE(eventually([&] { return x_->viewable(*window) && x_->has_focus(*window); }, 30s));
  EXPECT_TRUE(first.running());
}

// A launcher's action without its file, and a mistyped action name: the
// window shows, and the program does not end by itself.
TEST_F(ProgramTest, AnActionWithoutAFileOrAnUnknownNameShowsTheWindow) {
  start_display();
  for (const auto& args : {std::vector<std::string>{"--action", "compress:10mb"},
                           std::vector<std::string>{"--action", "compress-10mb", "/tmp/clip.mp4"}}) {
    auto& program = start(args, "action-" + std::to_string(args.size()));
    auto window = wait_for_main_window(program);
    ASSERT_TRUE(window) << args[1];
    EXPECT_TRUE(program.running()) << args[1];
    // Each round must end its program: both rounds share one home, so a survivor would take over
    // the next start and no new window would appear.
    program.send_signal(SIGTERM);
    EXPECT_TRUE(program.wait_for(kProcessEnd)) << args[1];
  }
}

TEST_F(ProgramTest, ForwardedBackgroundChangesNothing) {
  start_display();
  auto& first = start({}, "first");
  auto window = wait_for_main_window(first);
  ASSERT_TRUE(window);

  auto& second = start({"--background"}, "second");
  EXPECT_EQ(second.wait_for(kProcessEnd), 0) << second.err();
  // Give a wrongly obeyed flag time to act.
  EXPECT_FALSE(first.wait_for(3s)) << "the running program ended";
  EXPECT_TRUE(x_->viewable(*window));
}

TEST_F(ProgramTest, OwnBackgroundWithRecorderOffEndsWithCodeZero) {
  start_display();
  auto& program = start({"--background"}, "background");
  // Remembers a window seen in one poll even if it is gone by the next; looking only after the end
  // would miss it.
  bool window_seen = false;
  EXPECT_TRUE(eventually(
      [&] {
        auto window = x_->find_top_level("Brova");
        window_seen = window_seen || (window && x_->viewable(*window));
        return !program.running();
      },
      kProgramStart));
  // The loop has already seen the program end, so a wait of zero only fetches its exit code. If
  // the loop timed out instead, this fails too.
  EXPECT_EQ(program.wait_for(0ms), 0) << program.err();
  EXPECT_FALSE(window_seen);
  // The exit sequence ran: the journal was started, and its crash marker is gone.
  const fs::path logs = home_ / "data" / "brova" / "logs";
  EXPECT_TRUE(fs::exists(logs / "uso.jsonl"));
  EXPECT_FALSE(fs::exists(logs / "abierto.marca"));
}

// Matches the raw text, so it relies on the journal writing its keys without spaces. Lines come
// back in file order, and a missing journal gives an empty list.
std::vector<std::string> journal_start_lines(const fs::path& journal) {
  std::ifstream in(journal);
  std::vector<std::string> starts;
  for (std::string line; std::getline(in, line);)
    if (line.find("\"e\":\"start\"") != std::string::npos) starts.push_back(line);
  return starts;
}

TEST_F(ProgramTest, AKilledRunIsRecordedAsUncleanAtTheNextStart) {
  start_display();
  auto& first = start({}, "first");
  ASSERT_TRUE(wait_for_main_window(first));
  const fs::path logs = home_ / "data" / "brova" / "logs";
  ASSERT_TRUE(fs::exists(logs / "abierto.marca"));
  first.kill();

  // With the recorder off, a background start ends by itself, which gives a complete second run
  // without a signal.
  auto& again = start({"--background"}, "again");
  EXPECT_EQ(again.wait_for(kProgramStart), 0) << again.err();
  auto starts = journal_start_lines(logs / "uso.jsonl");
  // Must stop the test on a mismatch, since both entries are indexed next.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(starts[0].find("\"unclean\":false"), std::string::npos) << starts[0];
  EXPECT_NE(starts[1].find("\"unclean\":true"), std::string::npos) << starts[1];
  EXPECT_FALSE(fs::exists(logs / "abierto.marca"));
}

// Uses the error-code forms, so a folder that does not exist yet gives an empty list and not an
// exception. That lets callers poll it while the program is still starting.
std::vector<fs::path> media_sockets(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("webview-media-")) found.push_back(it->path());
  return found;
}

// What a session logout or a terminal sends ends the program through its
// exit sequence: marker and media socket removed, no crash at the next start.
// A socket left by a killed run is removed at the next start.
TEST_F(ProgramTest, EndSignalsRunTheExitSequence) {
  start_display();
  const fs::path logs = home_ / "data" / "brova" / "logs";
  const fs::path run_dir = home_ / "run" / "brova";
  int round = 0;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    auto& program = start({}, "signalled-" + std::to_string(++round));
    ASSERT_TRUE(wait_for_main_window(program)) << signal;
    // The socket must exist before the signal goes out, or finding none afterwards would prove
    // nothing.
    ASSERT_TRUE(eventually([&] { return !media_sockets(run_dir).empty(); }, kProgramStart)) << signal;
    program.send_signal(signal);
    // By default each of these signals kills the process; code 0 shows that the program handled it
    // and left on its own.
    EXPECT_EQ(program.wait_for(kProcessEnd), 0) << signal << program.err();
    EXPECT_FALSE(fs::exists(logs / "abierto.marca")) << signal;
    EXPECT_TRUE(media_sockets(run_dir).empty()) << signal;
  }
  // A start line reports on the run before it. The second and third lines therefore judge the
  // SIGTERM and SIGINT rounds, while the SIGHUP round is judged by its marker check above.
  for (const auto& line : journal_start_lines(logs / "uso.jsonl"))
    EXPECT_NE(line.find("\"unclean\":false"), std::string::npos) << line;

  auto& killed = start({}, "killed");
  ASSERT_TRUE(wait_for_main_window(killed));
  ASSERT_TRUE(eventually([&] { return !media_sockets(run_dir).empty(); }, kProgramStart));
  // Keeps the exact path, because the next run makes a socket of its own and the folder need not
  // become empty.
  const auto left = media_sockets(run_dir);
  killed.kill();
  ASSERT_TRUE(fs::exists(left.front()));
  auto& next = start({}, "next");
  ASSERT_TRUE(wait_for_main_window(next));
  EXPECT_TRUE(eventually([&] { return !fs::exists(left.front()); }, kProgramStart));
}

}  // namespace
}  // namespace brova::testing
