#pragma once
// The list of private temporary folders in use, kept in a file so that the
// next start can remove what a crash or kill left behind.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "files/file_stamp.h"
#include "files/temp_list.h"
#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace brova::files {

inline constexpr const char* kPendingTempsFile = "pending-temps.txt";
inline constexpr const char* kJoinListPrefix = "brova-join-";
inline constexpr const char* kJoinListSuffix = ".txt";
inline constexpr const char* kGraphScriptPrefix = "brova-graph-";

// Managed state, made available by cleanup_temps. Every running program
// holds a shared lock on the list for its whole life, so that another one
// starting meanwhile leaves the listed files alone: they may be in use.
// The list is reached only through the data folder held open: a part of
// that folder's name swapped for a link later leads nowhere else.
struct PendingTemps {
  explicit PendingTemps(platform::OpenedFolder data)
      : folder(std::move(data)), list_path(folder.path / kPendingTempsFile) {}
  platform::OpenedFolder folder;       // the program's data folder, held open
  std::filesystem::path list_path;  // names the list; never opened by it
  std::mutex mutex;  // keeps each line whole; changes of other programs wait on a file lock
  platform::UniqueFd held;  // the list, shared-locked while this program runs
};

// Appends a line for the private folder at `path` whose identity is
// `identity` and which holds the marker file `marker`: the path, a tab,
// "<device>:<inode>", a tab and the marker's name. Errors are ignored.
// Any path can be listed: bytes that are not UTF-8, line breaks and other
// control characters are written as "\xHH", so the list stays UTF-8 text.
void record_pending_temp(PendingTemps& temps, const std::filesystem::path& path, FileIdentity identity,
                         const std::string& marker);

// Appends a line for `path`, which the program made inside the listed
// folder holding the marker file `marker` and which has the stamp `made`
// now: the path, a tab, its identity, a tab, the marker, a tab, "made", a
// tab and its modification time (nanoseconds). Errors are ignored.
void record_made_inside(PendingTemps& temps, const std::filesystem::path& path, const FileStamp& made,
                        const std::string& marker);

// Takes every line naming `path`, or something inside it, out of the list
// (its folder is gone). Errors are ignored.
void forget_pending_temp(PendingTemps& temps, const std::filesystem::path& path);

// Record and forget bound to the application: through the managed
// PendingTemps when there is one, else nothing. It holds the application
// weakly, so state that keeps the list forms no cycle.
TempList pending_temp_list(const AppHandle& app);

struct LoadedPendingTemps {
  std::shared_ptr<PendingTemps> temps;
  std::vector<std::filesystem::path> deleted;
  bool alone = false;  // no other program held the list: leftovers are nobody's
};

// Removes the private folders the list names, each with what the list says
// the program made in it, and only while the name still holds the very
// folder listed, opened without following a link: one of ours that holds
// the line's marker file (an inode number can be reused, and a drive
// mounted again numbers them anew). What was made inside goes by its path
// inside, its identity, its owner and a modification time no earlier than
// listed: never a file merely named like one of the program's, nor one
// moved there from elsewhere that got the same number. A made line without
// that time (older programs) counts only in a folder nobody else can write
// in. A folder line without identity or marker (older programs) removes
// nothing and goes: whatever its name holds may be someone else's. The list
// then keeps exactly the folders still there to remove, with what was made
// in them, and those whose folder (a drive unplugged) is not there. When
// another program holds the list, removes nothing and keeps it.
// The list is "pending-temps.txt" in the data folder `data`, made there
// when missing.
LoadedPendingTemps load_pending_temps(platform::OpenedFolder data);

// Deletes the join lists ("brova-join-*.txt") and filter-graph scripts
// ("brova-graph-*.txt") in `folder`; the number deleted.
std::size_t remove_join_lists_and_graphs(const std::filesystem::path& folder);

// Start-up clean-up of what an earlier run left: listed private folders
// and, unless another program is running, join lists and filter-graph
// scripts in the user's temporary folder, and then the work folder's
// contents with their lines; registers PendingTemps.
void cleanup_temps(const AppHandle& app);

}  // namespace brova::files
