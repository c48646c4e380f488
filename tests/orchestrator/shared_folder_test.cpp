// Exports into a folder that everyone may write to, and the access an
// output grants.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <tuple>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "files/temp_output.h"
#include "files/voice_takes.h"
#include "folder_listing.h"
#include "media/analyze.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "support/other_user.h"
#include "support/scratch_dir.h"
#include "support/traced_opens.h"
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

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `script` with sh as another user (uid and gid 65534, no groups),
// `args` as $1, $2, ...; whether it succeeded.
bool as_another_user(const std::string& script, const std::vector<std::string>& args) {
  std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + quoted(script) + " attacker";
  for (const auto& arg : args) command += " " + quoted(arg);
  return std::system(command.c_str()) == 0;
}

struct SharedHarness : testing::TaskHarness {
  testing::ScratchDir shared;
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(t.app), std::chrono::seconds(30));

  // Ten seconds of noisy H.264 (far above a compression's target) with
  // B-frames, a key frame a second, over a tone.
  fs::path film(const std::string& name) const {
    const fs::path file = shared / name;
    const auto command = fmt::format(
        "'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=10:s=160x120:r=25,noise=alls=20:allf=t -f lavfi -i sine=d=10 "
        "-c:v libx264 -g 25 -bf 2 -crf 20 -pix_fmt yuv420p -c:a aac -shortest '{}'",
        BROVA_BIN_DIR, file.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
    return file;
  }

  TaskRecord run(tasks::TaskRequest request, const std::string& output, bool overwrite = false) {
    return run_at(std::move(request), shared / output, overwrite);
  }
  TaskRecord run_at(tasks::TaskRequest request, const fs::path& output, bool overwrite = false) {
    auto prepared = prepare_task(t.app, std::move(request), output, overwrite);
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

// A folder everyone may write to: without the sticky bit (0777) another
// user may rename or replace anything in it; with it (1777) only what is
// theirs, so there the export goes into a folder of theirs inside it (as
// when exporting beside a file they offered).
struct Share {
  testing::ScratchDir root;
  int mode;

  explicit Share(int share_mode) : mode(share_mode) { fs::permissions(root.path(), static_cast<fs::perms>(mode)); }

  // A new folder in the share to export into.
  fs::path folder(const std::string& name) const {
    const fs::path made = root / name;
    if (mode & 01000) {
      EXPECT_TRUE(as_another_user(R"(mkdir -m 0777 "$1")", {made.string()}));
    } else {
      fs::create_directory(made);
      fs::permissions(made, fs::perms(0777));
    }
    return made;
  }
};

std::string share_name(const ::testing::TestParamInfo<int>& info) { return info.param & 01000 ? "Sticky" : "Open"; }

// The user's own files, in a folder only they may change: each holds its
// name and stays as it is, whatever another user does.
struct UsersFiles {
  testing::ScratchDir folder;
  std::vector<std::string> names;

  explicit UsersFiles(std::vector<std::string> file_names) : names(std::move(file_names)) {
    fs::permissions(folder.path(), fs::perms(0755));
    for (const auto& name : names) {
      testing::write_file(folder / name, "the user's " + name);
      fs::permissions(folder / name, fs::perms(0600));
    }
  }

  void expect_unchanged() const {
    for (const auto& name : names) {
      EXPECT_EQ(testing::read_file(folder / name), "the user's " + name);
      EXPECT_EQ(mode_of(folder / name), 0600) << name;
    }
    EXPECT_EQ(testing::file_names(folder.path()).size(), names.size());
  }
};

// Every kind of export, from the user's files `a`, `b` and `music`.
struct Kind {
  std::string output;
  tasks::TaskRequest request;
};

std::vector<Kind> every_kind(const fs::path& a, const fs::path& b, const fs::path& music) {
  const std::vector<tasks::Segment> kept = {{0.3, 3.2}, {5.3, 8.4}};
  return {
      {"trim.mp4", tasks::TrimRequest{a.string(), 2.3, 7.7, false}},
      {"trim exact.mp4", tasks::TrimRequest{a.string(), 2.3, 7.7, true}},
      {"kept.mp4", tasks::TrimSegmentsRequest{a.string(), kept, false, false, std::nullopt}},
      {"kept exact.mp4", tasks::TrimSegmentsRequest{a.string(), kept, true, false, std::nullopt}},
      {"compress cut.mp4", tasks::CompressCutRequest{a.string(), 400'000, kept, false, std::nullopt}},
      {"compress.mp4", tasks::CompressRequest{a.string(), 400'000, std::nullopt}},
      {"converted.mkv", tasks::ConvertRequest{a.string(), false}},
      {"sound.m4a", tasks::ExtractRequest{a.string(), tasks::ExtractFormat::m4a, std::nullopt}},
      {"muted.mp4", tasks::MuteRequest{a.string()}},
      {"new sound.mp4", tasks::ReplaceAudioRequest{a.string(), music.string(), std::nullopt}},
      {"music.mp4",
       tasks::AddMusicRequest{a.string(), {tasks::MixTrack{music.string(), 1.0, 0, 0, std::nullopt}}, 1.0, {}}},
      {"joined.mp4", tasks::JoinRequest{{a.string(), b.string()}}},
      {"turned.mp4", tasks::RotateRequest{a.string(), tasks::Turn::left90, false}},
  };
}

// Acts as another user at the moment a file of the export gets its name
// (or, at "placing", just before), the first time `act` succeeds there,
// counting what it did: a test that expects a swap fails when none happened.
class AtPlacement {
 public:
  explicit AtPlacement(std::string_view at = "placed") {
    files::set_placement_seam({true, [this, at](std::string_view step) {
                                 if (step != at) return;
                                 std::lock_guard lock(mutex_);
                                 if (act_ && swaps_ == 0 && act_()) ++swaps_;
                               }});
  }
  ~AtPlacement() { files::set_placement_seam({}); }
  AtPlacement(const AtPlacement&) = delete;
  AtPlacement& operator=(const AtPlacement&) = delete;

  void arm(std::function<bool()> act) {
    std::lock_guard lock(mutex_);
    act_ = std::move(act);
    swaps_ = 0;
  }
  // How many times it acted; it acts no more.
  int swaps() {
    std::lock_guard lock(mutex_);
    act_ = nullptr;
    return swaps_;
  }

 private:
  std::mutex mutex_;
  std::function<bool()> act_;
  int swaps_ = 0;
};

// The end of an export under attack: either done with a whole file of
// ours at the name it reports, of the size it reports, or failed with a key.
void expect_sound_end(const SharedHarness& h, const TaskRecord& record, const std::string& name) {
  if (record.state != TaskState::done) {
    EXPECT_EQ(record.state, TaskState::failed) << name;
    EXPECT_TRUE(record.error && record.error->find('.') != std::string::npos) << name;
    return;
  }
  struct stat st {};
  ASSERT_EQ(::lstat(record.output.c_str(), &st), 0) << name;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << name << ": " << record.output;
  EXPECT_EQ(st.st_uid, ::geteuid()) << name;
  EXPECT_EQ(record.output_bytes, static_cast<std::uint64_t>(st.st_size)) << name;
  EXPECT_TRUE(h.playable(record.output)) << name;
}

// Root only: the attacks act as another user.
void skip_unless_root() {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ::umask(022);
}

class SharedFolder : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { skip_unless_root(); }
};

// The attacks for every kind of export, one test per share and kind: each
// kind's export is a task of its own, and the kinds share the machine
// instead of queueing in one test.
class SharedFolderKind : public ::testing::TestWithParam<std::tuple<int, std::size_t>> {
 protected:
  void SetUp() override { skip_unless_root(); }
  int share_mode() const { return std::get<0>(GetParam()); }
  Kind kind(const fs::path& a, const fs::path& b, const fs::path& music) const {
    return every_kind(a, b, music).at(std::get<1>(GetParam()));
  }
};

std::string share_and_kind_name(const ::testing::TestParamInfo<std::tuple<int, std::size_t>>& info) {
  std::string name = share_name({std::get<0>(info.param), info.index}) + "_";
  const std::string output = every_kind({}, {}, {}).at(std::get<1>(info.param)).output;
  for (char c : output) name += std::isalnum(static_cast<unsigned char>(c)) ? c :  '_';
  return name;
}

// Another user swaps every temporary the program makes in the shared folder
// for a link to a file of the user's, and every private folder for a link
// to a folder of the user's, as soon as it appears; the export or report
// waits at its first placement until at least one swap happened.
class Attacker {
 public:
  Attacker(const Share& share, const UsersFiles& users) : share_(share), users_(users) {}

  // Starts the attacker on the folder `out`, runs `work` and stops it;
  // the number of swaps it made.
  std::uintmax_t racing(const std::string& tag, const fs::path& out, const std::function<void()>& work) {
    const fs::path stop = share_.root / (tag + ".stop");
    const fs::path count = share_.root / (tag + ".swaps");
    const fs::path stopped = share_.root / (tag + ".stopped");
    const std::string command =
        fmt::format("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c {} attacker {} {} {} {} {} &",
                    quoted(kLoop), quoted(out.string()), quoted(users_.folder.path().string()), quoted(stop.string()),
                    quoted(count.string()), quoted(stopped.string()));
    EXPECT_EQ(std::system(command.c_str()), 0);
    // The work goes on only once the attacker has swapped something of it.
    at_placement_.arm([count] {
      return testing::eventually([&] { return fs::exists(count) && fs::file_size(count) > 0; });
    });
    work();
    testing::write_file(stop, "");
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(stopped); })) << tag;
    return fs::exists(count) ? fs::file_size(count) : 0;
  }

 private:
  static constexpr const char* kLoop = R"(cd "$1" || exit 1
  while [ ! -e "$3" ]; do
    for f in .*brova-tmp* *brova-tmp*; do
      [ -L "$f" ] && continue
      case "$f" in *.moved) continue;; esac
      if [ -d "$f" ]; then mv "$f" "$f.moved" 2>/dev/null && ln -s "$2" "$f" && echo >> "$4"
      elif [ -e "$f" ]; then rm -f "$f" 2>/dev/null && ln -s "$2/victim" "$f" && echo >> "$4"; fi
    done
  done
  touch "$5")";
  const Share& share_;
  const UsersFiles& users_;
  AtPlacement at_placement_;
};

