#include "platform/audio_capture.h"

#include <string>

namespace brova::platform {

std::string audio_source_text(const AudioSource& source) {
  if (std::holds_alternative<SystemSound>(source)) return "System";
  if (const auto* process = std::get_if<ProcessSound>(&source))
    return "Process(" + std::to_string(process->pid) + ")";
  const auto& mic = std::get<MicrophoneSound>(source);
  return mic.id ? "Microphone(Some(\"" + *mic.id + "\"))" : "Microphone(None)";
}

}  // namespace brova::platform
