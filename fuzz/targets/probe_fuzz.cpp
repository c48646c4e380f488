// ffprobe's JSON output as the media analysis reads it.
#include <cstdint>
#include <string_view>

#include "media/summarize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)brova::media::summarize_media(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
