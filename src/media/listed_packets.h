#pragma once
// The "packets" ffprobe lists ("-show_entries packet=..."), walked item by item.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "json/record_reader.h"
#include "json/value.h"

namespace brova::media {

// A whole number of a listed packet ("stream_index", "pts", "dts").
inline std::optional<std::int64_t> whole_number(const json::Value* value) {
  if (!value) return std::nullopt;
  auto number = json::read_i64(*value);
  if (!number) return std::nullopt;
  return *number;
}

// Seconds a listed packet gives as text ("pts_time": "1.020000"); none
// where it lists "N/A" or no time.
inline std::optional<double> listed_seconds(const json::Value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->as_string();
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

// Calls `read(stream_index, item)` for each item of the "packets" of an
// ffprobe document whose stream it can tell; the others are left out.
template <typename Read>
void for_each_listed_packet(const json::Value& document, Read read) {
  const json::Value* list = document.is_object() ? document.find("packets") : nullptr;
  if (!list || !list->is_array()) return;
  for (const json::Value& item : list->as_array()) {
    if (!item.is_object()) continue;
    auto index = whole_number(item.find("stream_index"));
    if (!index || *index < 0 || *index > UINT32_MAX) continue;
    read(static_cast<std::uint32_t>(*index), item);
  }
}

}  // namespace brova::media
