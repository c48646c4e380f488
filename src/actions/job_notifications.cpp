/*
 * Builds the texts that tell the user how a file action is going and hands them to the desktop
 * notifier. The text builders depend only on their arguments and the translations, so they need no
 * running app; show_job_notification is the step that touches managed state. The id it returns can
 * be passed back as `replaces`, which lets a later notification take the place of an earlier one.
 */
#include "actions/job_notifications.h"

#include <fmt/format.h>

#include "files/path_rules.h"
#include "files/utf8.h"
#include "locale/keyed_text.h"
#include "platform/notifier.h"

namespace brova::actions {

std::string display_name(const std::filesystem::path& path) {
  const auto name = files::file_name(path.native());
  return files::lossy_utf8(name ? *name : std::string_view(path.native()));
}

std::string megabyte_text(LocaleLanguage language, std::uint64_t bytes) {
  // Counts tenths of a megabyte, rounded up: 10,000,000 bytes give 100 and "10 MB", while
  // 10,000,001 give 101 and "10.1 MB", so a file one byte over its target does not read as equal
  // to it. Testing the remainder avoids the overflow that adding 99,999 before the division could
  // cause.
  const std::uint64_t tenths = bytes / 100'000 + (bytes % 100'000 != 0 ? 1 : 0);
  if (tenths % 10 == 0) return fmt::format("{} MB", tenths / 10);
  const char separator = language == LocaleLanguage::spanish ? ',' : '.';
  return fmt::format("{}{}{} MB", tenths / 10, separator, tenths % 10);
}

std::optional<JobNotification> start_notification(LocaleLanguage language, const LaunchAction& action,
                                                  std::span<const SizePreset> presets, DiscordTier tier) {
  const std::string name = display_name(action.path);
  std::string title;
  if (std::holds_alternative<Trim>(action.kind)) return std::nullopt;
  if (std::holds_alternative<ExtractMp3>(action.kind)) {
    title = tr_or_key(language, "notify.start.extract_mp3", {{"name", name}});
  } else if (std::holds_alternative<ConvertMp4>(action.kind)) {
    title = tr_or_key(language,
                      has_mp4_extension(action.path) ? "notify.start.make_compatible" : "notify.start.convert_mp4",
                      {{"name", name}});
  } else {
    // Compress is the one kind left at this point; a new kind of action needs its own branch
    // above, or std::get throws here.
    const auto& destination = std::get<Compress>(action.kind).destination;
    const SizePreset* preset = nullptr;
    if (destination == kDiscordDestination) {
      // The first preset of the user's tier that has a size wins; one without a size is passed
      // over so that a later one can still match.
      for (const auto& candidate : presets)
        if (candidate.discord == tier && candidate.size_bytes) {
          preset = &candidate;
          break;
        }
    } else {
      for (const auto& candidate : presets)
        if (candidate.id == destination) {
          preset = &candidate;
          break;
        }
    }
    // Catches an unknown id as well as a preset found by its id that has no size, which the second
    // loop does not test.
    if (!preset || !preset->size_bytes) return std::nullopt;
    // Whole decimal megabytes, cut downwards: 10,500,000 bytes would read "10 MB".
    const std::string size = fmt::format("{} MB", *preset->size_bytes / 1'000'000);
    title = tr_or_key(language, "notify.start.compress", {{"name", name}, {"size", size}});
  }
  return JobNotification{std::move(title), tr_or_key(language, "notify.start.body")};
}

JobNotification notify_job_failed(LocaleLanguage language, const std::filesystem::path& input,
                                  std::string_view key) {
  std::string title = tr_or_key(language, "notify.failed.title", {{"name", display_name(input)}});
  // The text falls back in steps: the message for this key, then the generic failure message, then
  // the generic key itself, so the body is not left without text.
  auto body = tr_keyed(language, key);
  if (!body) body = tr(language, "notify.failed.generic");
  return {std::move(title), body ? std::move(*body) : std::string("notify.failed.generic")};
}

JobNotification notify_job_done(LocaleLanguage language, const std::filesystem::path& output,
                                std::optional<OverTarget> over_target) {
  std::string body;
  if (over_target) {
    const std::string size = megabyte_text(language, over_target->first);
    const std::string target = megabyte_text(language, over_target->second);
    body = tr_or_key(language, "notify.done.over_target", {{"size", size}, {"target", target}});
  } else {
    body = tr_or_key(language, "notify.done.body");
  }
  return {tr_or_key(language, "notify.done.title", {{"name", display_name(output)}}), std::move(body)};
}

std::optional<std::uint32_t> show_job_notification(const AppHandle& app, JobNotification notification,
                                                   const std::optional<std::filesystem::path>& reveal,
                                                   std::uint32_t replaces) {
  auto notifier = app->try_state<platform::Notifier>();
  // A program without a notifier is a normal case here: the caller gets no id and the action can
  // go on.
  if (!notifier) return std::nullopt;
  platform::DesktopNotification shown{std::move(notification.title), std::move(notification.body), {}, {}};
  shown.replaces = replaces;
  // The extra stays in this process, so it keeps the path's exact bytes.
  if (reveal) shown.extras.emplace(kRevealExtra, reveal->native());
  auto id = notifier->show(std::move(shown));
  if (!id) return std::nullopt;
  return *id;
}

std::string done_line(LocaleLanguage language, const std::filesystem::path& output) {
  // Gives the whole path where the notification title has only the file name, since a terminal
  // line has no click to reveal the file.
  return tr_or_key(language, "notify.done.title", {{"name", files::lossy_utf8(output.native())}});
}

std::string failed_line(const JobNotification& failure) { return failure.title + ": " + failure.body; }

}  // namespace brova::actions
