// Exports into a folder that everyone may write to, and the access an
// output grants.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "folder_listing.h"
#include "media/analyze.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "support/scratch_dir.h"
#include "support_report/report_file.h"
#include "task_harness.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

int mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

struct SharedHarness : testing::TaskHarness {
  testing::ScratchDir shared;
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(t.app), std::chrono::seconds(30));

  // Ten seconds of H.264 with B-frames, a key frame a second, over a tone.
  fs::path film(const std::string& name) const {
    const fs::path file = shared / name;
    const auto command = fmt::format(
        "'{}/ffmpeg' -v error -f lavfi -i testsrc=d=10:s=160x120:r=25 -f lavfi -i sine=d=10 -c:v libx264 -g 25 -bf 2 "
        "-pix_fmt yuv420p -c:a aac -shortest '{}'",
        BROVA_BIN_DIR, file.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
    return file;
  }

  TaskRecord run(tasks::TaskRequest request, const std::string& output, bool overwrite = false) {
    auto prepared = prepare_task(t.app, std::move(request), shared / output, overwrite);
    EXPECT_TRUE(prepared) << tasks::command_error_key(prepared.error());
    prepared->candidates = {VideoEncoder::open_h264};
    prepared->tool_facts = facts;
    auto id = tasks->register_task(*prepared).value();
    run_task(std::move(*prepared), tasks, id);
    return tasks->task_record(id).value();
  }

  bool playable(const fs::path& file) const {
    auto info = media::analyze_media(t.app, file.string());
    return info && info->duration_s.value_or(0) > 0.5;
  }
};

// Another user swaps every temporary the program makes in the shared folder
// (0777, not sticky) for a link to a file of ours, and every private folder
// for a link to a folder of ours, as soon as it appears. Nothing outside the
// shared folder changes, and each export still ends with a whole file.
TEST(SharedFolder, AnotherUserCannotTurnAnyWriteOntoOurFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ::umask(022);
  SharedHarness h;
  fs::permissions(h.shared.path(), fs::perms(0777));
  testing::ScratchDir mine;
  fs::permissions(mine.path(), fs::perms(0755));
  testing::write_file(mine / "victim", "victim's file");
  fs::permissions(mine / "victim", fs::perms(0600));
  const auto a = h.film("a.mp4");
  const auto b = h.film("b.mp4");

  const std::string attacker = fmt::format(R"(setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '
  cd "$1" || exit 1
  while [ ! -e stop ]; do
    for f in *brova-tmp*; do
      [ -L "$f" ] && continue
      case "$f" in *.moved) continue;; esac
      if [ -d "$f" ]; then mv "$f" "$f.moved" 2>/dev/null && ln -s "$2" "$f"
      elif [ -e "$f" ]; then rm -f "$f" 2>/dev/null && ln -s "$2/victim" "$f"; fi
    done
  done
  touch stopped' attacker '{}' '{}' &)",
                                           h.shared.path().string(), mine.path().string());
  ASSERT_EQ(std::system(attacker.c_str()), 0);

  struct Export {
    tasks::TaskRequest request;
    std::string output;
    std::string via;
  };
  const std::vector<Export> exports = {
      {tasks::TrimRequest{a.string(), 2.3, 7.7, false}, "trim.mp4", "smart"},
      {tasks::TrimSegmentsRequest{a.string(), {{0.3, 3.2}, {5.3, 8.4}}, false, false, std::nullopt}, "kept.mp4",
       "smart"},
      {tasks::JoinRequest{{a.string(), b.string()}}, "joined.mp4", "copy"},
  };
  for (const auto& e : exports) {
    auto record = h.run(e.request, e.output);
    if (record.state == TaskState::done) {
      EXPECT_EQ(record.via, e.via) << e.output << h.t.tool_log();
      EXPECT_TRUE(h.playable(record.output)) << record.output;
    } else {
      EXPECT_EQ(record.state, TaskState::failed) << e.output;
      EXPECT_TRUE(record.error && record.error->find('.') != std::string::npos) << e.output;
    }
  }
  const fs::path report = h.shared / "report.txt";
  if (support_report::write_report_file(report, "the report\n")) {
    EXPECT_EQ(testing::read_file(report), "the report\n");
  }

  testing::write_file(h.shared / "stop", "");
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(h.shared / "stopped"); }));
  EXPECT_EQ(testing::read_file(mine / "victim"), "victim's file");
  EXPECT_EQ(mode_of(mine / "victim"), 0600);
  EXPECT_EQ(testing::file_names(mine.path()), (std::vector<fs::path>{"victim"}));
}

