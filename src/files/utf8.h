#pragma once
// UTF-8 checks for text read from files and names from the file system.
#include <cstddef>
#include <string_view>

namespace brova::files {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Whether `index` is the first byte of a character (not a continuation byte).
inline bool is_char_boundary(std::string_view text, std::size_t index) {
  return index >= text.size() || (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80;
}

}  // namespace brova::files
