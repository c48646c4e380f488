#pragma once
// The share panel's commands: copy a file so that it can be pasted as a
// file, show it in its folder, open the Discord program. Each gives nothing
// on success or a locale key.
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"

namespace brova::actions {

using ShareError = std::optional<std::string>;  // the locale key, or nothing on success

inline constexpr std::string_view kDiscordLink = "discord://";

ShareError share_copy(const AppHandle& app, const std::string& path);
ShareError share_reveal(const AppHandle& app, const std::string& path);
ShareError share_discord(const AppHandle& app);

}  // namespace brova::actions
