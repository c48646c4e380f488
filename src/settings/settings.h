#pragma once
// The settings record: every user choice that outlives one run. One JSON
// mapping serves the settings file (indented), the reply of settings_get
// (compact) and the arguments of settings_set and clips_settings_set.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"
#include "settings/video_encoder.h"

namespace brova {

enum class Language { system, es, en };
enum class DiscordTier { free, nitro_basic, nitro };
enum class ClipsSource { game, monitor };
enum class ClipsQuality { p720, p1080, native };

// Names as written in JSON, in enum order (case-sensitive).
inline constexpr std::array<std::string_view, 3> kLanguageNames = {"system", "es", "en"};
inline constexpr std::array<std::string_view, 3> kDiscordTierNames = {"free", "nitro_basic", "nitro"};
inline constexpr std::array<std::string_view, 2> kClipsSourceNames = {"game", "monitor"};
inline constexpr std::array<std::string_view, 3> kClipsQualityNames = {"720p", "1080p", "native"};

std::string_view name_of(Language value);
std::string_view name_of(DiscordTier value);
std::string_view name_of(ClipsSource value);
std::string_view name_of(ClipsQuality value);

// Ctrl+Alt+F1…F12 switch consoles on X servers and Wayland desktops and never
// reach a program; no common desktop binds Ctrl+Shift+F9.
inline constexpr std::string_view kDefaultHotkey = "Ctrl+Shift+F9";

struct ClipsSettings {
  bool enabled = false;
  ClipsSource source = ClipsSource::game;
  std::uint32_t monitor_idx = 0;
  std::uint32_t duration_s = 30;  // the file reader accepts 30, 60 or 120
  ClipsQuality quality = ClipsQuality::p1080;
  std::uint32_t fps = 60;  // the file reader accepts 30 or 60
  bool cursor = true;
  bool mic = false;
  std::string mic_device;  // empty: the default microphone
  std::uint32_t mic_volume = 100;  // percent; the file reader accepts at most 400
  std::string hotkey = std::string(kDefaultHotkey);
  std::string folder;  // empty: the recorder's default folder
  bool sound = true;
  bool overlay = true;
  bool start_with_windows = false;  // start hidden at sign-in while the recorder is on

  bool operator==(const ClipsSettings&) const = default;
};

struct ReportSettings {
  bool log = true;  // the usage journal is written
  std::string id;   // support-report identifier; empty until one is made

  bool operator==(const ReportSettings&) const = default;
};

struct Settings {
  std::optional<VideoEncoder> encoder;  // none: automatic choice
  ClipsSettings clips;
  Language language = Language::system;  // applied by the page only
  DiscordTier discord_tier = DiscordTier::free;
  ReportSettings report;

  bool operator==(const Settings&) const = default;
};

// JSON objects with every field, in declaration order.
json::Value settings_json(const Settings& settings);
json::Value clips_settings_json(const ClipsSettings& clips);
json::Value report_settings_json(const ReportSettings& report);

// The settings file's text (two-space indentation, no final newline) and the
// compact reply form.
std::string settings_file_text(const Settings& settings);
std::string settings_reply_text(const Settings& settings);

// Reading a record from a JSON value: an object sets the fields it names
// (others ignored, missing ones default; the last of a repeated key counts),
// an array gives the fields in order (missing trailing ones default); any
// other value is an invalid type naming "struct Settings" and so on. No
// checks of the clip values here: those belong to the file reader and to
// clips_settings_set.
Result<Settings> read_settings(const json::Value& value);
Result<ClipsSettings> read_clips_settings(const json::Value& value);
Result<ReportSettings> read_report_settings(const json::Value& value);
Result<DiscordTier> read_discord_tier(const json::Value& value);

}  // namespace brova
