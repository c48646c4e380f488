/*
 * Converts encoder choices between enum, name and JSON; the enum values, kVideoEncoders and
 * kVideoEncoderNames share one order, so an index into one fits the others.
 */
#include "settings/video_encoder.h"

#include <cstddef>

#include "json/errors.h"
#include "json/record_reader.h"

namespace brova {

std::string_view video_encoder_name(VideoEncoder encoder) {
  return kVideoEncoderNames[static_cast<std::size_t>(encoder)];
}

Result<VideoEncoder> video_encoder_from_str(std::string_view name) {
  for (std::size_t i = 0; i < kVideoEncoderNames.size(); ++i) {
    if (kVideoEncoderNames[i] == name) return kVideoEncoders[i];
  }
  return err(json::unknown_variant(name, kVideoEncoderNames));
}

Result<std::optional<VideoEncoder>> read_video_encoder(const json::Value& value) {
  return json::read_optional(value, [](const json::Value& v) -> Result<VideoEncoder> {
    // The position found among the names picks the enum from the parallel array: "h264_amf" is at
    // 2, and so is VideoEncoder::h264_amf.
    auto index = json::read_enum(v, kVideoEncoderNames);
    if (!index) return err(std::move(index.error()));
    return kVideoEncoders[*index];
  });
}

json::Value video_encoder_json(std::optional<VideoEncoder> encoder) {
  if (!encoder) return json::Value();
  return json::Value(video_encoder_name(*encoder));
}

}  // namespace brova
