#include "tasks/voice_start.h"

#include <fmt/format.h>

#include "clips/clips_folder.h"
#include "files/free_path.h"
#include "files/utf8.h"
#include "files/voice_takes.h"
#include "platform/folders.h"

namespace brova::tasks {
namespace fs = std::filesystem;

std::string voice_time_stamp(const std::tm& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

fs::path take_file_path(const fs::path& takes_folder, std::string_view stamp) {
  return takes_folder / fmt::format("toma {}.wav", stamp);
}

fs::path memo_file_path(const fs::path& clips_folder, LocaleLanguage language, std::string_view stamp) {
  const auto label = tr_or_key(language, "record.name.voice");
  return files::free_path(clips_folder / fmt::format("{} {}.wav", label, stamp));
}

Result<std::string> record_start(VoiceRecorder& recorder, const ClipsSettings& clips, bool take, const std::tm& now,
                                 LocaleLanguage language) {
  const auto stamp = voice_time_stamp(now);
  fs::path wanted;
  mode_t mode = 0644;  // a memo is the user's file in the clips folder
  if (take) {
    // Takes are the program's working files: the user's only.
    auto folder = platform::open_own_folder(platform::OwnBase::data, files::kTakesFolder);
    if (!folder) return err(std::string(record_error_key(RecordError::write)));
    wanted = take_file_path(folder->path, stamp);
    mode = 0600;
  } else {
    wanted = memo_file_path(clips::clips_folder(clips.folder), language, stamp);
  }
  std::optional<std::string> microphone;
  if (!clips.mic_device.empty()) microphone = clips.mic_device;
  const float gain = static_cast<float>(clips.mic_volume) / 100.0f;
  auto started = recorder.start_recording(wanted, std::move(microphone), gain, mode);
  if (!started) return err(std::string(record_error_key(started.error())));
  return files::lossy_utf8(started->native());
}

Result<json::Value> record_stop(VoiceRecorder& recorder) {
  auto stopped = recorder.stop_recording();
  if (!stopped) return err(std::string(record_error_key(stopped.error())));
  return json::Value::object(
      {{"path", files::lossy_utf8(stopped->path.native())}, {"duration_s", stopped->duration_s}});
}

}  // namespace brova::tasks
