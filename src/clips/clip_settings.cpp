/*
 * Checks new clip settings and puts them into force in three steps: the hotkey is taken, the
 * settings are stored, then the recorder gets them. Storing uses what the hotkey step returned,
 * not the caller's copy, and a failed store gives the hotkey back.
 */
#include "clips/clip_settings.h"

#include <vector>

#include "clips/clip_hotkey.h"
#include "clips/clips_folder.h"
#include "settings/parse_settings.h"

namespace brova::clips {
namespace {

std::vector<std::string> components(std::string_view text) {
  std::vector<std::string> parts;
  for (const auto& part : std::filesystem::path(text)) {
    // A trailing separator yields an empty last part, so "/a//b/./" and "/a/b" both give "/", "a",
    // "b". A ".." stays a component and is not resolved.
    if (part.empty() || part == ".") continue;
    parts.push_back(part.string());
  }
  return parts;
}

}  // namespace

std::optional<ClipsError> check_clips_settings(const ClipsSettings& settings) {
  const bool duration_ok = settings.duration_s == 30 || settings.duration_s == 60 || settings.duration_s == 120;
  const bool fps_ok = settings.fps == 30 || settings.fps == 60;
  // A NUL inside the text would cut the path short in system calls.
  const bool folder_ok = settings.folder.empty() ||
                         (settings.folder.front() == '/' && settings.folder.find('\0') == std::string::npos);
  if (!duration_ok || !fps_ok || settings.mic_volume > 400 || !folder_ok) return ClipsErrorCode::invalid_settings;
  if (auto chord = hotkey_chord(settings.hotkey); !chord) return chord.error();
  return std::nullopt;
}

bool same_folder(std::string_view a, std::string_view b) {
  return std::filesystem::path(a).is_absolute() == std::filesystem::path(b).is_absolute() &&
         components(a) == components(b);
}

Status<> clips_settings_set(Clips& clips, SettingsStore& store, ClipsSettings settings) {
  if (auto invalid = check_clips_settings(settings)) return err(clips_error_key(*invalid));
  if (!settings.folder.empty() && same_folder(settings.folder, clips_folder("").string())) settings.folder.clear();
  // Stored first, then applied: settings that could not be written never run.
  auto taken = clips.take_hotkey(settings);
  if (!store.set_clips_settings(taken.settings)) {
    clips.restore_hotkey();
    return err(std::string(kSettingsSaveFailed));
  }
  clips.apply_taken(taken);
  // Reported only now, with the rest already stored and applied: this error does not mean that
  // nothing changed.
  if (taken.error) return err(clips_error_key(*taken.error));
  return ok_unit();
}

}  // namespace brova::clips
