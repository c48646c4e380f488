// The settings file reader; a record it reads cleanly writes back to a file
// that reads cleanly to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/parse_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = brova::parse_settings(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto again = brova::parse_settings(brova::settings_file_text(parsed.settings));
  if (!again.clean || !(again.settings == parsed.settings)) std::abort();
  return 0;
}