// Nothing of the user's changes, and the export ends whole or failed, never
// done with something else.
TEST_P(SharedFolderKind, AnotherUserCannotTurnAnyWriteOntoOurFiles) {
  SharedHarness h;
  Share share(share_mode());
  UsersFiles users({"victim"});
  const auto music = h.shared / "music.mp3";
  fs::copy_file(testing::media_path("audio.mp3"), music);
  const Kind kind = this->kind(h.film("a.mp4"), h.film("b.mp4"), music);
  Attacker attacker(share, users);
  const fs::path out = share.folder("out");
  TaskRecord record;
  const auto swaps = attacker.racing("out", out, [&] { record = h.run_at(kind.request, out / kind.output); });
  EXPECT_GT(swaps, 0u) << kind.output << ": the attacker swapped nothing";
  expect_sound_end(h, record, kind.output);
  users.expect_unchanged();
}

// The support report goes into place the same way.
TEST_P(SharedFolder, AnotherUserCannotTurnTheReportOntoOurFiles) {
  Share share(GetParam());
  UsersFiles users({"victim"});
  Attacker attacker(share, users);
  const fs::path report_folder = share.folder("report");
  const auto swaps = attacker.racing("report", report_folder, [&] {
    if (support_report::write_report_file(report_folder / "report.txt", "the report\n")) {
      EXPECT_EQ(testing::read_file(report_folder / "report.txt"), "the report\n");
    }
  });
  EXPECT_GT(swaps, 0u) << "report: the attacker swapped nothing";
  users.expect_unchanged();
}

