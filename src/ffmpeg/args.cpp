/*
 * Builds the parts of ffmpeg command lines as lists of strings and makes the choices behind them,
 * using only the values passed in. On the sound side the output's extension decides:
 * container_takes_copy and its MP4 part say whether a codec can be copied, and keep_audio_args and
 * uncopyable_sound_args turn that answer into options. On the picture side encode_bitrate yields
 * the bits per second that video_encoder_args takes, while video_filter_chain sets the pixel
 * format, so both need the same depth. The order inside a list matters, since each option is
 * followed by its value.
 */
#include "ffmpeg/args.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ffmpeg/sound_placing.h"
#include "files/path_rules.h"

namespace brova::ffmpeg {

Args input_args(const files::ToolInput& input) { return {"-i", input.arg()}; }

namespace {

// Shared by the filter and by encoded_sound_delay, so the shift and its reported length stay
// equal.
constexpr int kOpusEncoderDelay = 312;  // ffmpeg's Opus encoder, samples at 48 kHz

std::string kbits(std::uint64_t kilobits) { return fmt::format("{}k", kilobits); }

// Casting a double outside the target range is undefined, so every such value is caught first. NaN
// needs its own test because its comparisons are false. The literal below rounds to 2^64 as a
// double, so >= stops the first value that does not fit.
std::uint64_t saturating_u64(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

Args video_encoder_args(VideoEncoder encoder, std::uint64_t bit_rate, const ToolFacts& facts, bool ceiling,
                        PictureDepth depth) {
  // (3 x B) / 2000 and (2 x B) / 1000 without letting 3 x B wrap.
  std::uint64_t k = bit_rate / 1000;
  // Returns before the switch, so `encoder` and `ceiling` have no effect at this depth. x265 logs
  // on its own, hence a log level besides ffmpeg's.
  if (depth == PictureDepth::hevc_ten) {
    return {"-c:v", "libx265", "-profile:v", "main10", "-preset", "veryfast", "-b:v", kbits(k), "-x265-params",
            "log-level=error"};
  }
  // For 2500999 the quotient 1250 gives 3750 and the remainder 999 gives 2997 / 2000 = 1, so 3751,
  // the same as 3 x B / 2000.
  std::uint64_t k15 = bit_rate / 2000 * 3 + bit_rate % 2000 * 3 / 2000;
  std::uint64_t k2 = bit_rate / 500;
  Args args = {"-c:v", std::string(ffmpeg_encoder_name(encoder, facts))};
  auto add = [&](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
  switch (encoder) {
    // Constant rate with a buffer of two seconds: k2 is twice the rate in kilobits.
    case VideoEncoder::h264_nvenc:
      add({"-profile:v", "high", "-preset", "p5", "-tune", "hq", "-rc", "cbr", "-rc-lookahead", "32",
           "-b:v", kbits(k), "-bufsize", kbits(k2)});
      break;
    // Peaks may reach 1.5 times the rate, within a buffer of one second.
    case VideoEncoder::h264_qsv:
      add({"-profile:v", "high", "-preset", "medium", "-b:v", kbits(k), "-maxrate", kbits(k15),
           "-bufsize", kbits(k)});
      break;
    case VideoEncoder::h264_amf:
      add({"-profile:v", "high", "-usage", "transcoding", "-quality", "quality", "-rc", "vbr_peak",
           "-b:v", kbits(k), "-maxrate", kbits(k15), "-bufsize", kbits(k)});
      break;
    case VideoEncoder::h264_mf:
      add({"-profile:v", "100", "-rate_control", "cbr", "-b:v", kbits(k)});
      break;
    // One choice, two possible encoders with different options. Only the libx264 branch reads
    // `ceiling` and `depth`.
    case VideoEncoder::open_h264:
      if (facts.has_libopenh264) {
        add({"-profile:v", "high", "-rc_mode", "bitrate", "-b:v", kbits(k)});
      } else {
        // libx264's average-bit-rate mode is the counterpart of openh264's
        // bit-rate mode.
        add({"-profile:v", depth == PictureDepth::h264_ten ? "high10" : "high", "-b:v", kbits(k)});
        // Half a second of buffer: with a whole second, a clip of a few
        // seconds could still run several per cent past the rate.
        if (ceiling) add({"-maxrate", kbits(k), "-bufsize", kbits(bit_rate / 2000)});
      }
      break;
  }
  return args;
}

// Must agree with the branch of video_encoder_args that adds "-maxrate" at the rate itself; a
// change to one needs the other.
bool holds_rate_ceiling(VideoEncoder encoder, const ToolFacts& facts) {
  return encoder == VideoEncoder::open_h264 && !facts.has_libopenh264;
}

// The names are PQ and HLG, compared exactly. An unstated transfer counts as not needing tone
// mapping.
bool needs_tone_mapping(std::optional<std::string_view> color_transfer) {
  return color_transfer && (*color_transfer == "smpte2084" || *color_transfer == "arib-std-b67");
}

namespace {

std::string rate_reduction_filter(RateReduction rate) {
  // By its own rounding fps puts each frame on the output slot nearest it
  // and shows the last frame of a slot: a frame up to half an output frame
  // later than the slot, the picture that far ahead of its sound. Each frame
  // moved half a source frame earlier and rounded up, a slot shows the
  // frame nearest its time. In microseconds before and after: a time base
  // in whole frames would round the move away, and after fps the start of a
  // range cut from its output (-ss after the input) onto a whole frame.
  const double half_frame = rate.source > 0 ? 0.5 / rate.source : 0.0;
  // PTS counts time-base units, so the seconds are divided by TB. From 60 to 30 frames a second
  // the shift is 0.008333 s: the frames at 16.7 and 33.3 ms move to 8.3 and 25 ms, both round up
  // to the slot at 33.3 ms, and the later one, the true match, is shown.
  return fmt::format("settb=AVTB,setpts=PTS-{}/TB,fps={}:round=up,settb=AVTB", format_arg_number(half_frame),
                     frame_rate_arg(rate.target));
}

}  // namespace

// The rate comes first so that dropped frames are not scaled or tone-mapped. The optional parts
// end in a comma and the colour part is always there, so the chain never ends in one.
std::string video_filter_chain(std::optional<std::string_view> color_transfer,
                               std::optional<RateReduction> rate, std::optional<FrameSize> size,
                               PictureDepth depth) {
  std::string chain;
  if (rate) chain += rate_reduction_filter(*rate) + ",";
  if (size) chain += fmt::format("scale={}:{},", size->width, size->height);
  if (needs_tone_mapping(color_transfer)) {
    // The tags come first because zscale needs to know what it converts from. Tone mapping works
    // on linear light in floating point, so the transfer is undone before it and BT.709 applied
    // after it. This branch ends in 8-bit yuv420p whatever `depth` says.
    chain += fmt::format(
        "setparams=color_trc={}:color_primaries=bt2020:colorspace=bt2020nc,"
        "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=709,tonemap=tonemap=mobius:desat=0,"
        "zscale=t=709:m=709:r=tv,format=yuv420p",
        *color_transfer);
  } else {
    chain += depth == PictureDepth::eight ? "format=yuv420p" : "format=yuv420p10le";
  }
  return chain;
}

// Nothing means unknown, while 0 means the sounds use up the whole container rate; encode_bitrate
// sets no source limit in either case. A container at 5000000 with one sound at 192000 gives
// 4808000. The sum stops at the maximum, as a wrapped one would look small and leave too high a
// video rate.
std::optional<std::uint64_t> source_video_bitrate(const BitrateSource& source) {
  if (source.stream_bit_rate) return source.stream_bit_rate;
  if (!source.media_bit_rate) return std::nullopt;
  std::uint64_t audio = 0;
  for (auto rate : source.audio_bit_rates) {
    audio = rate > std::numeric_limits<std::uint64_t>::max() - audio ? std::numeric_limits<std::uint64_t>::max()
                                                                     : audio + rate;
  }
  return audio >= *source.media_bit_rate ? 0 : *source.media_bit_rate - audio;
}

std::uint64_t encode_bitrate(const BitrateSource& source, std::uint32_t width,
                             std::uint32_t height, double fps) {
  double target = std::round(static_cast<double>(width) * 0.12 * static_cast<double>(height) * fps);
  const std::optional<std::uint64_t> source_rate = source_video_bitrate(source);
  double factor = 1.0;
  if (source.codec && (*source.codec == "hevc" || *source.codec == "vp9" || *source.codec == "av1")) {
    factor = 1.5;
  }
  double result = target;
  if (source_rate && *source_rate != 0) {
    result = std::min(target, factor * static_cast<double>(*source_rate));
  }
  return saturating_u64(result);
}

std::string lower_extension(const std::filesystem::path& path) {
  return files::lower_extension(path.string());
}

// Narrower than container_takes_copy: AAC into .3gp is false here although that table allows it.
// An unknown codec is false, so its sound is encoded.
bool audio_fits_container(std::optional<std::string_view> codec, const std::filesystem::path& output) {
  if (!codec) return false;
  const std::string ext = lower_extension(output);
  // The containers whose sound a route copies; the others' is encoded.
  if (ext != "mkv" && ext != "webm" && !is_mp4_family(output)) return false;
  return container_takes_copy(ext, *codec);
}

bool is_media_file_name(const std::filesystem::path& path) {
  static constexpr std::string_view kContainers[] = {
      "mp4", "m4v", "mov", "m4a", "mkv", "mka", "webm", "avi", "ts",  "mts", "m2ts", "wmv", "flv",
      "3gp", "mpg", "mpeg", "gif", "mp3", "wav", "flac", "ogg", "oga", "opus", "aac", "wma"};
  const std::string ext = lower_extension(path);
  return std::find(std::begin(kContainers), std::end(kContainers), ext) != std::end(kContainers);
}

bool is_mp4_family(const std::filesystem::path& path) {
  std::string ext = lower_extension(path);
  return ext == "mp4" || ext == "m4v" || ext == "mov" || ext == "m4a";
}

bool is_matroska_family(const std::filesystem::path& path) {
  std::string ext = lower_extension(path);
  return ext == "mkv" || ext == "mka" || ext == "webm";
}

// Both names are compared exactly and must be lower case. A codec in none of the lists counts as
// refused, which makes uncopyable_sound_args encode it.
bool mp4_family_takes_copy(std::string_view extension, std::string_view codec) {
  auto in = [&](std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), codec) != names.end();
  };
  static constexpr std::string_view kBoth[] = {"h264", "hevc", "mpeg4", "mpeg2video", "mpeg1video", "mjpeg",
                                               "aac",  "mp3",  "mp2",   "ac3",        "eac3",       "alac"};
  static constexpr std::string_view kMp4Only[] = {"av1", "vp9", "opus"};
  static constexpr std::string_view kMovOnly[] = {"prores",    "pcm_s16le", "pcm_s16be", "pcm_s24le", "pcm_s24be",
                                                  "pcm_s32le", "pcm_s32be", "pcm_f32le", "pcm_f32be", "pcm_u8"};
  static constexpr std::string_view kIpod[] = {"h264", "mpeg4", "aac", "ac3", "alac"};
  if (extension == "mp4") return in(kBoth) || in(kMp4Only);
  if (extension == "mov") return in(kBoth) || in(kMovOnly);
  if (extension == "m4v" || extension == "m4a") return in(kIpod);
  return false;
}

bool container_takes_copy(std::string_view extension, std::string_view codec) {
  auto in = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), codec) != names.end();
  };
  if (extension == "mp4" || extension == "m4v" || extension == "mov" || extension == "m4a")
    return mp4_family_takes_copy(extension, codec);
  // Any codec name passes here, even an empty one. WebM has its own short list below, though it
  // shares the muxer.
  if (extension == "mkv" || extension == "mka") return true;
  if (extension == "3gp") return in({"h264", "mpeg4", "h263", "aac", "amr_nb", "amr_wb"});
  if (extension == "wav") return codec.starts_with("pcm_");
  if (extension == "mp3") return codec == "mp3";
  if (extension == "ogg" || extension == "oga") return in({"vorbis", "opus", "flac"});
  if (extension == "aac") return codec == "aac";
  if (extension == "gif") return codec == "gif";
  if (extension == "ts" || extension == "mts" || extension == "m2ts")
    return in({"h264", "hevc", "mpeg2video", "aac", "mp3", "mp2", "ac3", "eac3"});
  if (extension == "webm") return in({"vp8", "vp9", "av1", "opus", "vorbis"});
  if (extension == "flac") return codec == "flac";
  if (extension == "opus") return codec == "opus";
  return false;
}

