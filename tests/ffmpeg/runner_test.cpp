/*
 * Runs the process layer against fake tools and small shell scripts: the arguments are prepared, a
 * tool is started through the runner's spawner, and its output, exit code or time limit is
 * collected into one result. The ffprobe, preview and capture variants build on that and turn a
 * bad run into an error or an empty result, with a log entry in the cases checked. A child slot
 * lets another thread kill what was started into it. The last tests cover the tool log, its
 * rotation and its use by several writers.
 */
#include "ffmpeg/runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "files/pending_temps.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "support/test_app.h"
#include "tools/fake_tools.h"
#include "support/tool_inputs.h"

namespace brova::ffmpeg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeTools;
using testing::ScratchDir;
using testing::TestApp;

// Makes one input of each kind the WAV check must tell apart, in a scratch folder of its own for
// each test.
class SidecarArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The length is passed explicitly because the header holds zero bytes, at which a plain C
    // string would end.
    testing::write_file(dir / "voice.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    testing::write_file(dir / "clip.avi", std::string("RIFF\x24\0\0\0AVI LIST", 16));
    // 11 bytes, one short of the 12 that hold RIFF, the size and the kind.
    testing::write_file(dir / "short.wav", std::string("RIFF\x24\0\0\0WAV", 11));
    fs::create_directory(dir / "folder.wav");
    ::mkfifo((dir / "fifo.wav").c_str(), 0600);
  }
  std::string path(const char* name) { return (dir / name).string(); }
  ScratchDir dir;
};

// The file's content decides, not its name: several inputs below end in .wav and still get no
// declared format.
TEST_F(SidecarArgs, DeclaresRealWavInputsOnly) {
  std::string wav = path("voice.wav");
  struct Case {
    ToolArgs given;
    ToolArgs expected;
  };
  std::vector<Case> cases = {
      {{"-i", wav, "out.mp4"}, {"-f", "wav", "-i", wav, "out.mp4"}},
      // Another option before the input does not matter...
      {{"-ss", "3", "-i", wav, "o"}, {"-ss", "3", "-f", "wav", "-i", wav, "o"}},
      // ...but a format given right before it is left alone.
      {{"-f", "s16le", "-i", wav, "o"}, {"-f", "s16le", "-i", wav, "o"}},
      // Other RIFF kinds, short files, folders, FIFOs, missing files, pipes.
      {{"-i", path("clip.avi"), "o"}, {"-i", path("clip.avi"), "o"}},
      {{"-i", path("short.wav"), "o"}, {"-i", path("short.wav"), "o"}},
      {{"-i", path("folder.wav"), "o"}, {"-i", path("folder.wav"), "o"}},
      {{"-i", path("fifo.wav"), "o"}, {"-i", path("fifo.wav"), "o"}},
      {{"-i", path("missing.wav"), "o"}, {"-i", path("missing.wav"), "o"}},
      {{"-i", "pipe:0", "o"}, {"-i", "pipe:0", "o"}},
      {{"-i", "\\\\.\\pipe\\x", "o"}, {"-i", "\\\\.\\pipe\\x", "o"}},
      // "-i" as the last argument is copied unchanged.
      {{"-y", "-i"}, {"-y", "-i"}},
      // Two WAV inputs: both declared.
      {{"-i", wav, "-i", wav, "o"}, {"-f", "wav", "-i", wav, "-f", "wav", "-i", wav, "o"}},
  };
  // The label reads the second argument, so each case needs at least two.
  for (const auto& c : cases) EXPECT_EQ(prepare_sidecar_args(c.given), c.expected) << c.given[1];
}

TEST_F(SidecarArgs, FileHeadNeverOpensAFifo) {
  // Would block forever if the FIFO were opened for reading without O_NONBLOCK.
  EXPECT_EQ(read_file_head(dir / "fifo.wav"), "");
  // The file has 16 bytes, but the head is limited to the 12 that identify the kind. A shorter
  // file gives what it has, and one that cannot be read gives an empty head.
  EXPECT_EQ(read_file_head(dir / "voice.wav").size(), 12u);
  EXPECT_EQ(read_file_head(dir / "short.wav"), std::string("RIFF\x24\0\0\0WAV", 11));
  EXPECT_EQ(read_file_head(dir / "missing"), "");
}

TEST(RunProcess, CollectsOutputsAndExitCode) {
  FakeTools fakes;
  // The doubled backslash reaches the fake as \n, which it prints as a line break.
  fakes.set("ffprobe", {{"STDOUT", "{ok}\\n"}, {"STDERR", "warn\\n"}, {"EXIT", "2"}});
  TestApp t(fakes.dir());
  auto runner = ffmpeg_runner(t.app);
  ToolArgs args = {"-v", "error"};
  auto run = run_process(RunSpec{30s, runner, "ffprobe", args});
  // A nonzero exit code is still a successful run at this level: ok() says that the tool could be
  // started and waited for. Callers must check exit_code themselves.
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->stdout_bytes, "{ok}\n");
  EXPECT_EQ(run->stderr_text, "warn\n");
  EXPECT_EQ(run->exit_code, 2);
  EXPECT_FALSE(run->timed_out);
}

