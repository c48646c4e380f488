// Which paths may go to the trash, and the moves themselves into a private
// freedesktop trash.
#include "clips/clip_trash.h"

#include <gtest/gtest.h>

#include <map>

#include "json/write.h"
#include "report/journal.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "support/test_app.h"

namespace brova::clips {
namespace {

namespace fs = std::filesystem;

// A clips folder with everything that could be mistaken for one of its clips, inside it and beside
// it. "Brova Clips" and "brova clips" must be two directories, so the layout needs a file system
// that tells case apart.
struct ClipsFolder {
  testing::ScratchDir root;
  fs::path folder = root / "Brova Clips";
  ClipsFolder() {
    fs::create_directories(folder / "sub");
    fs::create_directories(root / "Brova Clips2");
    // Starts with the clips folder's whole name, so a check that compared plain string prefixes
    // would let its files through.
    fs::create_directories(folder / "folder.mp4");
    fs::create_directories(root / "brova clips");
    for (auto name : {"a.mp4", "CLIP.MP4", "x.mkv", "clip.brova-tmp.mp4", "sub/b.mp4"})
      testing::write_file(folder / name, "clip");
    testing::write_file(root / "Brova Clips2" / "a.mp4", "not a clip of ours");
    testing::write_file(root / "brova clips" / "a.mp4", "another folder on this system");
    testing::write_file(root / "outside.mp4", "outside");
    // The link's target exists, so a refusal is due to its being a link and not to a missing file.
    fs::create_symlink(root / "outside.mp4", folder / "link.mp4");
  }
  std::string at(const std::string& name) const { return (folder / name).string(); }
};

TEST(ClipTrash, OnlyRegularClipFilesOfTheFolderItself) {
  ClipsFolder f;
  // Spellings with "." or a doubled slash pass, but "sub/../a.mp4" is refused even though it leads
  // to a file that is accepted under its plain name. "folder.mp4" has the right ending but is a
  // directory, and ".mp4" has no name before the ending.
  const struct {
    std::string path;
    bool inside;
  } cases[] = {
      {f.at("a.mp4"), true},
      {f.at("CLIP.MP4"), true},
      {f.at("gone.mp4"), true},  // the move reports it
      {(f.folder / "." / "a.mp4").string(), true},
      {f.folder.string() + "//a.mp4", true},
      {(f.root / "Brova Clips2" / "a.mp4").string(), false},  // a sibling sharing the prefix
      {(f.root / "brova clips" / "a.mp4").string(), false},   // names differ in case only
      {f.at("folder.mp4"), false},
      {f.at("link.mp4"), false},
      {f.at("sub/b.mp4"), false},
      {(f.folder / "sub" / ".." / "a.mp4").string(), false},
      {f.at("x.mkv"), false},
      {f.at("clip.brova-tmp.mp4"), false},
      {f.at(".mp4"), false},
      {"Brova Clips/a.mp4", false},
      {f.folder.string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inside_clips_folder(f.folder, c.path), c.inside) << c.path;
  // The folder named through a link to it is the same folder.
  fs::create_directory_symlink(f.folder, f.root / "link");
  EXPECT_TRUE(is_inside_clips_folder(f.root / "link", f.at("a.mp4")));
}

TEST(ClipTrash, RequestChecks) {
  ClipsFolder f;
  std::vector<std::string> fifty;
  // Fifty is the most one request may hold. None of these files exist, which does not matter here
  // because a missing file passes this check.
  for (int i = 0; i < 50; ++i) fifty.push_back(f.at("c" + std::to_string(i) + ".mp4"));
  EXPECT_EQ(check_trash_paths(f.folder, fifty), TrashCheck::accepted);
  fifty.push_back(f.at("c50.mp4"));
  EXPECT_EQ(check_trash_paths(f.folder, fifty), TrashCheck::wrong_count);
  // An empty request gets the same answer as one with too many paths.
  EXPECT_EQ(check_trash_paths(f.folder, {}), TrashCheck::wrong_count);
  // Two spellings of one file count as the same path, so a file cannot be asked for twice in one
  // request.
  EXPECT_EQ(check_trash_paths(f.folder, {f.at("a.mp4"), f.folder.string() + "/./a.mp4"}), TrashCheck::duplicate);
  // Names that differ in case are two files here.
  EXPECT_EQ(check_trash_paths(f.folder, {f.at("a.mp4"), f.at("A.mp4")}), TrashCheck::accepted);
  // One path that is no clip turns down the whole list.
  EXPECT_EQ(check_trash_paths(f.folder, {f.at("a.mp4"), f.at("x.mkv")}), TrashCheck::not_clip);
}

TEST(ClipTrash, BusyFilesGetOneRetryAndFailuresKeepTheirOrder) {
  // The errors each path gives, in the order of the tries. The flag says whether the file was
  // busy, which decides if a second try is made.
  std::map<std::string, std::vector<platform::TrashError>> scripted = {
      {"/c/busy-once.mp4", {{true, "busy"}}},
      {"/c/busy.mp4", {{true, "busy"}, {true, "busy"}}},
      {"/c/broken.mp4", {{false, "no"}}},
  };
  std::vector<std::string> tried;
  auto mover = [&](const fs::path& path) -> Status<platform::TrashError> {
    tried.push_back(path.string());
    // A path without a script gets an empty queue from the map's operator and so succeeds at once,
    // as "/c/ok.mp4" does.
    auto& queue = scripted[path.string()];
    if (queue.empty()) return ok_unit();
    auto error = queue.front();
    queue.erase(queue.begin());
    return Err{error};
  };
  auto failures = trash_clips({"/c/busy.mp4", "/c/ok.mp4", "/c/busy-once.mp4", "/c/broken.mp4"}, mover);
  // A file still busy on its second try is reported as in use; any other failure is reported as it
  // comes, without a retry. "/c/busy-once.mp4" succeeds on the second try and is left out.
  EXPECT_EQ(failures, (std::vector<TrashFailure>{{"/c/busy.mp4", std::string(kInUseKey)},
                                                 {"/c/broken.mp4", std::string(kTrashFailedKey)}}));
  // Two tries for busy, one for ok, two for busy-once and one for broken.
  EXPECT_EQ(tried.size(), 6u);
  // Sixty characters cover the whole first entry and the start of the second, enough to fix the
  // field names and the order.
  EXPECT_EQ(json::to_compact(trash_failures_json(failures)).substr(0, 60),
            R"([{"path":"/c/busy.mp4","key":"ui.clips.error.in_use"},{"path)");
}

TEST(ClipTrash, MovesToTheTrashAndJournalsTheOperation) {
  testing::TestApp app;
  ClipsFolder f;
  // Has to come before the operations, since the test ends by reading what they wrote to the
  // journal.
  report::start_journal(app.app, true);
  // Does the moves on the calling thread, so their results can be checked as soon as the operation
  // returns.
  auto run_here = [](const std::vector<std::string>& paths) { return std::optional(trash_clips(paths)); };

  // The first path alone would be accepted; the second spoils the request, and the first file must
  // then still be there.
  auto refused = trash_operation(f.folder, {f.at("a.mp4"), (f.root / "outside.mp4").string()}, run_here);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNotClipKey);
  EXPECT_TRUE(fs::exists(f.folder / "a.mp4"));
  EXPECT_EQ(trash_operation(f.folder, {}, run_here).error(), kTrashFailedKey);
  // A runner that returns nothing has no list of failures to give, so the operation as a whole
  // fails.
  EXPECT_EQ(trash_operation(f.folder, {f.at("a.mp4")}, [](const auto&) { return std::nullopt; }).error(),
            kTrashFailedKey);

  // The missing file stands in the middle to show that its failure does not keep the one after it
  // from being moved. The operation still counts as done and returns the failure in its list.
  auto moved = trash_operation(f.folder, {f.at("a.mp4"), f.at("gone.mp4"), f.at("CLIP.MP4")}, run_here);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (std::vector<TrashFailure>{{f.at("gone.mp4"), std::string(kTrashFailedKey)}}));
  EXPECT_FALSE(fs::exists(f.folder / "a.mp4"));
  EXPECT_FALSE(fs::exists(f.folder / "CLIP.MP4"));
  // In the user's trash, where it can be restored from.
  const fs::path trash = app.home / "data" / "Trash";
  EXPECT_EQ(testing::read_file(trash / "files" / "a.mp4"), "clip");
  // The freedesktop trash keeps a record of each file's origin under "info"; without it the file
  // could not be put back.
  EXPECT_TRUE(fs::exists(trash / "info" / "a.mp4.trashinfo"));

  std::vector<report::TrashEvent> records;
  // The journal holds other kinds of events too, so only the trash records are picked out.
  for (const auto& event : report::read_journal())
    if (auto* trashed = std::get_if<report::TrashEvent>(&event)) records.push_back(*trashed);
  ASSERT_EQ(records.size(), 1u);  // the refused requests wrote none
  // Counts the paths asked for, the failed one included.
  EXPECT_EQ(records[0].files, 3u);
  EXPECT_EQ(records[0].failed, 1u);
  EXPECT_EQ(records[0].reason, std::string(kTrashFailedKey));
}

}  // namespace
}  // namespace brova::clips