// At the moment the output gets its name, another user renames the folder
// it is in away and puts a link to a folder of the user's at its name; or
// renames the output itself away and puts a link to a file of the user's at
// its name. Afterwards the program looks at, measures, retries and deletes
// only the file it holds: the user's files stay, and the export is never
// done with the link's target.
TEST_P(SharedFolderKind, AFolderOrOutputSwappedAtPlacementChangesNothingOfTheUsers) {
  SharedHarness h;
  Share share(share_mode());
  const auto music = h.shared / "music.mp3";
  fs::copy_file(testing::media_path("audio.mp3"), music);
  const Kind kind = this->kind(h.film("a.mp4"), h.film("b.mp4"), music);
  UsersFiles users({kind.output});
  AtPlacement at_placement;

  for (const bool whole_folder : {true, false}) {
    const fs::path out = share.folder(whole_folder ? "folder" : "output");
    const std::string case_name = (whole_folder ? "folder: " : "output: ") + kind.output;
    at_placement.arm([&] {
      if (whole_folder) {
        return as_another_user(R"(mv "$1" "$1.moved" && ln -s "$2" "$1")",
                               {out.string(), users.folder.path().string()});
      }
      return as_another_user(R"([ -f "$1/$2" ] && mv "$1/$2" "$1/$2.moved" && ln -s "$3/$2" "$1/$2")",
                             {out.string(), kind.output, users.folder.path().string()});
    });
    auto record = h.run_at(kind.request, out / kind.output);
    EXPECT_EQ(at_placement.swaps(), 1) << case_name << ": the attacker swapped nothing";
    expect_sound_end(h, record, case_name);
    if (record.state == TaskState::failed) {
      EXPECT_EQ(record.error, "task.error.output_moved") << case_name;
      // The file made is where the attacker moved it, whole.
      const fs::path moved = whole_folder ? fs::path(out.string() + ".moved") / kind.output
                                          : fs::path(out.string()) / (kind.output + ".moved");
      EXPECT_TRUE(h.playable(moved)) << case_name;
    }
  }
  users.expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Shares, SharedFolderKind,
                         ::testing::Combine(::testing::Values(0777, 01777),
                                            ::testing::Range<std::size_t>(0, every_kind({}, {}, {}).size())),
                         share_and_kind_name);

