#pragma once
// What a tool is handed to read a file: the file through a descriptor the
// program holds open ("/proc/<pid>/fd/<n>"), never a name. It is made only
// from an open descriptor, so no name the program was given can become a
// tool's input; the argument builders take nothing else.
#include <filesystem>
#include <string>

#include "files/held_file.h"
#include "files/temp_output.h"

namespace brova::files {

class ToolInput {
 public:
  // The file open at `fd` as this process reaches it. Where /proc does not
  // show that very file the path still names the descriptor, so the tool
  // fails to read it rather than reading a file by its name.
  static ToolInput of_descriptor(int fd);
  // A user's file opened once for reading.
  static ToolInput of(const OpenedInput& input) { return of_descriptor(input.fd()); }
  // An output the program placed and holds.
  static ToolInput of(const HeldFile& file) { return of_descriptor(file.fd()); }
  // A finished temporary output, read before it is placed.
  static ToolInput of(const TempOutput& file) { return of_descriptor(file.fd()); }

  // The argument the tool gets.
  const std::string& arg() const { return arg_; }
  std::filesystem::path path() const { return arg_; }

  bool operator==(const ToolInput&) const = default;

 private:
  explicit ToolInput(std::string arg) : arg_(std::move(arg)) {}
  friend struct ToolInputForTests;  // argument tables name made-up files

  std::string arg_;
};

}  // namespace brova::files
