#pragma once
// Shared decisions of every ffmpeg command line: encoder options at a bit
// rate, the video filter chain, the re-encode bit rate, which audio can be
// copied into which container, audio and muxer options, numbers in
// arguments, and the options whose spelling depends on the ffmpeg version.
// Pure functions: no state, no files, no processes.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/tool_facts.h"
#include "files/tool_input.h"
#include "settings/video_encoder.h"

namespace brova::ffmpeg {

// Put in front of the arguments of every run that reports its progress on
// standard output (queue jobs, light copies).
inline constexpr std::array<std::string_view, 8> kFfmpegJobPrefix = {
    "-hide_banner", "-nostdin", "-nostats", "-y", "-v", "error", "-progress", "pipe:1"};

using Args = std::vector<std::string>;

// "-i" and the file a run reads: the one way an argument list names a file
// to read, and only one held open can be named.
Args input_args(const files::ToolInput& input);

// The depth a picture is encoded in: 8-bit 4:2:0 with the task's encoder,
// or a 10-bit source's depth kept as H.264 High 10 (libx264) or HEVC Main 10
// (libx265), both 10-bit 4:2:0.
enum class PictureDepth { eight, h264_ten, hevc_ten };

// "-c:v", the encoder's ffmpeg name and its rate control at `bit_rate`
// (bits per second, written as whole kilobits with "k"). With `ceiling`, an
// encoder that holds_rate_ceiling also keeps to the rate as a limit within
// half a second; the others' arguments stay as they are. A 10-bit `depth`
// is written by its own encoder (libx264 for h264_ten, which must be the
// task's encoder; libx265 for hevc_ten).
Args video_encoder_args(VideoEncoder encoder, std::uint64_t bit_rate, const ToolFacts& facts, bool ceiling = false,
                        PictureDepth depth = PictureDepth::eight);

// Whether video_encoder_args can hold `encoder` below its rate as a hard
// ceiling: only libx264, whose average rate alone can run half as much again
// over it on noisy footage. The others have no ceiling, or one above the
// rate (h264_qsv and h264_amf peak at 1.5 times it).
bool holds_rate_ceiling(VideoEncoder encoder, const ToolFacts& facts);

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Whether a picture with this colour transfer (PQ or HLG) is tone-mapped
// when it is re-encoded.
bool needs_tone_mapping(std::optional<std::string_view> color_transfer);

// A picture's frame rate lowered from `source` to `target` frames a second.
struct RateReduction {
  double source = 0;
  double target = 0;
};

// The "-vf" value: the lower frame rate, each output frame the source frame
// nearest its time (optional), optional "scale=", then the colour part (tone
// mapping for PQ/HLG `color_transfer`, else "format=yuv420p", or
// "format=yuv420p10le" at a 10-bit `depth`).
std::string video_filter_chain(std::optional<std::string_view> color_transfer,
                               std::optional<RateReduction> rate, std::optional<FrameSize> size,
                               PictureDepth depth = PictureDepth::eight);

// What encode_bitrate reads of the media and its video stream.
struct BitrateSource {
  std::optional<std::uint64_t> stream_bit_rate;   // the video stream's own rate
  std::optional<std::string_view> codec;          // the video stream's codec
  std::optional<std::uint64_t> media_bit_rate;    // the container's overall rate
  std::vector<std::uint64_t> audio_bit_rates;     // of the audio streams that state one
};

// The source's video bit rate: its stream's own, else the container's less
// its sound's; none when neither is stated.
std::optional<std::uint64_t> source_video_bitrate(const BitrateSource& source);

// The video bit rate of a re-encode: the target for the picture, never more
// than the source had (1.5 times for HEVC, VP9, AV1 sources).
std::uint64_t encode_bitrate(const BitrateSource& source, std::uint32_t width,
                             std::uint32_t height, double fps);

// Whether a sound of that codec is copied into the output's container: one
// of Matroska, WebM and the MP4 family that takes it (container_takes_copy);
// into any other container it is encoded.
bool audio_fits_container(std::optional<std::string_view> codec, const std::filesystem::path& output);

bool is_mp4_family(const std::filesystem::path& path);
// Whether the muxer this ffmpeg picks for an MP4-family extension ("mp4",
// "mov", "m4v", "m4a") takes a copy of the codec. MOV refuses Opus, FLAC,
// VP9 and AV1 ("only supported in MP4"), MP4 takes FLAC only as an
// experiment, and the iPod muxer of .m4v and .m4a only H.264, MPEG-4, AAC,
// AC-3 and ALAC. False for any other extension.
bool mp4_family_takes_copy(std::string_view extension, std::string_view codec);
// Whether the container named by a lower-case extension takes a copy of a
// stream of that codec: the one table of every route, proposed name and
// check (the MP4 family's part is mp4_family_takes_copy). False for an
// extension the program does not write.
bool container_takes_copy(std::string_view extension, std::string_view codec);
// The options that encode to AAC each sound stream (`sound_codecs`, in the
// output's order) that the output's MP4-family muxer refuses to copy;
// nothing for the streams it takes and for other containers, each laid on
// its timestamps as every encoded sound is. They follow a "-c copy".
Args uncopyable_sound_args(std::span<const std::optional<std::string>> sound_codecs,
                           const std::filesystem::path& output);
// Matroska and WebM, which ffmpeg writes with one muxer.
bool is_matroska_family(const std::filesystem::path& path);
// The MP4-family container whose muxer takes a copy of every codec: "mp4"
// where it can, else "mov" (QuickTime also holds ProRes and PCM, but not
// Opus, FLAC, VP9 or AV1); none when neither does or a codec is unknown.
std::optional<std::string> mp4_family_copy_extension(std::span<const std::optional<std::string>> codecs);
// Whether the name ends in the extension of a single-file media container
// (any letter case): ffmpeg picks its muxer by it, so any other name fails
// or, like a playlist, writes files beside it.
bool is_media_file_name(const std::filesystem::path& path);
std::string_view default_audio_codec(const std::filesystem::path& output);  // "opus" or "aac"
std::string audio_only_extension(const std::filesystem::path& path);
Args encode_audio_args(const std::filesystem::path& output);
// The filter an encoded sound ends with, or none. ffmpeg's Opus encoder
// starts its first packet one encoder delay (312 samples, 6.5 ms) before the
// first sample, and the WebM muxer moves every stream later by that much to
// avoid the negative time, though the file's codec delay already accounts
// for it: the picture came out 6.5 ms late on the sound. The sound delayed by
// the encoder's delay starts at 0, so nothing is moved and a player puts its
// first sample at 0.
std::optional<std::string> encoded_sound_filter(const std::filesystem::path& output);
// How much later that filter moves an encoded sound (seconds; 0 where there
// is none): a limit on the output's length reaches that much further, or
// the sound ends that much short.
double encoded_sound_delay(const std::filesystem::path& output);
// Copy when the codec fits the container, else encode (mixed down to two
// channels when the source has more) laid on its timestamps.
Args keep_audio_args(std::optional<std::string_view> codec, std::optional<std::uint32_t> channels,
                     const std::filesystem::path& output);
Args audio_output_args(const std::filesystem::path& output);
// Muxer options: "-tag:v hvc1" (HEVC) and "-movflags +faststart" for the MP4 family.
Args output_format_args(const std::filesystem::path& output, bool hevc);
// The same for a picture encoded at `depth` (HEVC at hevc_ten).
Args output_format_args(const std::filesystem::path& output, PictureDepth depth);

// Six decimals, trailing zeros and point removed, never "-0", no exponent.
std::string format_arg_number(double value);

// A frame rate: "24000/1001", "30000/1001" or "60000/1001" within 0.000001
// of those rates, else format_arg_number.
std::string frame_rate_arg(double rate);

// The extension in lower case without the dot; empty when there is none.
std::string lower_extension(const std::filesystem::path& path);

// Display rotation of one stream (degrees anticlockwise, as
// "-display_rotation" takes it). Current ffmpeg: an input option before the
// "-i" of that input. ffmpeg 5.x: the stream's "rotate" tag as an output
// option (for the MP4 family, whose muxer turns it into the display matrix).
struct RotationArgs {
  Args before_input;
  Args before_output;
};
RotationArgs display_rotation_args(std::string_view input_stream, std::string_view output_stream,
                                   std::string_view degrees_text, const ToolFacts& facts);

// "-enc_time_base" with "demux" or "filter"; "-1" (the input stream's time
// base) on ffmpeg 5.x, which has neither.
enum class EncTimeBase { demux, filter };
Args enc_time_base_args(EncTimeBase base, const ToolFacts& facts);

// A filter graph read from a file: "-/filter_complex" with the file from
// 7.0, "-filter_complex_script" before it.
Args filter_script_args(std::string script_path, const ToolFacts& facts);

}  // namespace brova::ffmpeg
