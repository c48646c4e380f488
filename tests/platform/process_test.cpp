#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::platform {
namespace {

namespace fs = std::filesystem;

struct Collected {
  std::vector<std::string> out_chunks;
  std::string out;
  std::string err;
  std::vector<std::string> failures;
  int exits = 0;
  std::optional<int> code;
  bool exit_was_last = false;
};

Collected collect(const ProcessEvents& events) {
  Collected c;
  while (auto event = events->receive()) {
    c.exit_was_last = false;
    if (auto* o = std::get_if<StdoutChunk>(&*event)) {
      c.out_chunks.push_back(o->bytes);
      c.out += o->bytes;
    } else if (auto* e = std::get_if<StderrChunk>(&*event)) {
      c.err += e->bytes;
    } else if (auto* f = std::get_if<ProcessFailure>(&*event)) {
      c.failures.push_back(f->text);
    } else if (auto* x = std::get_if<ProcessExit>(&*event)) {
      ++c.exits;
      c.code = x->code;
      c.exit_was_last = true;
    }
  }
  return c;
}

StartedProcess start_sh(const std::string& script, ProcessOptions options = {}) {
  auto started = start_process("/bin/sh", {"-c", script}, options);
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
  return std::move(started.value());
}

TEST(Process, DeliversBothStreamsThenTheExitCode) {
  auto p = start_sh("printf 'one\\ntwo\\rthree'; printf 'oops\\n' >&2; exit 3");
  auto c = collect(p.events);
  EXPECT_EQ(c.out, "one\ntwo\rthree");
  EXPECT_EQ(c.err, "oops\n");
  EXPECT_EQ(c.exits, 1);
  EXPECT_TRUE(c.exit_was_last);
  EXPECT_EQ(c.code, 3);
  EXPECT_TRUE(c.failures.empty());
  EXPECT_GT(p.child->pid(), 0u);
  EXPECT_FALSE(p.containment_failure);
}

TEST(Process, LinesWhenAsked) {
  auto p = start_sh("printf 'one\\ntwo\\rthree'; printf 'a\\nb' >&2", {OutputFraming::lines});
  std::vector<std::string> out;
  std::vector<std::string> err;
  while (auto event = p.events->receive()) {
    if (auto* o = std::get_if<StdoutChunk>(&*event)) out.push_back(o->bytes);
    if (auto* e = std::get_if<StderrChunk>(&*event)) err.push_back(e->bytes);
  }
  EXPECT_EQ(out, (std::vector<std::string>{"one\n", "two\r", "three"}));
  EXPECT_EQ(err, (std::vector<std::string>{"a\n", "b"}));
}

// Bulk output full of line-end bytes (as raw samples are) comes in reads,
// not in one event per "\n".
TEST(Process, BulkOutputComesInReadsNotLines) {
  auto p = start_sh("head -c 1000000 /dev/zero | tr '\\0' '\\n'");
  auto c = collect(p.events);
  EXPECT_EQ(c.out, std::string(1000000, '\n'));
  EXPECT_LT(c.out_chunks.size(), 5000u);
  for (const auto& chunk : c.out_chunks) EXPECT_LE(chunk.size(), 64u * 1024);
  EXPECT_EQ(c.code, 0);
}

// ffmpeg writes raw samples packet by packet; they must not cost one event
// (and one wake-up of the reader) per write.
TEST(Process, ManySmallWritesGatherIntoFewChunks) {
  auto p = start_sh("dd if=/dev/zero bs=320 count=20000 status=none");
  auto c = collect(p.events);
  EXPECT_EQ(c.out.size(), 320u * 20000);
  EXPECT_LT(c.out_chunks.size(), 2000u);
  EXPECT_EQ(c.code, 0);
}

TEST(Process, LargeOutputArrivesWhole) {
  auto p = start_sh("head -c 3000000 /dev/zero | tr '\\0' 'x'; head -c 300000 /dev/zero >&2");
  auto c = collect(p.events);
  EXPECT_EQ(c.out.size(), 3000000u);
  EXPECT_EQ(c.err.size(), 300000u);
  EXPECT_EQ(c.code, 0);
}

TEST(Process, MissingProgramFailsWithTheSystemText) {
  auto started = start_process("/nonexistent/tool", {});
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("No such file or directory"), std::string::npos);
  auto relative = start_process("sh", {"-c", "true"});
  EXPECT_FALSE(relative.ok());
}

TEST(Process, NotExecutableFails) {
  const testing::ScratchDir dir;
  const fs::path file = dir / "noexec";
  std::ofstream(file) << "#!/bin/sh\n";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  auto started = start_process(file, {});
  EXPECT_FALSE(started.ok());
}

TEST(Process, KillEndsTheChildWithoutExitCode) {
  auto p = start_sh("echo ready; exec sleep 60");
  auto first = p.events->receive();
  ASSERT_TRUE(first);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(p.child->kill().ok());
  auto c = collect(p.events);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(c.exits, 1);
  EXPECT_FALSE(c.code);  // death by signal
  EXPECT_FALSE(p.child->kill().ok());  // already reaped
}

