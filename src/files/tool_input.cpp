#include "files/tool_input.h"

#include <unistd.h>

#include "files/temp_folder.h"

namespace brova::files {

ToolInput ToolInput::of_descriptor(int fd) {
  if (auto reached = descriptor_path(fd)) return ToolInput(reached->string());
  return ToolInput("/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd));
}

}  // namespace brova::files
