#pragma once
// Starting the program at sign-in: an XDG autostart entry
// ("$XDG_CONFIG_HOME/autostart/brova.desktop") that runs the program's
// executable with "--background".
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace brova::platform {

// The running program's executable; none when it cannot be found.
std::optional<std::filesystem::path> own_executable();
// The entry's file.
Result<std::filesystem::path> autostart_entry_path();
// Writes the entry for `executable` (with data) or removes it (without); a
// missing entry removed is no error. Fails with the system's message.
Status<> set_start_at_login(const std::optional<std::filesystem::path>& executable);
// The entry's text for an executable: its Exec line quoted by the desktop
// entry rules, so no character of the path can change the command.
std::string autostart_entry_text(const std::filesystem::path& executable);

}  // namespace brova::platform
