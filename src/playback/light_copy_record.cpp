/*
 * Turns a remembered copy into the status the page receives, writes that status as JSON, and
 * disposes of copies no longer wanted. The file path is given only for a ready copy, so the page
 * is not pointed at one ffmpeg is still writing.
 */
#include "playback/light_copy_record.h"

#include <string>
#include <system_error>

#include "files/utf8.h"
#include "json/write.h"

namespace brova::playback {

const char* playback_state_name(PlaybackState state) {
  switch (state) {
    case PlaybackState::preparing: return "preparing";
    case PlaybackState::ready: return "ready";
    // Breaks out to the final return, which also gives values outside the enum a name.
    case PlaybackState::failed: break;
  }
  return "failed";
}

PlaybackStatus light_copy_status(const LightCopy& copy, std::optional<double> progress) {
  PlaybackStatus status{copy.source, copy.state, progress, std::nullopt};
  if (copy.state == PlaybackState::ready) status.file = copy.file;
  return status;
}

Result<std::string> playback_status_json(PlaybackStatus status) {
  const std::string file = status.file ? status.file->string() : std::string();
  // Both paths are checked before anything is written; a missing file is checked as empty text and
  // passes.
  if (!files::is_valid_utf8(status.source) || !files::is_valid_utf8(file))
    return err("path contains invalid UTF-8 characters");
  std::string out = R"({"source":)";
  json::append_string(out, status.source);
  out += R"(,"state":)";
  json::append_string(out, playback_state_name(status.state));
  out += R"(,"progress":)";
  if (status.progress) json::append_double(out, *status.progress);
  else out += "null";
  out += R"(,"file":)";
  if (status.file) json::append_string(out, file);
  else out += "null";
  out += '}';
  return out;
}

void discard_light_copy(LightCopy copy) {
  // ffmpeg is killed before the removal so that it does not go on writing to the deleted copy.
  ffmpeg::kill_slot_child(copy.slot);
  if (copy.folder) copy.folder->remove(copy.file.filename().string());
}

}  // namespace brova::playback
