#pragma once
// Why a request cannot become a job (TaskError) and the error of a task
// command (CommandError). Only a locale key reaches the page; detail texts
// stay on the native side.
#include <cstdint>
#include <optional>
#include <string>

#include "media/analysis_error.h"

namespace brova::tasks {

enum class TaskErrorKind {
  no_video,
  no_audio,
  stream_not_found,
  unknown_duration,
  invalid_range,
  impossible,
  already_small,
  presets,
  cannot_remux,
  too_few,
  incompatible,
  segments_empty,
  segments_out_of_range,
  segments_too_short,
  nothing_left,
  frame_too_big,
  list_path,  // a path a concat list cannot hold
  wrong_container,  // the output's extension cannot hold the picture
  input_changed,    // an input's name led to another file while the task ran
  rotation_container,     // the output's extension cannot store a turn; an MP4-family one can
  rotation_needs_recode,  // no container this ffmpeg turns by metadata holds the streams
  copy_container,         // the output's container cannot hold the copied pictures' order (AVI into Matroska)
};

struct TaskError {
  TaskErrorKind kind = TaskErrorKind::no_video;
  std::string detail;                  // presets only
  std::optional<std::uint32_t> track;  // stream_not_found only

  bool operator==(const TaskError&) const = default;
};

inline TaskError task_error(TaskErrorKind kind) { return {kind, {}, std::nullopt}; }

enum class CommandErrorKind {
  task,
  media,
  no_encoder,
  same_as_input,
  preview_failed,
  wave_failed,
  not_retryable,
  no_audio,
  silence_no_audio,
  silence_failed,
  open_failed,  // carries a detail text
  no_program,   // no program opens the file's type; carries a detail text
  no_file_manager,  // no file manager shows the file, nor opens its folder; carries a detail text
  bad_name,     // the output's drive cannot hold its name, or it is no media file name
  disk_full,    // the output's drive has no room left
  no_room,      // the output's drive has less room than the result plainly needs
  work_disk_full,  // the private work folder's drive, where the result is made first, has no room left
  work_no_room,    // the private work folder's drive has less room than the result plainly needs
  generic,      // carries a detail text
};

// How much a result needs and how much its drive has free (no_room).
struct RoomShortage {
  std::uint64_t needed_bytes = 0;
  std::uint64_t free_bytes = 0;

  bool operator==(const RoomShortage&) const = default;
};

struct CommandError {
  CommandErrorKind kind = CommandErrorKind::generic;
  std::optional<TaskError> task;              // kind task
  std::optional<media::AnalysisError> media;  // kind media
  std::string detail;                         // open_failed, no_program and generic
  std::optional<RoomShortage> room;           // no_room, work_no_room

  CommandError() = default;
  CommandError(TaskError error) : kind(CommandErrorKind::task), task(std::move(error)) {}
  CommandError(media::AnalysisError error) : kind(CommandErrorKind::media), media(std::move(error)) {}
  CommandError(CommandErrorKind k, std::string text = {}) : kind(k), detail(std::move(text)) {}

  bool operator==(const CommandError&) const = default;
};

inline CommandError generic_error(std::string detail) { return {CommandErrorKind::generic, std::move(detail)}; }
inline CommandError open_failed_error(std::string detail) { return {CommandErrorKind::open_failed, std::move(detail)}; }

// "task.error.no_video" … "task.join.error.list_path".
const char* task_error_key(TaskErrorKind kind);
const char* task_error_key(const TaskError& error);
// The key of any command error: a task error's, an analysis error's, or the variant's own.
const char* task_error_key(const CommandError& error);
inline const char* command_error_key(const CommandError& error) { return task_error_key(error); }

// What a failed task command answers the page: the key alone, the error and
// its detail dropped here; a lack of room adds its figures for the page's
// text, as "queue.error.no_room?needed=N&free=M" (bytes), and a text of the
// private work folder names it ("&folder=…", see keyed_text.h).
std::string task_error_to_ipc(CommandError error);

}  // namespace brova::tasks
