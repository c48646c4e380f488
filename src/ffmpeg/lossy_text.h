#pragma once
// Tool output as text: bytes decoded as UTF-8 with every invalid sequence
// replaced by U+FFFD, so a cut through a character shows as replacement
// characters rather than failing.
#include <cstddef>
#include <string>
#include <string_view>

#include "files/utf8.h"

namespace brova::ffmpeg {

using files::lossy_utf8;

// The last `limit` bytes of `bytes` (all when shorter), decoded lossily.
std::string tail_as_text(std::string_view bytes, std::size_t limit);

}  // namespace brova::ffmpeg
