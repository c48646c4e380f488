/*
 * Builds the ffmpeg command for one JPEG still of a media file, runs it and returns the picture as
 * a data URI. preview_image passes the caller's time, mode and side to preview_args, which picks
 * the seek point, size and filter chain without starting a process. It then hands those arguments
 * to the runner with the time limit and encodes the bytes from standard output as base64. No state
 * is kept between calls.
 */
#include "orchestrator/preview.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ffmpeg/args.h"
#include "ffmpeg/runner.h"

namespace brova::orchestrator {

namespace {
constexpr std::uint32_t kQuickThumbnailBox = 320;
}  // namespace

Result<std::vector<std::string>, tasks::CommandError> preview_args(const files::ToolInput& input,
                                                                   const media::MediaInfo& info, double t,
                                                                   PreviewMode mode, std::uint32_t side) {
  const auto* video = media::picture_stream(info);
  if (!video) return Err{tasks::CommandError(tasks::task_error(tasks::TaskErrorKind::no_video))};

  // A NaN or infinite time becomes 0. With a known duration the seek stays 0.25 s before the end,
  // so a frame is still left to decode: for a 10 s file, 12 becomes 9.75, and a 0.1 s file gives
  // 0.
  double seek = std::isfinite(t) ? std::max(t, 0.0) : 0.0;
  if (info.duration_s && *info.duration_s > 0) seek = std::min(seek, std::max(*info.duration_s - 0.25, 0.0));

  // Only thumbnails use `side`; the other mode has a fixed box of 640.
  const std::uint32_t box = mode == PreviewMode::thumbnail ? std::clamp<std::uint32_t>(side, 64, 960) : 640;
  const std::string scale =
      fmt::format("scale={}:{}:force_original_aspect_ratio=decrease:force_divisible_by=2", box, box);
  const auto& transfer = video->video->color_transfer;
  std::string chain;
  // PQ and HLG pictures are mapped to BT.709. Scaling comes first, so the costly floating-point
  // steps handle few pixels.
  if (transfer && (*transfer == "smpte2084" || *transfer == "arib-std-b67")) {
    const std::string tonemap = fmt::format(
        "setparams=color_trc={}:color_primaries=bt2020:colorspace=bt2020nc,zscale=t=linear:npl=100,"
        "format=gbrpf32le,zscale=p=709,tonemap=tonemap=mobius:desat=0,zscale=t=709:m=709:r=tv,format=yuv420p",
        *transfer);
    chain = fmt::format("{},{},format=yuvj420p", scale, tonemap);
  } else {
    chain = fmt::format("{},format=yuvj420p", scale);
  }

  std::vector<std::string> args{"-hide_banner", "-nostdin", "-v", "error"};
  // Every picture is the frame at its own time: a film strip's cells within
  // one key-frame interval never repeat its key frame. A small one skips the
  // decoder's deblocking, which its scale hides, to stay quick along a strip.
  if (mode == PreviewMode::thumbnail && box <= kQuickThumbnailBox) {
    args.insert(args.end(), {"-flags2", "+fast", "-skip_loop_filter", "all"});
  }
  // As an input option, -ss must precede the input it applies to.
  args.insert(args.end(), {"-ss", ffmpeg::format_arg_number(seek)});
  const auto read = ffmpeg::input_args(input);
  args.insert(args.end(), read.begin(), read.end());
  args.insert(args.end(), {"-map", fmt::format("{}:{}", 0, video->index), "-frames:v", "1", "-fps_mode", "passthrough",
                           "-vf", chain, "-c:v", "mjpeg", "-q:v", "5", "-f", "image2pipe", "pipe:1"});
  return args;
}

Result<std::string, tasks::CommandError> preview_image(const AppHandle& app, const media::MediaFile& file,
                                                       const media::MediaInfo& info, double t, PreviewMode mode,
                                                       std::uint32_t side, std::chrono::nanoseconds limit) {
  auto args = preview_args(file.tool_input(), info, t, mode, side);
  if (!args) return Err{args.error()};
  auto jpeg = ffmpeg::run_ffmpeg_preview(limit, app, *args);
  // Output without bytes counts as a failure too, or the caller would get a data URI with no
  // picture.
  if (!jpeg || jpeg->empty()) return Err{tasks::CommandError(tasks::CommandErrorKind::preview_failed)};
  return fmt::format("data:image/jpeg;base64,{}", encode_base64(*jpeg));
}

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // neighbouring bits.
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes left are padded to four characters: "M" gives "TQ==", "Ma" gives "TWE=".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = byte(i) << 16;
    if (rest == 2) n |= byte(i + 1) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace brova::orchestrator
