#include "actions/share.h"

#include <filesystem>

#include "files/path_rules.h"
#include "platform/clipboard.h"
#include "platform/opener.h"

namespace brova::actions {
namespace {

// A folder, nothing at all and a path that cannot be read all count as
// missing; so does a relative path, which names a file only against this
// process's working folder (tasks refuse one the same way).
bool is_file(const std::string& path) {
  std::error_code error;
  return files::is_absolute_path(path) && std::filesystem::is_regular_file(path, error) && !error;
}

}  // namespace

ShareError share_copy(const AppHandle& app, const std::string& path) {
  if (!is_file(path)) return "ui.share.not_found";
  auto clipboard = app->try_state<platform::Clipboard>();
  if (!clipboard || !clipboard->put_file(path)) return "ui.share.copy_failed";
  return std::nullopt;
}

ShareError share_reveal(const AppHandle&, const std::string& path) {
  if (!is_file(path)) return "ui.share.not_found";
  if (auto shown = platform::reveal_in_file_manager(path); !shown) {
    const bool no_file_manager = shown.error().kind == platform::OpenError::Kind::no_file_manager;
    return no_file_manager ? "ui.error.no_file_manager" : "ui.share.reveal_failed";
  }
  return std::nullopt;
}

ShareError share_discord(const AppHandle&) {
  if (!platform::open_uri(kDiscordLink)) return "ui.share.discord_missing";
  return std::nullopt;
}

}  // namespace brova::actions
