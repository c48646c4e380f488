#pragma once
// The compress destinations built into the program: fixed sizes, the mail
// limit, a custom size, and one "Compress for Discord" destination per
// Discord account tier.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/value.h"
#include "settings/settings.h"

namespace brova {

class SettingsStore;

struct SizePreset {
  std::string id;                          // "10mb", "correo", "custom", ...
  std::string label;                       // locale key of its name
  std::optional<std::uint64_t> size_bytes;  // none: the user types the size
  std::optional<DiscordTier> discord;       // the tier whose Discord destination this is

  bool operator==(const SizePreset&) const = default;
};

// The built-in document (UTF-8, CRLF line ends).
std::string_view builtin_presets_document();

// The destinations of a document in document order, or the reader's message
// ("sin destinos" for an empty list).
Result<std::vector<SizePreset>> read_presets(std::string_view document);

// The built-in destinations, read once per process (empty if they did not read).
const std::vector<SizePreset>& builtin_presets();

// Every destination without a tier or with `tier`, in document order.
std::vector<SizePreset> presets_for_tier(std::span<const SizePreset> presets, DiscordTier tier);

// The Discord destination of `tier`: the first whose `discord` equals it.
const SizePreset* discord_preset(std::span<const SizePreset> presets, DiscordTier tier);

// The body of the compress_presets command: the built-in destinations, read
// afresh, for the tier of the current settings; or the reader's message.
Result<std::vector<SizePreset>> compress_presets(const SettingsStore& store);

// {"id","label","size_bytes","discord"}, absent values as null.
json::Value size_preset_json(const SizePreset& preset);
json::Value size_presets_json(std::span<const SizePreset> presets);

}  // namespace brova
