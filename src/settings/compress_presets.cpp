/*
 * Reads compress destinations from a JSON document held in the program and picks those that suit a
 * Discord tier. read_presets parses the text and hands each list item to read_preset; the first
 * error stops the reading and is returned in place of a partial list. builtin_presets keeps one
 * parsed copy for the process, while compress_presets parses again at each call and filters by the
 * tier in the settings. The JSON writers at the end turn the destinations back into objects.
 */
#include "settings/compress_presets.h"

#include "json/errors.h"
#include "json/parse.h"
#include "json/record_reader.h"
#include "settings/settings_store.h"

namespace brova {
namespace {

using json::Field;
using json::Presence;

// One destination per line; sizes in bytes, 1 MB = 1,000,000 bytes.
constexpr std::string_view kBuiltinDocument =
    "{\r\n"
    "  \"_comentario\": \"Tamaños en bytes (1 MB = 1.000.000 bytes). \\\"label\\\" es una clave de las "
    "tablas de textos. Hay un destino de Discord por cada tipo de cuenta (\\\"discord\\\"): 20 MB para las "
    "cuentas gratuitas, 50 MB con Nitro Basic y 500 MB con Nitro, los límites de subida que indica Discord. "
    "El correo se queda en 25 MB, el límite habitual de los adjuntos.\",\r\n"
    "  \"presets\": [\r\n"
    "    {\"id\": \"10mb\", \"label\": \"task.compress.preset.10mb\", \"size_bytes\": 10000000},\r\n"
    "    {\"id\": \"20mb\", \"label\": \"task.compress.preset.20mb\", \"size_bytes\": 20000000, "
    "\"discord\": \"free\"},\r\n"
    "    {\"id\": \"25mb\", \"label\": \"task.compress.preset.25mb\", \"size_bytes\": 25000000},\r\n"
    "    {\"id\": \"correo\", \"label\": \"task.compress.dest.correo\", \"size_bytes\": 25000000},\r\n"
    "    {\"id\": \"nitro_basic\", \"label\": \"task.compress.preset.nitro_basic\", \"size_bytes\": 50000000, "
    "\"discord\": \"nitro_basic\"},\r\n"
    "    {\"id\": \"nitro\", \"label\": \"task.compress.preset.nitro\", \"size_bytes\": 500000000, "
    "\"discord\": \"nitro\"},\r\n"
    "    {\"id\": \"custom\", \"label\": \"task.compress.preset.custom\", \"size_bytes\": null}\r\n"
    "  ]\r\n"
    "}\r\n";

// The position in this table is the field number that read_preset switches on: 0 is id, 1 label, 2
// size_bytes and 3 discord. Reorder both together, or values land in the wrong member.
constexpr Field kPresetFields[] = {{"id", Presence::required},
                                   {"label", Presence::required},
                                   {"size_bytes", Presence::trailing},
                                   {"discord", Presence::trailing}};
constexpr json::RecordShape kPresetShape{"struct SizePreset", kPresetFields, "struct SizePreset with 4 elements",
                                         json::Duplicates::refuse};

// With a single field listed, the callback in read_presets can ignore the field number.
constexpr Field kFileFields[] = {{"presets", Presence::required}};
constexpr json::RecordShape kFileShape{"struct PresetFile", kFileFields, "struct PresetFile with 1 element",
                                       json::Duplicates::refuse};

Result<SizePreset> read_preset(const json::Value& value) {
  SizePreset preset;
  auto status = json::read_record(value, kPresetShape, [&](std::size_t field, const json::Value& x) -> Status<> {
    switch (field) {
      case 0: return json::assign(preset.id, json::read_string(x));
      case 1: return json::assign(preset.label, json::read_string(x));
      // An absent size is a valid value, not an error: the "custom" entry has null here.
      case 2: return json::assign(preset.size_bytes, json::read_optional(x, json::read_u64));
      default: return json::assign(preset.discord, json::read_optional(x, read_discord_tier));
    }
  });
  if (!status) return err(std::move(status.error()));
  return preset;
}

}  // namespace

// The view points into a constant, so it stays valid for the whole process.
std::string_view builtin_presets_document() { return kBuiltinDocument; }

Result<std::vector<SizePreset>> read_presets(std::string_view document) {
  auto parsed = json::parse(document);
  if (!parsed) return err(std::move(parsed.error()));
  std::vector<SizePreset> presets;
  auto status = json::read_record(*parsed, kFileShape, [&](std::size_t, const json::Value& list) -> Status<> {
    // Checked before as_array, so that a "presets" value of another type gives an error message.
    if (!list.is_array()) return err(json::invalid_type(list, "a sequence"));
    for (const auto& item : list.as_array()) {
      auto preset = read_preset(item);
      // One bad entry fails the whole document; the entries already read are discarded with it.
      if (!preset) return err(std::move(preset.error()));
      presets.push_back(std::move(*preset));
    }
    return ok_unit();
  });
  if (!status) return err(std::move(status.error()));
  // A successful result therefore holds at least one destination.
  if (presets.empty()) return err(std::string("sin destinos"));
  return presets;
}

const std::vector<SizePreset>& builtin_presets() {
  // Parsed at the first call, which is thread-safe for a local static. A failed read leaves an
  // empty list for the rest of the process, and its message is lost. References to the list stay
  // valid until static objects are destroyed.
  static const std::vector<SizePreset> presets = [] {
    auto read = read_presets(kBuiltinDocument);
    return read ? std::move(*read) : std::vector<SizePreset>{};
  }();
  return presets;
}

std::vector<SizePreset> presets_for_tier(std::span<const SizePreset> presets, DiscordTier tier) {
  std::vector<SizePreset> kept;
  for (const auto& preset : presets) {
    // Entries without a tier suit everyone. For the tier written "free", the built-in list of
    // seven shrinks to five: 10mb, 20mb, 25mb, correo and custom.
    if (!preset.discord || *preset.discord == tier) kept.push_back(preset);
  }
  return kept;
}

// The pointer leads into the caller's span, so it must not outlive that storage; passing the list
// from builtin_presets meets this. It is nullptr when no entry has the tier.
const SizePreset* discord_preset(std::span<const SizePreset> presets, DiscordTier tier) {
  for (const auto& preset : presets) {
    // An empty optional never equals a tier, so entries without one need no test of their own.
    if (preset.discord == tier) return &preset;
  }
  return nullptr;
}

Result<std::vector<SizePreset>> compress_presets(const SettingsStore& store) {
  const DiscordTier tier = store.settings_snapshot().discord_tier;
  // Read here and not taken from builtin_presets, which turns a failure into an empty list and
  // could not supply the message.
  auto presets = read_presets(kBuiltinDocument);
  if (!presets) return err(std::move(presets.error()));
  return presets_for_tier(*presets, tier);
}

json::Value size_preset_json(const SizePreset& preset) {
  json::Value v = json::Value::object({});
  v.add("id", preset.id);
  v.add("label", preset.label);
  v.add("size_bytes", preset.size_bytes);
  // A default Value is JSON null, so the key is written even for a destination without a tier.
  v.add("discord", preset.discord ? json::Value(name_of(*preset.discord)) : json::Value());
  return v;
}

json::Value size_presets_json(std::span<const SizePreset> presets) {
  // Starts as an array so that an empty span gives [] and not null.
  json::Value list = json::Value::array({});
  for (const auto& preset : presets) list.push(size_preset_json(preset));
  return list;
}

}  // namespace brova
