#pragma once
// The desktop clipboard holding a file, so that pasting into a file manager
// or a chat program pastes the file itself and not its name. The desktop
// shell implements it.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace brova::platform {

// The clipboard targets that carry a file, in the order offered.
inline constexpr const char* kUriListTarget = "text/uri-list";
inline constexpr const char* kCopiedFilesTarget = "x-special/gnome-copied-files";

// The data of each target for one file URI.
std::string uri_list_data(const std::string& uri);
std::string copied_files_data(const std::string& uri);

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's content with the file at an absolute path.
  virtual Status<> put_file(const std::filesystem::path& file) = 0;
};

}  // namespace brova::platform
