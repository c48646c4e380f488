#pragma once
// Translation of the texts the native side shows itself (notifications, tray,
// message box, clip and memo names). Error keys that travel to the page are
// never translated here: the page owns the same tables and does that.
//
// A table maps dotted keys ("clips.tray.save") to texts. Texts may hold
// placeholders, a name in braces ("{name}"), that `tr` replaces.
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brova {

enum class LocaleLanguage { spanish, english };

// One named parameter of a text: every "{name}" becomes `value`.
struct TrParam {
  std::string_view name;
  std::string_view value;
};

// One parsed locale table. A document that does not read as a JSON object
// gives an empty table, in which every lookup gives nothing.
class LocaleTable {
 public:
  LocaleTable() = default;
  static LocaleTable from_document(std::string_view document);

  // The text of `key` (exact bytes, case-sensitive), or nothing when the key
  // does not lead to a text.
  std::optional<std::string_view> lookup(std::string_view key) const;
  std::size_t size() const { return texts_.size(); }
  const std::map<std::string, std::string, std::less<>>& texts() const { return texts_; }

 private:
  std::map<std::string, std::string, std::less<>> texts_;
};

// The embedded table of a language, parsed once per process at its first
// use (concurrent first users wait for the one parse).
const LocaleTable& locale_table(LocaleLanguage language);

// `lookup_locale` in the embedded table of `language`.
std::optional<std::string_view> lookup_locale(LocaleLanguage language, std::string_view key);

// The text of `key` in `chosen`, else in `english`, with the parameters
// applied one after another (each on the result of the one before); nothing
// when neither table has the key.
std::optional<std::string> translate(const LocaleTable& chosen, const LocaleTable& english,
                                     std::string_view key, std::span<const TrParam> params);

// `translate` over the embedded tables.
std::optional<std::string> tr(LocaleLanguage language, std::string_view key,
                              std::span<const TrParam> params);
inline std::optional<std::string> tr(LocaleLanguage language, std::string_view key,
                                     std::initializer_list<TrParam> params = {}) {
  return tr(language, key, std::span<const TrParam>(params.begin(), params.size()));
}

// `tr`, or the key itself (without parameters) when no table has it.
std::string tr_or_key(LocaleLanguage language, std::string_view key, std::span<const TrParam> params);
inline std::string tr_or_key(LocaleLanguage language, std::string_view key,
                             std::initializer_list<TrParam> params = {}) {
  return tr_or_key(language, key, std::span<const TrParam>(params.begin(), params.size()));
}

// Replaces every "{name}" of each parameter, in order, scanning from the left.
std::string apply_params(std::string text, std::span<const TrParam> params);

// The language of native texts: the first of LANGUAGE (its first entry when
// it is a colon list), LC_ALL, LC_MESSAGES and LANG that is set and not
// empty decides; "es" and "es_*" (also "es.*", "es@*") are Spanish, anything
// else, or nothing set, English. The page's language setting plays no part.
LocaleLanguage native_language();

// The same rule over a variable lookup (nullptr for an unset variable).
LocaleLanguage native_language_from(const char* (*get)(const char* name));
LocaleLanguage language_of_locale_name(std::string_view name);

namespace locale_detail {
// How many embedded documents this process has parsed (for tests).
int documents_parsed();
}  // namespace locale_detail

}  // namespace brova
