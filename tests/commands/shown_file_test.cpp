// The page opens a file in a folder others can write to (a shared folder, a
// stick formatted NTFS or exFAT open to all); another user then renames it
// away and puts at its name a link to one of the user's private videos, or a
// file of their own where the drive has no links. Every later command of the
// page on that name sends the identity its opening answered with: each one
// is refused with "task.error.input_changed" before any tool runs, and no
// export is made; unswapped, the same calls go through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_groups.h"
#include "json/parse.h"
#include "json/write.h"
#include "orchestrator/task_harness.h"
#include "playback/playback.h"
#include "queue/encoders.h"
#include "settings/settings_store.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/fuse_drive.h"
#include "support/other_user.h"
#include "support/scratch_dir.h"

namespace brova::commands {
namespace {
namespace fs = std::filesystem;
using testing::FuseDrive;

enum class Place { shared_folder, ntfs, exfat };

std::string place_name(const ::testing::TestParamInfo<Place>& info) {
  switch (info.param) {
    case Place::shared_folder: return "SharedFolder";
    case Place::ntfs: return "Ntfs";
    case Place::exfat: return "Exfat";
  }
  return "";
}

// The build's tools, each run noted in `runs` before it starts.
struct CountedTools {
  testing::ScratchDir dir;
  fs::path runs = dir / "runs";

