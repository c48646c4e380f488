#pragma once
// The tolerant reader of the settings file: whatever the text holds, it gives
// a complete record. It merges the file over the defaults one field at a time,
// so a bad value costs only its own field, and says whether anything was lost.
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace brova {

inline constexpr std::string_view kSettingsUnreadable = "settings.unreadable";
inline constexpr std::string_view kSettingsPartial = "settings.partial";
inline constexpr std::string_view kSettingsSaveFailed = "settings.save_failed";

struct ParsedSettings {
  Settings settings;
  std::optional<std::string> notice;  // "settings.unreadable", "settings.partial" or none
  bool clean = false;                 // every key known and accepted: the file was used whole
};

// Leading byte-order marks are skipped; then one JSON object, nothing but
// whitespace after it. Text that is no object gives the defaults with
// "settings.unreadable"; rejected fields give "settings.partial"; unknown
// keys alone give no notice but leave `clean` false.
ParsedSettings parse_settings(std::string_view text);

// The clip values the file reader accepts: duration 30, 60 or 120; fps 30 or
// 60; microphone volume at most 400; a folder that is empty or absolute on
// this platform; a hotkey that parse_hotkey accepts.
bool clips_values_acceptable(const ClipsSettings& clips);

// Empty (the default folder) or an absolute path of this platform ("/...").
bool is_valid_clips_folder(std::string_view folder);

}  // namespace brova
