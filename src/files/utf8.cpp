/*
 * Measures, checks, decodes and repairs UTF-8 text, and encodes single code points. The reading
 * functions all go through decode_at, which reports at least one byte used even for bad input, so
 * their loops always advance.
 */
#include "files/utf8.h"

namespace brova::files {
namespace {

struct Decoded {
  char32_t code = 0;
  std::size_t used = 1;  // bytes consumed: the character, or the invalid part
  bool valid = false;
};

// The character at `i`, or the maximal invalid part there (at least a byte).
Decoded decode_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return {c, 1, true};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  char32_t code = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, code = c & 0x0F;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, code = c & 0x07;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    // A stray continuation byte, C0, C1, or F5 and above: one invalid byte, by Decoded's defaults.
    return {};
  }
  std::size_t used = 1;
  for (; used < length; ++used) {
    // Text ending in E2 82 gives used 2, so a cut-off character becomes one U+FFFD, not two.
    if (i + used >= text.size()) return {0, used, false};
    const auto b = static_cast<unsigned char>(text[i + used]);
    const unsigned char lo = used == 1 ? low : 0x80, hi = used == 1 ? high : 0xBF;
    // The offending byte is not consumed: in E2 41 only E2 is invalid, and 41 is decoded next as
    // "A".
    if (b < lo || b > hi) return {0, used, false};
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    code = (code << 6) | (b & 0x3F);
  }
  return {code, length, true};
}

}  // namespace

// Zero means empty text or an invalid start; nothing after the first character is looked at.
std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  const Decoded d = decode_at(text, 0);
  return d.valid ? d.used : 0;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (!d.valid) return false;
    i += d.used;
  }
  return true;
}

std::u32string decode_utf8_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    out += d.valid ? d.code : U'\uFFFD';
    i += d.used;
  }
  return out;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  // Only a first estimate: a single bad byte grows to three, so the string may still reallocate.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (d.valid) {
      out.append(text.substr(i, d.used));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += d.used;
  }
  return out;
}

// Expects a Unicode scalar value: the branches pick a length by size alone, so 0x20AC takes three
// bytes, E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace brova::files