// An overwrite is checked in its private folder and then renamed over the
// old file in one step. Just before, another user removes the old file and
// renames a folder of the user's (files they cannot delete) to its name:
// the rename over a folder fails, the user's folder stays whole, and the
// result is kept beside it under a free name, which the failure names.
TEST_P(SharedFolder, AnOverwriteThatCannotReplaceKeepsTheResultAndDeletesNothing) {
  if (GetParam() & 01000) GTEST_SKIP() << "in a sticky share nobody can rename the user's folder";
  SharedHarness h;
  Share share(GetParam());
  const auto a = h.film("a.mp4");
  AtPlacement before_placing("placing");
  const fs::path out = share.folder("out");
  testing::write_file(out / "over.mp4", "the old file");
  const fs::path projects = out / "projects";
  fs::create_directory(projects);
  fs::permissions(projects, fs::perms(0755));
  testing::write_file(projects / "notes.txt", "the user's notes");
  before_placing.arm([&] {
    return as_another_user(R"(rm -f "$1/over.mp4" && mv "$1/projects" "$1/over.mp4")", {out.string()});
  });
  auto record = h.run_at(tasks::ConvertRequest{a.string(), false}, out / "over.mp4", true);
  EXPECT_EQ(before_placing.swaps(), 1) << "the attacker swapped nothing";
  ASSERT_TRUE(fs::is_directory(out / "over.mp4"));
  EXPECT_EQ(testing::read_file(out / "over.mp4" / "notes.txt"), "the user's notes");
  EXPECT_EQ(record.state, TaskState::failed);
  EXPECT_EQ(record.error, "task.error.not_replaced");
  EXPECT_EQ(record.output, out / "over (2).mp4");
  EXPECT_TRUE(h.playable(out / "over (2).mp4"));
  EXPECT_EQ(testing::file_names(out), (std::vector<fs::path>{"over (2).mp4", "over.mp4"}));
}

