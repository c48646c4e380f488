#pragma once
// What the ffmpeg beside the program can do, learned once at start (with
// encoder detection): its version, which decides between the current
// spelling of some options and their ffmpeg 5.x equivalents, whether it
// has libopenh264 (else the software encoder is libx264) and libkvazaar
// (else libx265 makes HEVC pieces), and which H.264 encoders it lists.
#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "ffmpeg/runner.h"
#include "settings/video_encoder.h"

namespace brova::ffmpeg {

struct ToolVersion {
  int major = 0;
  int minor = 0;
  auto operator<=>(const ToolVersion&) const = default;
};

struct ToolFacts {
  std::optional<ToolVersion> version;  // none: a development build, taken as current
  bool has_libopenh264 = true;
  bool has_libkvazaar = true;
  // Per VideoEncoder (in kVideoEncoders order), whether the "-encoders"
  // listing names it; none when no listing could be read.
  std::optional<std::array<bool, kVideoEncoders.size()>> listed_encoders = std::nullopt;

  // "-display_rotation" (an input option) exists from 6.0.
  bool has_display_rotation() const { return !version || *version >= ToolVersion{6, 0}; }
  // "-enc_time_base" takes "demux" and "filter" from 6.1.
  bool has_named_enc_time_base() const { return !version || *version >= ToolVersion{6, 1}; }
  // "-/option file" (an option's value read from a file) exists from 7.0.
  bool has_option_files() const { return !version || *version >= ToolVersion{7, 0}; }

  // Whether this ffmpeg may have `encoder`: listed, or the listing unknown.
  bool may_have(VideoEncoder encoder) const;

  bool operator==(const ToolFacts&) const = default;
};

// The current ffmpeg with libopenh264 and libkvazaar, as the command lines are specified.
inline constexpr ToolFacts kCurrentFfmpeg{};

// "ffmpeg version 5.1.9-0+deb12u1 Copyright ..." -> 5.1; "n6.1.1" -> 6.1;
// none for development builds ("N-112233-g...") or other text.
std::optional<ToolVersion> parse_ffmpeg_version(std::string_view banner);

// Whether the "-encoders" listing names `encoder`.
bool lists_encoder(std::string_view listing, std::string_view encoder);

// Runs "ffmpeg -encoders" once (its listing also tells which encoders exist). A tool that cannot be run gives the
// current-version facts (every job will fail with its own error anyway).
ToolFacts learn_tool_facts(const FfmpegRunner& runner, std::chrono::nanoseconds limit);

// The ffmpeg encoder behind a VideoEncoder: its own name, except open_h264:
// "libopenh264", or "libx264" where this ffmpeg lacks libopenh264.
std::string_view ffmpeg_encoder_name(VideoEncoder encoder, const ToolFacts& facts);

}  // namespace brova::ffmpeg
