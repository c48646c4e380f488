#include "actions/share.h"

#include <filesystem>

#include "platform/clipboard.h"
#include "platform/opener.h"

namespace brova::actions {
namespace {

// A folder, nothing at all and a path that cannot be read all count as missing.
bool is_file(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && !error;
}

// A relative path would name another file for the program that receives it.
std::filesystem::path absolute(const std::string& path) {
  std::error_code error;
  auto full = std::filesystem::absolute(path, error);
  return error ? std::filesystem::path(path) : full;
}

}  // namespace

ShareError share_copy(const AppHandle& app, const std::string& path) {
  if (!is_file(path)) return "ui.share.not_found";
  auto clipboard = app->try_state<platform::Clipboard>();
  if (!clipboard || !clipboard->put_file(absolute(path))) return "ui.share.copy_failed";
  return std::nullopt;
}

ShareError share_reveal(const AppHandle&, const std::string& path) {
  if (!is_file(path)) return "ui.share.not_found";
  if (!platform::reveal_in_file_manager(absolute(path))) return "ui.share.reveal_failed";
  return std::nullopt;
}

ShareError share_discord(const AppHandle&) {
  if (!platform::open_uri(kDiscordLink)) return "ui.share.discord_missing";
  return std::nullopt;
}

}  // namespace brova::actions
