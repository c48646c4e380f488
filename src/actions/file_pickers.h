#pragma once
// What the page's file-dialog commands ask of the desktop's dialogs: the
// media filter of the open dialog, the save dialog seeded from a proposed
// output path, and the chosen save path completed with its extension.
#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"
#include "platform/file_dialogs.h"

namespace brova::actions {

enum class PickKind { media, video };
inline constexpr std::array<std::string_view, 2> kPickKindNames = {"media", "video"};

// "media" or "video" (also the one-key object form); otherwise the JSON
// reader's message.
Result<PickKind> read_pick_kind(const json::Value& value);

// The extensions the open dialog offers for a kind, in order.
std::span<const std::string_view> pick_extensions(PickKind kind);

platform::OpenFilesDialog open_files_dialog(PickKind kind, bool multiple, std::string title,
                                            std::string filter_name);

// Starts in the proposed path's folder when that is a folder, with its file
// name, and a filter of its extension named in capitals ("MP4"); `accept`
// names its button where the choice saves nothing yet.
platform::SaveFileDialog save_file_dialog(const std::string& proposed, std::string title,
                                          std::optional<std::string> accept = std::nullopt);

// A chosen name without an extension takes the proposed one.
std::filesystem::path complete_save_path(std::filesystem::path chosen, const std::string& proposed);

}  // namespace brova::actions
