#pragma once
// Starting and ending a voice recording as the page asks for it: a take for
// the audio page ("toma <time>.wav" in the takes folder) or a memo ("Voice
// <time>.wav" in the clips folder), from the microphone of the clip
// settings at their volume.
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"
#include "locale/locale.h"
#include "settings/settings.h"
#include "tasks/voice_recorder.h"

namespace brova::tasks {

// "2025-03-07 18-04-09" for that local time.
std::string voice_time_stamp(const std::tm& local);
std::tm local_time_now();

// "toma <stamp>.wav", a take's name in the takes folder.
std::string take_file_name(std::string_view stamp);
// "<record.name.voice> <stamp>.wav" in `clips_folder`, a free name.
std::filesystem::path memo_file_path(const std::filesystem::path& clips_folder, LocaleLanguage language,
                                     std::string_view stamp);

// The record_start body: the path being recorded (invalid UTF-8 replaced),
// or a "record.error." key.
Result<std::string> record_start(VoiceRecorder& recorder, const ClipsSettings& clips, bool take,
                                 const std::tm& now, LocaleLanguage language);

// The record_stop body: {"path","duration_s"} or a "record.error." key.
Result<json::Value> record_stop(VoiceRecorder& recorder);

}  // namespace brova::tasks
