/*
 * Turns a typed shortcut such as "ctrl+shift+k" into modifier flags and one key code. parse_hotkey
 * splits the text at each plus sign, reads every token but the last through modifier_of and the
 * last through hotkey_key_code, which looks it up in a table built once. Names are compared in
 * upper case, and the result carries the table's own spelling. Whatever does not fit gives the
 * same error, kHotkeyInvalidKey.
 */
#include "settings/hotkey.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace brova {
namespace {

struct KeyName {
  std::string code;
  // Compared as stored with an upper-case token, so a form entered here in lower case would never
  // match. The code itself may have mixed case, as it is raised at each comparison.
  std::vector<std::string> short_forms;  // upper case
};

std::string upper(std::string_view text) {
  std::string out(text);
  // Changes ASCII letters only, whatever the locale; bytes of 0x80 and above pass unchanged, so
  // UTF-8 text is not broken.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return out;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<KeyName> build_key_names() {
  std::vector<KeyName> names;
  for (char c = 'A'; c <= 'Z'; ++c) names.push_back({std::string("Key") + c, {std::string(1, c)}});
  for (char c = '0'; c <= '9'; ++c) names.push_back({std::string("Digit") + c, {std::string(1, c)}});
  for (int n = 1; n <= 24; ++n) names.push_back({"F" + std::to_string(n), {}});
  // The top-row digit and the numpad digit are different keys: "5" gives Digit5, while "num5"
  // gives Numpad5.
  for (char c = '0'; c <= '9'; ++c) names.push_back({std::string("Numpad") + c, {std::string("NUM") + c}});
  const std::vector<KeyName> named = {
      {"Backquote", {"`"}},       {"Backslash", {"\\"}},     {"BracketLeft", {"["}},
      {"BracketRight", {"]"}},    {"Comma", {","}},          {"Equal", {"="}},
      {"Minus", {"-"}},           {"Period", {"."}},         {"Quote", {"'"}},
      {"Semicolon", {";"}},       {"Slash", {"/"}},          {"IntlBackslash", {}},
      {"IntlRo", {}},             {"IntlYen", {}},           {"Backspace", {}},
      {"CapsLock", {}},           {"ContextMenu", {}},       {"Enter", {}},
      {"Space", {}},              {"Tab", {}},               {"Delete", {}},
      {"End", {}},                {"Help", {}},              {"Home", {}},
      {"Insert", {}},             {"PageDown", {}},          {"PageUp", {}},
      {"ArrowDown", {"DOWN"}},    {"ArrowLeft", {"LEFT"}},   {"ArrowRight", {"RIGHT"}},
      {"ArrowUp", {"UP"}},        {"NumLock", {}},           {"NumpadAdd", {}},
      {"NumpadComma", {}},        {"NumpadDecimal", {}},     {"NumpadDivide", {}},
      {"NumpadEnter", {}},        {"NumpadEqual", {}},       {"NumpadMultiply", {}},
      {"NumpadSubtract", {}},     {"Escape", {"ESC"}},       {"PrintScreen", {}},
      {"ScrollLock", {}},         {"Pause", {}},             {"AltLeft", {}},
      {"AltRight", {}},           {"ControlLeft", {}},       {"ControlRight", {}},
      {"ShiftLeft", {}},          {"ShiftRight", {}},        {"MetaLeft", {}},
      {"MetaRight", {}},          {"AudioVolumeDown", {}},   {"AudioVolumeMute", {}},
      {"AudioVolumeUp", {}},      {"MediaPlayPause", {}},    {"MediaStop", {}},
      {"MediaTrackNext", {}},     {"MediaTrackPrevious", {}}, {"MediaSelect", {}},
      {"LaunchMail", {}},         {"LaunchApp1", {}},        {"LaunchApp2", {}},
      {"BrowserBack", {}},        {"BrowserForward", {}},    {"BrowserHome", {}},
      {"BrowserRefresh", {}},     {"BrowserSearch", {}},     {"BrowserStop", {}},
      {"BrowserFavorites", {}},   {"Eject", {}},             {"Power", {}},
      {"Sleep", {}},              {"WakeUp", {}},            {"Convert", {}},
      {"NonConvert", {}},         {"KanaMode", {}},          {"Lang1", {}},
      {"Lang2", {}},
  };
  names.insert(names.end(), named.begin(), named.end());
  return names;
}

const std::vector<KeyName>& key_names() {
  // Built at first use and never changed afterwards, which is what lets hotkey_key_code hand out
  // views into it.
  static const std::vector<KeyName> names = build_key_names();
  return names;
}

// Sets exactly one flag for a known name, in any letter case. "CmdOrCtrl" counts as control, but
// "Cmd" alone as super. Sided names such as "ControlLeft" are not modifiers here; they are keys in
// the table.
std::optional<HotkeyModifiers> modifier_of(std::string_view token) {
  const std::string name = upper(token);
  HotkeyModifiers m;
  if (name == "CTRL" || name == "CONTROL" || name == "CMDORCTRL" || name == "CMDORCONTROL" ||
      name == "COMMANDORCTRL" || name == "COMMANDORCONTROL") {
    m.control = true;
  } else if (name == "ALT" || name == "OPTION") {
    m.alt = true;
  } else if (name == "SHIFT") {
    m.shift = true;
  } else if (name == "SUPER" || name == "CMD" || name == "COMMAND") {
    m.super = true;
  } else {
    return std::nullopt;
  }
  return m;
}

// Tests only the form, an F followed by digits, so "F99" would pass. parse_hotkey calls it with a
// code from the table, where F1 to F24 are the ones that fit.
bool is_function_key(std::string_view code) {
  return code.size() >= 2 && code[0] == 'F' &&
         std::all_of(code.begin() + 1, code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string_view> hotkey_key_code(std::string_view token) {
  const std::string name = upper(token);
  for (const auto& key : key_names()) {
    // A linear search in which the first match wins, so a short form added twice would reach only
    // the earlier key.
    if (upper(key.code) == name ||
        std::find(key.short_forms.begin(), key.short_forms.end(), name) != key.short_forms.end()) {
      // The view is of the table's string, not of the token, and so outlives the caller's text.
      return std::string_view(key.code);
    }
  }
  return std::nullopt;
}

Result<Shortcut> parse_hotkey(std::string_view text) {
  std::vector<std::string_view> tokens;
  // Pushes at least one token, even for empty text, so tokens.back() below is always valid. A plus
  // at the end adds an empty last token: "Ctrl+" gives "Ctrl" and "".
  for (std::size_t from = 0;;) {
    const auto plus = text.find('+', from);
    tokens.push_back(text.substr(from, plus == std::string_view::npos ? std::string_view::npos : plus - from));
    if (plus == std::string_view::npos) break;
    from = plus + 1;
  }
  Shortcut shortcut;
  // Blanks are dropped only around a plus: "Ctrl + K" reads, while " F5 " on its own is looked up
  // with its blanks and refused.
  if (tokens.size() > 1) {
    for (auto& token : tokens) {
      token = trim(token);
      // A plus sign cannot name a key: "Ctrl++" splits into "Ctrl" and two empty tokens and fails
      // here. "Ctrl+NumpadAdd" is the way to write the numpad's plus.
      if (token.empty()) return err(std::string(kHotkeyInvalidKey));
    }
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      auto m = modifier_of(tokens[i]);
      if (!m) return err(std::string(kHotkeyInvalidKey));  // a key followed by another token
      // Flags are merged, so order and repeats make no difference: "Shift+Ctrl+K" and
      // "Ctrl+Shift+Ctrl+K" give the same shortcut.
      shortcut.modifiers.alt |= m->alt;
      shortcut.modifiers.control |= m->control;
      shortcut.modifiers.shift |= m->shift;
      shortcut.modifiers.super |= m->super;
    }
  }
  // A modifier name in last place is not a key, so "Ctrl+Alt" ends here with an error.
  auto code = hotkey_key_code(tokens.back());
  if (!code) return err(std::string(kHotkeyInvalidKey));  // no key, or not a key name
  // Stores the table's spelling, so "esc" and "ESCAPE" both become "Escape".
  shortcut.key = std::string(*code);
  // Without a modifier only function keys pass: "F5" is accepted, "K" and "Space" are not.
  if (!shortcut.modifiers.any() && !is_function_key(shortcut.key)) return err(std::string(kHotkeyInvalidKey));
  return shortcut;
}

}  // namespace brova