TEST(RunProcess, DeathBySignalHasNoExitCode) {
  FakeTools fakes;
  fakes.set("ffmpeg", {{"SIGNAL", "KILL"}});
  TestApp t(fakes.dir());
  auto run = run_process(RunSpec{30s, ffmpeg_runner(t.app), "ffmpeg", {}});
  ASSERT_TRUE(run.ok());
  // A process killed by a signal never returned a code, so the field is empty and not 0, and the
  // capture variant counts this as a failure.
  EXPECT_FALSE(run->exit_code);
  EXPECT_FALSE(run->timed_out);
  EXPECT_FALSE(run_ffmpeg_capture(30s, ffmpeg_runner(t.app), {}));
}

TEST(RunProcess, KeepsOnlyTheLastBytesOfTheErrorOutput) {
  // A tool of our own: 200 KiB of error output in 1 KiB lines, the last one marked.
  TestApp t;
  fs::path script = t.home / "ffmpeg";
  // Each line is 1023 digits and a line break, so 1024 bytes.
  testing::write_file(script, "#!/bin/sh\ni=0\nwhile [ $i -lt 200 ]; do printf '%01023d\\n' $i >&2; i=$((i+1)); done\n"
                              "printf 'LAST\\n' >&2\n");
  fs::permissions(script, fs::perms::owner_all);
  FfmpegRunner runner = ffmpeg_runner(t.app);
  // The spawner is replaced so that the script in the test's home folder is started as the tool.
  // The lambda refers to t, which therefore has to outlive the runner.
  runner.spawner = std::make_shared<const SpawnFn>([&](std::string_view program, const ToolArgs& args) {
    return spawn_sidecar(SidecarContext{t.home.path(), {}}, program, args);
  });
  auto run = run_process(RunSpec{30s, runner, "ffmpeg", {}});
  ASSERT_TRUE(run.ok());
  // The limit drops the oldest bytes and keeps the end, where a tool usually names its error.
  EXPECT_EQ(run->stderr_text.size(), kStderrLimit);
  EXPECT_TRUE(run->stderr_text.ends_with("LAST\n"));
  // With 16 MiB allowed nothing is dropped: 200 * 1024 bytes and the 5 of the last line make
  // 204'805.
  auto big = run_process(RunSpec{30s, runner, "ffmpeg", {}, 16'777'216});
  EXPECT_EQ(big->stderr_text.size(), 200u * 1024 + 5);
}

