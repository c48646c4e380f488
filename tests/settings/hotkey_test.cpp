/*
 * Checks parse_hotkey, which splits a text at "+" into modifiers and one final key and gives the
 * key in a single canonical spelling. The first table holds spellings that are accepted with their
 * result, the second holds texts that are refused, all with the same error.
 */
#include "settings/hotkey.h"

#include <gtest/gtest.h>

namespace brova {
namespace {

TEST(Hotkey, AcceptedTexts) {
  struct Case {
    const char* text;
    HotkeyModifiers modifiers;
    const char* key;
  };
  // Letter case does not matter, and spaces around the parts are dropped when there are modifiers.
  // Several names meet in one result: "Cmd" and "Super" both set super, while "CommandOrControl"
  // sets control. Function keys alone may stand without a modifier. Designated initializers must
  // follow the field order, so .alt comes before .control.
  const Case cases[] = {
      {"Ctrl+Alt+F9", {.alt = true, .control = true}, "F9"},
      {"f9", {}, "F9"},
      {"F24", {}, "F24"},
      {"ctrl+shift+keya", {.control = true, .shift = true}, "KeyA"},
      {" Ctrl + Alt + F9 ", {.alt = true, .control = true}, "F9"},
      {"Shift+A", {.shift = true}, "KeyA"},
      {"Super+A", {.super = true}, "KeyA"},
      {"Cmd+5", {.super = true}, "Digit5"},
      {"CommandOrControl+Space", {.control = true}, "Space"},
      {"Option+up", {.alt = true}, "ArrowUp"},
      {"Control+num0", {.control = true}, "Numpad0"},
      {"Alt+MediaPlayPause", {.alt = true}, "MediaPlayPause"},
      {"Ctrl+,", {.control = true}, "Comma"},
      {"Ctrl+`", {.control = true}, "Backquote"},
      {"Ctrl+'", {.control = true}, "Quote"},
      {"Ctrl+Esc", {.control = true}, "Escape"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_hotkey(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

TEST(Hotkey, RefusedTexts) {
  // A lone "F9" is accepted, but not with a space beside it. The key must come last and be the
  // only one, so "A+Ctrl" and "Ctrl+A+B" fail, and "Ctrl++A" has an empty part. F24 is the highest
  // function key, so F25 fails.
  for (const char* text : {"A", " F9", "F9 ", "Space", "Ctrl+Alt", "A+Ctrl", "Ctrl++A", "Ctrl+A+B", "Ctrl",
                           "", "+", "Ctrl+", "Hyper+A", "Ctrl+F25", "Ctrl+KeyAA", "Ctrl+Ñ", "Ctrl+ "}) {
    auto parsed = parse_hotkey(text);
    ASSERT_FALSE(parsed) << '"' << text << '"';
    EXPECT_EQ(parsed.error(), kHotkeyInvalidKey);
  }
}

}  // namespace
}  // namespace brova
