/*
 * Checks file picking at two levels. The plain functions are called directly for kinds, extension
 * lists and save paths; the commands are then run by name with JSON arguments, and both their
 * answer and the dialog they asked for are compared. Each command test registers the scripted
 * dialogs itself, which lets the last one run without them.
 */
#include "actions/file_pickers.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/command_groups.h"
#include "commands/dispatcher.h"
#include "core/recording_shell.h"
#include "fakes.h"
#include "json/parse.h"
#include "playback/playback.h"
#include "support/scratch_dir.h"

namespace brova::actions {
namespace {

// "Open with Brova" is offered for every file the picker offers: the desktop
// entry names each one's type (or a type it is a kind of).
TEST(FilePickers, TheDesktopEntryNamesTheTypeOfEveryFileThePickerOffers) {
  // A missing file gives no lines rather than an error, so the check that the list isn't empty
  // also catches a wrong path.
  std::ifstream entry(BROVA_SOURCE_DIR "/data/brova.desktop.in");
  std::vector<std::string> listed;
  for (std::string line; std::getline(entry, line);) {
    if (!line.starts_with("MimeType=")) continue;
    // Nine is the length of "MimeType=", so only the list separated by semicolons is left.
    std::istringstream types(line.substr(9));
    for (std::string type; std::getline(types, type, ';');)
      if (!type.empty()) listed.push_back(type);
  }
  ASSERT_FALSE(listed.empty());
  for (auto extension : pick_extensions(PickKind::media)) {
    const std::string name = "a." + std::string(extension);
    gboolean uncertain = FALSE;
    // With no data the guess rests on the name alone. The returned string belongs to the caller
    // and needs g_free.
    char* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    if (uncertain) {
      // ".ts" is also a translation file: a file manager looks inside, as
      // here at MPEG transport-stream packets.
      std::string packets;
      // Each packet is the byte 0x47 and 187 zeros, 188 bytes in all; eight of them give 1504
      // bytes with that byte at a regular distance.
      for (int i = 0; i < 8; ++i) packets += '\x47' + std::string(187, '\0');
      // The first guess is freed before its pointer is reused; the end of the loop frees whichever
      // guess is left.
      g_free(type);
      type = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(packets.data()), packets.size(),
                                  nullptr);
    }
    bool named = false;
    // Accepts a parent type too, so the entry needn't list a type whose more general kind it
    // already names.
    for (const auto& candidate : listed) named = named || g_content_type_is_a(type, candidate.c_str());
    EXPECT_TRUE(named) << name << " is " << type;
    g_free(type);
  }
}

// A kind is read from a plain string or from an object with the kind as its key and null as its
// value. Case matters, and the error quotes the value as it was given.
TEST(FilePickers, KindReading) {
  EXPECT_EQ(*read_pick_kind(json::Value("media")), PickKind::media);
  EXPECT_EQ(*read_pick_kind(json::Value("video")), PickKind::video);
  EXPECT_EQ(*read_pick_kind(*json::parse(R"({"video": null})")), PickKind::video);
  EXPECT_EQ(read_pick_kind(json::Value("Media")).error(), "unknown variant `Media`, expected `media` or `video`");
  EXPECT_EQ(read_pick_kind(json::Value("audio")).error(), "unknown variant `audio`, expected `media` or `video`");
  EXPECT_FALSE(read_pick_kind(*json::parse("3")));
}

TEST(FilePickers, ExtensionLists) {
  const auto video = pick_extensions(PickKind::video);
  const auto media = pick_extensions(PickKind::media);
  // The sizes are asserted, not just expected, because the comparison and the index below would
  // read past the end of a shorter media list.
  ASSERT_EQ(video.size(), 15u);
  ASSERT_EQ(media.size(), 23u);
  EXPECT_EQ(video.front(), "mp4");
  EXPECT_EQ(video.back(), "gif");
  // The media list starts with the whole video list in the same order, so index 15 is the first
  // entry that only media has.
  EXPECT_TRUE(std::equal(video.begin(), video.end(), media.begin()));
  EXPECT_EQ(media[15], "mp3");
  EXPECT_EQ(media.back(), "wma");
}

TEST(FilePickers, SaveDialogFromTheProposedPath) {
  testing::ScratchDir dir;
  // The folder exists, so the proposed path is split into a starting folder and a file name.
  auto with_folder = save_file_dialog((dir / "clip (trim).mp4").string(), "Save");
  EXPECT_EQ(with_folder.title, "Save");
  EXPECT_EQ(with_folder.folder, dir.path());
  EXPECT_EQ(with_folder.file_name, "clip (trim).mp4");
  ASSERT_TRUE(with_folder.filter);
  EXPECT_EQ(with_folder.filter->name, "MP4");
  EXPECT_EQ(with_folder.filter->extensions, std::vector<std::string>{"mp4"});

  auto name_only = save_file_dialog("report.txt", "t");
  EXPECT_FALSE(name_only.folder);
  EXPECT_EQ(name_only.file_name, "report.txt");
  EXPECT_EQ(name_only.filter->name, "TXT");

  // A folder that doesn't exist is dropped but the name stays. The filter's label is in capitals,
  // while its pattern keeps the case of the path: "Mkv" gives the label "MKV" and the extension
  // "Mkv".
  auto gone_folder = save_file_dialog((dir / "gone" / "a.Mkv").string(), "t");
  EXPECT_FALSE(gone_folder.folder);
  EXPECT_EQ(gone_folder.file_name, "a.Mkv");
  EXPECT_EQ(gone_folder.filter->name, "MKV");
  EXPECT_EQ(gone_folder.filter->extensions, std::vector<std::string>{"Mkv"});

  auto empty = save_file_dialog("", "t");
  EXPECT_FALSE(empty.folder);
  EXPECT_FALSE(empty.file_name);
  EXPECT_FALSE(empty.filter);
}

// The first argument is the chosen path, the second the proposed one. An extension is added only
// when the choice has none and the proposal has one.
TEST(FilePickers, ChosenSavePathKeepsOrTakesTheExtension) {
  EXPECT_EQ(complete_save_path("/out/final", "/v/clip.mp4"), "/out/final.mp4");
  EXPECT_EQ(complete_save_path("/out/final.mkv", "/v/clip.mp4"), "/out/final.mkv");
  EXPECT_EQ(complete_save_path("/out/final", "/v/clip"), "/out/final");
  EXPECT_EQ(complete_save_path("/out/final", ""), "/out/final");
}

TEST(FilePickers, ATypedExtensionIsNotDoubled) {
  // The dialog keeps the proposed extension after the selected name: what was typed before it counts.
  const std::pair<const char*, const char*> cases[] = {
      {"/out/holiday.mp4.mp4", "/out/holiday.mp4"},
      {"/out/holiday.MP4.mp4", "/out/holiday.MP4"},
      {"/out/holiday.mkv.mp4", "/out/holiday.mkv"},
      {"/out/song.m4a.mp4", "/out/song.m4a"},
      {"/out/holiday.2024.mp4", "/out/holiday.2024.mp4"},  // no media type before it
      {"/out/v1.0.mp4", "/out/v1.0.mp4"},
      {"/out/holiday.mp4.mkv", "/out/holiday.mp4.mkv"},  // the user changed the kept one
      {"/out/holiday.mp4", "/out/holiday.mp4"},
  };
  for (const auto& [chosen, expected] : cases) {
    EXPECT_EQ(complete_save_path(chosen, "/v/clip (trim).mp4"), expected) << chosen;
  }
}

// The commands through the real table, with dialogs the test scripts.
class PickCommandsTest : public ::testing::Test {
 protected:
  PickCommandsTest() { commands::register_share_commands(table_); }
  // The runtime is shut down in the destructor's body, while the table, app and dialogs still
  // exist.
  ~PickCommandsTest() override { app_->runtime().shutdown(); }