  CountedTools() {
    for (const std::string tool : {"ffmpeg", "ffprobe"}) {
      testing::write_file(dir / tool, "#!/bin/sh\necho " + tool + " >> " + testing::shell_quoted(runs.string()) +
                                          "\nexec " + testing::shell_quoted(std::string(BROVA_BIN_DIR) + "/" + tool) +
                                          " \"$@\"\n");
      fs::permissions(dir / tool, fs::perms::owner_all);
    }
  }
  std::size_t count() const {
    const auto text = fs::exists(runs) ? testing::read_file(runs) : std::string();
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

class ShownFileTest : public ::testing::TestWithParam<Place> {
 protected:
  void SetUp() override {
    if (GetParam() != Place::shared_folder) {
      if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
      drive_ = std::make_unique<FuseDrive>(GetParam() == Place::ntfs ? FuseDrive::Format::ntfs : FuseDrive::Format::exfat,
                                           FuseDrive::Access::open_to_all);
      if (!drive_->mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
      place_ = drive_->path() / "shared";
      fs::create_directory(place_);
    } else {
      place_ = shared_.path();
      fs::permissions(place_, fs::perms(0777));
    }
    playback::init_playback(h_.t.app);
    auto encoders = std::make_shared<queue::Encoders>();
    encoders->finish({VideoEncoder::open_h264}, ffmpeg::kCurrentFfmpeg);
    h_.t.app->manage(encoders);
    h_.t.app->manage(SettingsStore::load(h_.t.home / "config" / "brova"));
    fs::permissions(mine_.path(), fs::perms(0700));
    make(film_, "-f lavfi -i testsrc2=d=3:s=160x120:r=25 -f lavfi -i sine=f=440:d=3 -c:v libx264 -g 25 "
                "-pix_fmt yuv420p -c:a aac -shortest");
    make(sound_, "-f lavfi -i sine=f=660:d=3 -c:a aac");
    make(private_, "-f lavfi -i testsrc2=d=6:s=320x240:r=30 -f lavfi -i sine=f=880:d=6 -c:v libx264 "
                   "-pix_fmt yuv420p -c:a aac -shortest");
    fs::permissions(private_, fs::perms(0600));
  }

  static void make(const fs::path& file, const std::string& options) {
    const auto command = fmt::format("'{}/ffmpeg' -v error -y {} '{}'", BROVA_BIN_DIR, options, file.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  Reply call(const std::string& command, const json::Value& args) {
    Payload payload{args, false};
    Call call(h_.t.app, command, payload);
    try {
      return table_->find(command)->handler(call);
    } catch (const CallRejected& rejected) {
      return err(std::string(rejected.what()));
    }
  }

  // A copy of `source` in the place, as the user put it there.
  fs::path put(const fs::path& source, const std::string& name) const {
    const fs::path file = place_ / name;
    fs::copy_file(source, file);
    return file;
  }

  // The page's look at `file` (media_open for the file it works on,
  // analyze for one it adds): the identity the answer carries, if any.
  std::optional<std::string> look(const fs::path& file, const std::string& command) {
    auto answer = call(command, json::Value::object({{"path", file.string()}}));
    EXPECT_TRUE(answer) << command << " " << file << ": " << answer.error();
    if (!answer) return std::nullopt;
    const json::Value* info = command == "analyze" ? &*answer : answer->find("info");
    const json::Value* identity = info ? info->find("identity") : nullptr;
    if (!identity || !identity->is_string()) return std::nullopt;
    return identity->as_string();
  }

  // Another user renames `file` away and points its name at the user's
  // private film; on exFAT, which has no links, puts a film of their own
  // there.
  void swap(const fs::path& file) {
    const std::string script = GetParam() == Place::exfat ? R"(mv "$1" "$1.old" && cp "$3" "$1")"
                                                           : R"(mv "$1" "$1.old" && ln -s "$2" "$1")";
    const std::vector<std::string> args{file.string(), private_.string(), theirs_.string()};
    if (GetParam() == Place::shared_folder) {
      ASSERT_TRUE(testing::as_other_user_or_self(script, args));
    } else {
      // FUSE lets only the mounting user in: the swap is the same by anyone.
      ASSERT_EQ(std::system(("sh -c " + testing::shell_quoted(script) + " other " + testing::shell_quoted(args[0]) +
                             " " + testing::shell_quoted(args[1]) + " " + testing::shell_quoted(args[2]))
                                .c_str()),
                0);
    }
  }

  // A link at `name` in the place to `target`, put there by another user
  // where the place is a folder (on a drive, by anyone: see `swap`).
  fs::path put_link(const fs::path& target, const std::string& name) const {
    const fs::path link = place_ / name;
    if (GetParam() == Place::shared_folder) {
      EXPECT_TRUE(testing::as_other_user_or_self(R"(ln -s "$1" "$2")", {target.string(), link.string()}));
    } else {
      fs::create_symlink(target, link);
    }
    return link;
  }

  testing::ScratchDir shared_;
  testing::ScratchDir mine_;
  fs::path film_ = mine_ / "film.mp4";
  fs::path sound_ = mine_ / "sound.m4a";
  fs::path private_ = mine_ / "private.mp4";
  fs::path theirs_ = film_;  // another film at the name, where there are no links
  std::unique_ptr<FuseDrive> drive_;
  fs::path place_;
  CountedTools tools_;
  testing::TaskHarness h_{tools_.dir.path()};
  std::shared_ptr<const CommandTable> table_ = build_command_table();
};

// A request of every kind, from the film the page opened (`film`), a second
// film (`other`) and a sound file (`sound`), as JSON text.
struct KindCase {
  std::string name;
  std::string output;
  std::function<std::string(const std::string& film, const std::string& other, const std::string& sound)> request;
  char swapped;  // which input another user swaps: 'f'ilm, 'o'ther, 's'ound
};

std::vector<KindCase> kind_cases() {
  using S = const std::string&;
  return {
      {"trim", "trim.mp4", [](S f, S, S) { return fmt::format(R"({{"kind":"trim","input":"{}","start":0.5,"end":2,"exact":false}})", f); }, 'f'},
      {"trim_segments", "pieces.mp4",
       [](S f, S, S) {
         return fmt::format(R"({{"kind":"trim_segments","input":"{}","keep":[{{"start":0,"end":1}},{{"start":2,"end":3}}],"exact":false}})", f);
       }, 'f'},
      {"compress_cut", "cut.mp4",
       [](S f, S, S) { return fmt::format(R"({{"kind":"compress_cut","input":"{}","target_bytes":60000,"keep":null}})", f); }, 'f'},
      {"compress", "small.mp4",
       [](S f, S, S) { return fmt::format(R"({{"kind":"compress","input":"{}","target_bytes":60000}})", f); }, 'f'},
      {"convert", "converted.mkv", [](S f, S, S) { return fmt::format(R"({{"kind":"convert","input":"{}","max_compat":false}})", f); }, 'f'},
      {"extract", "sound.m4a",
       [](S f, S, S) { return fmt::format(R"({{"kind":"extract","input":"{}","format":"m4a","track":null}})", f); }, 'f'},
      {"mute", "muted.mp4", [](S f, S, S) { return fmt::format(R"({{"kind":"mute","input":"{}"}})", f); }, 'f'},
      {"replace_audio", "replaced.mp4",
       [](S f, S, S s) { return fmt::format(R"({{"kind":"replace_audio","input":"{}","audio":"{}","track":null}})", f, s); }, 's'},
      {"add_music", "music.mp4",
       [](S f, S, S s) { return fmt::format(R"({{"kind":"add_music","input":"{}","tracks":[{{"path":"{}","volume":0.5}}]}})", f, s); },
       's'},
      {"join", "joined.mp4", [](S f, S o, S) { return fmt::format(R"({{"kind":"join","inputs":["{}","{}"]}})", f, o); }, 'o'},
      {"rotate", "turned.mp4",
       [](S f, S, S) { return fmt::format(R"({{"kind":"rotate","input":"{}","turn":"left90","recode":false}})", f); }, 'f'},
  };
}

json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

TEST_P(ShownFileTest, AnExportOfANameNowLeadingElsewhereIsRefusedBeforeAnyToolRuns) {
  int n = 0;
  for (const auto& c : kind_cases()) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(++n);
    const fs::path film = put(film_, "film" + tag + ".mp4");
    const fs::path other = put(film_, "other" + tag + ".mp4");
    const fs::path sound = put(sound_, "sound" + tag + ".m4a");
    // The page opens the film and analyses the files it adds.
    json::Value identities = json::Value::object({});
    auto note = [&](const fs::path& file, const std::string& command) {
      if (auto identity = look(file, command)) identities.add(file.string(), *identity);
    };
    note(film, "media_open");
    if (c.swapped == 'o') note(other, "analyze");
    if (c.swapped == 's') note(sound, "analyze");
    swap(c.swapped == 'f' ? film : c.swapped == 'o' ? other : sound);

    const auto request = parsed(c.request(film.string(), other.string(), sound.string()));
    const fs::path output = place_ / ("out" + tag + "-" + c.output);
    const std::size_t runs = tools_.count();
    const auto prepared = call("task_prepare", json::Value::object({{"request", request},
                                                                    {"suffix", ""},
                                                                    {"output", output.string()},
                                                                    {"identities", identities}}));
    const auto started = call("task_start", json::Value::object({{"request", request},
                                                                 {"output", output.string()},
                                                                 {"overwrite", false},
                                                                 {"identities", identities}}));
    EXPECT_FALSE(prepared) << "task_prepare answered " << (prepared ? json::to_compact(*prepared) : "");
    if (!prepared) {
      EXPECT_EQ(prepared.error(), "task.error.input_changed");
    }
    EXPECT_FALSE(started) << "task_start started task " << (started ? json::to_compact(*started) : "");
    if (started) {
      // Wait for it, to see what it delivered.
      const auto id = started->as_number().u;
      testing::eventually([&] { return h_.tasks->task_record(id)->state != orchestrator::TaskState::active; });
    } else {
      EXPECT_EQ(started.error(), "task.error.input_changed");
    }
    EXPECT_EQ(tools_.count(), runs) << "a tool ran on the swapped name";
    EXPECT_FALSE(fs::exists(fs::symlink_status(output))) << "an export was made";
  }
}

// Every command of the page on a file: another file at the name is refused
// before a tool reads it, the file opened answers as before.
TEST_P(ShownFileTest, EveryCommandOfAFileReadsOnlyTheFileOpened) {
  struct CommandCase {
    std::string command;
    std::function<json::Value(const std::string& path)> args;
  };
  const std::vector<CommandCase> commands = {
      {"compress_plan", [](const std::string& p) { return json::Value::object({{"path", p}, {"targetBytes", 60000}}); }},
      {"trim_fit", [](const std::string& p) { return json::Value::object({{"path", p}}); }},
      {"convert_check", [](const std::string& p) { return json::Value::object({{"path", p}}); }},
      {"waveform", [](const std::string& p) { return json::Value::object({{"path", p}, {"buckets", 64}}); }},
      {"thumbnail", [](const std::string& p) { return json::Value::object({{"path", p}, {"t", 1}, {"side", 64}}); }},
      {"preview_frame", [](const std::string& p) { return json::Value::object({{"path", p}, {"t", 1}}); }},
      {"playback_audio", [](const std::string& p) { return json::Value::object({{"path", p}}); }},
      {"silence_scan",
       [](const std::string& p) {
         return json::Value::object(
             {{"path", p}, {"opts", json::Value::object({{"noise_db", -30}, {"min_silence_s", 0.5}, {"margin_s", 0.1}})}});
       }},
  };
  const fs::path film = put(film_, "film.mp4");
  const auto identity = look(film, "media_open");
  for (const auto& c : commands) {
    auto args = c.args(film.string());
    if (identity) args.add("identity", *identity);
    const auto answer = call(c.command, args);
    EXPECT_TRUE(answer) << c.command << ": " << answer.error();
  }
  const fs::path other = put(film_, "other.mp4");
  const auto identities = json::Value::object({{film.string(), identity.value_or("")}, {other.string(), *look(other, "analyze")}});
  swap(film);
  const std::size_t runs = tools_.count();
  for (const auto& c : commands) {
    auto args = c.args(film.string());
    if (identity) args.add("identity", *identity);
    const auto answer = call(c.command, args);
    EXPECT_FALSE(answer) << c.command << " answered " << json::to_compact(*answer).substr(0, 120);
    if (!answer) {
      EXPECT_EQ(answer.error(), "task.error.input_changed") << c.command;
    }
  }
  const auto joined = call("join_check", json::Value::object({{"paths", json::Value::array({film.string(), other.string()})},
                                                              {"identities", identities}}));
  EXPECT_FALSE(joined) << "join_check answered";
  if (!joined) {
    EXPECT_EQ(joined.error(), "task.error.input_changed");
  }
  EXPECT_EQ(tools_.count(), runs) << "a tool ran on the swapped name";
}

// Unswapped, an export carrying the identities of the files the page was
// shown is made from them: the page's open file and a file it added.
TEST_P(ShownFileTest, TheFilesOpenedAreExported) {
  const fs::path film = put(film_, "film.mp4");
  const fs::path sound = put(sound_, "sound.m4a");
  const auto film_identity = look(film, "media_open");
  const auto sound_identity = look(sound, "analyze");
  ASSERT_TRUE(film_identity && sound_identity) << "the page was shown no identity";
  const auto request = parsed(fmt::format(R"({{"kind":"add_music","input":"{}","tracks":[{{"path":"{}","volume":0.5}}]}})",
                                          film.string(), sound.string()));
  const auto identities = json::Value::object({{film.string(), *film_identity}, {sound.string(), *sound_identity}});
  const fs::path output = place_ / "music.mp4";
  const auto started = call("task_start", json::Value::object({{"request", request},
                                                               {"output", output.string()},
                                                               {"overwrite", false},
                                                               {"identities", identities}}));
  ASSERT_TRUE(started) << started.error();
  const auto id = started->as_number().u;
  ASSERT_TRUE(testing::eventually([&] { return h_.tasks->task_record(id)->state != orchestrator::TaskState::active; }));
  const auto record = *h_.tasks->task_record(id);
  EXPECT_EQ(record.state, orchestrator::TaskState::done) << record.error.value_or("");
  EXPECT_EQ(record.output, output);

  // An identity that is none is refused as an argument.
  auto bad = json::Value::object({{"path", film.string()}, {"identity", "1:2:x"}});
  const auto refused = call("convert_check", bad);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not a file identity"), std::string::npos) << refused.error();
}

// A link another user put in the place before the page opened the name,
// leading to the user's private film: the page is told why, on every look
// and every export, before any tool reads the film. The same link to a film
// all may read, or a link in the user's own folder, is followed.
TEST_P(ShownFileTest, ALinkPutBeforeTheOpeningToAPrivateFileIsRefusedBeforeAnyToolRuns) {
  if (GetParam() == Place::exfat) GTEST_SKIP() << "exFAT holds no links";
  const std::string why = "error.link_from_shared";
  const fs::path film = put(film_, "film.mp4");
  const fs::path sound = put(sound_, "sound.m4a");
  const fs::path readable = mine_ / "readable.mp4";
  fs::copy_file(private_, readable);
  fs::permissions(readable, fs::perms(0644));
  const fs::path link = put_link(private_, "x.mp4");
  const fs::path to_readable = put_link(readable, "readable.mp4");
  const fs::path in_mine = mine_ / "x.mp4";
  fs::create_symlink(private_, in_mine);

  std::size_t runs = tools_.count();
  for (const std::string command : {"media_open", "media_peek", "analyze"}) {
    const auto answer = call(command, json::Value::object({{"path", link.string()}}));
    EXPECT_FALSE(answer) << command;
    if (!answer) {
      EXPECT_EQ(answer.error(), why) << command;
    }
  }
  const auto joined = call("join_check", json::Value::object({{"paths", json::Value::array({film.string(), link.string()})}}));
  EXPECT_FALSE(joined) << "join_check answered";
  if (!joined) {
    EXPECT_EQ(joined.error(), why);
  }

  int n = 0;
  for (const auto& c : kind_cases()) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(++n);
    // The link in the input the case names; the others are plain files.
    auto request_with = [&](const fs::path& at) {
      const auto& f = c.swapped == 'f' ? at : film;
      const auto& o = c.swapped == 'o' ? at : film;
      const auto& s = c.swapped == 's' ? at : sound;
      return parsed(c.request(f.string(), o.string(), s.string()));
    };
    const fs::path output = place_ / ("out" + tag + "-" + c.output);
    const auto request = request_with(link);
    runs = tools_.count();
    const auto prepared = call("task_prepare", json::Value::object({{"request", request}, {"suffix", ""}, {"output", output.string()}}));
    const auto started = call("task_start", json::Value::object({{"request", request}, {"output", output.string()}, {"overwrite", false}}));
    EXPECT_FALSE(prepared) << "task_prepare answered " << (prepared ? json::to_compact(*prepared) : "");
    if (!prepared) {
      EXPECT_EQ(prepared.error(), why);
    }
    EXPECT_FALSE(started) << "task_start started task " << (started ? json::to_compact(*started) : "");
    if (started) {
      const auto id = started->as_number().u;
      testing::eventually([&] { return h_.tasks->task_record(id)->state != orchestrator::TaskState::active; });
    } else {
      EXPECT_EQ(started.error(), why);
    }
    EXPECT_EQ(tools_.count(), runs) << "a tool ran on the link";
    EXPECT_FALSE(fs::exists(fs::symlink_status(output))) << "an export was made";

    for (const auto& followed : {to_readable, in_mine}) {
      const auto planned = call("task_prepare", json::Value::object({{"request", request_with(followed)},
                                                                      {"suffix", ""},
                                                                      {"output", output.string()}}));
      // Read and planned (a target too small for the film is its own answer).
      EXPECT_TRUE(planned || planned.error() != why) << followed;
    }
  }
  for (const auto& followed : {to_readable, in_mine}) EXPECT_TRUE(look(followed, "media_open")) << followed;
}

INSTANTIATE_TEST_SUITE_P(Places, ShownFileTest,
                         ::testing::Values(Place::shared_folder, Place::ntfs, Place::exfat), place_name);

}  // namespace
}  // namespace brova::commands
