#pragma once
// One Explorer action of the command line ("--action NAME FILE") and its
// parser. The desktop entry's actions start the program this way.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "settings/compress_presets.h"

namespace brova::actions {

struct ExtractMp3 {
  bool operator==(const ExtractMp3&) const = default;
};
struct ConvertMp4 {
  bool operator==(const ConvertMp4&) const = default;
};
struct Trim {
  bool operator==(const Trim&) const = default;
};
// "discord", or the id of a built-in destination that has a size.
struct Compress {
  std::string destination;
  bool operator==(const Compress&) const = default;
};
using ActionKind = std::variant<ExtractMp3, ConvertMp4, Trim, Compress>;

inline constexpr std::string_view kDiscordDestination = "discord";

struct LaunchAction {
  std::filesystem::path path;  // the working folder joined with the file argument
  ActionKind kind;
  bool operator==(const LaunchAction&) const = default;
};

inline constexpr std::string_view kActionFlag = "--action";

// The action the arguments (program path first) hold, or nothing. Only the
// first "--action" counts; options ("--x") between the name and the file
// are skipped, an empty argument ends the search.
std::optional<LaunchAction> parse_launch_action(std::span<const std::string> args,
                                                const std::filesystem::path& cwd,
                                                std::span<const SizePreset> presets);

// Whether the file's extension is mp4 or m4v in any ASCII letter case: such
// a file is made compatible rather than converted.
bool has_mp4_extension(const std::filesystem::path& path);

}  // namespace brova::actions
