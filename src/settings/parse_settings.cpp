/*
 * Turns settings text into a complete record by trial: each known field is put into a JSON copy of
 * the defaults, the whole is read back, and the field is undone when that fails. The clips object
 * is taken out first and merged by itself under stricter value checks, then put into the result.
 * One MergeCount runs through both merges, and its totals decide the notice and the clean flag.
 */
#include "settings/parse_settings.h"

#include <functional>
#include <map>

#include "files/path_rules.h"
#include "json/parse.h"
#include "settings/hotkey.h"

namespace brova {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The members of an object by key, the last of a repeated key counting, in
// ascending byte order of the keys.
std::map<std::string, json::Value> members_by_key(const json::Object& object) {
  std::map<std::string, json::Value> members;
  // An earlier bad value of a repeated key is overwritten here, so it is neither tried nor
  // counted.
  for (const auto& member : object) members.insert_or_assign(member.key, member.value);
  return members;
}

json::Value* member_of(json::Value& object, std::string_view key) {
  for (auto& member : object.as_object()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

struct MergeCount {
  int rejected = 0;
  int unknown = 0;
};

// Lays the file's fields over `accepted` (the defaults as an object) one at a
// time: a field stays when the record with it still reads and passes
// `acceptable`, and is dropped otherwise.
void merge_fields(json::Value& accepted, const std::map<std::string, json::Value>& fields,
                  const std::function<bool(const json::Value&)>& acceptable, MergeCount& count) {
  for (const auto& [key, value] : fields) {
    json::Value* slot = member_of(accepted, key);
    if (slot == nullptr) {
      ++count.unknown;
      continue;
    }
    // The defaults pass and each round leaves a record that passes, so a failure can only come
    // from the new value. With "fps": 45 in clips, the reader takes the number, the value check
    // refuses it, 60 goes back and `rejected` grows by one.
    json::Value previous = std::move(*slot);
    *slot = value;
    if (!acceptable(accepted)) {
      *slot = std::move(previous);
      ++count.rejected;
    }
  }
}

ClipsSettings parse_clips(const std::optional<json::Value>& entry, MergeCount& count) {
  if (!entry) return {};
  // An absent entry costs nothing, but null or an array counts as one rejection, although
  // read_clips_settings itself would take an array.
  if (!entry->is_object()) {
    ++count.rejected;
    return {};
  }
  json::Value accepted = clips_settings_json(ClipsSettings{});
  merge_fields(accepted, members_by_key(entry->as_object()),
               [](const json::Value& candidate) {
                 auto clips = read_clips_settings(candidate);
                 return clips && clips_values_acceptable(*clips);
               },
               count);
  auto clips = read_clips_settings(accepted);
  return clips ? std::move(*clips) : ClipsSettings{};
}

}  // namespace

bool is_valid_clips_folder(std::string_view folder) {
  return folder.empty() || files::is_absolute_path(folder);
}

bool clips_values_acceptable(const ClipsSettings& clips) {
  const bool duration_ok = clips.duration_s == 30 || clips.duration_s == 60 || clips.duration_s == 120;
  const bool fps_ok = clips.fps == 30 || clips.fps == 60;
  return duration_ok && fps_ok && clips.mic_volume <= 400 && is_valid_clips_folder(clips.folder) &&
         parse_hotkey(clips.hotkey).ok();
}

ParsedSettings parse_settings(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());

  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) {
    return {Settings{}, std::string(kSettingsUnreadable), false};
  }

  auto fields = members_by_key(parsed->as_object());
  std::optional<json::Value> clips_entry;
  // Left among the other fields, clips would be taken or dropped as one piece; apart, a bad value
  // in it costs one clip field.
  if (auto it = fields.find("clips"); it != fields.end()) {
    clips_entry = std::move(it->second);
    fields.erase(it);
  }

  MergeCount count;
  json::Value accepted = settings_json(Settings{});
  merge_fields(accepted, fields, [](const json::Value& candidate) { return read_settings(candidate).ok(); },
               count);
  auto settings = read_settings(accepted);
  ParsedSettings result{settings ? std::move(*settings) : Settings{}, std::nullopt, false};
  result.settings.clips = parse_clips(clips_entry, count);

  if (count.rejected > 0) result.notice = std::string(kSettingsPartial);
  // An unknown key alone clears the flag without a notice; SettingsStore then makes a backup
  // before a save drops that key.
  result.clean = count.rejected == 0 && count.unknown == 0;
  return result;
}

}  // namespace brova