  // Runs a registered command and returns whether it succeeded, with its value. The responder
  // writes to a local by reference, so the command must answer before run_command returns; without
  // an answer the flag stays false. The arguments must be valid JSON, since the parse result is
  // used unchecked.
  std::pair<bool, json::Value> call(const std::string& name, std::string_view args) {
    std::pair<bool, json::Value> answer;
    commands::Invoke invoke{name, commands::Payload{*json::parse(args), false},
                            commands::Responder([&](bool ok, json::Value value) { answer = {ok, value}; })};
    commands::run_command(app_, *table_.find(name), invoke);
    return answer;
  }

  commands::CommandTable table_;
  AppHandle app_ = std::make_shared<App>(std::make_shared<RecordingShell>());
  std::shared_ptr<testing::ScriptedDialogs> dialogs_ = std::make_shared<testing::ScriptedDialogs>();
};

TEST_F(PickCommandsTest, PickFilesPassesTheFilterAndAnswersThePaths) {
  // Registered under the interface type, while the test keeps the concrete pointer to script
  // answers and read requests.
  app_->manage<platform::FileDialogs>(dialogs_);
  dialogs_->files = {"/v/a.mp4", "/v/b b.mkv"};
  auto answer = call("pick_files", R"({"kind":"video","multiple":true,"title":"Pick","filterName":"Videos"})");
  EXPECT_TRUE(answer.first);
  EXPECT_EQ(answer.second, *json::parse(R"(["/v/a.mp4","/v/b b.mkv"])"));
  ASSERT_EQ(dialogs_->opened.size(), 1u);
  EXPECT_EQ(dialogs_->opened[0].title, "Pick");
  EXPECT_TRUE(dialogs_->opened[0].multiple);
  EXPECT_EQ(dialogs_->opened[0].filter.name, "Videos");
  EXPECT_EQ(dialogs_->opened[0].filter.extensions.size(), 15u);

  // No files stands for a cancelled dialog, which the command answers with an empty list.
  dialogs_->files.clear();
  answer = call("pick_files", R"({"kind":"media","multiple":false,"title":"t","filterName":"f"})");
  EXPECT_EQ(answer.second, *json::parse("[]"));
  EXPECT_EQ(dialogs_->opened[1].filter.extensions.size(), 23u);
}

TEST_F(PickCommandsTest, PickFilesStartsInTheOpenFilesFolderWhileThereIsOne) {
  app_->manage<platform::FileDialogs>(dialogs_);
  auto playback = std::make_shared<playback::Playback>();
  app_->manage(playback);
  testing::ScratchDir dir;
  const auto args = R"({"kind":"video","multiple":true,"title":"Add","filterName":"Videos"})";
  struct Row {
    const char* what;
    std::optional<std::string> open;
    std::optional<std::filesystem::path> folder;
  };
  // A starting folder is expected only when the open file's parent folder exists. "a.mp4" has no
  // parent part, so the dialog gets none.
  const Row rows[] = {
      {"no open file", std::nullopt, std::nullopt},
      {"an open file", (dir / "viaje (1).mp4").string(), dir.path()},
      {"an open file whose folder is gone", (dir / "gone" / "a.mp4").string(), std::nullopt},
      {"a relative path", std::string("a.mp4"), std::nullopt},
  };
  for (const auto& row : rows) {
    {
      // The lock is released before the command runs on this same thread; a command taking this
      // mutex would otherwise never return.
      std::lock_guard lock(playback->mutex);
      if (row.open) playback->open_file = playback::OpenFile{*row.open, {}};
      else playback->open_file.reset();
    }
    // Cleared so that index 0 is the dialog of this row.
    dialogs_->opened.clear();
    call("pick_files", args);
    ASSERT_EQ(dialogs_->opened.size(), 1u) << row.what;
    EXPECT_EQ(dialogs_->opened[0].folder, row.folder) << row.what;
  }
}

TEST_F(PickCommandsTest, PickFilesRefusesAnUnknownKindBeforeAnyDialog) {
  app_->manage<platform::FileDialogs>(dialogs_);
  auto answer = call("pick_files", R"({"kind":"audio","multiple":false,"title":"t","filterName":"f"})");
  EXPECT_FALSE(answer.first);
  EXPECT_EQ(answer.second, json::Value("invalid args `kind` for command `pick_files`: unknown variant `audio`, "
                                       "expected `media` or `video`"));
  EXPECT_TRUE(dialogs_->opened.empty());
}

TEST_F(PickCommandsTest, PickSaveCompletesTheExtensionOrAnswersNullOnCancel) {
  app_->manage<platform::FileDialogs>(dialogs_);
  dialogs_->save = "/out/final";
  auto answer = call("pick_save", R"({"path":"/v/clip.mp4","title":"Save as"})");
  EXPECT_EQ(answer.second, json::Value("/out/final.mp4"));
  EXPECT_EQ(dialogs_->saved[0].title, "Save as");

  // The byte 0xff can't occur in UTF-8, so this path can't become a JSON string and the command
  // fails instead of altering the name.
  dialogs_->save = "/out/bad\xff";
  answer = call("pick_save", R"({"path":"","title":"t"})");
  EXPECT_FALSE(answer.first);
  EXPECT_EQ(answer.second, json::Value("path contains invalid UTF-8 characters"));

  // A cancelled save is a success with null, which keeps it apart from an error.
  dialogs_->save.reset();
  answer = call("pick_save", R"({"path":"/v/clip.mp4","title":"t"})");
  EXPECT_TRUE(answer.first);
  EXPECT_TRUE(answer.second.is_null());
}

TEST_F(PickCommandsTest, WithoutADialogFacilityTheOpeningFails) {
  auto answer = call("pick_save", R"({"path":"/v/clip.mp4","title":"t"})");
  EXPECT_FALSE(answer.first);
  EXPECT_EQ(answer.second, json::Value("ui.error.open_failed"));
}

}  // namespace
}  // namespace brova::actions
