#pragma once
// How code that makes temporary folders keeps the start-up clean-up's list:
// a folder is added, with its identity and the name of the marker file the
// program put inside it, once the program has created and opened it, and
// dropped, with all made inside it, once it is gone. Everything the program
// makes inside it is added too, so that the clean-up removes only that. Any
// callable may be empty (no list kept).
#include <filesystem>
#include <functional>
#include <string>

#include "files/file_identity.h"
#include "files/file_stamp.h"

namespace brova::files {

struct TempList {
  std::function<void(const std::filesystem::path&, FileIdentity, const std::string& marker)> record;
  std::function<void(const std::filesystem::path&)> forget;
  // A file or folder the program made inside a listed folder (the one with
  // `marker`): its path and stamp, of which its identity and modification
  // time are kept.
  std::function<void(const std::filesystem::path&, const FileStamp&, const std::string& marker)> record_made;

  void add(const std::filesystem::path& path, FileIdentity identity, const std::string& marker) const {
    if (record) record(path, identity, marker);
  }
  void add_made(const std::filesystem::path& path, const FileStamp& made, const std::string& marker) const {
    if (record_made) record_made(path, made, marker);
  }
  void drop(const std::filesystem::path& path) const {
    if (forget) forget(path);
  }
};

}  // namespace brova::files
