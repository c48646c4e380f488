/*
 * Turns a sound source into a readable label and reads the wall clock in 100 ns units; neither
 * function keeps state.
 */
#include "platform/audio_capture.h"

#include <time.h>

#include <string>

namespace brova::platform {

std::string audio_source_text(const AudioSource& source) {
  if (std::holds_alternative<SystemSound>(source)) return "System";
  if (const auto* process = std::get_if<ProcessSound>(&source))
    return "Process(" + std::to_string(process->pid) + ")";
  const auto& mic = std::get<MicrophoneSound>(source);
  return mic.id ? "Microphone(Some(\"" + *mic.id + "\"))" : "Microphone(None)";
}

uint64_t capture_clock_100ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The nanoseconds are cut, not rounded: 2 s and 350 ns give 20,000,003.
  return static_cast<uint64_t>(now.tv_sec) * 10'000'000u + static_cast<uint64_t>(now.tv_nsec) / 100u;
}

}  // namespace brova::platform
