/*
 * Gives a test its own directory under the system's temporary path, and reads and writes whole
 * files in binary mode so that bytes stay as given.
 */
#pragma once
// A fresh folder for one test, removed afterwards, and file helpers.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace brova::report::testing {

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X in place, so it needs this writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "brova-report-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // A copy would delete the same folder a second time.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    // With an error_code, a failed removal does not throw out of the destructor, which would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace brova::report::testing
