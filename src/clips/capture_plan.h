#pragma once
// What one capture session records and the two ffmpeg command lines that do
// it: the picture grabbed from the X screen (the game window's monitor or the
// chosen one) and encoded, and the sound read from the session's pipes. Both
// write MPEG-TS to their standard output. Pure builders: no files, no
// processes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "settings/video_encoder.h"

namespace brova::clips {

using ArgList = std::vector<std::string>;

// Picture encoders in the order a failing machine walks them. The hardware
// ones are tried as detected; libx264 ends every walk so that recording works
// everywhere.
enum class CaptureEncoder : std::uint8_t { h264_nvenc, h264_amf, hevc_amf, h264_qsv, libx264 };

std::string_view capture_encoder_name(CaptureEncoder encoder);
bool capture_encoder_hevc(CaptureEncoder encoder);

// The encoders to walk, given the working hardware encoders that detection
// found: those of the capture table in its order, then libx264.
std::vector<CaptureEncoder> capture_encoder_walk(const std::vector<VideoEncoder>& detected);
// The encoder after `failed_starts` failed starts: the walk's entry, its last
// one once the walk is used up.
CaptureEncoder capture_encoder_at(const std::vector<CaptureEncoder>& walk, std::uint32_t failed_starts);

enum class CaptureTargetKind : std::uint8_t { window, monitor };

// An area of the X screen in pixels.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct PipeInput {
  std::string name;  // absolute path of the session's FIFO
  std::uint32_t bit_rate = 0;
  std::uint16_t channels = 0;
  bool operator==(const PipeInput&) const = default;
};

struct CapturePlan {
  CaptureTargetKind target_kind = CaptureTargetKind::monitor;
  std::uint64_t target_handle = 0;  // X window id, or the monitor's index
  std::string display;              // the X display grabbed (":0")
  ScreenRect grab;                  // the monitor's rectangle on that display
  std::uint32_t width = 2;          // encoded size, both even
  std::uint32_t height = 2;
  std::uint32_t frame_rate = 60;
  std::uint32_t bit_rate = 0;  // bits per second
  bool cursor = true;
  CaptureEncoder encoder = CaptureEncoder::h264_nvenc;
  // Written by start_capture.
  std::vector<PipeInput> pipe_inputs;
  double output_time_offset = 0;

  bool operator==(const CapturePlan&) const = default;
};

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The encoded size for a monitor of rect_width × rect_height under `quality`.
PictureSize capture_size(std::uint32_t rect_width, std::uint32_t rect_height, ClipsQuality quality);
// Bits per second for that size and frame rate.
std::uint32_t capture_bit_rate(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate);

// "1920x1080@60 h264_nvenc audio=2,1": what the ring's stored segments were made with.
std::string capture_log_key(const CapturePlan& plan);
// The picture keeps the grab's own time stamps (the capture clock at each
// frame's grab, in seconds), moved so that the session's time zero
// `time_zero_s` lands on the plan's output time offset: a frame's output
// time says when it was grabbed, not when ffmpeg got round to it.
ArgList capture_video_args(const CapturePlan& plan, double time_zero_s);
ArgList capture_audio_args(const std::vector<PipeInput>& inputs, double output_time_offset);
ArgList segment_output_args(double output_time_offset);

}  // namespace brova::clips
