#pragma once
// The notifications of an Explorer action: the start, the completion (a
// click shows the output in its folder) and the failure, with their texts in
// the native language.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "actions/launch_action.h"
#include "core/app.h"
#include "platform/notifier.h"
#include "locale/locale.h"
#include "settings/settings.h"

namespace brova::actions {

struct JobNotification {
  std::string title;
  std::string body;
  bool operator==(const JobNotification&) const = default;
};

// (output size, target size) in bytes, for a compress task that ended above its target.
using OverTarget = std::pair<std::uint64_t, std::uint64_t>;

// The extra of a notification that names the file a click reveals.
inline constexpr std::string_view kRevealExtra = platform::kRevealExtra;

// The last component of the path as text (invalid UTF-8 replaced), or the
// whole path when it has none.
std::string display_name(const std::filesystem::path& path);

// Bytes as megabytes with one decimal taken upwards ("10 MB", "10,1 MB" /
// "10.1 MB"), the decimal separator of the language.
std::string megabyte_text(LocaleLanguage language, std::uint64_t bytes);

// The start notification of an action, or nothing: a trim shows the window
// instead, and a compress destination without a size shows nothing.
std::optional<JobNotification> start_notification(LocaleLanguage language, const LaunchAction& action,
                                                  std::span<const SizePreset> presets, DiscordTier tier);

JobNotification notify_job_failed(LocaleLanguage language, const std::filesystem::path& input,
                                  std::string_view key);
// `lowers_picture_depth`: a 10-bit picture was written in 8 bits, which the
// body says first (no page told the user before the start).
JobNotification notify_job_done(LocaleLanguage language, const std::filesystem::path& output,
                                std::optional<OverTarget> over_target, bool lowers_picture_depth);

// Shows it through the program's notifier, in place of the notification
// `replaces` when that is not 0; with a path, a click reveals it. Its id, or
// nothing when it could not be shown (no notifier, no notification server).
std::optional<std::uint32_t> show_job_notification(const AppHandle& app, JobNotification notification,
                                                   const std::optional<std::filesystem::path>& reveal = std::nullopt,
                                                   std::uint32_t replaces = 0);

// The line an action writes to standard error as it ends: the output's
// path, or what went wrong.
std::string done_line(LocaleLanguage language, const std::filesystem::path& output);
std::string failed_line(const JobNotification& failure);

}  // namespace brova::actions