// The index j is the stream's place among the output's sounds, so skipped streams still count:
// "aac" then "flac" into .mp4 yields options for a:1 only. An unknown codec is encoded too. ffmpeg
// lets the last matching option win, so these override an earlier "-c copy".
Args uncopyable_sound_args(std::span<const std::optional<std::string>> sound_codecs,
                           const std::filesystem::path& output) {
  if (!is_mp4_family(output)) return {};
  const std::string ext = lower_extension(output);
  Args args;
  for (std::size_t j = 0; j < sound_codecs.size(); ++j) {
    if (sound_codecs[j] && mp4_family_takes_copy(ext, *sound_codecs[j])) continue;
    args.insert(args.end(), {fmt::format("-c:a:{}", j), "aac", fmt::format("-b:a:{}", j), kbits(192)});
    const Args placing = sound_by_time_args(j);
    args.insert(args.end(), placing.begin(), placing.end());
  }
  return args;
}

// One container must take every codec: H.264 with pcm_s16le gives "mov", VP9 with ProRes gives
// none. An empty list gives "mp4", since all_of holds for it.
std::optional<std::string> mp4_family_copy_extension(std::span<const std::optional<std::string>> codecs) {
  for (std::string_view ext : {"mp4", "mov"}) {
    if (std::all_of(codecs.begin(), codecs.end(),
                    [&](const auto& codec) { return codec && mp4_family_takes_copy(ext, *codec); }))
      return std::string(ext);
  }
  return std::nullopt;
}

