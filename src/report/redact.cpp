/*
 * Turns text that may name the user into text with marks in its place. redact_private first
 * replaces paths, working on decoded characters, and then passes the result through redact_word
 * once for each private word. Letter case is ignored by searching a lower-case copy and cutting
 * the original at the same byte positions, which holds only while both have the same layout.
 */
#include "report/redact.h"

#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <climits>
#include <cstdlib>

#include "files/utf8.h"

namespace brova::report {
namespace {

constexpr std::string_view kPathMark = "<ruta>";
constexpr std::string_view kPrivateMark = "<privado>";

// Unicode character classes come from the C library's UTF-8 locale, made
// once and kept for the process (a panic must not fail for want of it).
locale_t unicode_locale() {
  static const locale_t locale = [] {
    // If the C library has no C.UTF-8 locale, a copy of the global one serves, so the classes then
    // depend on the process's locale.
    locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return made ? made : ::duplocale(LC_GLOBAL_LOCALE);
  }();
  return locale;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return ::iswalnum_l(static_cast<wint_t>(c), unicode_locale()) != 0;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x85: case 0xA0: case 0x2007: case 0x202F: return true;  // not "space" to the C library
    default: break;
  }
  return ::iswspace_l(static_cast<wint_t>(c), unicode_locale()) != 0;
}

char32_t to_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), unicode_locale()));
}

bool is_ascii_letter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : files::decode_utf8_lossy(text)) files::append_utf8(out, to_lower(c));
  return out;
}

// A path starts at a drive ("C:\" or "C:/") not preceded by a letter or digit, at a slash before a
// letter or digit that follows white space, a quote or an opening parenthesis, or at two
// backslashes. "and/or" and "1 / 2" are thus left as they are.
bool path_starts_at(const std::u32string& c, std::size_t i) {
  const std::size_t n = c.size();
  if (i + 2 < n && is_ascii_letter(c[i]) && c[i + 1] == U':' && (c[i + 2] == U'\\' || c[i + 2] == U'/') &&
      (i == 0 || !is_alphanumeric(c[i - 1])))
    return true;
  if (i + 1 >= n) return false;
  if (c[i] == U'/' && is_alphanumeric(c[i + 1]) &&
      (i == 0 || is_white_space(c[i - 1]) || c[i - 1] == U'"' || c[i - 1] == U'\'' || c[i - 1] == U'('))
    return true;
  return c[i] == U'\\' && c[i + 1] == U'\\';
}

bool ends_path(char32_t c) { return c == U'"' || c == U'\'' || c == U'`' || c == U'\n' || c == U'»'; }

std::string redact_paths(std::string_view text) {
  const std::u32string c = files::decode_utf8_lossy(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < c.size()) {
    if (path_starts_at(c, i)) {
      // Blanks do not end a path, since folder names may hold them: "abrir /tmp/mis clips: error"
      // becomes "abrir <ruta>", losing the rest of the line. No path starts with a character that
      // ends one, so the inner loop always moves forward.
      out += kPathMark;
      while (i < c.size() && !ends_path(c[i])) ++i;
      continue;
    }
    files::append_utf8(out, c[i]);
    ++i;
  }
  return out;
}

// The word must not be empty, or the search would find it at the same place forever; the length
// test in redact_private sees to that.
std::string replace_all(std::string_view text, std::string_view word, std::string_view mark) {
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, from)) {
    out.append(text.substr(from, at - from));
    out.append(mark);
    from = at + word.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string redact_word(const std::string& text, const std::string& word) {
  const std::string lower_text = lower_case(text);
  const std::string lower_word = lower_case(word);
  // Lower-casing can change the byte length: the Kelvin sign U+212A takes three bytes, its
  // lower-case k one. Positions found in lower_text would then not fit text, so the word is
  // replaced only where its case matches.
  if (lower_text.size() != text.size()) return replace_all(text, word, kPrivateMark);
  // Same byte length overall does not guarantee the same length for every
  // character; then positions could fall inside a character, and the exact
  // replacement is the sound one.
  std::string out;
  std::size_t from = 0;
  for (auto at = lower_text.find(lower_word); at != std::string::npos; at = lower_text.find(lower_word, from)) {
    const std::size_t end = at + lower_word.size();
    if (!files::is_char_boundary(text, at) || !files::is_char_boundary(text, end))
      return replace_all(text, word, kPrivateMark);
    out.append(text, from, at - from);
    out.append(kPrivateMark);
    from = end;
  }
  out.append(text, from);
  return out;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string short_panic_location(std::string_view file, std::uint32_t line) {
  std::string path(file);
  // Backslashes go first so that the search for "src/" also works on Windows paths. The last
  // "src/" counts: "a/src/b/src/c.cpp" gives "src/c.cpp".
  for (char& ch : path) {
    if (ch == '\\') ch = '/';
  }
  if (const auto src = path.rfind("src/"); src != std::string::npos) path.erase(0, src);
  if (const auto colon = path.rfind(':'); colon != std::string::npos) path.erase(0, colon + 1);
  return path + ":" + std::to_string(line);
}

std::vector<std::string> private_words() {
  std::string user = environment("USER");
  if (user.empty()) user = environment("LOGNAME");
  std::string host;
  // Zero-filled and one byte longer than the length passed on, so the name is terminated even if
  // the call fills all it was given.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) == 0) host = buffer;
  std::vector<std::string> words;
  for (const std::string& word : {user, host, environment("HOME")}) {
    if (!word.empty() && files::is_valid_utf8(word)) words.push_back(word);
  }
  return words;
}

std::string redact_private(std::string_view text, const std::vector<std::string>& words) {
  // Paths must go before words. With a home folder /srv/box replaced first, "/srv/box/clips" would
  // become "<privado>/clips", whose slash no longer starts a path, and the rest would stay
  // readable.
  std::string out = redact_paths(text);
  for (const std::string& word : words) {
    // Counts characters, not bytes: "ñ" is two bytes but one character and is skipped. A
    // one-letter name would otherwise blank that letter throughout the message.
    if (files::decode_utf8_lossy(word).size() < 2) continue;
    out = redact_word(out, word);
  }
  return out;
}

}  // namespace brova::report
