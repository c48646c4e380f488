/*
 * Turns the page's wishes into calls on the recorder and its answers into text or JSON. A start
 * forms one time stamp, lets the take flag choose folder, name and file mode, and hands these on
 * with the microphone and gain. Recorder errors leave here as their locale keys.
 */
#include "tasks/voice_start.h"

#include <fmt/format.h>

#include "clips/clips_folder.h"
#include "files/free_path.h"
#include "files/utf8.h"
#include "files/voice_takes.h"
#include "platform/folders.h"

namespace brova::tasks {
namespace fs = std::filesystem;

namespace {

// Reached part by part from the data base, never through a link.
Result<RecordingFolder, RecordError> open_takes_folder() {
  auto own = platform::open_own_folder(platform::OwnBase::data, files::kTakesFolder);
  if (!own) return Err{RecordError::write};
  return std::move(*own);
}

}  // namespace

// tm counts years from 1900 and months from 0, so 125 and 2 give 2025-03. Zero-padded fields make
// names sort by time.
std::string voice_time_stamp(const std::tm& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

// localtime_r fills the caller's own struct, not the static one that localtime shares between
// threads.
std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string take_file_name(std::string_view stamp) { return fmt::format("toma {}.wav", stamp); }

fs::path memo_file_path(const fs::path& clips_folder, LocaleLanguage language, std::string_view stamp) {
  const auto label = tr_or_key(language, "record.name.voice");
  return files::free_path(clips_folder / fmt::format("{} {}.wav", label, stamp));
}

Result<std::string> record_start(VoiceRecorder& recorder, const ClipsSettings& clips, bool take, const std::tm& now,
                                 LocaleLanguage language) {
  const auto stamp = voice_time_stamp(now);
  auto folder = take ? open_takes_folder() : open_recording_folder(clips::clips_folder(clips.folder));
  if (!folder) return err(std::string(record_error_key(folder.error())));
  // Only the file name is passed on, because the recorder creates it relative to the opened
  // folder. Should the name be taken by then, the recorder moves on to a numbered one.
  const auto wanted = take ? take_file_name(stamp) : memo_file_path(folder->path, language, stamp).filename().native();
  // Takes are the program's working files: the user's only. A memo is the
  // user's file in the clips folder.
  const mode_t mode = take ? 0600 : 0644;
  std::optional<std::string> microphone;
  // An empty setting stays nullopt, which asks for the default device.
  if (!clips.mic_device.empty()) microphone = clips.mic_device;
  // The setting is a percentage: 80 gives a gain of 0.8.
  const float gain = static_cast<float>(clips.mic_volume) / 100.0f;
  auto started = recorder.start_recording(*folder, wanted, std::move(microphone), gain, mode);
  if (!started) return err(std::string(record_error_key(started.error())));
  return files::lossy_utf8(started->native());
}

// Blocks until the recording thread has completed the file, so the path answered is ready to read.
Result<json::Value> record_stop(VoiceRecorder& recorder) {
  auto stopped = recorder.stop_recording();
  if (!stopped) return err(std::string(record_error_key(stopped.error())));
  return json::Value::object(
      {{"path", files::lossy_utf8(stopped->path.native())}, {"duration_s", stopped->duration_s}});
}

}  // namespace brova::tasks