// Names the codec that encode_audio_args uses for the same output; keep the two in step.
std::string_view default_audio_codec(const std::filesystem::path& output) {
  return lower_extension(output) == "webm" ? "opus" : "aac";
}

// Other extensions become "m4a", which audio_output_args fills with AAC.
std::string audio_only_extension(const std::filesystem::path& path) {
  std::string ext = lower_extension(path);
  if (ext == "flac" || ext == "mp3" || ext == "wav" || ext == "m4a") return ext;
  return "m4a";
}

Args encode_audio_args(const std::filesystem::path& output) {
  if (lower_extension(output) == "webm") return {"-c:a", "libopus", "-b:a", kbits(128)};
  return {"-c:a", "aac", "-b:a", kbits(192)};
}

// The fraction is in seconds and TB turns it into the stream's units: at a time base of 1/48000
// each timestamp grows by 312.
std::optional<std::string> encoded_sound_filter(const std::filesystem::path& output) {
  if (lower_extension(output) == "webm") return fmt::format("asetpts=PTS+{}/48000/TB", kOpusEncoderDelay);
  return std::nullopt;
}

double encoded_sound_delay(const std::filesystem::path& output) {
  return encoded_sound_filter(output) ? kOpusEncoderDelay / 48000.0 : 0.0;
}

