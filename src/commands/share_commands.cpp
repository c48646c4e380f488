/*
 * Registers the commands that share a file and those that ask the user for files or a save path.
 * The share commands turn an optional error into a Reply through share_reply. The two pickers
 * build a dialog description, show it through on_blocking_pool and wait for the answer, then
 * convert the chosen paths for the page. A dialog that could not be shown answers kOpenFailed.
 */
#include <utility>

#include "actions/file_pickers.h"
#include "actions/share.h"
#include "commands/command_groups.h"
#include "core/await_task.h"
#include "platform/file_dialogs.h"
#include "playback/playback.h"

namespace brova::commands {
namespace {

// A ShareError that holds something is a failure and its content is the error; an empty one means
// success.
Reply share_reply(actions::ShareError error) {
  if (error) return err(std::move(*error));
  return json::Value();
}

// The dialog facility's answer from the blocking pool; nothing when there is
// no facility or the task ended without a result.
template <class Show>
auto on_blocking_pool(const AppHandle& app, Show show)
    -> std::optional<decltype(show(std::declval<platform::FileDialogs&>()))> {
  auto dialogs = app->try_state<platform::FileDialogs>();
  if (!dialogs) return std::nullopt;
  // The task captures the dialogs handle and show by value, so it refers to nothing in this frame.
  return run_and_wait(app->runtime(), TaskPool::blocking, "brova-dialog",
                      [dialogs, show = std::move(show)] { return show(*dialogs); });
}

constexpr std::string_view kOpenFailed = "ui.error.open_failed";

}  // namespace

void register_share_commands(CommandTable& table) {
  table.add("share_copy", [](Call& call) -> Reply {
    auto path = call.arg<std::string>("path");
    return share_reply(actions::share_copy(call.app(), path));
  });
  table.add("share_reveal", [](Call& call) -> Reply {
    auto path = call.arg<std::string>("path");
    return share_reply(actions::share_reveal(call.app(), path));
  });
  table.add("share_discord", [](Call& call) -> Reply { return share_reply(actions::share_discord(call.app())); });

  table.add("pick_files", [](Call& call) -> Reply {
    auto kind = call.record<actions::PickKind>("kind", actions::read_pick_kind);
    auto multiple = call.arg<bool>("multiple");
    auto title = call.arg<std::string>("title");
    auto filter_name = call.arg<std::string>("filterName");
    auto dialog = actions::open_files_dialog(kind, multiple, std::move(title), std::move(filter_name));
    // It starts beside the open file (the join page adds files from there), not in "Recent".
    dialog.folder = playback::open_file_folder(call.app());
    auto chosen = on_blocking_pool(
        call.app(), [dialog](platform::FileDialogs& dialogs) { return dialogs.pick_files(dialog); });
    if (!chosen) return err(std::string(kOpenFailed));
    json::Array paths;
    for (const auto& file : *chosen) {
      auto path = path_json(file.native());
      // One path that cannot be converted fails the whole answer, so the page never gets a
      // shortened list.
      if (!path) return err(std::move(path.error()));
      paths.push_back(std::move(*path));
    }
    return json::Value(std::move(paths));
  });
  table.add("pick_save", [](Call& call) -> Reply {
    auto proposed = call.arg<std::string>("path");
    auto title = call.arg<std::string>("title");
    auto accept = call.arg<std::optional<std::string>>("accept");
    // title and accept are moved into the dialog, but proposed is not: complete_save_path needs it
    // again below.
    auto dialog = actions::save_file_dialog(proposed, std::move(title), std::move(accept));
    auto chosen = on_blocking_pool(
        call.app(), [dialog](platform::FileDialogs& dialogs) { return dialogs.pick_save(dialog); });
    if (!chosen) return err(std::string(kOpenFailed));
    // Two optionals are nested here: the outer one is empty when the dialog gave no result, which
    // is an error, and the inner one when it gave no path, which is a normal answer with a default
    // value.
    if (!*chosen) return json::Value();
    return path_json(actions::complete_save_path(std::move(**chosen), proposed).native());
  });
}

}  // namespace brova::commands
