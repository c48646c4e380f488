#include "desktop/web_runtime.h"

#include <webkit2/webkit2.h>

#include <string>

namespace brova::desktop {

std::string web_runtime_version() {
  // The library loaded at run time, not the headers built against.
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace brova::desktop
