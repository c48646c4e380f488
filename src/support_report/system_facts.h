#pragma once
// The facts about the computer and the program's set-up that open a support
// report, and the pure rules that turn raw values into the report's texts.
// None of them names a file, a folder, the user, a game or a program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/tool_facts.h"
#include "settings/settings.h"
#include "settings/video_encoder.h"

namespace brova::support_report {

struct EncoderEntry {
  std::string ffmpeg_name;
  bool works = false;
  bool operator==(const EncoderEntry&) const = default;
};

struct SystemFacts {
  std::string app_version;
  std::string system_text;  // distribution and kernel (system_text())
  std::string arch;
  std::string app_language;  // "es", "en" or "igual que Linux"
  std::string locale_name;   // "es-ES", or "?"
  std::vector<std::string> monitor_texts;  // primary first
  std::string memory_text;
  std::vector<std::string> gpu_names;
  std::string web_runtime_version;  // "?" when unknown
  std::vector<EncoderEntry> encoder_results;  // always five
  std::string report_id;
  std::uint64_t microphone_count = 0;
  bool hdr_on = false;
  bool clips_on = false;
  bool mic_on = false;
  bool mic_chosen = false;
};

// One monitor as the desktop shell reports it: physical pixels.
struct MonitorGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
};

// "<480p" … "8K+" by the shorter side.
std::string_view resolution_class(std::uint32_t width, std::uint32_t height);

// "2560×1440 (1440p) al 125 %".
std::string monitor_text(const MonitorGeometry& monitor);

// With a known primary monitor and at least two monitors, the ones at the
// primary's position first, the rest in the shell's order; otherwise as given.
std::vector<MonitorGeometry> primary_first(std::vector<MonitorGeometry> monitors,
                                           const std::optional<MonitorGeometry>& primary);

// "4 GB" … "128 GB", ">128 GB" for the installed bytes.
std::string memory_class(std::uint64_t bytes);

// The five encoders in preference order; the software one under the name
// this ffmpeg runs it as (libopenh264, else libx264).
std::vector<EncoderEntry> report_encoder_entry(const std::vector<VideoEncoder>& working,
                                               const ffmpeg::ToolFacts& facts);

// The language setting as the report shows it.
std::string_view app_language_text(Language language);

}  // namespace brova::support_report
