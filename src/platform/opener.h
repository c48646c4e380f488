#pragma once
// Handing files and links to the desktop: the default program of a file or
// URI, and the file manager showing a file. Paths and URIs travel as single
// arguments (D-Bus or GIO calls), never through a shell.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace brova::platform {

// Why a file was not handed over: no program is set for its type (the file
// is there), no file manager answers a reveal (nor opens its folder), or the
// hand-over itself failed (no such file, a program that would not start).
// The detail is for the log.
struct OpenError {
  enum class Kind { failed, no_program, no_file_manager };
  Kind kind = Kind::failed;
  std::string detail;
};

// Opens an absolute file path (or folder) with its default program.
Status<OpenError> open_with_default(const std::filesystem::path& file);

// Opens a URI ("mailto:…", "discord://") with the handler registered for its
// scheme; fails when none is registered.
Status<> open_uri(std::string_view uri);

// An environment variable that this program set for itself (for its own
// web processes): the programs it opens files and links with start without it.
void keep_from_launched_programs(std::string name);

// Shows `file` selected in the file manager (FileManager1.ShowItems on the
// session bus); without such a service, opens the folder that holds it
// (no_file_manager when no program opens folders).
Status<OpenError> reveal_in_file_manager(const std::filesystem::path& file);

}  // namespace brova::platform
