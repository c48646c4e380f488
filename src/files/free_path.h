#pragma once
// Free output names, the own-temporary-file test, and moves that never
// replace a file. Two writers may pick
// the same free name at once; only the move decides, so every finished file
// goes into place through move_to_free_name.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "files/temp_list.h"

namespace brova::files {

// The one test that recognises the program's own temporary files: an
// absolute path whose file name is UTF-8 and holds ".brova-tmp." or ends
// with ".brova-tmp" (letter case exact). Folders above the name do not count.
bool is_own_temp(const std::filesystem::path& path);

// `path` when nothing exists there (a dangling link counts as something),
// else the first of "stem (2).ext", "stem (3).ext", ... that is free.
std::filesystem::path free_path(const std::filesystem::path& path);

// `path` with its file name replaced by "stem (n).ext"; n >= 2.
std::filesystem::path numbered_path(const std::filesystem::path& path, unsigned long long n);

// Moves the file `from` to free_path(wanted), or to the next free numbered
// name when another writer takes that one first. Never replaces an existing
// file and never follows a link at the target. Across file systems the file
// is copied into a new temporary beside the target (kept in `temps` while
// it exists) and that one placed, so the final name only ever holds a whole
// file; the source is deleted afterwards. Result: where the file now is.
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& wanted, const TempList& temps = {});

// The same for the file `from_name` inside the open folder `from_folder`:
// the source is never looked up by its folder's name again.
Result<std::filesystem::path> move_to_free_name_at(int from_folder, const std::string& from_name,
                                                   const std::filesystem::path& wanted, const TempList& temps = {});

// For tests: pretends the file system has neither a no-replace rename nor
// hard links, and calls `on_step` at each step of a placement ("copying"
// after each piece copied, "copied", "placed"), where a test may end the
// process as a kill would. Production code never sets it.
struct PlacementSeam {
  bool atomic_moves = true;
  std::function<void(std::string_view step)> on_step;
};
void set_placement_seam(PlacementSeam seam);

}  // namespace brova::files
