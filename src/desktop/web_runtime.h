#pragma once
// The version of the WebKitGTK library the program runs on.
#include <string>

namespace brova::desktop {

// "2.50.6".
std::string web_runtime_version();

}  // namespace brova::desktop
