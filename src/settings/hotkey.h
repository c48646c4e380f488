#pragma once
// The text form of the clip hotkey ("Ctrl+Alt+F9") and its parsing into a
// modifier set and one key. Tokens are separated by "+" and compared without
// regard to case; in a text of two or more tokens each is trimmed, every
// token but the last must be a modifier and the last must be a key. A text
// of one token is a key alone and is not trimmed. Key names are the W3C UI
// Events `code` names ("KeyA", "Digit5", "F9", "ArrowUp", "Numpad0",
// "MediaPlayPause", ...) plus short forms (a letter or digit, "UP", "ESC",
// "NUM0", single punctuation characters).
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace brova {

struct HotkeyModifiers {
  bool alt = false;
  bool control = false;
  bool shift = false;
  bool super = false;  // the logo key

  bool any() const { return alt || control || shift || super; }
  bool operator==(const HotkeyModifiers&) const = default;
};

struct Shortcut {
  HotkeyModifiers modifiers;
  std::string key;  // the W3C code name: "F9", "KeyA", "Space"

  bool operator==(const Shortcut&) const = default;
};

// The locale key of a hotkey text that cannot be used.
inline constexpr std::string_view kHotkeyInvalidKey = "clips.error.hotkey_invalid";

// The shortcut of a hotkey text, or kHotkeyInvalidKey when the text does not
// parse, or when it has no modifier and its key is not a function key
// (F1 to F24): a lone letter would fire while typing.
Result<Shortcut> parse_hotkey(std::string_view text);

// The W3C code name of one key token (any case, short forms included).
std::optional<std::string_view> hotkey_key_code(std::string_view token);

}  // namespace brova
