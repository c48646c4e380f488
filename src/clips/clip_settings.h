#pragma once
// New clip settings from the page: checked, handed to the recorder and
// stored.
#include <optional>
#include <string_view>

#include "clips/clips_error.h"
#include "clips/clips_state.h"
#include "core/result.h"
#include "settings/settings_store.h"

namespace brova::clips {

// invalid_settings for a duration other than 30, 60 or 120 s, a frame rate
// other than 30 or 60, a microphone volume above 400 % or a folder that is
// neither empty nor an absolute path; then hotkey_invalid for a hotkey that
// does not parse.
std::optional<ClipsError> check_clips_settings(const ClipsSettings& settings);

// Whether two folder texts name the same path component by component
// (repeated or trailing separators and "." components aside; case counts).
bool same_folder(std::string_view a, std::string_view b);

// The body of clips_settings_set: checks, clears a folder that names the
// default folder, registers the hotkey (a refused one stays the previous
// one), stores the settings and only then applies them to the recorder.
// Fails with the error's text (a locale key, or code 5's own text), or
// kSettingsSaveFailed when the settings file could not be written; then
// nothing changed.
Status<> clips_settings_set(Clips& clips, SettingsStore& store, ClipsSettings settings);

}  // namespace brova::clips
