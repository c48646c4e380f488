#pragma once
// Clip file names and what a clip file tells about itself: names made safe
// for the file system, the game read back from a clip's file name, and the
// duration and picture codec read from the MP4's moov box.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "json/value.h"

namespace brova::clips {

// Every control character and < > : " / \ | ? * becomes a blank; the
// result has as many characters as the input.
std::string sanitize_file_name(std::string_view text);
// Sanitised, white-space runs collapsed to one blank, at most 60
// characters, no full stop or blank at the end. Possibly empty.
std::string clean_name(std::string_view text);
// The name of a game window: its product name unless generic, else its
// title, else its executable's stem; possibly empty.
std::string game_name(const std::optional<std::string>& product_name, std::string_view window_title,
                      std::string_view executable_stem);

struct LocalTime {
  std::uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime local_time_now();

// "Name YYYY-MM-DD HH-MM-SS.mp4", or the date and time alone when the name
// cleans to nothing.
std::string clip_file_name(std::string_view name, const LocalTime& time);

// The "clips.name.screen" text in Spanish and in English.
std::pair<std::string, std::string> screen_name();
// The native-language text of "clips.name.screen": a monitor clip's name.
std::string native_screen_name();
// The game part of a clip's file name; none for screen clips and for names
// that do not follow the pattern.
std::optional<std::string> parse_clip_name(std::string_view file_name, std::span<const std::string> screen_names);

struct Mp4Facts {
  std::optional<double> duration;  // seconds
  std::optional<std::array<char, 4>> video_entry;
  bool operator==(const Mp4Facts&) const = default;
};

inline constexpr std::uint64_t kMoovReadLimit = 16'777'216;

// Walks the top-level boxes to the moov box; fails only when the file
// cannot be opened or read. Only a regular file is read, never through a
// link and never waiting on a pipe or a device.
Result<Mp4Facts> read_mp4_facts(const std::filesystem::path& path);
Mp4Facts read_moov_facts(std::span<const std::uint8_t> moov_body);

struct ClipRecord {
  std::string path;
  std::string name;
  std::optional<std::string> game;
  std::uint64_t created_at = 0;
  double duration_s = 0;
  std::uint64_t size_bytes = 0;
  bool hevc = false;
  bool operator==(const ClipRecord&) const = default;
};

// Never fails: facts that cannot be read (also of anything but a regular
// file, or a link) are 0, none or false.
ClipRecord clip_record(const std::filesystem::path& path);
json::Value clip_record_json(const ClipRecord& record);

inline constexpr std::string_view kClipsSavedEvent = "clips://saved";

}  // namespace brova::clips
