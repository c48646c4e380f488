/*
 * Checks the translated texts: lookup by key, the fallback to English, the filling of {name}
 * placeholders and the choice of language from the environment. The lookup and fallback rules are
 * tried on small tables made with LocaleTable::from_document. The LocaleTables tests go through
 * the embedded Spanish and English documents and hold them to common rules. Those tables are
 * parsed on first use and then shared by the whole process, so the test that counts parsed
 * documents needs a process where none has been used yet.
 */
#include "locale/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include "json/parse.h"
#include "locale/embedded_tables.h"
#include "support/scoped_env.h"

namespace brova {
namespace {

constexpr auto kEs = LocaleLanguage::spanish;
constexpr auto kEn = LocaleLanguage::english;

TEST(Locale, TrayTextInBothLanguages) {
  EXPECT_EQ(tr(kEs, "clips.tray.save"), "Guardar clip");
  EXPECT_EQ(tr(kEn, "clips.tray.save"), "Save clip");
  EXPECT_EQ(lookup_locale(kEs, "clips.tray.save"), "Guardar clip");
}

TEST(Locale, KeysThatLeadToNoText) {
  // A key must match an entry in full: a group such as "clips.tray", a stray or doubled dot and a
  // capital letter all lead to nothing. tr then gives no value, while tr_or_key gives the key
  // back.
  for (auto key : {"clips.tray", "clips.tray.save.", "clips.tray..save", "", "Clips.tray.save", "clips"}) {
    EXPECT_EQ(lookup_locale(kEs, key), std::nullopt) << key;
    EXPECT_EQ(tr(kEn, key), std::nullopt) << key;
    EXPECT_EQ(tr_or_key(kEs, key, {{"name", "x"}}), key) << "parameters are not applied to the key";
  }
}

TEST(Locale, StartupBodyTakesTheDetail) {
  auto es = tr(kEs, "startup.failed_body", {{"detail", "sin memoria"}});
  ASSERT_TRUE(es);
  EXPECT_TRUE(es->ends_with("\n\nDetalle para soporte: sin memoria")) << *es;
  auto en = tr(kEn, "startup.failed_body", {{"detail", "out of memory"}});
  ASSERT_TRUE(en);
  EXPECT_TRUE(en->ends_with("\n\nDetail for support: out of memory")) << *en;
  // Without parameters the placeholder stays in the text.
  EXPECT_TRUE(tr(kEn, "startup.failed_body")->ends_with("{detail}"));
}

TEST(Locale, ParametersApplyInOrderAndWholeNamesOnly) {
  struct Case {
    std::string text;
    std::vector<TrParam> params;
    std::string expected;
  };
  // Parameters are applied one after another over the whole text, so a later one can fill what an
  // earlier one brought in: {name} becomes {size} and then 5 MB. Within one parameter the inserted
  // text is skipped, otherwise {n} replaced by {n} would never end. The closing brace is part of
  // the match, which keeps {names} apart from {name}.
  const std::vector<Case> cases = {
      {"{n} and {n}", {{"n", "2"}}, "2 and 2"},
      {"{name}", {{"name", "{size}"}, {"size", "5 MB"}}, "5 MB"},
      {"{names} / {name}", {{"name", "a"}}, "{names} / a"},
      {"{name} {n}", {{"n", "1"}}, "{name} 1"},
      {"{unused}", {{"other", "x"}}, "{unused}"},
      {"{n}{n}", {{"n", "{n}"}}, "{n}{n}"},  // replaced text is not scanned again
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_params(c.text, c.params), c.expected) << c.text;
  }
}

TEST(Locale, FallsBackToEnglishThenNothing) {
  const auto spanish = LocaleTable::from_document(R"({"a.b": "uno"})");
  const auto english = LocaleTable::from_document(R"({"a.b": "one", "only.en": "English {n}"})");
  const TrParam n{"n", "3"};
  EXPECT_EQ(translate(spanish, english, "a.b", {}), "uno");
  // The braces make a view of one parameter from a pointer and a length; the fallback text gets
  // its parameters like any other.
  EXPECT_EQ(translate(spanish, english, "only.en", {&n, 1}), "English 3");
  EXPECT_EQ(translate(spanish, english, "missing", {}), std::nullopt);
}

TEST(Locale, UnreadableDocumentIsAnEmptyTable) {
  // The last document starts with a valid object, but the text after it makes the whole document
  // unreadable, so "a" is not found either.
  for (auto document : {"", "{", "[]", R"({"a": "x"} trailing)"}) {
    const auto table = LocaleTable::from_document(document);
    EXPECT_EQ(table.size(), 0u) << document;
    EXPECT_EQ(table.lookup("a"), std::nullopt);
  }
  const auto english = LocaleTable::from_document(R"({"a": "text"})");
  // A broken Spanish table thus still leaves the user with English texts.
  EXPECT_EQ(translate(LocaleTable::from_document("{"), english, "a", {}), "text");
}

TEST(Locale, FirstUseFromTwoThreadsParsesEachTableOnce) {
  // Every test runs in its own process, so this is the tables' first use.
  ASSERT_EQ(locale_detail::documents_parsed(), 0);
  std::optional<std::string> a, b;
  std::thread one([&] { a = tr(kEs, "clips.tray.quit"); });
  std::thread two([&] { b = tr(kEs, "clips.tray.quit"); });
  // Both threads must have ended before a and b are read here, as nothing else orders the access.
  one.join();
  two.join();
  EXPECT_EQ(a, "Salir");
  EXPECT_EQ(b, "Salir");
  // Spanish, plus English which tr always has at hand for its fallback.
  EXPECT_EQ(locale_detail::documents_parsed(), 2);
}

TEST(Locale, NativeLanguageRule) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    LocaleLanguage expected;
  };
  // The first variable that is set and not empty decides: LANGUAGE goes before LANG, and an empty
  // LANGUAGE passes the choice on to LC_ALL. In a list such as "es_MX:en" the first entry counts.
  // Region and encoding are ignored, but the language must match in full, so est_EE is not
  // Spanish. Without a match the result is English.
  const Case cases[] = {
      {"es", nullptr, nullptr, nullptr, kEs},
      {"en", nullptr, nullptr, "es_ES.UTF-8", kEn},
      {"es_MX:en", nullptr, nullptr, nullptr, kEs},
      {"en_GB:es", nullptr, nullptr, nullptr, kEn},
      {"", "es_AR.UTF-8", nullptr, nullptr, kEs},
      {nullptr, nullptr, "es", "en_US", kEs},
      {nullptr, nullptr, nullptr, "es.UTF-8", kEs},
      {nullptr, nullptr, nullptr, "est_EE", kEn},
      {nullptr, nullptr, nullptr, "C", kEn},
      {nullptr, nullptr, nullptr, nullptr, kEn},
  };
  for (const auto& c : cases) {
    // A static variable can be used in the lambda without a capture, and a lambda without captures
    // converts to a plain function pointer.
    static const Case* current;
    current = &c;
    const auto got = native_language_from([](const char* name) -> const char* {
      // Compares the characters; == on the two char pointers would compare addresses.
      const std::string_view n(name);
      if (n == "LANGUAGE") return current->language;
      if (n == "LC_ALL") return current->lc_all;
      if (n == "LC_MESSAGES") return current->lc_messages;
      if (n == "LANG") return current->lang;
      return nullptr;
    });
    EXPECT_EQ(got, c.expected) << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(Locale, NativeLanguageFromTheEnvironment) {
  testing::ScopedEnv lc_all("LC_ALL", nullptr);
  testing::ScopedEnv lc_messages("LC_MESSAGES", nullptr);
  {
    // The inner block ends this guard before the next one sets the same variable. LANG needs no
    // guard, since LANGUAGE goes before it.
    testing::ScopedEnv language("LANGUAGE", "es");
    EXPECT_EQ(tr(native_language(), "clips.tray.save"), "Guardar clip");
  }
  testing::ScopedEnv language("LANGUAGE", "en");
  EXPECT_EQ(tr(native_language(), "clips.tray.save"), "Save clip");
}

// The tables as shipped: one flat object each, the same keys, texts only,
// the same placeholders per key and braces only in placeholders.
TEST(LocaleTables, ShareKeysAndPlaceholders) {
  const auto& es = locale_table(kEs);
  const auto& en = locale_table(kEn);
  // Equal counts, together with the loop below finding each Spanish key in the English table, mean
  // that neither has a key the other lacks. Adding or removing a text changes this number here and
  // in the test of the embedded documents.
  EXPECT_EQ(es.size(), 719u);
  EXPECT_EQ(en.size(), 719u);
  const std::regex placeholder(R"(\{([a-z0-9_]+)\})");
  // The placeholder names in use. A text with a new one fails until its name is added here.
  const std::set<std::string> names = {"audio", "char",  "chars", "dest", "detail", "folder", "fps", "free",
                                       "gap",   "height", "kept", "length", "mb",   "n",      "name",
                                       "names", "needed", "saved", "seconds", "size", "target", "tier",
                                       "time",  "total",  "video", "what"};
  // Collects names into a set, so a translation may put its placeholders in another order or
  // repeat one.
  auto placeholders = [&](const std::string& text) {
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
      found.insert((*it)[1]);
    }
    return found;
  };
  for (const auto& [key, es_text] : es.texts()) {
    auto en_text = en.lookup(key);
    ASSERT_TRUE(en_text) << key;
    EXPECT_EQ(placeholders(es_text), placeholders(std::string(*en_text))) << key;
    for (std::string text : {es_text, std::string(*en_text)}) {
      EXPECT_FALSE(text.empty()) << key;
      // A text equal to its key would be an entry left untranslated.
      EXPECT_NE(text, key);
      // Once the well-formed placeholders are cut out, a brace that remains belongs to a malformed
      // one: {Name} stays, because the pattern takes no capitals.
      const auto bare = std::regex_replace(text, placeholder, "");
      EXPECT_EQ(bare.find_first_of("{}"), std::string::npos) << key << ": " << text;
      for (const auto& name : placeholders(text)) EXPECT_TRUE(names.contains(name)) << key << " {" << name << "}";
    }
  }
}

