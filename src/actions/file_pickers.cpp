/*
 * Prepares the data for the desktop's open and save dialogs and settles the path that comes back.
 * The open dialog takes its filter from a single extension list whose front part serves the video
 * kind. The save dialog is seeded from a proposed output path, and complete_save_path needs that
 * same proposed path again to decide the extension of the user's choice.
 */
#include "actions/file_pickers.h"

#include <algorithm>

#include "files/path_rules.h"
#include "json/record_reader.h"

namespace brova::actions {
namespace {

constexpr std::string_view kMediaExtensions[] = {"mp4", "mov", "mkv", "webm", "avi", "m4v", "ts",  "mts",
                                                 "m2ts", "wmv", "flv", "3gp", "mpg", "mpeg", "gif", "mp3",
                                                 "m4a", "wav", "flac", "ogg", "opus", "aac", "wma"};
// Covers "mp4" to "gif". A video type added to that front part needs this number raised too, or
// "gif" drops out of the video filter.
constexpr std::size_t kVideoExtensionCount = 15;  // the list starts with the video ones

// The extension of a path's file name; an empty one ("a.") counts as none.
std::optional<std::string> extension_of(const std::string& path) {
  const auto name = files::file_name(path);
  if (!name) return std::nullopt;
  const auto extension = files::split_file_name(*name).extension;
  if (!extension || extension->empty()) return std::nullopt;
  return std::string(*extension);
}

bool is_media_extension(std::string_view extension) {
  // Only the argument is lowered, so the list itself must stay in lower case for "MP4" to match
  // "mp4".
  return std::ranges::any_of(kMediaExtensions, [&](std::string_view known) {
    return std::ranges::equal(known, extension, [](char a, char b) {
      return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
    });
  });
}

}  // namespace

Result<PickKind> read_pick_kind(const json::Value& value) {
  auto index = json::read_enum(value, kPickKindNames);
  if (!index) return err(std::move(index.error()));
  // The cast relies on kPickKindNames keeping the order of PickKind.
  return static_cast<PickKind>(*index);
}

std::span<const std::string_view> pick_extensions(PickKind kind) {
  std::span<const std::string_view> all(kMediaExtensions);
  return kind == PickKind::video ? all.first(kVideoExtensionCount) : all;
}

platform::OpenFilesDialog open_files_dialog(PickKind kind, bool multiple, std::string title,
                                            std::string filter_name) {
  platform::FileFilter filter{std::move(filter_name), {}};
  for (auto extension : pick_extensions(kind)) filter.extensions.emplace_back(extension);
  return {std::move(title), std::move(filter), multiple, std::nullopt};
}

platform::SaveFileDialog save_file_dialog(const std::string& proposed, std::string title,
                                          std::optional<std::string> accept) {
  platform::SaveFileDialog dialog;
  dialog.title = std::move(title);
  dialog.accept = std::move(accept);
  const std::filesystem::path path(proposed);
  if (path.has_parent_path()) {
    std::error_code error;
    // With the error_code overload a folder that cannot be looked up leaves the field unset
    // instead of throwing.
    if (std::filesystem::is_directory(path.parent_path(), error)) dialog.folder = path.parent_path();
  }
  if (auto name = files::file_name(proposed)) dialog.file_name = std::string(*name);
  if (auto extension = extension_of(proposed)) {
    std::string upper = *extension;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Only the label is in capitals; the pattern keeps the spelling of the proposed path.
    dialog.filter = platform::FileFilter{std::move(upper), {*extension}};
  }
  return dialog;
}

std::filesystem::path complete_save_path(std::filesystem::path chosen, const std::string& proposed) {
  const auto name = files::file_name(chosen.native());
  if (name && files::split_file_name(*name).extension) {
    // The dialog selects the name without its extension: typing "holiday.mp4"
    // over it gives "holiday.mp4.mp4". A media type typed before the kept one wins.
    const auto kept = extension_of(chosen.native());
    const auto typed = extension_of(chosen.stem().native());
    // With "clip.mp4" proposed, "holiday.mkv.mp4" becomes "holiday.mkv", while "holiday.v2.mp4"
    // stays whole because "v2" is no media type. The last extension must equal the proposed one,
    // case included, so a different one chosen on purpose is left alone.
    if (kept && typed && kept == extension_of(proposed) && is_media_extension(*typed)) chosen.replace_extension();
    return chosen;
  }
  const auto extension = extension_of(proposed);
  if (!extension) return chosen;
  // += extends the file name itself, "holiday" to "holiday.mp4"; /= would add a path component.
  chosen += "." + *extension;
  return chosen;
}

}  // namespace brova::actions