TEST(RunProcess, BinaryOutputArrivesExactlyIntoTheReservedBuffer) {
  // Every byte value, line ends included, as raw sample output has them.
  TestApp t;
  std::string bytes;
  for (int round = 0; round < 1000; ++round)
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  // The script prints "$0.bin", its own path with that ending, so the data must lie beside it
  // under this name.
  testing::write_file(t.home / "ffmpeg.bin", bytes);
  fs::path script = t.home / "ffmpeg";
  testing::write_file(script, "#!/bin/sh\nexec cat \"$0.bin\"\n");
  fs::permissions(script, fs::perms::owner_all);
  FfmpegRunner runner = ffmpeg_runner(t.app);
  runner.spawner = std::make_shared<const SpawnFn>([&](std::string_view program, const ToolArgs& args) {
    return spawn_sidecar(SidecarContext{t.home.path(), {}}, program, args);
  });
  // The last value is the space reserved for standard output, above the 256'000 bytes the script
  // sends.
  auto run = run_process(RunSpec{30s, runner, "ffmpeg", {}, kStderrLimit, 300'000});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exit_code, 0);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not 256'000 raw bytes.
  EXPECT_TRUE(run->stdout_bytes == bytes) << run->stdout_bytes.size() << " bytes";
  // Shows that the reservation was made: the data alone would not require this capacity.
  EXPECT_GE(run->stdout_bytes.capacity(), 300'000u);
}

TEST(RunProcess, TimeLimitKillsAndKeepsEarlierOutput) {
  FakeTools fakes;
  fakes.set("ffmpeg", {{"STDOUT", "before\\n"}, {"FOREVER", "1"}});
  TestApp t(fakes.dir());
  auto started = std::chrono::steady_clock::now();
  // The limit leaves a loaded machine time to start the fake and let it print.
  auto run = run_process(RunSpec{5s, ffmpeg_runner(t.app), "ffmpeg", {}});
  ASSERT_TRUE(run.ok());
  // Running out of time is reported in the result, not as a failed run, so what was printed before
  // the kill stays available.
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->stdout_bytes, "before\n");
  // The fake never ends by itself, so returning at all depends on the kill. The bound is wide to
  // suit slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(RunProcess, MissingToolFailsWithoutLogging) {
  ScratchDir empty;
  // The tools folder is empty, so there is nothing to start.
  TestApp t(empty.path());
  auto run = run_process(RunSpec{5s, ffmpeg_runner(t.app), "ffmpeg", {}});
  // Here the run itself fails, unlike a tool that starts and exits with an error. No log is
  // written, as no tool has said anything.
  EXPECT_FALSE(run.ok());
  EXPECT_FALSE(fs::exists(t.logs_dir() / "ffmpeg.log"));
}

TEST(Variants, FfprobeResultsAndLogEntries) {
  FakeTools fakes;
  TestApp t(fakes.dir());
  fakes.set("ffprobe", {{"STDOUT", "{}\\n"}});
  auto ok = run_ffprobe(30s, t.app, {{"-v", "error"}, testing::named_input("/x.mp4")});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "{}\n");
  EXPECT_EQ(t.tool_log(), "");  // successful runs are not logged

  fakes.set("ffprobe", {{"STDERR", "/x.mp4: Invalid data found when processing input\\n"}, {"EXIT", "1"}});
  auto not_media = run_ffprobe(30s, t.app, {{}, testing::named_input("/x.mp4")});
  ASSERT_FALSE(not_media.ok());
  // The tool's complaint about invalid data, with exit code 1, is told apart from a failed
  // analysis such as the time limit below.
  EXPECT_EQ(not_media.error().kind, ProbeFailure::Kind::not_media);
  EXPECT_NE(t.tool_log().find(" ffprobe /x.mp4\n/x.mp4: Invalid data found"), std::string::npos);

  fakes.set("ffprobe", {{"FOREVER", "1"}});
  // Short on purpose, as the fake runs until it is killed and the test waits out the whole limit.
  auto slow = run_ffprobe(1500ms, t.app, {{}, testing::named_input("/x.mp4")});
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().kind, ProbeFailure::Kind::analysis_failed);
  // The detail gives the limit in milliseconds whatever unit the caller used, so 30s reads as
  // 30000 ms.
  EXPECT_EQ(slow.error().detail, "tiempo agotado (1500 ms)");
  // The log marks the time limit between the tool name and the arguments, so it can be told from
  // an ordinary failure.
  EXPECT_NE(t.tool_log().find(" ffprobe (tiempo agotado) /x.mp4\n"), std::string::npos);
  EXPECT_EQ(timed_out_text(30s), "tiempo agotado (30000 ms)");
}