// A copied stream cannot be filtered, so the copy returns before any filter is added. The
// encoder's delay is added after the sound is placed by time. Six channels give "-ac 2"; an
// unknown count leaves the channels alone.
Args keep_audio_args(std::optional<std::string_view> codec, std::optional<std::uint32_t> channels,
                     const std::filesystem::path& output) {
  if (audio_fits_container(codec, output)) return {"-c:a", "copy"};
  Args args = encode_audio_args(output);
  std::string filter = sound_by_time();
  if (auto encoded = encoded_sound_filter(output)) filter += "," + *encoded;
  args.insert(args.end(), {"-af", filter});
  if (channels && *channels > 2) {
    args.push_back("-ac");
    args.push_back("2");
  }
  return args;
}

Args audio_output_args(const std::filesystem::path& output) {
  std::string ext = lower_extension(output);
  if (ext == "flac") return {"-c:a", "flac"};
  if (ext == "mp3") return {"-c:a", "libmp3lame", "-q:a", "2", "-ac", "2"};
  if (ext == "wav") return {"-c:a", "pcm_s16le"};
  Args args = {"-c:a", "aac", "-b:a", kbits(192)};
  Args muxer = output_format_args(output, false);
  args.insert(args.end(), muxer.begin(), muxer.end());
  return args;
}

