#pragma once
// How many microphones the desktop's sound server offers: its capture
// sources that are not the monitor of an output.
#include <cstdint>
#include <optional>

namespace brova::platform {

// None when the sound server cannot be reached or does not answer within a
// few seconds. Blocks meanwhile: call it off the main thread.
std::optional<std::uint64_t> count_microphones();

}  // namespace brova::platform