// Every text says what is true on this desktop: none sends the user to
// another system's keys, programs or places.
TEST(LocaleTables, TextsNameNoOtherSystem) {
  // The last alternative looks for a key combination such as "Win + G": it needs the plus sign,
  // and \b keeps out words that merely end in "win".
  const std::regex other_system(
      R"(windows|explor(er|ador)|recycle bin|papelera de reciclaje|registry|registro de windows|\bwin\s*\+)",
      std::regex::icase);
  for (auto language : {kEs, kEn}) {
    for (const auto& [key, text] : locale_table(language).texts()) {
      EXPECT_FALSE(std::regex_search(text, other_system)) << key << ": " << text;
    }
  }
}

TEST(LocaleTables, EmbeddedDocumentsAreFlatObjectsOfTexts) {
  // Goes to the documents themselves, since LocaleTable turns an unreadable one into an empty
  // table and the parser's message would be lost.
  for (auto document : {locale_data::spanish_document(), locale_data::english_document()}) {
    auto parsed = json::parse(document);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_TRUE(parsed->is_object());
    // The parser keeps repeated keys as separate members, so a key given twice would raise this
    // count.
    EXPECT_EQ(parsed->as_object().size(), 719u);
    for (const auto& member : parsed->as_object()) EXPECT_TRUE(member.value.is_string()) << member.key;
  }
}

}  // namespace
}  // namespace brova
