#pragma once
// The list of temporary outputs in use, kept in a file so that the next
// start can delete what a crash or kill left behind.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/app.h"
#include "files/temp_list.h"
#include "platform/unique_fd.h"

namespace brova::files {

inline constexpr const char* kPendingTempsFile = "pending-temps.txt";
inline constexpr const char* kJoinListPrefix = "brova-join-";
inline constexpr const char* kJoinListSuffix = ".txt";
inline constexpr const char* kGraphScriptPrefix = "brova-graph-";

// Managed state, made available by cleanup_temps. Every running program
// holds a shared lock on the list for its whole life, so that another one
// starting meanwhile leaves the listed files alone: they may be in use.
struct PendingTemps {
  explicit PendingTemps(std::filesystem::path list) : list_path(std::move(list)) {}
  std::filesystem::path list_path;
  std::mutex mutex;  // keeps each line whole; changes of other programs wait on a file lock
  platform::UniqueFd held;  // the list, shared-locked while this program runs
};

// Appends `path` and a line feed to the list. Errors are ignored. Any path
// can be listed: bytes that are not UTF-8, line breaks and other control
// characters are written as "\xHH", so the list stays UTF-8 text.
void record_pending_temp(PendingTemps& temps, const std::filesystem::path& path);

// Takes every line naming `path` out of the list (its file was placed or
// removed). Errors are ignored.
void forget_pending_temp(PendingTemps& temps, const std::filesystem::path& path);

using TempRecorder = std::function<void(const std::filesystem::path&)>;

// A recorder bound to the application: records through the managed
// PendingTemps when there is one, else does nothing. It holds the
// application weakly, so state that keeps a recorder forms no cycle.
TempRecorder pending_temp_recorder(const AppHandle& app);

// The same pair of record and forget, as a TempList.
TempList pending_temp_list(const AppHandle& app);

struct LoadedPendingTemps {
  std::shared_ptr<PendingTemps> temps;
  std::vector<std::filesystem::path> deleted;
  bool alone = false;  // no other program held the list: leftovers are nobody's
};

// Deletes the own temporary files the list names (nothing else; a listed
// folder of ours with what it holds), then leaves the list empty; when another program
// holds the list, deletes nothing and keeps it.
LoadedPendingTemps load_pending_temps(const std::filesystem::path& list_path);

// Deletes the join lists ("brova-join-*.txt") and filter-graph scripts
// ("brova-graph-*.txt") in `folder`; the number deleted.
std::size_t remove_join_lists(const std::filesystem::path& folder);

// Start-up clean-up of what an earlier run left: listed temporary outputs
// and, unless another program is running, join lists in the user's
// temporary folder; registers PendingTemps.
void cleanup_temps(const AppHandle& app);

}  // namespace brova::files
