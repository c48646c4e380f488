/*
 * Keeps only the tail of long tool output, cutting it before decoding.
 */
#include "ffmpeg/lossy_text.h"

namespace brova::ffmpeg {

std::string tail_as_text(std::string_view bytes, std::size_t limit) {
  if (bytes.size() > limit) bytes.remove_prefix(bytes.size() - limit);
  return lossy_utf8(bytes);
}

}  // namespace brova::ffmpeg
