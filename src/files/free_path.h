#pragma once
// Free output names, the own-temporary-file test, and moves that never
// replace a file. Two writers may pick
// the same free name at once; only the move decides, so every finished file
// goes into place through move_to_free_name.
#include <filesystem>

#include "core/result.h"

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
// file. Across file systems the file is copied beside the target and the
// source deleted afterwards. Result: where the file now is.
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& wanted);

}  // namespace brova::files
