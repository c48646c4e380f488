#pragma once
// How code that makes temporary folders keeps the start-up clean-up's list:
// a folder is added, with its identity and the name of the marker file the
// program put inside it, once the program has created and opened it, and
// dropped once it is gone. Either callable may be empty (no list kept).
#include <filesystem>
#include <functional>
#include <string>

#include "files/file_identity.h"

namespace brova::files {

struct TempList {
  std::function<void(const std::filesystem::path&, FileIdentity, const std::string& marker)> record;
  std::function<void(const std::filesystem::path&)> forget;

  void add(const std::filesystem::path& path, FileIdentity identity, const std::string& marker) const {
    if (record) record(path, identity, marker);
  }
  void drop(const std::filesystem::path& path) const {
    if (forget) forget(path);
  }
};

}  // namespace brova::files
