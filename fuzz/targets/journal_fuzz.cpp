// The usage journal's readers: records from any text, the readable-lines
// filter and the capped append (with a small cap, so cuts happen often).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "report/journal_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)brova::report::parse_journal(text);
  const std::string kept = brova::report::keep_readable_lines(text);
  auto appended = brova::report::append_capped(kept, R"({"e":"start","at":1,"version":"1.0.0","unclean":false})", 256);
  if (appended && appended->size() > 256) std::abort();
  return 0;
}
