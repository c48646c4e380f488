// Clip recorder commands.
#include <system_error>

#include "clips/audio_pump.h"
#include "clips/clip_list.h"
#include "clips/clip_save.h"
#include "clips/clip_settings.h"
#include "clips/clip_trash.h"
#include "clips/clips_folder.h"
#include "clips/clips_state.h"
#include "commands/command_groups.h"
#include "core/await_task.h"
#include "files/utf8.h"
#include "platform/audio_capture.h"
#include "platform/file_dialogs.h"
#include "platform/opener.h"
#include "settings/settings_store.h"

namespace brova::commands {
namespace {

// Locale keys answered in place of a message, for failures that bring no key of their own.
constexpr std::string_view kClipsGenericKey = "ui.clips.error.generic";
constexpr std::string_view kClipsFolderKey = "clips.error.folder";

// Worked out again from the current settings on each call, so a changed folder takes effect with
// the next command.
std::filesystem::path current_clips_folder(const clips::Clips& clips) {
  return clips::clips_folder(clips.settings().folder);
}

// A path for the page, characters that are not valid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path) { return files::lossy_utf8(path.native()); }

}  // namespace

// Each body takes its managed objects before its arguments, so when both would fail the page gets
// the message about the missing object. Those reads throw CallRejected out of the lambda; later
// failures are returned as an error string instead.
void register_clips_commands(CommandTable& table) {
  table.add("clips_status", [](Call& call) -> Reply {
    auto clips = call.state<clips::Clips>("clips");
    return clips::clips_status_json(clips->status());
  });

  // The settings with the folder in full, so the page always shows a real one.
  table.add("clips_settings_get", [](Call& call) -> Reply {
    // The settings are held by value below, so filling in the full folder changes only the answer,
    // not what the recorder holds.
    auto clips = call.state<clips::Clips>("clips");
    auto settings = clips->settings();
    settings.folder = path_text(clips::clips_folder(settings.folder));
    return clips_settings_json(settings);
  });

  table.add("clips_settings_set", [](Call& call) -> Reply {
    auto clips = call.state<clips::Clips>("clips");
    auto store = call.state<SettingsStore>("settings");
    // The whole record is read before anything is applied, so a malformed one leaves both the
    // recorder and the store untouched.
    auto settings = call.record<ClipsSettings>("settings", read_clips_settings);
    auto applied = clips::clips_settings_set(*clips, *store, std::move(settings));
    if (!applied) return err(std::move(applied.error()));
    return json::Value();
  });

  // Saves the last seconds now, as the hotkey does. The page learns of the
  // clip from "clips://saved".
  table.add("clips_save_now", [](Call& call) -> Reply {
    // save_clip receives the shared pointer itself, unlike the calls that take the object by
    // reference. Its error is turned into a locale key by clips_error_key.
    auto clips = call.state<clips::Clips>("clips");
    auto saved = clips::save_clip(clips);
    if (!saved) return err(clips::clips_error_key(saved.error()));
    return json::Value();
  });

  table.add("clips_list", [](Call& call) -> Reply {
    auto clips = call.state<clips::Clips>("clips");
    auto limit = call.arg<std::uint32_t>("limit");
    auto folder = current_clips_folder(*clips);
    // The listing runs in the blocking pool while this body waits for it. Folder and limit are
    // captured by copy, so the task refers to nothing on this stack frame.
    auto records = run_and_wait(call.app()->runtime(), TaskPool::blocking, "brova-clip-list",
                                [folder, limit] { return clips::list_clips(folder, limit); });
    // Must precede the dereference in the loop: a failed task has no list, and the page gets an
    // error rather than an empty array.
    if (!records) return err(std::string(kClipsGenericKey));
    json::Array items;
    for (const auto& record : *records) items.push_back(clips::clip_record_json(record));
    return json::Value(std::move(items));
  });

  table.add("clips_trash", [](Call& call) -> Reply {
    auto clips = call.state<clips::Clips>("clips");
    auto paths = call.arg<std::vector<std::string>>("paths");
    auto& runtime = call.app()->runtime();
    // trash_operation gets the folder, the requested paths and a callback that does the removal;
    // the callback passes on only the paths it is given as accepted. The inner task copies that
    // list, so it does not depend on the callback's argument staying alive.
    auto failures = clips::trash_operation(current_clips_folder(*clips), paths, [&runtime](const auto& accepted) {
      return run_and_wait(runtime, TaskPool::blocking, "brova-clip-trash",
                          [accepted] { return clips::trash_clips(accepted); });
    });
    // An error here means the operation as a whole failed. Otherwise the reply carries the
    // failures it reported, so a successful call can still list some.
    if (!failures) return err(std::move(failures.error()));
    return clips::trash_failures_json(*failures);
  });

  // Nothing is stored: the page sends the choice back with clips_settings_set.
  table.add("clips_pick_folder", [](Call& call) -> Reply {
    auto clips = call.state<clips::Clips>("clips");
    platform::FolderDialog dialog;
    std::error_code error;
    // The dialog gets a starting folder only if that folder exists; otherwise its default stays.
    // The error_code overload keeps a failed check from throwing.
    if (auto folder = current_clips_folder(*clips); std::filesystem::is_directory(folder, error))
      dialog.folder = folder;
    // Looked up with try_state rather than call.state, so missing dialogs give the generic locale
    // key instead of the "state not managed" text.
    auto dialogs = call.app()->try_state<platform::FileDialogs>();
    if (!dialogs) return err(std::string(kClipsGenericKey));
    auto chosen = run_and_wait(call.app()->runtime(), TaskPool::blocking, "brova-dialog",
                               [dialogs, dialog] { return dialogs->pick_folder(dialog); });
    if (!chosen) return err(std::string(kClipsGenericKey));
    // Two layers are unwrapped: the task's result was checked above, and here the choice itself.
    // No choice, or a relative path, answers with an empty value and no error.
    if (!*chosen || !(*chosen)->is_absolute()) return json::Value();
    return json::Value(path_text(**chosen));
  });

  table.add("clips_open_folder", [](Call& call) -> Reply {
    auto clips = call.state<clips::Clips>("clips");
    auto folder = current_clips_folder(*clips);
    std::error_code error;
    // An existing folder is not an error for create_directories, so this also serves the usual
    // case. Missing parent folders are made as well.
    std::filesystem::create_directories(folder, error);
    // The folder is checked again before it is opened; creation, check and opening all fail with
    // the same key.
    if (error || !std::filesystem::is_directory(folder, error)) return err(std::string(kClipsFolderKey));
    if (!platform::open_with_default(folder)) return err(std::string(kClipsFolderKey));
    return json::Value();
  });

  table.add("clips_microphones", [](Call& call) -> Reply {
    auto found = run_and_wait(call.app()->runtime(), TaskPool::blocking, "brova-microphones",
                              [] { return platform::list_microphones(); });
    // Stays empty if the listing fails, so the page gets an empty array and no error.
    json::Array items;
    if (found)
      for (const auto& microphone : *found)
        items.push_back(json::Value::object({{"id", microphone.id}, {"name", microphone.name}}));
    return json::Value(std::move(items));
  });

  // The loudest microphone level since the previous call (1 is full scale).
  table.add("clips_mic_level", [](Call&) -> Reply { return json::Value(clips::take_clips_mic_peak()); });
}

}  // namespace brova::commands