TEST(Variants, PreviewAndCapture) {
  FakeTools fakes;
  TestApp t(fakes.dir());
  fakes.set("ffmpeg", {{"STDOUT", "JPEG"}});
  EXPECT_EQ(run_ffmpeg_preview(30s, t.app, {"-i", "/a"}).value(), "JPEG");
  EXPECT_TRUE(run_ffmpeg_capture(30s, ffmpeg_runner(t.app), {}));
  fakes.set("ffmpeg", {{"EXIT", "1"}});
  auto failed = run_ffmpeg_preview(30s, t.app, {"-i", "/a"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "ffmpeg falló");
  // Previews are marked in the log in the same place, followed by the arguments.
  EXPECT_NE(t.tool_log().find(" ffmpeg (vista previa) -i /a\n"), std::string::npos);
  EXPECT_FALSE(run_ffmpeg_capture(30s, ffmpeg_runner(t.app), {}));
}

TEST(ChildSlots, ACancelledSlotKillsWhatIsStartedIntoIt) {
  FakeTools fakes;
  fakes.set("ffmpeg", {{"FOREVER", "1"}});
  TestApp t(fakes.dir());
  auto slot = new_child_slot();
  // The kill comes before anything is started. The slot remembers it, which closes the gap between
  // a cancel and a start that is already under way.
  kill_slot_child(slot);
  auto events = spawn_into_slot(ffmpeg_runner(t.app), "ffmpeg", {}, slot);
  ASSERT_TRUE(events.ok());
  // Starting still succeeds and the events still arrive, so the caller sees an ordinary exit and
  // needs no separate path for this case.
  bool exited = false;
  while (auto event = (*events)->receive()) exited |= std::holds_alternative<platform::ProcessExit>(*event);
  EXPECT_TRUE(exited);
  // The slot's fields are shared with the threads that start and kill children, so they are read
  // under its mutex.
  std::lock_guard lock(slot->mutex);
  // A finished child must leave the list, or a later kill could reach a process that is gone.
  EXPECT_TRUE(slot->children.empty());
  EXPECT_TRUE(slot->cancelled);
}

TEST(ChildSlots, KillFromAnotherThreadEndsTheRun) {
  FakeTools fakes;
  fakes.set("ffmpeg", {{"FOREVER", "1"}});
  TestApp t(fakes.dir());
  auto slot = new_child_slot();
  auto events = spawn_into_slot(ffmpeg_runner(t.app), "ffmpeg", {}, slot);
  ASSERT_TRUE(events.ok());
  // The thread captures its own copy of the slot handle. It may kill at any moment from here on,
  // while this thread is reading.
  std::thread killer([slot] { kill_slot_child(slot); });
  // Reads until the stream ends. The fake runs forever, so the loop can finish only through the
  // kill.
  while ((*events)->receive()) {
  }
  killer.join();
  clear_slot_child(slot);
  // Clearing removes the child but not the cancelled mark, so the run can still be recognised as
  // cancelled afterwards.
  EXPECT_TRUE(slot_cancelled(slot));
}

TEST(ToolLog, EntryLayoutAndRotationBeyondOneMebibyte) {
  ScratchDir dir;
  auto log = dir / "logs" / "ffmpeg.log";
  fs::create_directory(dir / "logs");
  append_tool_log(dir / "logs", "ffmpeg", {}, "text \xff end");
  std::string entry = testing::read_file(log);
  // Header "--- <seconds> ffmpeg " with a blank before the line break when
  // there are no arguments; invalid bytes replaced.
  ASSERT_TRUE(entry.starts_with("--- "));
  EXPECT_TRUE(entry.ends_with(" ffmpeg \ntext \xEF\xBF\xBD end\n")) << entry;

  // Exactly at the limit. The size is checked before writing, and only a larger file rotates, so
  // this append still goes into the same file.
  testing::write_file(log, std::string(kToolLogRotateBytes, 'x'));
  append_tool_log(dir / "logs", "ffprobe", {"-a", "b"}, "t");
  EXPECT_FALSE(fs::exists(dir / "logs" / "ffmpeg.old.log"));  // exactly 1 MiB: no rotation
  EXPECT_GT(fs::file_size(log), kToolLogRotateBytes);
  // The append above took the file past the limit, so this one moves it aside first and then
  // writes to a new log.
  append_tool_log(dir / "logs", "ffprobe", {"-a", "b"}, "t");
  EXPECT_TRUE(fs::exists(dir / "logs" / "ffmpeg.old.log"));
  EXPECT_TRUE(testing::read_file(log).ends_with(" ffprobe -a b\nt\n"));
  // The log started after a rotation is readable and writable by its owner alone, as it holds the
  // user's file paths.
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The program's "brova" folder a link to a folder of the user's: the tool
// log is not written through it.
TEST(ToolLog, NeverWrittenThroughALinkedDataFolder) {
  ScratchDir dir;
  // ffmpeg_log takes no folder, unlike append_tool_log; it finds the data folder through this
  // variable.
  testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  fs::create_directories(dir / "data");
  // The logs folder already exists behind the link, so a write that followed the link would
  // succeed and be seen below.
  fs::create_directories(dir / "users" / "logs");
  fs::create_directory_symlink(dir / "users", dir / "data" / "brova");
  ffmpeg_log("ffmpeg", {}, "text");
  EXPECT_TRUE(fs::is_empty(dir / "users" / "logs"));
}

TEST(ToolLog, ConcurrentWritersLoseNothingAcrossRotations) {
  ScratchDir dir;
  fs::create_directory(dir / "logs");
  std::vector<std::thread> writers;
  // An entry is a little over 50'000 bytes, so about 21 of them pass 1 MiB, and the 100 entries
  // rotate the log about four times.
  std::string text(50'000, 'y');
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // Each writer logs under its own tool name, and all of them append to the same file.
      for (int i = 0; i < 25; ++i) append_tool_log(dir / "logs", "w" + std::to_string(w), {}, text);
    });
  }
  for (auto& t : writers) t.join();
  // 100 entries of ~50 KB rotate several times; each file must hold whole
  // entries only: a header line, then the text line.
  for (auto name : {"ffmpeg.log", "ffmpeg.old.log"}) {
    std::istringstream content(testing::read_file(dir / "logs" / name));
    int entries = 0;
    // An entry is exactly two lines here, as the text has no line break. Entries mixed together,
    // or cut by a rotation, would fail the header check or the comparison of the body.
    for (std::string header, body; std::getline(content, header);) {
      ASSERT_TRUE(header.starts_with("--- ")) << name;
      ASSERT_TRUE(std::getline(content, body));
      ASSERT_EQ(body, text);
      ++entries;
    }
    // Without this check an empty or absent file would pass, because the loop would not run.
    EXPECT_GT(entries, 0) << name;
  }
}

}  // namespace
}  // namespace brova::ffmpeg
