/*
 * Checks a whole batch of paths before any clip moves, so one bad path leaves every file of the
 * request in place. trash_operation runs that check, hands the batch to the caller's run_moves and
 * then writes one journal record. trash_clips does the moves themselves and collects failures
 * instead of stopping at the first.
 */
#include "clips/clip_trash.h"

#include <set>
#include <thread>

#include "clips/clip_list.h"
#include "files/free_path.h"
#include "report/journal.h"

namespace brova::clips {
namespace {

// The path's text with "." components and repeated or trailing separators
// dropped; ".." is kept as written.
std::string comparable_text(const std::filesystem::path& path) {
  std::filesystem::path out;
  for (const auto& part : path) {
    // Iterating a path yields an empty part for a trailing separator, so "/c/./a.mp4/" and
    // "/c/a.mp4" both come out as "/c/a.mp4".
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out.string();
}

}  // namespace

json::Value trash_failures_json(const std::vector<TrashFailure>& failures) {
  json::Array items;
  for (const auto& failure : failures)
    items.push_back(json::Value::object({{"path", failure.path}, {"key", failure.key}}));
  return json::Value(std::move(items));
}

bool is_inside_clips_folder(const std::filesystem::path& folder, const std::filesystem::path& path) {
  if (!path.is_absolute() || !path.has_filename() || !path.has_parent_path()) return false;
  for (const auto& part : path)
    if (part == "..") return false;
  if (!has_clip_extension(path) || files::is_own_temp(path)) return false;

  std::error_code error;
  const auto real_folder = std::filesystem::canonical(folder, error);
  if (error) return false;
  const auto real_parent = std::filesystem::canonical(path.parent_path(), error);
  if (error || real_parent != real_folder) return false;
  // The name itself is not followed: a link is not a clip.
  const auto status = std::filesystem::symlink_status(path, error);
  // Tested before `error`, because a missing file can set the error code too and must still pass.
  if (status.type() == std::filesystem::file_type::not_found) return true;
  return !error && status.type() == std::filesystem::file_type::regular;
}

TrashCheck check_trash_paths(const std::filesystem::path& folder, const std::vector<std::string>& paths) {
  if (paths.empty() || paths.size() > kMaxTrashPaths) return TrashCheck::wrong_count;
  std::set<std::string> seen;
  // The whole list is searched for duplicates before a path is looked up on disk, so a list with
  // both faults reports `duplicate`.
  for (const auto& path : paths)
    if (!seen.insert(comparable_text(path)).second) return TrashCheck::duplicate;
  for (const auto& path : paths)
    if (!is_inside_clips_folder(folder, path)) return TrashCheck::not_clip;
  return TrashCheck::accepted;
}

std::vector<TrashFailure> trash_clips(const std::vector<std::string>& paths, const TrashMover& move) {
  std::vector<TrashFailure> failures;
  for (const auto& path : paths) {
    auto moved = move(path);
    // The wait blocks the calling thread: 50 busy files would hold it for 25 seconds.
    if (!moved && moved.error().in_use) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      moved = move(path);
    }
    // Judged after the second attempt, so a file first busy and then failing otherwise gets
    // kTrashFailedKey.
    if (!moved)
      failures.push_back({path, std::string(moved.error().in_use ? kInUseKey : kTrashFailedKey)});
  }
  return failures;
}

Result<std::vector<TrashFailure>> trash_operation(const std::filesystem::path& folder,
                                                  const std::vector<std::string>& paths, const RunMoves& run_moves) {
  switch (check_trash_paths(folder, paths)) {
    case TrashCheck::accepted:
      break;
    case TrashCheck::not_clip:
      return err(std::string(kNotClipKey));
    case TrashCheck::wrong_count:
    case TrashCheck::duplicate:
      return err(std::string(kTrashFailedKey));
  }
  auto failures = run_moves(paths);
  // No list means the moves gave no result, while an empty list means no failures.
  if (!failures) return err(std::string(kTrashFailedKey));
  report::TrashEvent event;
  event.at = report::journal_now();
  event.files = static_cast<std::uint32_t>(paths.size());
  event.failed = static_cast<std::uint32_t>(failures->size());
  if (!failures->empty()) event.reason = failures->front().key;
  report::journal_append(event);
  return std::move(*failures);
}

}  // namespace brova::clips
