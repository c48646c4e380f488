/*
 * Turns raw screen, memory, encoder and language values into the coarse labels a support report
 * prints. The functions share no state. The class tables are scanned from the front and the first
 * bound that holds wins, so their bounds must stay ascending.
 */
#include "support_report/system_facts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace brova::support_report {

std::string_view resolution_class(std::uint32_t width, std::uint32_t height) {
  static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 7> kClasses = {{
      {400, "<480p"}, {600, "480p"}, {800, "720p"}, {1200, "1080p"}, {1600, "1440p"}, {2400, "4K"}, {3600, "5K-6K"}}};
  // Bounds are inclusive and lie between the usual heights: 1080 passes 800 and stops at 1200,
  // giving "1080p", and a portrait 1080×1920 gives the same.
  const std::uint32_t shorter = std::min(width, height);
  for (const auto& [bound, name] : kClasses)
    if (shorter <= bound) return name;
  return "8K+";
}

std::string monitor_text(const MonitorGeometry& monitor) {
  const long long percent = std::llround(monitor.scale_factor * 100.0);  // halves away from zero
  return fmt::format("{}×{} ({}) al {} %", monitor.width, monitor.height,
                     resolution_class(monitor.width, monitor.height), percent);
}

std::vector<MonitorGeometry> primary_first(std::vector<MonitorGeometry> monitors,
                                           const std::optional<MonitorGeometry>& primary) {
  if (!primary || monitors.size() < 2) return monitors;
  // Stable, so both groups keep the shell's order; a position that matches no monitor leaves the
  // list as it was.
  std::stable_partition(monitors.begin(), monitors.end(), [&](const MonitorGeometry& m) {
    return m.x == primary->x && m.y == primary->y;
  });
  return monitors;
}

std::string memory_class(std::uint64_t bytes) {
  static constexpr std::array<std::pair<double, int>, 10> kClasses = {
      {{4.5, 4}, {8.5, 8}, {12.5, 12}, {16.5, 16}, {24.5, 24}, {32.5, 32}, {48.5, 48}, {64.5, 64}, {96.5, 96},
       {128.5, 128}}};
  // Counted in units of 2^30 bytes: 15.5 is above 12.5 and within 16.5, so it reads "16 GB".
  const double gib = static_cast<double>(bytes) / static_cast<double>(1ULL << 30);
  for (const auto& [bound, size] : kClasses)
    if (gib <= bound) return fmt::format("{} GB", size);
  return ">128 GB";
}

std::vector<EncoderEntry> report_encoder_entry(const std::vector<VideoEncoder>& working,
                                               const ffmpeg::ToolFacts& facts) {
  std::vector<EncoderEntry> entries;
  // Walks the full encoder list, not `working`, so an encoder absent from it still gets an entry,
  // with `works` false.
  for (VideoEncoder encoder : kVideoEncoders) {
    const bool works = std::find(working.begin(), working.end(), encoder) != working.end();
    entries.push_back({std::string(ffmpeg::ffmpeg_encoder_name(encoder, facts)), works});
  }
  return entries;
}

std::string_view app_language_text(Language language) {
  switch (language) {
    case Language::es: return "es";
    case Language::en: return "en";
    case Language::system: break;
  }
  return "igual que Linux";
}

}  // namespace brova::support_report
