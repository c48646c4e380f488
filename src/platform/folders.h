#pragma once
// Per-user folders of the program (XDG base directories). Each resolver fails
// rather than yield an empty or relative folder: some callers delete what
// they find there recursively.
#include <filesystem>
#include <optional>

#include "core/result.h"
#include "platform/unique_fd.h"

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

// The bases the program keeps its own folders under.
enum class OwnBase {
  config,  // $XDG_CONFIG_HOME
  data,    // $XDG_DATA_HOME
  cache,   // $XDG_CACHE_HOME
};

// A folder opened: work in it through `fd`, so that a part of `path`
// swapped for a link meanwhile leads nowhere else; `path` names it in
// messages and for tools.
struct OpenedFolder {
  UniqueFd fd;
  std::filesystem::path path;
};

// Opens "brova/<inside>" under `base`, each missing part made 0700. The base
// is taken as the user named it (made with its parents when missing); every
// part below it is opened without following a link and must be a folder of
// this user that nobody else can enter (made 0700 where it was looser): a
// shared base (a 1777 RAM disk) may hold another user's link or folder at
// our name. Fails with a text naming the folder and what is wrong with it.
Result<OpenedFolder> open_own_folder(OwnBase base, const std::filesystem::path& inside = {});

// The same for the parts `inside` below the folder `base`; a missing part
// (or base) is made only with `make`: without, none where one is missing.
Result<std::optional<OpenedFolder>> open_own_folder_below(const std::filesystem::path& base,
                                                       const std::filesystem::path& inside, bool make);

// Creates `dir` (and missing parents) with mode 0700 when missing and checks that it
// is a real folder of this user's alone (made 0700 where it was looser), not
// a link; fails otherwise.
Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir);

// Whether the open file `fd` belongs to this user (the effective one, as
// every check of ownership in the program) and nobody else may enter or
// change it: no permission for its group or for others.
bool users_alone(int fd);

}  // namespace brova::platform
