/*
 * Loads the embedded locale tables, looks texts up in them and fills in their placeholders. A
 * translation tries the chosen language, then English, and applies the parameters to whichever
 * text was found. The tables are function-local statics that live until the program ends, so views
 * of their texts can be handed out without copying. The language itself comes from environment
 * variables, read afresh on each call and not remembered here.
 */
#include "locale/locale.h"

#include <atomic>
#include <cstdlib>

#include "json/parse.h"
#include "locale/embedded_tables.h"

namespace brova {
namespace {

std::atomic<int> g_documents_parsed{0};

LocaleTable parse_counted(std::string_view document) {
  // Relaxed order is enough, as the counter guards no other data.
  g_documents_parsed.fetch_add(1, std::memory_order_relaxed);
  return LocaleTable::from_document(document);
}

// Each table has its own function-local static: built independently, at its
// first use, under the one-time guard of its initialisation.
const LocaleTable& spanish_table() {
  static const LocaleTable table = parse_counted(locale_data::spanish_document());
  return table;
}

const LocaleTable& english_table() {
  static const LocaleTable table = parse_counted(locale_data::english_document());
  return table;
}

// The character after "es" must end the language code: "es_MX.UTF-8" matches, "est" does not. Case
// counts, so "ES" is not matched.
bool is_spanish_name(std::string_view name) {
  if (!name.starts_with("es")) return false;
  if (name.size() == 2) return true;
  const char next = name[2];
  return next == '_' || next == '.' || next == '@';
}

}  // namespace

LocaleTable LocaleTable::from_document(std::string_view document) {
  LocaleTable table;
  auto parsed = json::parse(document);
  // A document that fails to parse is not reported; the caller just gets a table without texts.
  if (!parsed || !parsed->is_object()) return table;
  for (const auto& member : parsed->as_object()) {
    if (member.value.is_string()) {
      // For a repeated key the last text wins.
      table.texts_.insert_or_assign(member.key, member.value.as_string());
    } else {
      table.texts_.erase(member.key);  // a later non-text member hides an earlier text
    }
  }
  return table;
}

std::optional<std::string_view> LocaleTable::lookup(std::string_view key) const {
  auto it = texts_.find(key);
  if (it == texts_.end()) return std::nullopt;
  // The view points into the table's own string, so it must not outlive the table.
  return std::string_view(it->second);
}

const LocaleTable& locale_table(LocaleLanguage language) {
  return language == LocaleLanguage::spanish ? spanish_table() : english_table();
}

std::optional<std::string_view> lookup_locale(LocaleLanguage language, std::string_view key) {
  return locale_table(language).lookup(key);
}

std::string apply_params(std::string text, std::span<const TrParam> params) {
  // Each parameter gets a full pass over the previous result, so order matters: "{a}" with a =
  // "{b}" and then b = "x" ends as "x", but with b first it ends as "{b}".
  for (const auto& param : params) {
    const std::string placeholder = "{" + std::string(param.name) + "}";
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
      out.append(text, from, at - from);
      out.append(param.value);
      // The search goes on in the old text behind the placeholder, so an inserted value is not
      // scanned in the same pass. A value holding its own placeholder therefore cannot loop
      // forever.
      from = at + placeholder.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
  return text;
}

std::optional<std::string> translate(const LocaleTable& chosen, const LocaleTable& english,
                                     std::string_view key, std::span<const TrParam> params) {
  auto text = chosen.lookup(key);
  if (!text) text = english.lookup(key);
  if (!text) return std::nullopt;
  return apply_params(std::string(*text), params);
}

std::optional<std::string> tr(LocaleLanguage language, std::string_view key,
                              std::span<const TrParam> params) {
  // `english_table()` is evaluated before the lookup, so the first Spanish translation parses both
  // documents, even when no fallback is needed.
  return translate(locale_table(language), english_table(), key, params);
}

std::string tr_or_key(LocaleLanguage language, std::string_view key, std::span<const TrParam> params) {
  auto text = tr(language, key, params);
  // On a miss the parameters are dropped and the bare key is returned.
  return text ? std::move(*text) : std::string(key);
}

LocaleLanguage language_of_locale_name(std::string_view name) {
  return is_spanish_name(name) ? LocaleLanguage::spanish : LocaleLanguage::english;
}

LocaleLanguage native_language_from(const char* (*get)(const char* name)) {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = get(variable);
    if (value == nullptr || *value == '\0') continue;
    // LANGUAGE is a colon list of preferences: its first entry counts.
    std::string_view list(value);
    while (!list.empty()) {
      const auto colon = list.find(':');
      const auto entry = list.substr(0, colon);
      // The first non-empty entry decides, whatever it names: "de:es" gives English, while ":es"
      // skips the blank entry and gives Spanish. A value of ":" has no entry at all, so the next
      // variable is tried.
      if (!entry.empty()) return language_of_locale_name(entry);
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  return LocaleLanguage::english;
}

LocaleLanguage native_language() {
  // A lambda without captures converts to the plain function pointer the rule expects.
  return native_language_from([](const char* name) -> const char* { return std::getenv(name); });
}

namespace locale_detail {
int documents_parsed() { return g_documents_parsed.load(std::memory_order_relaxed); }
}  // namespace locale_detail

}  // namespace brova
