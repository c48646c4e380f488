// The journal as the program uses it: started at start-up, ended by a clean
// exit, a kill, a fatal error or an uncaught exception.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "report/journal.h"
#include "support/scratch_dir.h"

namespace brova::report {
namespace {
namespace fs = std::filesystem;
using testing::ScratchDir;

// One run of the probe program with its own data folder.
class Probe {
 public:
  Probe(const fs::path& data_home, std::vector<std::string> args) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      ::setenv("USER", "probe-user", 1);
      std::vector<char*> argv;
      std::string program = BROVA_JOURNAL_PROBE;
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }

  // Blocks until the probe printed its first line (it has started the journal).
  std::string first_line() {
    std::string line;
    char c;
    while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  void say(const std::string& text) { [[maybe_unused]] auto n = ::write(input_, text.data(), text.size()); }
  void kill_hard() { ::kill(pid_, SIGKILL); }

  // The wait status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int input_ = -1;
  int output_ = -1;
};

class JournalProcess : public ::testing::Test {
 protected:
  ScratchDir folder;
  fs::path logs() const { return folder.path() / "brova" / "logs"; }
  fs::path marker() const { return logs() / kCrashMarkerFile; }

  std::vector<Event> journal() const {
    Journal reader(logs(), true);
    return reader.read();
  }

  std::vector<bool> start_flags() const {
    std::vector<bool> flags;
    for (const Event& e : journal())
      if (const auto* start = std::get_if<StartEvent>(&e)) flags.push_back(start->unclean);
    return flags;
  }
};

// The program's "brova" folder a link to a folder of the user's: neither
// the journal nor the crash marker is written through it.
TEST_F(JournalProcess, NeverWrittenThroughALinkedDataFolder) {
  fs::create_directories(folder.path() / "users" / "logs");
  fs::create_directory_symlink(folder.path() / "users", folder.path() / "brova");
  {
    Probe probe(folder.path(), {"wait"});
    ASSERT_EQ(probe.first_line(), "ready");
    probe.say("exit\n");
    EXPECT_EQ(probe.wait(), 0);
  }
  EXPECT_TRUE(fs::is_empty(folder.path() / "users" / "logs"));
}

TEST_F(JournalProcess, CleanExitThenKillThenStartAgain) {
  {
    Probe probe(folder.path(), {"wait"});
    ASSERT_EQ(probe.first_line(), "ready");
    EXPECT_TRUE(fs::exists(marker()));
    probe.say("exit\n");
    EXPECT_EQ(probe.wait(), 0);
  }
  EXPECT_FALSE(fs::exists(marker()));
  {
    Probe probe(folder.path(), {"wait"});
    ASSERT_EQ(probe.first_line(), "ready");
    probe.kill_hard();
    EXPECT_TRUE(WIFSIGNALED(probe.wait()));
  }
  EXPECT_TRUE(fs::exists(marker()));
  {
    Probe probe(folder.path(), {"wait"});
    ASSERT_EQ(probe.first_line(), "ready");
    probe.say("exit\n");
    probe.wait();
  }
  EXPECT_EQ(start_flags(), (std::vector<bool>{false, false, true}));
  const auto events = journal();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<StartEvent>(events.front()).version, "1.0.0");
  EXPECT_GT(std::get<StartEvent>(events.front()).at, 1'600'000'000u);
}

TEST_F(JournalProcess, SwitchedOffStillKeepsTheMarker) {
  Probe probe(folder.path(), {"wait", "off"});
  ASSERT_EQ(probe.first_line(), "ready");
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(logs() / kJournalFile));
  probe.say("exit\n");
  probe.wait();
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(logs() / kJournalFile));
}

TEST_F(JournalProcess, FatalErrorIsRecordedWithoutPrivateText) {
  Probe probe(folder.path(), {"fatal"});
  const int status = probe.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  const auto events = journal();
  ASSERT_EQ(events.size(), 2u);
  const auto& panic = std::get<PanicEvent>(events[1]);
  EXPECT_EQ(panic.message, "estado imposible en <ruta>");
  // No "src/" folder in the probe's path: the path as the compiler had it (absolute, or relative where a
  // compiler cache rewrites it) and the line.
  EXPECT_THAT(panic.location, ::testing::MatchesRegex("(/|\\.\\./).*tests/report/journal_probe\\.cpp:[1-9][0-9]*"));
  EXPECT_TRUE(fs::exists(marker()));  // a crash for the next start
}

TEST_F(JournalProcess, UncaughtExceptionIsRecordedThenTheProcessEnds) {
  struct Case {
    const char* mode;
    const char* message;
  };
  const Case cases[] = {{"throw", "no se pudo leer \"<ruta>\" de <privado>"}, {"throw-other", ""}};
  for (const auto& c : cases) {
    fs::remove_all(logs());
    Probe probe(folder.path(), {c.mode});
    const int status = probe.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << c.mode;
    const auto events = journal();
    ASSERT_EQ(events.size(), 2u) << c.mode;
    const auto& panic = std::get<PanicEvent>(events[1]);
    EXPECT_EQ(panic.message, c.message);
    EXPECT_EQ(panic.location, "?:0");
  }
}

TEST_F(JournalProcess, ReportClearDeletesTheJournal) {
  {
    Probe probe(folder.path(), {"clear"});
    EXPECT_EQ(probe.first_line(), "true");  // the start event's file is deleted
    EXPECT_EQ(probe.wait(), 0);
  }
  EXPECT_FALSE(fs::exists(logs() / kJournalFile));
  fs::create_directories(logs() / kJournalFile / "inside");
  Probe probe(folder.path(), {"clear"});
  EXPECT_EQ(probe.first_line(), "false");
}


// Two processes of the program at once (the window and the harness): the one
// that starts or ends beside a live one neither sees a crash nor removes the
// live one's marker, so a later kill of the live one is still a crash.
TEST_F(JournalProcess, AMarkerHeldByALiveProcessIsNoCrash) {
  Probe window(folder.path(), {"wait"});
  ASSERT_EQ(window.first_line(), "ready");
  {
    Probe harness(folder.path(), {"wait"});
    ASSERT_EQ(harness.first_line(), "ready");
    harness.say("exit\n");
    EXPECT_EQ(harness.wait(), 0);
  }
  EXPECT_TRUE(fs::exists(marker()));  // still the window's
  window.kill_hard();
  window.wait();
  {
    Probe next(folder.path(), {"wait"});
    ASSERT_EQ(next.first_line(), "ready");
    next.say("exit\n");
    next.wait();
  }
  EXPECT_EQ(start_flags(), (std::vector<bool>{false, false, true}));
  EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
}  // namespace brova::report
