#include <future>

#include "actions/file_pickers.h"
#include "actions/share.h"
#include "commands/command_groups.h"
#include "platform/file_dialogs.h"

namespace brova::commands {
namespace {

Reply share_reply(actions::ShareError error) {
  if (error) return err(std::move(*error));
  return json::Value();
}

// Runs one dialog on the blocking pool and waits for it; nothing when the
// task ended without a result (no dialog facility, a refused or failed task).
template <class Value, class Show>
std::optional<Value> on_blocking_pool(const AppHandle& app, Show show) {
  auto dialogs = app->try_state<platform::FileDialogs>();
  if (!dialogs) return std::nullopt;
  auto promise = std::make_shared<std::promise<Value>>();
  auto future = promise->get_future();
  const bool started = app->runtime().spawn_blocking(
      [dialogs, promise, show = std::move(show)] {
        try {
          promise->set_value(show(*dialogs));
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      },
      "brova-dialog");
  if (!started) return std::nullopt;
  try {
    return future.get();
  } catch (...) {
    return std::nullopt;
  }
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
    auto chosen = on_blocking_pool<std::vector<std::filesystem::path>>(
        call.app(), [dialog](platform::FileDialogs& dialogs) { return dialogs.pick_files(dialog); });
    if (!chosen) return err(std::string(kOpenFailed));
    json::Array paths;
    for (const auto& file : *chosen) {
      auto path = path_json(file.native());
      if (!path) return err(std::move(path.error()));
      paths.push_back(std::move(*path));
    }
    return json::Value(std::move(paths));
  });
  table.add("pick_save", [](Call& call) -> Reply {
    auto proposed = call.arg<std::string>("path");
    auto title = call.arg<std::string>("title");
    auto dialog = actions::save_file_dialog(proposed, std::move(title));
    auto chosen = on_blocking_pool<std::optional<std::filesystem::path>>(
        call.app(), [dialog](platform::FileDialogs& dialogs) { return dialogs.pick_save(dialog); });
    if (!chosen) return err(std::string(kOpenFailed));
    if (!*chosen) return json::Value();
    return path_json(actions::complete_save_path(std::move(**chosen), proposed).native());
  });
}

}  // namespace brova::commands
