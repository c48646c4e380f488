/*
 * Works on path text alone, passing string views from step to step. Comparing two paths means
 * splitting both into components and comparing the lists, while the extension comes from taking
 * the last name, cutting it at its dot and lower-casing the rest. Returned views point into the
 * caller's text, which must outlive them; only lower-casing builds a new string. Splitting and the
 * Windows rule accept both separators, but finding the file name accepts "/" alone.
 */
#include "files/path_rules.h"

#include "files/utf8.h"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>

namespace brova::files {
namespace {

bool is_any_separator(char c) { return c == '/' || c == '\\'; }

// The C.UTF-8 locale's case tables cover all of Unicode, whatever locale the
// process runs in.
locale_t unicode_locale() {
  // Created once on first use and kept for the process. A failed creation is kept as null too, so
  // callers must check for it.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// A letter with case (it has another case form); letters of scripts without
// case, such as CJK, do not make a sigma word-final.
bool is_cased(char32_t cp) {
  const locale_t locale = unicode_locale();
  if (!locale) return false;
  const auto c = static_cast<wint_t>(cp);
  return towlower_l(c, locale) != c || towupper_l(c, locale) != c;
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  if (ascii) {
    for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  // Whole code points are needed here, since sigma depends on its neighbours and one letter may
  // become two.
  const std::u32string chars = decode_utf8_lossy(text);
  const locale_t locale = unicode_locale();
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t cp = chars[i];
    if (cp == U'\u0130') {  // capital I with dot: "i" and a combining dot
      out += "i\xCC\x87";
    } else if (cp == U'\u03A3') {  // capital sigma: final form at the end of a word
      // Only the direct neighbours count: the last sigma of "ΟΔΟΣ" becomes final, a lone one does
      // not.
      const bool after_letter = i > 0 && is_cased(chars[i - 1]);
      const bool before_letter = i + 1 < chars.size() && is_cased(chars[i + 1]);
      append_utf8(out, after_letter && !before_letter ? U'\u03C2' : U'\u03C3');
    } else {
      append_utf8(out, locale ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale)) : cp);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  // A leading backslash also yields "/", so "\a" and "/a" compare equal.
  if (!path.empty() && is_any_separator(path[0])) parts.push_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_any_separator(path[i])) ++i;
    std::size_t end = i;
    while (end < path.size() && !is_any_separator(path[end])) ++end;
    if (end > i) {
      const std::string_view part = path.substr(i, end - i);
      // "." adds nothing, except as the first component of a relative path.
      if (part != "." || parts.empty()) parts.push_back(part);
    }
    i = end;
  }
  return parts;
}

bool same_path(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

std::optional<std::string_view> file_name(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Each round cuts one ignored tail: "a/b/./" becomes "a/b/.", then "a/b", whose last part is
    // "b".
    if (slash != std::string_view::npos && (last.empty() || last == ".")) {
      path = path.substr(0, slash);
      continue;
    }
    if (last == ".." || last == ".") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

NameParts split_file_name(std::string_view name) {
  // Without this, the split at the last dot would give the stem "." and an empty extension.
  if (name == "..") return {name, std::nullopt};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string lower_extension(std::string_view path) {
  const auto name = file_name(path);
  if (!name) return {};
  const auto extension = split_file_name(*name).extension;
  return extension ? to_lower(*extension) : std::string();
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path[0] == '/'; }

bool is_windows_absolute_path(std::string_view path) {
  if (path.size() >= 2 && is_any_separator(path[0]) && is_any_separator(path[1])) return true;
  const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  // The size is tested before the indexing, so "C:" never reads a third character.
  return letter && path.size() >= 3 && path[1] == ':' && is_any_separator(path[2]);
}

}  // namespace brova::files
