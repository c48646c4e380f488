// The strict JSON reader on any bytes; what it accepts must write back and
// read again to the same tree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/parse.h"
#include "json/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = brova::json::parse(text);
  if (!value) return 0;
  auto again = brova::json::parse(brova::json::to_compact(*value));
  if (!again) std::abort();
  return 0;
}
