#pragma once
// The H.264 encoders the program knows, in detection and preference order:
// four hardware encoders, then the software one. Their names are the JSON
// and settings texts, case-sensitive.
#include <array>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "json/value.h"

namespace brova {

enum class VideoEncoder { h264_nvenc, h264_qsv, h264_amf, h264_mf, open_h264 };

inline constexpr std::array<VideoEncoder, 5> kVideoEncoders = {
    VideoEncoder::h264_nvenc, VideoEncoder::h264_qsv, VideoEncoder::h264_amf,
    VideoEncoder::h264_mf, VideoEncoder::open_h264};

inline constexpr std::array<std::string_view, 5> kVideoEncoderNames = {
    "h264_nvenc", "h264_qsv", "h264_amf", "h264_mf", "open_h264"};

std::string_view video_encoder_name(VideoEncoder encoder);

// The encoder whose name is exactly `name`, or an unknown-variant error that
// lists the five names.
Result<VideoEncoder> video_encoder_from_str(std::string_view name);

// Null is none; a name as a string, or an object whose only key is a name
// (with null), is that encoder; an unknown name or any other kind of value
// is an error.
Result<std::optional<VideoEncoder>> read_video_encoder(const json::Value& value);

// The JSON form: the name, or null for none.
json::Value video_encoder_json(std::optional<VideoEncoder> encoder);

}  // namespace brova
