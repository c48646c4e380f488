/*
 * Maps the settings records to JSON and back. Writing adds every field by name; reading hands a
 * RecordShape and a callback to json::read_record, which calls back with a field's index in the
 * shape's table, and the callback stores the value in a record that began with the defaults. The
 * tables, the switch cases and the order of the writers therefore have to change together. Enums
 * travel as text through name arrays in enum order. Values are checked for type and name here, not
 * against the clip limits.
 */
#include "settings/settings.h"

#include <cstddef>

#include "json/record_reader.h"
#include "json/write.h"

namespace brova {
namespace {

using json::Field;
using json::Presence;
using json::Value;

// read_enum yields a position in `names`, and the cast takes it as the enum's value, so `names`
// must follow the enum's order from zero: "1080p" is at 1, which is ClipsQuality::p1080.
template <class Enum, std::size_t N>
Result<Enum> read_named(const Value& value, const std::array<std::string_view, N>& names) {
  auto index = json::read_enum(value, names);
  if (!index) return err(std::move(index.error()));
  return static_cast<Enum>(*index);
}

// The position here is the `field` number in read_settings, and also the place of the value when
// the record comes as an array. A new field goes at the end, or existing arrays would be read
// shifted; the element count in the shape's text changes with it.
constexpr Field kSettingsFields[] = {
    {"encoder", Presence::trailing}, {"clips", Presence::trailing},
    {"language", Presence::trailing}, {"discord_tier", Presence::trailing},
    {"report", Presence::trailing}};
constexpr json::RecordShape kSettingsShape{"struct Settings", kSettingsFields,
                                           "struct Settings with 5 elements",
                                           json::Duplicates::last_wins};

// Fifteen entries, numbered 0 to 14 for the switch in read_clips_settings: "fps" is the sixth and
// so arrives as 5.
constexpr Field kClipsFields[] = {
    {"enabled", Presence::trailing},     {"source", Presence::trailing},
    {"monitor_idx", Presence::trailing}, {"duration_s", Presence::trailing},
    {"quality", Presence::trailing},     {"fps", Presence::trailing},
    {"cursor", Presence::trailing},      {"mic", Presence::trailing},
    {"mic_device", Presence::trailing},  {"mic_volume", Presence::trailing},
    {"hotkey", Presence::trailing},      {"folder", Presence::trailing},
    {"sound", Presence::trailing},       {"overlay", Presence::trailing},
    {"start_with_windows", Presence::trailing}};
constexpr json::RecordShape kClipsShape{"struct ClipsSettings", kClipsFields,
                                        "struct ClipsSettings with 15 elements",
                                        json::Duplicates::last_wins};

constexpr Field kReportFields[] = {{"log", Presence::trailing}, {"id", Presence::trailing}};
constexpr json::RecordShape kReportShape{"struct ReportSettings", kReportFields,
                                         "struct ReportSettings with 2 elements",
                                         json::Duplicates::last_wins};

}  // namespace

// The index is not range-checked, so `value` must be one of the enum's named values.
std::string_view name_of(Language value) { return kLanguageNames[static_cast<std::size_t>(value)]; }
std::string_view name_of(DiscordTier value) { return kDiscordTierNames[static_cast<std::size_t>(value)]; }
std::string_view name_of(ClipsSource value) { return kClipsSourceNames[static_cast<std::size_t>(value)]; }
std::string_view name_of(ClipsQuality value) { return kClipsQualityNames[static_cast<std::size_t>(value)]; }

// parse_clips finds its slots in this object, so a field left out here would be counted as an
// unknown key when a file holds it.
json::Value clips_settings_json(const ClipsSettings& c) {
  Value v = Value::object({});
  v.add("enabled", c.enabled);
  v.add("source", name_of(c.source));
  v.add("monitor_idx", c.monitor_idx);
  v.add("duration_s", c.duration_s);
  v.add("quality", name_of(c.quality));
  v.add("fps", c.fps);
  v.add("cursor", c.cursor);
  v.add("mic", c.mic);
  v.add("mic_device", c.mic_device);
  v.add("mic_volume", c.mic_volume);
  v.add("hotkey", c.hotkey);
  v.add("folder", c.folder);
  v.add("sound", c.sound);
  v.add("overlay", c.overlay);
  v.add("start_with_windows", c.start_with_windows);
  return v;
}

json::Value report_settings_json(const ReportSettings& r) {
  Value v = Value::object({});
  v.add("log", r.log);
  v.add("id", r.id);
  return v;
}

json::Value settings_json(const Settings& s) {
  Value v = Value::object({});
  // No encoder is written as null rather than left out, which keeps a slot for parse_settings to
  // fill.
  v.add("encoder", video_encoder_json(s.encoder));
  v.add("clips", clips_settings_json(s.clips));
  v.add("language", name_of(s.language));
  v.add("discord_tier", name_of(s.discord_tier));
  v.add("report", report_settings_json(s.report));
  return v;
}

std::string settings_file_text(const Settings& settings) { return json::to_pretty(settings_json(settings)); }
std::string settings_reply_text(const Settings& settings) { return json::to_compact(settings_json(settings)); }

Result<DiscordTier> read_discord_tier(const json::Value& value) {
  return read_named<DiscordTier>(value, kDiscordTierNames);
}

Result<ReportSettings> read_report_settings(const json::Value& value) {
  ReportSettings r;
  auto status = json::read_record(value, kReportShape, [&](std::size_t field, const Value& x) -> Status<> {
    if (field == 0) return json::assign(r.log, json::read_bool(x));
    return json::assign(r.id, json::read_string(x));
  });
  if (!status) return err(std::move(status.error()));
  return r;
}

Result<ClipsSettings> read_clips_settings(const json::Value& value) {
  // Fields that the value does not name keep these defaults. {"fps": 45} reads well here, giving
  // fps 45 and duration_s 30; it is clips_values_acceptable that refuses the 45.
  ClipsSettings c;
  auto status = json::read_record(value, kClipsShape, [&](std::size_t field, const Value& x) -> Status<> {
    switch (field) {
      case 0: return json::assign(c.enabled, json::read_bool(x));
      case 1: return json::assign(c.source, read_named<ClipsSource>(x, kClipsSourceNames));
      case 2: return json::assign(c.monitor_idx, json::read_u32(x));
      case 3: return json::assign(c.duration_s, json::read_u32(x));
      case 4: return json::assign(c.quality, read_named<ClipsQuality>(x, kClipsQualityNames));
      case 5: return json::assign(c.fps, json::read_u32(x));
      case 6: return json::assign(c.cursor, json::read_bool(x));
      case 7: return json::assign(c.mic, json::read_bool(x));
      case 8: return json::assign(c.mic_device, json::read_string(x));
      case 9: return json::assign(c.mic_volume, json::read_u32(x));
      case 10: return json::assign(c.hotkey, json::read_string(x));
      case 11: return json::assign(c.folder, json::read_string(x));
      case 12: return json::assign(c.sound, json::read_bool(x));
      case 13: return json::assign(c.overlay, json::read_bool(x));
      // Index 14, the last table entry. A further field needs its own case, or it would land in
      // start_with_windows.
      default: return json::assign(c.start_with_windows, json::read_bool(x));
    }
  });
  if (!status) return err(std::move(status.error()));
  return c;
}

Result<Settings> read_settings(const json::Value& value) {
  Settings s;
  auto status = json::read_record(value, kSettingsShape, [&](std::size_t field, const Value& x) -> Status<> {
    switch (field) {
      case 0: return json::assign(s.encoder, read_video_encoder(x));
      // One clip value of the wrong type fails the whole record here; the file reader avoids that
      // by merging clips separately.
      case 1: return json::assign(s.clips, read_clips_settings(x));
      case 2: return json::assign(s.language, read_named<Language>(x, kLanguageNames));
      case 3: return json::assign(s.discord_tier, read_discord_tier(x));
      default: return json::assign(s.report, read_report_settings(x));
    }
  });
  if (!status) return err(std::move(status.error()));
  return s;
}

}  // namespace brova