TEST(Process, StandardInputReachesTheChild) {
  auto p = start_sh("cat");
  ASSERT_TRUE(p.child->write_stdin("hello\n").ok());
  p.child->close_stdin();
  auto c = collect(p.events);
  EXPECT_EQ(c.out, "hello\n");
  EXPECT_EQ(c.code, 0);
}

TEST(Process, DroppingTheHandleDoesNotKill) {
  auto p = start_sh("sleep 0.3; echo done");
  p.child.reset();
  auto c = collect(p.events);
  EXPECT_EQ(c.out, "done\n");
  EXPECT_EQ(c.code, 0);
}

TEST(Process, ChildGetsNoInheritedDescriptorsAndDefaultSignals) {
  // Descriptors above 2 must not leak into the child.
  auto p = start_sh("ls /proc/self/fd | wc -l");
  auto c = collect(p.events);
  // ls itself opens one directory descriptor: 0,1,2 and that one.
  EXPECT_EQ(c.out, "4\n");
  // No signal stays ignored (we ignore SIGPIPE) or blocked (they are while
  // the child starts). Read by the child itself: a shell would reset them.
  auto started = start_process("/bin/grep", {"-E", "SigIgn|SigBlk", "/proc/self/status"});
  ASSERT_TRUE(started.ok());
  auto status = collect(started->events);
  EXPECT_NE(status.out.find("SigIgn:\t0000000000000000"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("SigBlk:\t0000000000000000"), std::string::npos) << status.out;
}

// The child puts every signal back to its default for itself alone, though
// it runs in our memory until exec: our ignored SIGPIPE (a write to a dead
// child's pipe must not kill us) and our handlers stay as they were, start
// after start.
std::atomic<int> usr2_seen{0};

TEST(Process, ChildResetsSignalsForItselfAlone) {
  struct sigaction ours {}, previous {};
  ours.sa_handler = [](int) { usr2_seen.fetch_add(1); };
  ASSERT_EQ(::sigaction(SIGUSR2, &ours, &previous), 0);
  for (int run = 0; run < 2; ++run) {
    auto c = collect(start_sh("exit 0").events);
    EXPECT_EQ(c.code, 0);
    struct sigaction pipe {}, usr2 {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &pipe), 0);
    ASSERT_EQ(::sigaction(SIGUSR2, nullptr, &usr2), 0);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN) << "after start " << run + 1;
    EXPECT_EQ(usr2.sa_handler, ours.sa_handler) << "after start " << run + 1;
  }
  const int seen = usr2_seen.load();
  ::raise(SIGUSR2);
  EXPECT_EQ(usr2_seen.load(), seen + 1);
  ::sigaction(SIGUSR2, &previous, nullptr);
}

TEST(Process, ChildIsItsOwnProcessGroup) {
  auto p = start_sh("ps -o pgid= -p $$");
  auto c = collect(p.events);
  EXPECT_EQ(std::stoul(c.out), p.child->pid());
}

// Run in a separate process by the test below: starts a sleeper, prints its
// pid and waits to be killed.
TEST(ProcessHelper, StartSleeperAndWait) {
  if (!std::getenv("BROVA_PROCESS_HELPER")) GTEST_SKIP() << "helper of ChildrenDieWithTheProgram";
  auto started = start_process("/bin/sleep", {"60"});
  ASSERT_TRUE(started.ok());
  std::printf("sleeper=%u\n", started->child->pid());
  std::fflush(stdout);
  for (;;) pause();
}

// The child dies with the program: a helper process (this binary) starts a
// sleeper and is killed with SIGKILL; the sleeper must go too.
TEST(Process, ChildrenDieWithTheProgram) {
  auto helper = [] {
    testing::ScopedEnv helper_mode("BROVA_PROCESS_HELPER", "1");
    return start_process(program_dir().value() / "platform_tests",
                         {"--gtest_filter=ProcessHelper.StartSleeperAndWait"}, {OutputFraming::lines});
  }();
  ASSERT_TRUE(helper.ok());
  pid_t sleeper = 0;
  while (auto event = helper->events->receive()) {
    if (auto* o = std::get_if<StdoutChunk>(&*event); o && o->bytes.starts_with("sleeper=")) {
      sleeper = static_cast<pid_t>(std::stol(o->bytes.substr(8)));
      break;
    }
  }
  ASSERT_GT(sleeper, 0);
  ASSERT_EQ(::kill(sleeper, 0), 0);
  ASSERT_TRUE(helper->child->kill().ok());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool gone = false;
  while (std::chrono::steady_clock::now() < deadline) {
    // Orphans are reparented and reaped elsewhere; a zombie counts as gone.
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.find(") Z ") != std::string::npos) {
      gone = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

TEST(Process, ManyConcurrentStarts) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j) {
        auto started = start_process("/bin/echo", {std::to_string(i * 10 + j)});
        if (!started.ok()) continue;
        auto c = collect(started->events);
        if (c.out == std::to_string(i * 10 + j) + "\n" && c.code == 0) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}

TEST(Process, ProgramDirIsTheTestBinaryFolder) {
  auto dir = program_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(fs::exists(*dir / "platform_tests"));
}

}  // namespace
}  // namespace brova::platform
