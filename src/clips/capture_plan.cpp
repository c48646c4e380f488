/*
 * Turns the choices for a capture session into numbers and then into two ffmpeg argument lists.
 * The first functions settle the encoder to try, the encoded size and the bit rate; the later ones
 * write a plan's values into a picture command and a sound command, which share the same closing
 * output arguments. Nothing is remembered between calls. Order within the lists matters, because
 * ffmpeg applies options to the input or output that follows them.
 */
#include "clips/capture_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace brova::clips {
namespace {

// Rounds down to an even number but never below 2, since yuv420p halves the colour planes in both
// directions: 853 gives 852, 3 gives 2, and 1 first becomes 0, then 2.
std::uint32_t even_or_two(std::uint32_t value) {
  value -= value % 2;
  return value < 3 ? 2 : value;
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

void append(ArgList& out, std::initializer_list<std::string_view> items) {
  for (auto item : items) out.emplace_back(item);
}

}  // namespace

std::string_view capture_encoder_name(CaptureEncoder encoder) {
  // Indexed by the enum's value, so the names must stay in the order of the enumerators.
  static constexpr std::array<std::string_view, 5> kNames = {"h264_nvenc", "h264_amf", "hevc_amf",
                                                             "h264_qsv", "libx264"};
  return kNames[static_cast<std::size_t>(encoder)];
}

bool capture_encoder_hevc(CaptureEncoder encoder) { return encoder == CaptureEncoder::hevc_amf; }

std::vector<CaptureEncoder> capture_encoder_walk(const std::vector<VideoEncoder>& detected) {
  auto has = [&](VideoEncoder e) { return std::find(detected.begin(), detected.end(), e) != detected.end(); };
  std::vector<CaptureEncoder> walk;
  if (has(VideoEncoder::h264_nvenc)) walk.push_back(CaptureEncoder::h264_nvenc);
  // Finding h264_amf also admits hevc_amf: with nothing else detected the walk is h264_amf,
  // hevc_amf, libx264.
  if (has(VideoEncoder::h264_amf)) {
    walk.push_back(CaptureEncoder::h264_amf);
    walk.push_back(CaptureEncoder::hevc_amf);
  }
  if (has(VideoEncoder::h264_qsv)) walk.push_back(CaptureEncoder::h264_qsv);
  walk.push_back(CaptureEncoder::libx264);
  return walk;
}

CaptureEncoder capture_encoder_at(const std::vector<CaptureEncoder>& walk, std::uint32_t failed_starts) {
  if (walk.empty()) return CaptureEncoder::libx264;
  // The empty check above keeps size() - 1 from wrapping. In a walk of three, 1 failure takes
  // entry 1, and 7 failures still take entry 2.
  return walk[std::min<std::size_t>(failed_starts, walk.size() - 1)];
}

PictureSize capture_size(std::uint32_t rect_width, std::uint32_t rect_height, ClipsQuality quality) {
  std::uint32_t width = rect_width < 3 ? 2 : rect_width;
  std::uint32_t height = rect_height < 3 ? 2 : rect_height;
  std::uint32_t cap = quality == ClipsQuality::p720 ? 720 : quality == ClipsQuality::p1080 ? 1080 : 0;
  if (cap != 0 && height > cap) {
    // Only a height above the cap is scaled, so small pictures are not enlarged. 2560x1440 capped
    // at 1080 gives 2560 * 1080 / 1440 = 1920; the product is formed in 64 bits so it cannot
    // overflow.
    auto scaled = static_cast<std::uint32_t>(std::uint64_t{width} * cap / height);
    return {even_or_two(scaled), cap};
  }
  return {even_or_two(width), even_or_two(height)};
}

std::uint32_t capture_bit_rate(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate) {
  double k = frame_rate >= 60 ? 1.0 : 0.6;
  // Scales 20 Mbit/s at 1920x1080 by the pixel count. 1280x720 gives about 8.9 million at 60
  // frames, but 5.3 million at 30, which the clamp lifts to 8 million; 3840x2160 at 60 gives 80
  // million, cut to 50.
  double b = static_cast<double>(height) * static_cast<double>(width) / 2073600.0 * 20000000.0 * k;
  b = std::clamp(b, 8000000.0, 50000000.0);
  return static_cast<std::uint32_t>(b);
}

// Reads pipe_inputs, so those must be filled in first. Bit rate, grab area and cursor are not part
// of the key: plans differing only in them share one.
std::string capture_log_key(const CapturePlan& plan) {
  std::string channels;
  for (const auto& input : plan.pipe_inputs) {
    if (!channels.empty()) channels += ',';
    channels += decimal(input.channels);
  }
  return fmt::format("{}x{}@{} {} audio={}", plan.width, plan.height, plan.frame_rate,
                     capture_encoder_name(plan.encoder), channels);
}

ArgList capture_video_args(const CapturePlan& plan, double time_zero_s) {
  // -copyts keeps the grab's clock times instead of starting them at zero; the output offset at
  // the end counts on that.
  ArgList args = {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-copyts"};
  // The monitor's area of the screen, grabbed at the plan's frame rate.
  append(args, {"-f", "x11grab", "-framerate"});
  args.push_back(decimal(plan.frame_rate));
  append(args, {"-draw_mouse", plan.cursor ? "1" : "0", "-video_size"});
  args.push_back(fmt::format("{}x{}", plan.grab.width, plan.grab.height));
  append(args, {"-i"});
  args.push_back(fmt::format("{}+{},{}", plan.display, plan.grab.x, plan.grab.y));

  // Scaled into the encoded size keeping its aspect, centred.
  std::string graph = fmt::format(
      "[0:v]scale={0}:{1}:force_original_aspect_ratio=decrease,"
      "pad={0}:{1}:(ow-iw)/2:(oh-ih)/2,format=yuv420p",
      plan.width, plan.height);
  if (plan.encoder == CaptureEncoder::h264_qsv) graph += ",hwmap=derive_device=qsv,format=qsv,vpp_qsv=format=nv12";
  graph += "[v]";
  append(args, {"-filter_complex"});
  args.push_back(std::move(graph));
  append(args, {"-map", "[v]", "-c:v", capture_encoder_name(plan.encoder)});

  // The option that makes forced key frames IDR frames is spelt with a hyphen or an underscore
  // depending on the encoder, so the spellings below are not interchangeable.
  switch (plan.encoder) {
    case CaptureEncoder::h264_nvenc:
      append(args, {"-preset", "p4", "-rc", "vbr", "-forced-idr", "1", "-zerolatency", "1", "-delay", "0"});
      break;
    case CaptureEncoder::h264_amf:
    case CaptureEncoder::hevc_amf:
      append(args, {"-quality", "speed", "-rc", "vbr_peak", "-forced_idr", "1", "-latency", "1",
                    "-async_depth", "1"});
      break;
    case CaptureEncoder::h264_qsv:
      append(args, {"-preset", "veryfast", "-forced_idr", "1", "-async_depth", "1"});
      break;
    case CaptureEncoder::libx264:
      append(args, {"-preset", "ultrafast", "-tune", "zerolatency", "-forced-idr", "1"});
      break;
  }

  // Widened to 64 bits before the sums below: 20000000 gives a maximum rate of 30000000 and a
  // buffer of 40000000.
  std::uint64_t rate = plan.bit_rate;
  append(args, {"-b:v"});
  args.push_back(decimal(rate));
  append(args, {"-maxrate"});
  args.push_back(decimal(rate + rate / 2));
  append(args, {"-bufsize"});
  args.push_back(decimal(2 * rate));
  append(args, {"-bf", "0", "-g"});
  args.push_back(decimal(plan.frame_rate));
  append(args, {"-force_key_frames"});
  args.push_back(fmt::format("expr:gte(t,n_forced*{})", 1));
  if (plan.encoder == CaptureEncoder::hevc_amf) append(args, {"-profile:v", "main"});
  // Subtracting time zero cancels the clock value kept by -copyts: with time zero 5000 s and
  // offset 0.1, a frame grabbed at 5002.5 comes out at 2.6.
  auto tail = segment_output_args(plan.output_time_offset - time_zero_s);
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

ArgList capture_audio_args(const std::vector<PipeInput>& inputs, double output_time_offset) {
  ArgList args = {"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error"};
  for (const auto& input : inputs) {
    // Raw floats carry no header, so format, rate and channel count must be given again before
    // each input.
    append(args, {"-f", "f32le", "-ar", "48000", "-ac"});
    args.push_back(decimal(input.channels));
    append(args, {"-analyzeduration", "0", "-thread_queue_size", "1024", "-i"});
    args.push_back(input.name);
  }
  if (inputs.size() == 1) {
    // A lone input bypasses the mixer, so a mono source stays mono.
    append(args, {"-map", "0:a"});
  } else if (inputs.size() >= 2) {
    std::string graph;
    // Mono inputs are first copied to both sides under a label of their own, then all labels are
    // listed for amix. Channels 2,1 give
    // "[1:a]pan=stereo|c0=c0|c1=c0[m1];[0:a][m1]amix=inputs=2...".
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i].channels == 1) graph += fmt::format("[{0}:a]pan=stereo|c0=c0|c1=c0[m{0}];", i);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      graph += inputs[i].channels == 1 ? fmt::format("[m{}]", i) : fmt::format("[{}:a]", i);
    }
    // normalize=0 adds the inputs at full level rather than scaling them down by their number;
    // duration=first ends the mix with input 0.
    graph += fmt::format("amix=inputs={}:duration=first:dropout_transition=0:normalize=0[a]", inputs.size());
    append(args, {"-filter_complex"});
    args.push_back(std::move(graph));
    append(args, {"-map", "[a]"});
  }
  append(args, {"-c:a", "aac"});
  if (!inputs.empty()) {
    append(args, {"-b:a"});
    // The first input's rate serves for the whole mix; the other inputs' rates have no effect
    // here.
    args.push_back(decimal(inputs.front().bit_rate));
  }
  auto tail = segment_output_args(output_time_offset);
  args.insert(args.end(), tail.begin(), tail.end());
  return args;
}

ArgList segment_output_args(double output_time_offset) {
  // The muxer's own delays are set to zero so they add nothing to the offset, which is written in
  // whole milliseconds: 0.1 becomes "0.100".
  return {"-flush_packets", "1", "-max_interleave_delta", "300000", "-muxdelay", "0", "-muxpreload", "0",
          "-output_ts_offset", fmt::format("{:.3f}", output_time_offset), "-f", "mpegts", "pipe:1"};
}

}  // namespace brova::clips
