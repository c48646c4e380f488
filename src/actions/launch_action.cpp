/*
 * Reads a file-manager action from the command line. parse_launch_action finds the flag, has
 * kind_of turn the word after it into a kind, and takes the first later argument that is not an
 * option as the file. Whether that file exists is not checked here.
 */
#include "actions/launch_action.h"

#include <algorithm>

#include "files/path_rules.h"

namespace brova::actions {
namespace {

constexpr std::string_view kCompressPrefix = "compress:";

std::optional<ActionKind> kind_of(std::string_view name, std::span<const SizePreset> presets) {
  if (name == "trim") return Trim{};
  if (name == "extract-mp3") return ExtractMp3{};
  if (name == "convert-mp4") return ConvertMp4{};
  if (!name.starts_with(kCompressPrefix)) return std::nullopt;
  const std::string_view id = name.substr(kCompressPrefix.size());
  // Accepted without a look at the presets, whereas another id must belong to a preset with a
  // size.
  if (id == kDiscordDestination) return Compress{std::string(id)};
  const bool known = std::any_of(presets.begin(), presets.end(), [&](const SizePreset& preset) {
    return preset.id == id && preset.size_bytes.has_value();
  });
  if (!known) return std::nullopt;
  return Compress{std::string(id)};
}

}  // namespace

std::optional<LaunchAction> parse_launch_action(std::span<const std::string> args,
                                                const std::filesystem::path& cwd,
                                                std::span<const SizePreset> presets) {
  // The first argument is skipped as the program's own name; this check also keeps begin() + 1
  // within the range.
  if (args.size() < 2) return std::nullopt;
  const auto flag = std::find(args.begin() + 1, args.end(), kActionFlag);
  if (flag == args.end() || flag + 1 == args.end()) return std::nullopt;
  auto kind = kind_of(*(flag + 1), presets);
  if (!kind) return std::nullopt;
  for (auto it = flag + 2; it != args.end(); ++it) {
    if (it->empty()) return std::nullopt;
    // Options between the action and the file are passed over, a bare "--" included, but "-a.mp4"
    // with its single dash counts as a file.
    if (it->size() >= 2 && it->starts_with("--")) continue;
    // An absolute file argument replaces the folder; with no folder the
    // argument stands as it is.
    return LaunchAction{cwd / *it, std::move(*kind)};
  }
  return std::nullopt;
}

bool has_mp4_extension(const std::filesystem::path& path) {
  const auto name = files::file_name(path.native());
  if (!name) return false;
  const auto extension = files::split_file_name(*name).extension;
  // Both accepted extensions have three letters, so other lengths are ruled out before the copy.
  if (!extension || extension->size() != 3) return false;
  std::string lowered(*extension);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered == "mp4" || lowered == "m4v";
}

}  // namespace brova::actions