// The same for any user, in a folder open to all: just before the rename
// over the old file, the old file is removed and a folder of the user's
// takes its name. The task fails, says the result was kept beside it and
// names it. When the kept result is moved away as soon as it has its name,
// the task names no file at all: nothing leads there any more.
TEST(SharedFolderAnyUser, AFailedOverwriteIsNeverDoneAndNamesOnlyWhatIsThere) {
  ::umask(022);
  SharedHarness h;
  fs::permissions(h.shared.path(), fs::perms(0777));
  const auto a = h.film("a.mp4");
  for (const bool kept_moved : {false, true}) {
    SCOPED_TRACE(kept_moved ? "kept result moved away" : "kept result stays");
    const fs::path out = h.shared / (kept_moved ? "moved" : "kept");
    fs::create_directory(out);
    fs::permissions(out, fs::perms(0777));
    testing::write_file(out / "over.mp4", "the old file");
    fs::create_directory(out / "projects");
    testing::write_file(out / "projects" / "notes.txt", "the user's notes");
    int placings = 0;
    bool moved = false;
    files::set_placement_seam({true, [&](std::string_view step) {
                                 if (step == "placing" && ++placings == 1) {
                                   EXPECT_TRUE(testing::as_other_user_or_self(
                                       R"(rm -f "$1/over.mp4" && mv "$1/projects" "$1/over.mp4")", {out.string()}));
                                 } else if (step == "placed" && kept_moved && !moved) {
                                   moved = testing::as_other_user_or_self(R"(mv "$1/over (2).mp4" "$1/elsewhere.mp4")",
                                                                         {out.string()});
                                 }
                               }});
    auto record = h.run_at(tasks::ConvertRequest{a.string(), false}, out / "over.mp4", true);
    files::set_placement_seam({});
    EXPECT_EQ(placings, 2) << "the replace was not refused";
    EXPECT_EQ(testing::read_file(out / "over.mp4" / "notes.txt"), "the user's notes");
    EXPECT_EQ(record.state, TaskState::failed);
    if (kept_moved) {
      EXPECT_TRUE(moved);
      EXPECT_EQ(record.error, "task.error.output_moved");
      EXPECT_EQ(record.output, out / "over.mp4");  // the path asked for, never the one moved away
      EXPECT_TRUE(h.playable(out / "elsewhere.mp4"));
    } else {
      EXPECT_EQ(record.error, "task.error.not_replaced");
      EXPECT_EQ(record.output, out / "over (2).mp4");
      EXPECT_TRUE(h.playable(out / "over (2).mp4"));
    }
  }
}

// Another user's file, offered for export, is swapped for a link to one of
// the user's private videos between the look at it and the export; and the
// user's own input is moved away and replaced by another user's film once
// the result is made, before it is placed. Neither delivers anything, and
// the user's files stay as they are.
TEST_P(SharedFolder, AnInputChangedDuringTheExportNeverReachesTheResult) {
  SharedHarness h;
  Share share(GetParam());
  UsersFiles users({"victim"});
  fs::permissions(h.shared.path(), fs::perms(0755));  // the other user copies from it
  const auto film = h.film("film.mp4");
  const fs::path private_film = users.folder / "private.mp4";
  fs::copy_file(film, private_film);
  fs::permissions(private_film, fs::perms(0600));

  // An offered file, swapped after preparation.
  const fs::path offered_folder = share.folder("offered");
  const fs::path offered = offered_folder / "offered.mp4";
  ASSERT_TRUE(as_another_user(R"(cp "$1" "$2" && chmod 644 "$2")", {film.string(), offered.string()}));
  auto prepared = prepare_task(h.t.app, tasks::TrimRequest{offered.string(), 2.3, 7.7, false},
                               offered_folder / "cut.mp4", false);
  ASSERT_TRUE(prepared);
  prepared->candidates = {VideoEncoder::open_h264};
  prepared->tool_facts = h.facts;
  ASSERT_TRUE(as_another_user(R"(mv "$1" "$1.old" && ln -s "$2" "$1")",
                              {offered.string(), private_film.string()}));
  auto id = h.tasks->register_task(*prepared).value();
  run_task(std::move(*prepared), h.tasks, id);
  auto record = h.tasks->task_record(id).value();
  EXPECT_EQ(record.state, TaskState::failed);
  EXPECT_EQ(record.error, "task.error.input_changed");
  EXPECT_FALSE(fs::exists(fs::symlink_status(offered_folder / "cut.mp4")));

  // The user's own input, moved away after the export's last job and
  // before its result is placed, and another film put at its name: the
  // task delivers nothing.
  const fs::path other = h.shared / "other.mp4";
  fs::copy_file(testing::media_path("h264_aac.mp4"), other);
  fs::permissions(other, fs::perms(0644));
  struct Case {
    std::string output;
    std::function<tasks::TaskRequest(const fs::path&)> request;
  };
  const std::vector<Case> cases = {
      {"trim.mp4", [](const fs::path& in) { return tasks::TrimRequest{in.string(), 2.3, 7.7, false}; }},
      {"joined.mp4", [&](const fs::path& in) { return tasks::JoinRequest{{film.string(), in.string()}}; }},
      {"sound.m4a",
       [](const fs::path& in) { return tasks::ExtractRequest{in.string(), tasks::ExtractFormat::m4a, std::nullopt}; }},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path out = share.folder(std::to_string(++n));
    const fs::path mine = out / "mine.mp4";
    fs::copy_file(film, mine);
    fs::permissions(mine, fs::perms(0600));
    std::atomic<bool> swapped{false};
    h.at_result_look->arm([&] {
      swapped = as_another_user(R"(mv "$1" "$1.moved" && cp "$2" "$1" && chmod 644 "$1")",
                                {mine.string(), other.string()});
    });
    auto record = h.run_at(c.request(mine), out / c.output);
    EXPECT_TRUE(swapped) << c.output << ": the attacker swapped nothing";
    EXPECT_EQ(record.state, TaskState::failed) << c.output;
    EXPECT_EQ(record.error, "task.error.input_changed") << c.output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / c.output))) << c.output;
    EXPECT_EQ(mode_of(out / "mine.mp4.moved"), 0600) << c.output;
    EXPECT_EQ(testing::read_file(out / "mine.mp4.moved"), testing::read_file(film)) << c.output;
  }
  EXPECT_EQ(testing::read_file(private_film), testing::read_file(film));
  EXPECT_EQ(mode_of(private_film), 0600);
  fs::remove(private_film);
  users.expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Shares, SharedFolder, ::testing::Values(0777, 01777), share_name);