// QuickTime players expect HEVC under the hvc1 tag. Faststart moves the index to the front, so
// playback can begin before the whole file is read.
Args output_format_args(const std::filesystem::path& output, bool hevc) {
  if (!is_mp4_family(output)) return {};
  Args args;
  if (hevc) args.insert(args.end(), {"-tag:v", "hvc1"});
  args.insert(args.end(), {"-movflags", "+faststart"});
  return args;
}

Args output_format_args(const std::filesystem::path& output, PictureDepth depth) {
  return output_format_args(output, depth == PictureDepth::hevc_ten);
}

// 29.97 is about 0.00003 away from 30000/1001 and stays "29.97"; 29.97003 is close enough to
// become the exact fraction.
std::string frame_rate_arg(double rate) {
  for (int numerator : {24000, 30000, 60000}) {
    if (std::abs(rate - numerator / 1001.0) < 0.000001) return fmt::format("{}/1001", numerator);
  }
  return format_arg_number(rate);
}

// 12.5 goes from "12.500000" to "12.5" and 100 from "100.000000" to "100", as the point stops the
// loop. Text without a point, such as "inf", is left whole. A tiny negative value shrinks to "-0"
// and becomes "0".
std::string format_arg_number(double value) {
  std::string text = fmt::format("{:.6f}", value);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

// At most one of the two lists is filled, and the caller must put each in its own place.
RotationArgs display_rotation_args(std::string_view input_stream, std::string_view output_stream,
                                   std::string_view degrees_text, const ToolFacts& facts) {
  RotationArgs args;
  if (facts.has_display_rotation()) {
    args.before_input = {fmt::format("-display_rotation:{}", input_stream), std::string(degrees_text)};
    return args;
  }
  // Measured on ffmpeg 5.1 with ffprobe: a "rotate" tag of r gives the same
  // display matrix as "-display_rotation r" (anticlockwise), taken mod 360.
  double degrees = 0;
  // std::stod throws on text that is no number or is out of range; the result then stays empty and
  // no rotation is written.
  try {
    degrees = std::stod(std::string(degrees_text));
  } catch (const std::exception&) {
    return args;
  }
  long whole = std::lround(degrees);
  // The remainder keeps the sign in C++, so 360 is added and the remainder taken again: -90 gives
  // 270, 450 gives 90.
  long tag = ((whole % 360) + 360) % 360;
  args.before_output = {fmt::format("-metadata:s:{}", output_stream), fmt::format("rotate={}", tag)};
  return args;
}

// Without the named values `base` makes no difference.
Args enc_time_base_args(EncTimeBase base, const ToolFacts& facts) {
  if (facts.has_named_enc_time_base()) {
    return {"-enc_time_base", base == EncTimeBase::demux ? "demux" : "filter"};
  }
  return {"-enc_time_base", "-1"};
}

Args filter_script_args(std::string script_path, const ToolFacts& facts) {
  if (facts.has_option_files()) return {"-/filter_complex", std::move(script_path)};
  return {"-filter_complex_script", std::move(script_path)};
}

}  // namespace brova::ffmpeg
