#pragma once
// The user's own work folder on a drive that keeps modes: "trabajo" in the
// program's cache folder, 0700 and ours. Work meant for a drive that gives
// nobody privacy (modes from its mount) happens here, where no other user
// can change a name a tool opens; only the finished result crosses over.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "files/file_error.h"
#include "files/temp_folder.h"

namespace brova::files {

inline constexpr const char* kPrivateWorkFolder = "trabajo";

// Opens the work folder, made when missing, each part of it from the cache
// base down without following a link. Fails where the cache folder cannot
// be resolved, or where a part is not ours alone (another user's, a link,
// or on a drive that does not keep its 0700).
Result<std::shared_ptr<const FolderHandle>, FileError> open_private_work_folder();

// The work folder as its texts name it: its path, with "~" for the home
// folder where it lies inside it.
std::string private_work_folder_shown();

// Empties the work folder of what earlier runs left there (a run killed
// mid-way leaves the pieces its tools wrote by name), never following a
// link. Only while no program of this user works in it. The folder emptied,
// as its private folders are listed; none where it could not be opened.
std::optional<std::filesystem::path> clear_private_work_folder();

}  // namespace brova::files
