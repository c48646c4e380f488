#pragma once
// Per-user folders of the program (XDG base directories). Each resolver fails
// rather than yield an empty or relative folder: some callers delete what
// they find there recursively.
#include <filesystem>

#include "core/result.h"

namespace brova::platform {

using Folder = Result<std::filesystem::path>;

// $XDG_CONFIG_HOME/brova (settings file).
Folder config_dir();
// $XDG_DATA_HOME/brova (pending temps, voice takes).
Folder data_dir();
// $XDG_DATA_HOME/brova/logs (journal, crash marker, tool log).
Folder logs_dir();
// $XDG_CACHE_HOME/brova (preview folder).
Folder cache_dir();
// The user's private temporary folder, made when missing: $XDG_RUNTIME_DIR/brova,
// else $TMPDIR/brova-<uid>; when that one is not a private folder of ours
// (another user made it), a fresh one beside it for this process.
Folder user_temp_dir();
// The user's home folder ($HOME, else the password database).
Folder home_dir();

// Creates `dir` (and missing parents) with mode 0700 when missing and checks that it
// is a real folder owned by this user, not a link; fails otherwise.
Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace brova::platform
