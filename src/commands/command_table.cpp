/*
 * Holds the fixed list of command names with their modes, and the table of handlers registered for
 * them. add accepts only names from that list and copies the mode from there, so a group cannot
 * choose how its command runs. find searches only the registered handlers, whereas command_mode
 * answers from the fixed list even for a command without a handler.
 */
#include "commands/command_table.h"

#include <stdexcept>

namespace brova::commands {

namespace {

constexpr Mode S = Mode::sync;
constexpr Mode A = Mode::async;

// The array size is fixed by kCommandCount, so change both together. An extra row does not
// compile, but a missing one leaves an entry with an empty name and sync mode.
constexpr std::array<CommandSpec, kCommandCount> kSpecs{{
    // Media files, playback and planning
    {"analyze", A},
    {"media_open", A},
    {"media_peek", A},
    {"playback_prepare", A},
    {"playback_audio", A},
    {"playback_release", S},
    {"waveform", A},
    {"thumbnail", A},
    {"preview_frame", A},
    {"silence_scan", A},
    {"compress_plan", A},
    {"trim_fit", A},
    {"join_check", A},
    {"convert_check", A},
    {"compress_presets", S},
    {"available_encoders", A},
    // Tasks, queue and launch requests
    {"task_prepare", A},
    {"task_start", A},
    {"task_retry", A},
    {"task_cancel", A},
    {"task_open", S},
    {"task_reveal", S},
    {"tasks_list", S},
    {"queue_list", S},
    {"queue_cancel", A},
    {"take_open_request", S},
    // Files, sharing, window, settings and support report
    {"pick_files", A},
    {"pick_save", A},
    {"share_copy", S},
    {"share_reveal", S},
    {"share_discord", S},
    {"ui_scale", S},
    {"settings_get", S},
    {"settings_set", S},
    {"settings_notices", S},
    {"report_text", A},
    {"report_save", A},
    {"report_new_id", S},
    {"report_clear", S},
    {"report_email", S},
    {"report_mail", S},
    // Clip recorder and voice recording
    {"clips_status", S},
    {"clips_settings_get", S},
    {"clips_settings_set", S},
    {"clips_save_now", A},
    {"clips_list", A},
    {"clips_trash", A},
    {"clips_pick_folder", A},
    {"clips_open_folder", S},
    {"clips_microphones", A},
    {"clips_mic_level", S},
    {"record_start", S},
    {"record_stop", S},
    {"record_level", S},
}};

}  // namespace

const std::array<CommandSpec, kCommandCount>& command_specs() { return kSpecs; }

std::optional<Mode> command_mode(std::string_view name) {
  for (const auto& spec : kSpecs)
    if (spec.name == name) return spec.mode;
  return std::nullopt;
}

// All three checks come before the insertion, so a rejected call leaves the table unchanged.
void CommandTable::add(std::string_view name, Handler handler) {
  const CommandSpec* spec = nullptr;
  for (const auto& candidate : kSpecs)
    if (candidate.name == name) spec = &candidate;
  if (spec == nullptr) throw std::logic_error("unknown command: " + std::string(name));
  if (find(name) != nullptr) throw std::logic_error("command registered twice: " + std::string(name));
  // An empty std::function would otherwise throw only when the page calls the command.
  if (!handler) throw std::logic_error("command without a body: " + std::string(name));
  // Stores the name from the fixed list, not the argument, whose characters may be gone after this
  // call.
  entries_.push_back({spec->name, spec->mode, std::move(handler)});
}

// The pointer refers into the entries vector, so a later add may invalidate it.
const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  // Lengths differ for most names, so this rarely compares any bytes.
  for (const auto& entry : entries_)
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  return nullptr;
}

}  // namespace brova::commands
