/*
 * Packs a locale key and its placeholder values into one string, and unpacks it again to translate
 * it. Packing percent-encodes the values, so a "&" or "=" inside one cannot be taken for a
 * separator. Unpacking splits at the first "?", then at each "&", and only then decodes, since
 * decoding earlier would bring those characters back.
 */
#include "locale/keyed_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/hex_digit.h"

namespace brova {

namespace {

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_encoded(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (unreserved(c)) out += c;
    else out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

// As the page's URLSearchParams reads it: "+" is a blank, a "%" without two
// hex digits stays as it is.
std::string percent_decoded(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      out += ' ';
    } else if (value[i] == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 &&
               hex_digit(value[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter "A".
      out += static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

}  // namespace

std::string keyed_text(std::string_view key, std::span<const TrParam> params) {
  std::string out(key);
  char separator = '?';
  for (const auto& param : params) {
    out += separator;
    // Names are written as they are, so they must not contain "&", "=", "%" or "+".
    out += param.name;
    out += '=';
    out += percent_encoded(param.value);
    separator = '&';
  }
  return out;
}

std::string_view key_of(std::string_view keyed) { return keyed.substr(0, keyed.find('?')); }

std::optional<std::string> tr_keyed(LocaleLanguage language, std::string_view keyed) {
  const std::size_t mark = keyed.find('?');
  if (mark == std::string_view::npos) return tr(language, keyed);
  std::vector<std::pair<std::string, std::string>> values;
  std::string_view rest = keyed.substr(mark + 1);
  while (!rest.empty()) {
    const std::string_view pair = rest.substr(0, rest.find('&'));
    // The last pair has no "&" after it, so the step is capped at what is left.
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    values.emplace_back(percent_decoded(pair.substr(0, equals)), percent_decoded(pair.substr(equals + 1)));
  }
  std::vector<TrParam> params;
  // The parameters are views into `values`, so they are taken only once it has stopped growing; a
  // reallocation would leave them dangling.
  for (const auto& [name, value] : values) params.push_back({name, value});
  return tr(language, keyed.substr(0, mark), params);
}

}  // namespace brova
