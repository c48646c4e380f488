#pragma once
// Moving clips the user deletes to the desktop's trash. Only regular files
// named *.mp4 directly inside the clips folder qualify, the folders compared
// as canonical paths with letter case significant, so no request can reach a
// sibling folder that merely shares a prefix, a link out of the folder or a
// folder named like a clip.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/value.h"
#include "platform/trash.h"

namespace brova::clips {

struct TrashFailure {
  std::string path;  // as the page gave it
  std::string key;
  bool operator==(const TrashFailure&) const = default;
};
json::Value trash_failures_json(const std::vector<TrashFailure>& failures);

inline constexpr std::string_view kTrashFailedKey = "ui.clips.error.trash_failed";
inline constexpr std::string_view kNotClipKey = "ui.clips.error.not_clip";
inline constexpr std::string_view kInUseKey = "ui.clips.error.in_use";
inline constexpr std::size_t kMaxTrashPaths = 50;

enum class TrashCheck { accepted, wrong_count, not_clip, duplicate };

// 1 to 50 paths, no path twice (compared as written, after dropping "."
// components and repeated separators), each one a clip of the folder.
TrashCheck check_trash_paths(const std::filesystem::path& folder, const std::vector<std::string>& paths);

// An absolute path without ".." whose name ends in ".mp4" (any case) and is
// no own temporary file, whose folder is the clips folder (both resolved to
// canonical paths), and which is a regular file or no longer exists (the
// move then reports the failure).
bool is_inside_clips_folder(const std::filesystem::path& folder, const std::filesystem::path& path);

using TrashMover = std::function<Status<platform::TrashError>(const std::filesystem::path&)>;

// Moves each path in turn; a busy file is tried once more after 500 ms. The
// failures come back in the order of the paths.
std::vector<TrashFailure> trash_clips(const std::vector<std::string>& paths,
                                      const TrashMover& move = platform::move_to_trash);

// The whole operation: the check (wrong count or duplicate give
// kTrashFailedKey, a path that is no clip kNotClipKey, nothing moved, nothing
// journalled), the moves through `run_moves` (which runs trash_clips off the
// caller's thread; nothing from it gives kTrashFailedKey), then a "trash"
// record in the usage journal.
using RunMoves = std::function<std::optional<std::vector<TrashFailure>>(const std::vector<std::string>&)>;
Result<std::vector<TrashFailure>> trash_operation(const std::filesystem::path& folder,
                                                  const std::vector<std::string>& paths, const RunMoves& run_moves);

}  // namespace brova::clips
