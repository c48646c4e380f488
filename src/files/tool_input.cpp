/*
 * Builds the path arguments for tools out of descriptors this process holds open.
 */
#include "files/tool_input.h"

#include <unistd.h>

#include "files/temp_folder.h"

namespace brova::files {

namespace {

std::filesystem::path reached(int fd) {
  if (auto through = descriptor_path(fd)) return *through;
  // The pid is spelled out because /proc/self would mean the tool's own process.
  return std::filesystem::path("/proc") / std::to_string(::getpid()) / "fd" / std::to_string(fd);
}

}  // namespace

ToolInput ToolInput::of_descriptor(int fd) { return ToolInput(reached(fd).string()); }

ToolOutput ToolOutput::in_folder(int folder_fd, const std::string& name) {
  return ToolOutput((reached(folder_fd) / name).string());
}

}  // namespace brova::files
