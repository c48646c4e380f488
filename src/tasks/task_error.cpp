/*
 * Turns errors into text keys, and a command's error into finished text with its values filled in.
 * task_error_to_ipc asks the CommandError overload for the key, which hands task and media errors
 * on to their own lookups. Whatever has no key of its own ends at the generic queue error.
 */
#include "tasks/task_error.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "files/private_work.h"
#include "locale/keyed_text.h"

namespace brova::tasks {

const char* task_error_key(TaskErrorKind kind) {
  // Indexed by the enum's numeric value, so the order here must follow TaskErrorKind exactly: a
  // kind inserted in the middle of the enum needs its key at the same place. A shorter list would
  // still compile and leave null pointers at the end.
  static constexpr std::array<const char*, 22> kKeys = {
      "task.error.no_video",
      "task.error.no_audio",
      "task.error.stream_not_found",
      "task.error.unknown_duration",
      "task.trim.error.invalid_range",
      "task.compress.error.impossible",
      "task.compress.error.already_small",
      "task.compress.error.presets",
      "task.convert.error.cannot_remux",
      "task.join.error.too_few",
      "task.join.error.incompatible",
      "task.segments.empty",
      "task.segments.out_of_range",
      "task.segments.too_short",
      "task.error.nothing_left",
      "task.error.frame_too_big",
      "task.join.error.list_path",
      "task.error.wrong_container",
      "task.error.input_changed",
      "task.rotate.error.container",
      "task.rotate.error.needs_recode",
      "task.error.copy_container",
  };
  return kKeys[static_cast<std::size_t>(kind)];
}

const char* task_error_key(const TaskError& error) { return task_error_key(error.kind); }

const char* task_error_key(const CommandError& error) {
  switch (error.kind) {
    case CommandErrorKind::task:
      // The kind alone does not guarantee the detail is set; without it the generic key is used.
      return error.task ? task_error_key(*error.task) : "queue.error.generic";
    case CommandErrorKind::media:
      return error.media ? media::analysis_error_key(*error.media) : "error.analysis_failed";
    case CommandErrorKind::no_encoder: return "task.error.no_encoder";
    case CommandErrorKind::same_as_input: return "ui.error.same_as_input";
    case CommandErrorKind::preview_failed: return "ui.preview.failed";
    case CommandErrorKind::wave_failed: return "ui.wave.failed";
    case CommandErrorKind::not_retryable: return "ui.jobs.not_retryable";
    // The same key as the table's second entry, so both routes to this error read alike.
    case CommandErrorKind::no_audio: return "task.error.no_audio";
    case CommandErrorKind::silence_no_audio: return "task.silence.no_audio";
    case CommandErrorKind::silence_failed: return "task.silence.failed";
    case CommandErrorKind::open_failed: return "ui.error.open_failed";
    case CommandErrorKind::no_program: return "ui.error.no_program";
    case CommandErrorKind::no_file_manager: return "ui.error.no_file_manager";
    case CommandErrorKind::bad_name: return "queue.error.bad_name";
    case CommandErrorKind::disk_full: return "queue.error.disk_full";
    case CommandErrorKind::no_room: return "queue.error.no_room";
    case CommandErrorKind::work_disk_full: return "queue.error.work_disk_full";
    case CommandErrorKind::work_no_room: return "queue.error.work_no_room";
    case CommandErrorKind::generic: break;
  }
  return "queue.error.generic";
}

std::string task_error_to_ipc(CommandError error) {
  const std::string key = task_error_key(error);
  std::vector<std::pair<std::string_view, std::string>> values;
  // Depends on the detail being present, not on the kind; the counts go in as plain decimal bytes,
  // such as "1048576".
  if (error.room) {
    values.emplace_back("needed", std::to_string(error.room->needed_bytes));
    values.emplace_back("free", std::to_string(error.room->free_bytes));
  }
  // Only the two work-folder kinds name the folder; disk_full and no_room go without it.
  if (error.kind == CommandErrorKind::work_no_room || error.kind == CommandErrorKind::work_disk_full) {
    values.emplace_back("folder", files::private_work_folder_shown());
  }
  std::vector<TrParam> params;
  // Filled after `values` has stopped growing, since growth could move the strings; `values` also
  // outlives the keyed_text call.
  for (const auto& [name, value] : values) params.push_back({name, value});
  return keyed_text(key, params);
}

}  // namespace brova::tasks
