#pragma once
// UTF-8 checks for text read from files and names from the file system.
#include <cstddef>
#include <string>
#include <string_view>

namespace brova::files {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The length in bytes of the valid character `text` starts with; 0 when
// it starts with an invalid sequence (or is empty).
std::size_t utf8_sequence_length(std::string_view text);

// The characters of `text`, each maximal invalid sequence becoming U+FFFD.
std::u32string decode_utf8_lossy(std::string_view text);

// `text` with each maximal invalid sequence replaced by U+FFFD (valid
// characters are kept byte for byte).
std::string lossy_utf8(std::string_view text);

// Appends the UTF-8 form of one character.
void append_utf8(std::string& out, char32_t c);

// Whether `index` is the first byte of a character (not a continuation byte).
inline bool is_char_boundary(std::string_view text, std::size_t index) {
  return index >= text.size() || (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80;
}

}  // namespace brova::files
