/*
 * Builds a glob that matches an extension in either letter case by giving each ASCII letter a
 * two-letter bracket.
 */
#include "platform/file_dialogs.h"

namespace brova::platform {

std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (lower || upper) {
      const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
      const char u = upper ? c : static_cast<char>(c - 'a' + 'A');
      pattern += '[';
      pattern += l;
      pattern += u;
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Pattern characters stand for themselves.
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      // Digits and non-ASCII bytes land here, so a letter such as ñ matches only in the case
      // given.
      pattern += c;
    }
  }
  return pattern;
}

}  // namespace brova::platform
