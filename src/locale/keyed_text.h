#pragma once
// A locale key sent with the values of its text's placeholders, as
// "key?name=value&…" (each value percent-encoded): the page and the native
// notifications fill the text alike.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "locale/locale.h"

namespace brova {

// `key` with `params`, or `key` alone without any.
std::string keyed_text(std::string_view key, std::span<const TrParam> params);
inline std::string keyed_text(std::string_view key, std::initializer_list<TrParam> params) {
  return keyed_text(key, std::span<const TrParam>(params.begin(), params.size()));
}

// The key of a keyed text (the whole text where it has no values).
std::string_view key_of(std::string_view keyed);

// `tr` of a keyed text's key with its values.
std::optional<std::string> tr_keyed(LocaleLanguage language, std::string_view keyed);

}  // namespace brova
