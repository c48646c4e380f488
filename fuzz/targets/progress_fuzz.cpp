// ffmpeg's progress output in chunks cut anywhere: the first byte says where.
#include <cstdint>
#include <string_view>

#include "ffmpeg/progress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t step = 1 + data[0];
  brova::ffmpeg::ProgressParser parser;
  for (std::size_t at = 0; at < text.size(); at += step) (void)brova::ffmpeg::parse_progress_line(parser, text.substr(at, step));
  return 0;
}
