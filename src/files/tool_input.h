#pragma once
// What a tool is handed to read a file: the file through a descriptor the
// program holds open ("/proc/<pid>/fd/<n>"), never a name. It is made only
// from an open descriptor, so no name the program was given can become a
// tool's input; the argument builders take nothing else. Where /proc does
// not show the descriptor the path still names it, so the tool fails to
// reach the file rather than reaching one by its name.
#include <filesystem>
#include <string>
#include <utility>

#include "files/held_file.h"

namespace brova::files {

class ToolInput {
 public:
  // The file open at `fd` as this process reaches it.
  static ToolInput of_descriptor(int fd);
  // A user's file opened once for reading.
  static ToolInput of(const OpenedInput& input) { return of_descriptor(input.fd()); }

  // The argument the tool gets.
  const std::string& arg() const { return arg_; }
  std::filesystem::path path() const { return arg_; }

 private:
  explicit ToolInput(std::string arg) : arg_(std::move(arg)) {}
  friend struct ToolInputForTests;  // argument tables name made-up files

  std::string arg_;
};

// What a tool is handed to write a file of the program's own folder: its
// name in the folder as reached through the folder's open descriptor, so a
// link swapped in above the folder leads the tool nowhere else.
class ToolOutput {
 public:
  static ToolOutput in_folder(int folder_fd, const std::string& name);

  // The argument the tool gets; its extension is the file's.
  const std::string& arg() const { return arg_; }
  std::filesystem::path path() const { return arg_; }

 private:
  explicit ToolOutput(std::string arg) : arg_(std::move(arg)) {}
  friend struct ToolInputForTests;  // argument tables name made-up files

  std::string arg_;
};

}  // namespace brova::files