// An output grants nobody more than the user's files it is made from (never
// the program's own pieces), whatever the task; an overwrite keeps the old
// file's mode only where that grants no more.
TEST(OutputAccess, GrantsNoMoreThanTheUsersFilesForEveryKind) {
  ::umask(022);
  SharedHarness h;
  const auto a = h.film("a.mp4");
  const auto b = h.film("b.mp4");
  const auto music = h.shared / "music.mp3";
  fs::copy_file(testing::media_path("audio.mp3"), music);
  struct Case {
    std::string name;
    tasks::TaskRequest request;
    std::vector<std::pair<fs::path, int>> inputs;
    int expected;
  };
  const std::vector<Case> cases = {
      {"trim private.mp4", tasks::TrimRequest{a.string(), 2.3, 7.7, false}, {{a, 0600}}, 0600},
      {"trim open.mp4", tasks::TrimRequest{a.string(), 2.3, 7.7, false}, {{a, 0644}}, 0644},
      {"trim exact.mp4", tasks::TrimRequest{a.string(), 2.3, 7.7, true}, {{a, 0640}}, 0640},
      {"kept.mp4", tasks::TrimSegmentsRequest{a.string(), {{0.3, 3.2}, {5.3, 8.4}}, false, false, std::nullopt},
       {{a, 0600}}, 0600},
      {"joined.mp4", tasks::JoinRequest{{a.string(), b.string()}}, {{a, 0600}, {b, 0600}}, 0600},
      {"joined open.mp4", tasks::JoinRequest{{a.string(), b.string()}}, {{a, 0644}, {b, 0640}}, 0640},
      {"converted.mkv", tasks::ConvertRequest{a.string(), false}, {{a, 0640}}, 0640},
      {"sound.m4a", tasks::ExtractRequest{a.string(), tasks::ExtractFormat::m4a, std::nullopt}, {{a, 0600}}, 0600},
      {"music.mp4", tasks::AddMusicRequest{a.string(), {tasks::MixTrack{music.string(), 1.0, 0, 0, std::nullopt}}, 1.0, {}},
       {{a, 0644}, {music, 0600}}, 0600},
  };
  for (const auto& c : cases) {
    for (const auto& [input, mode] : c.inputs) fs::permissions(input, static_cast<fs::perms>(mode));
    auto record = h.run(c.request, c.name);
    ASSERT_EQ(record.state, TaskState::done) << c.name << " " << record.error.value_or("");
    EXPECT_EQ(mode_of(record.output), c.expected) << c.name << " via " << record.via.value_or("?");
    // The smart cases go the smart route, whose pieces are the program's own files.
    if (c.name.starts_with("trim p") || c.name.starts_with("trim o") || c.name == "kept.mp4") {
      EXPECT_EQ(record.via, "smart") << c.name;
    }
  }

  // Overwrites: a private input over a file open to all gives a private
  // file; an old file granting less keeps its mode.
  for (auto [old_mode, input_mode, expected] : {std::tuple{0777, 0600, 0600}, std::tuple{0600, 0644, 0600}}) {
    testing::write_file(h.shared / "over.mp4", "old");
    fs::permissions(h.shared / "over.mp4", static_cast<fs::perms>(old_mode));
    fs::permissions(a, static_cast<fs::perms>(input_mode));
    auto record = h.run(tasks::ConvertRequest{a.string(), false}, "over.mp4", true);
    ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
    EXPECT_EQ(record.output, h.shared / "over.mp4");
    EXPECT_EQ(mode_of(h.shared / "over.mp4"), expected) << std::oct << old_mode << " " << input_mode;
  }
}

}  // namespace
}  // namespace brova::orchestrator