// An export looks its input's name up once and reads the input only
// through what it opened, and so do its tools: no open of the name reads
// it, so nothing the name comes to lead to afterwards is ever read.
TEST(InputReads, AnExportNeverReadsItsInputByName) {
  if (const char* input = std::getenv("BROVA_TRACED_EXPORT_INPUT")) {
    SharedHarness h;
    const fs::path in(input);
    EXPECT_EQ(h.run(tasks::TrimRequest{in.string(), 0.5, 2.5, false}, "trim.mp4").state, TaskState::done);
    EXPECT_EQ(h.run(tasks::ExtractRequest{in.string(), tasks::ExtractFormat::m4a, std::nullopt}, "sound.m4a").state,
              TaskState::done);
    return;
  }
  testing::ScratchDir dir;
  const fs::path input = dir / "film.mp4";
  fs::copy_file(testing::media_path("h264_aac.mp4"), input);
  const auto opens = testing::traced_opens_of("InputReads.AnExportNeverReadsItsInputByName",
                                              "BROVA_TRACED_EXPORT_INPUT='" + input.string() + "'", input);
  ASSERT_FALSE(opens.empty()) << "the export never looked its input up";
  for (const auto& open : opens) EXPECT_NE(open.find("O_PATH"), std::string::npos) << open;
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
  // A voice take is the program's own working file (0600): a mix made with
  // it takes its mode from the user's video alone.
  const auto takes = files::takes_folder();
  ASSERT_TRUE(takes.ok());
  fs::create_directories(*takes);
  const fs::path take = *takes / "toma 2026-12-14 10.00.00.wav";
  fs::copy_file(testing::media_path("audio.mp3"), take);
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
      {"voice.mp4", tasks::ReplaceAudioRequest{a.string(), take.string(), std::nullopt}, {{a, 0644}, {take, 0600}},
       0644},
  };
  for (const auto& c : cases) {
    for (const auto& [input, mode] : c.inputs) fs::permissions(input, static_cast<fs::perms>(mode));
    auto record = h.run(c.request, c.name);
    ASSERT_EQ(record.state, TaskState::done) << c.name << " " << record.error.value_or("") << h.t.tool_log();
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
