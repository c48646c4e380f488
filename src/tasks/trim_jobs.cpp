#include "tasks/trim_jobs.h"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "ffmpeg/sound_placing.h"
#include "media/summarize.h"
#include "tasks/job_args.h"
#include "tasks/picture_depth.h"
#include "tasks/smart_numbers.h"
#include "tasks/video_bitrate.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Args;
using ffmpeg::format_arg_number;

constexpr double kKeyframeSlack = 0.0005;
// Longer than the groups that encoders make by default (250 frames at 10 fps
// and up) and phone cameras' (a few seconds).
constexpr double kUnknownGroupMargin = 30.0;
// More than the sound any codec must decode before a sample comes out
// right: two AAC frames at 8 kHz, Opus's 80 ms pre-roll.
constexpr double kSoundLeadIn = 0.3;

std::optional<double> keyframe_time(std::string_view line, double start_offset) {
  // "pts_time,dts_time,flags", then any side data (MPEG-TS lists an empty
  // one, so the flags are not the last field).
  const auto fields = split_at(trim_white_space(line), ',');
  auto pts = parse_float(fields[0]);
  if (!pts || fields.size() < 3) return std::nullopt;
  std::string_view flags = fields[2];
  if (flags.empty() || flags[0] != 'K') return std::nullopt;
  double time = *pts - start_offset;
  return time > 0 ? time : 0.0;  // NaN gives 0 too
}

// The range both trims accept: the end clamped to the file, then a finite,
// non-negative start before a finite end.
std::optional<double> checked_end(const media::MediaInfo& info, double start, double end) {
  if (info.duration_s && *info.duration_s > 0) end = std::min(end, *info.duration_s);
  if (!std::isfinite(start) || start < 0 || !std::isfinite(end) || !(end > start)) return std::nullopt;
  return end;
}

// Codecs whose sound comes back bit for bit when encoded again.
bool lossless_sound(const media::StreamInfo& stream) {
  const std::string_view codec = text_view(stream.codec).value_or("");
  return codec == "flac" || codec == "alac" || codec == "wavpack" || codec.starts_with("pcm_");
}

// Lossy codecs whose copied packets cannot start a sound on time: an MP3
// frame draws on the bytes of the frames before it (its bit reservoir), a
// Vorbis packet only primes the decoder for the next, and an Opus stream's
// pre-skip and first packet's time are measured from the file's first
// packet. A copy cut from them starts late and short, and its header (an
// MP3's encoder delay) is wrong.
bool primed_sound(const media::StreamInfo& stream) {
  return stream.codec == "mp3" || stream.codec == "vorbis" || stream.codec == "opus";
}

// The encoder of a sound's own codec, for a range decoded to the sample and
// encoded anew: a lossless codec's own, which loses nothing; none for a
// codec ffmpeg cannot encode.
std::optional<std::string> own_sound_encoder(const media::StreamInfo& stream) {
  if (lossless_sound(stream)) return stream.codec;
  static constexpr std::pair<std::string_view, std::string_view> kEncoders[] = {
      {"mp3", "libmp3lame"}, {"vorbis", "libvorbis"}, {"opus", "libopus"}, {"aac", "aac"},
      {"mp2", "mp2"},        {"ac3", "ac3"},          {"eac3", "eac3"}};
  for (const auto& [codec, encoder] : kEncoders)
    if (stream.codec == codec) return std::string(encoder);
  return std::nullopt;
}

// The samples an encoder holds back (its delay) and never hands out at the
// end: ffmpeg's MP2 and AC-3 encoders pad their last frame but do not
// flush, so the last samples given are lost unless more follow them.
// Measured on ffmpeg 5.1.
std::uint32_t unflushed_samples(std::string_view encoder) {
  if (encoder == "mp2") return 481;
  if (encoder == "ac3" || encoder == "eac3") return 256;
  return 0;
}

// The average rates (bits per second) libvorbis's managed mode takes at a
// sample rate: its setup fails outside them, narrower the lower the rate
// (8-kHz mono, as a voice recorder writes it, takes 8.4 to 41.9 kb/s).
// Measured on libvorbis 1.3, with a margin inside each end.
struct VorbisRates {
  std::uint32_t up_to_sample_rate;
  std::uint64_t mono_least, mono_most, stereo_least, stereo_most;
};
constexpr VorbisRates kVorbisRates[] = {
    {9'000, 9'000, 41'000, 13'000, 83'000},       {12'000, 13'000, 49'000, 17'000, 99'000},
    {17'000, 17'000, 99'000, 25'000, 199'000},    {24'000, 17'000, 89'000, 31'000, 179'000},
    {34'000, 31'000, 189'000, 37'000, 379'000},  {50'000, 33'000, 239'000, 46'000, 499'000},
};

// The bit rates MPEG-1 Layer II takes (kb/s), at 32 kHz and up and below.
constexpr std::uint32_t kMp2Rates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr std::uint32_t kLowMp2Rates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// The rate arguments of a lossy sound encoded anew: the source's own rate,
// so that the range keeps what the source held, at least 64 kb/s, within
// what the encoder takes at the stream's sample rate and channels (MP3 ends
// at 320 kb/s, MP2 takes a few rates only, the next one up). libvorbis
// takes no rate at all above 50 kHz: there it chooses its own at a high
// quality.
Args sound_rate_args(const media::StreamInfo& stream, std::size_t j) {
  constexpr std::uint64_t kUnknownRate = 192'000;
  constexpr std::uint64_t kLeastRate = 64'000;
  constexpr std::uint64_t kMostMp3Rate = 320'000;
  std::uint64_t rate = std::max(stream.bit_rate.value_or(kUnknownRate), kLeastRate);
  if (stream.codec == "mp3") rate = std::min(rate, kMostMp3Rate);
  if (stream.codec == "mp2") {
    const bool low = stream.audio && stream.audio->sample_rate != 0 && stream.audio->sample_rate < 32'000;
    const std::span<const std::uint32_t> rates = low ? std::span(kLowMp2Rates) : std::span(kMp2Rates);
    const auto up = std::find_if(rates.begin(), rates.end(), [&](std::uint32_t kbits) { return kbits * 1000 >= rate; });
    rate = 1000 * std::uint64_t{up == rates.end() ? rates.back() : *up};
  }
  if (stream.codec == "vorbis") {
    const std::uint32_t sample_rate = stream.audio ? stream.audio->sample_rate : 0;
    const std::uint64_t channels = stream.audio ? std::max<std::uint32_t>(stream.audio->channels, 1) : 2;
    const auto band = std::find_if(std::begin(kVorbisRates), std::end(kVorbisRates),
                                   [&](const VorbisRates& r) { return sample_rate <= r.up_to_sample_rate; });
    if (sample_rate != 0) {
      if (band == std::end(kVorbisRates)) return {fmt::format("-q:a:{}", j), "6"};
      // More than two channels are coded in pairs and alone.
      const std::uint64_t least = channels == 1 ? band->mono_least : band->stereo_least * channels / 2;
      const std::uint64_t most = channels == 1 ? band->mono_most : band->stereo_most * channels / 2;
      rate = std::clamp(rate, least, most);
    }
  }
  return {fmt::format("-b:a:{}", j), fmt::format("{}k", (rate + 999) / 1000)};
}

// The arguments that encode stream `j` anew in its own codec; none for a
// codec ffmpeg cannot encode.
std::optional<Args> own_codec_args(const media::StreamInfo& stream, std::size_t j) {
  auto encoder = own_sound_encoder(stream);
  if (!encoder) return std::nullopt;
  Args args = {fmt::format("-c:a:{}", j), *encoder};
  if (!lossless_sound(stream)) append_args(args, sound_rate_args(stream, j));
  return args;
}

// How each stream of a sound cut to the sample is encoded: lossless ones in
// their own codec, primed ones by their encoder; none when a stream is of
// another codec, whose packets are copied.
struct SampleExactSound {
  Args codec_args;
  bool primed = false;
};
std::optional<SampleExactSound> sample_exact_sound(const std::vector<const media::StreamInfo*>& sound) {
  if (sound.empty()) return std::nullopt;
  SampleExactSound exact;
  for (std::size_t j = 0; j < sound.size(); ++j) {
    const media::StreamInfo& stream = *sound[j];
    auto own = lossless_sound(stream) || primed_sound(stream) ? own_codec_args(stream, j) : std::nullopt;
    if (!own) return std::nullopt;
    append_args(exact.codec_args, *own);
    exact.primed = exact.primed || primed_sound(stream);
  }
  return exact;
}

// The sound of an exact trim, decoded and cut to the sample at both ends:
// a copy would start with the first whole packet after the cut (up to a
// packet late, a hole at the start where packets are long) and end on a
// packet's end. Each stream is encoded anew in its own codec where the
// output holds it, else all of it in AAC. So is a sound timed by its
// packets' numbers (an AVI's MP3, 24 ms apart): its encoder's delay could
// only be placed on that grid, up to half a packet off its picture.
struct ExactTrimSound {
  Args codec_args;
  // Per stream, the samples past the end its encoder must be given.
  std::vector<std::uint32_t> tails;
  // The longest of those, in seconds.
  double longest_tail = 0;
};
ExactTrimSound exact_trim_sound(const media::MediaInfo& info, const fs::path& output) {
  const auto sound = audio_streams(info.streams);
  ExactTrimSound exact;
  if (sound.empty()) return exact;
  for (std::size_t j = 0; j < sound.size(); ++j) {
    const media::StreamInfo& stream = *sound[j];
    const bool on_packet_grid = media::counts_in_frames(info) && !lossless_sound(stream);
    auto own = own_codec_args(stream, j);
    if (on_packet_grid || !own || !ffmpeg::audio_fits_container(text_view(stream.codec), output))
      return {{"-c:a", "aac", "-b:a", "192k"}, std::vector<std::uint32_t>(sound.size(), 0), 0};
    append_args(exact.codec_args, *own);
    const std::uint32_t tail = unflushed_samples(*own_sound_encoder(stream));
    exact.tails.push_back(tail);
    // An unknown sample rate counts as the lowest a sound is made at.
    constexpr std::uint32_t kLowestSampleRate = 8000;
    const std::uint32_t rate = stream.audio && stream.audio->sample_rate != 0 ? stream.audio->sample_rate
                                                                               : kLowestSampleRate;
    exact.longest_tail = std::max(exact.longest_tail, static_cast<double>(tail) / rate);
  }
  return exact;
}

// Each encoded sound is laid on its timestamps (the one placing rule). Where
// an encoder needs input past the end, the range runs on for it and each
// stream ends on its own: the picture at `picture_end`, each sound at
// `sound_end` (times of the filters' time line) followed by silence for
// the samples its encoder holds back.
std::string picture_window(double picture_end) {
  return fmt::format("trim=end={},", format_arg_number(picture_end));
}
Args sound_filter_args(const ExactTrimSound& sound, const ExactRangeInput& range, std::optional<double> sound_end) {
  Args args;
  for (std::size_t j = 0; j < sound.tails.size(); ++j) {
    std::string chain = placed_range_sound(range);
    if (sound_end) chain += fmt::format(",atrim=end={}", format_arg_number(*sound_end));
    if (sound_end && sound.tails[j] > 0) chain += fmt::format(",apad=pad_len={}", sound.tails[j]);
    append_args(args, {fmt::format("-filter:a:{}", j), chain});
  }
  return args;
}

// The trim of a file without a picture. A seek before the input lands where
// the container allows (an Ogg page, up to a second early), and a copied
// FLAC keeps the source's sample numbers and length in its header. So a
// lossless sound is cut to the sample by decoding and encoding it again in
// its own codec, which loses nothing, and a primed one (above) the same way
// by its encoder; any other sound is copied whole packets cut on their own
// times after the input, to the packet boundary nearest the start and the
// end. A primed sound is decoded from the file's start and cut after the
// input: after a seek an MP3's first frames lack their bit reservoir, and
// an Ogg demuxer times the packets after a Vorbis seek by a guess that can
// be a block off.
Args sound_trim_args(const fs::path& input, const std::vector<media::StreamInfo>& streams, double start,
                     double length) {
  const auto sound = audio_streams(streams);
  if (auto exact = sample_exact_sound(sound)) {
    Args args = exact->primed ? Args{"-i", path_arg(input), "-ss", format_arg_number(start)}
                              : Args{"-ss", format_arg_number(start), "-i", path_arg(input)};
    append_args(args, {"-t", format_arg_number(length)});
    append_args(args, stream_map_args(streams, nullptr));
    append_args(args, exact->codec_args);
    return args;
  }
  const double half_packet = longest_sound_packet(streams) / 2;
  Args args = {"-i", path_arg(input), "-ss", format_arg_number(std::max(start - half_packet, 0.0)), "-t",
               format_arg_number(length)};
  append_args(args, stream_map_args(streams, nullptr));
  append_args(args, {"-c", "copy", "-avoid_negative_ts", "make_zero"});
  return args;
}

// After an input seek into an MPEG program stream ffmpeg takes the jump for
// a break in the stream and moves the whole time line by up to a frame, so
// the frame before the start would be kept and the last one lost. In a file
// counted in frames the seek's distance is rounded to a whole frame, and to
// a whole packet of its sound, which moves each stream by its own amount.
bool seek_moves_time_line(const media::MediaInfo& info) {
  return info.container == "mpeg" || media::counts_in_frames(info);
}

}  // namespace

double sound_packet_seconds(const media::StreamInfo& stream) {
  const std::string_view codec = text_view(stream.codec).value_or("");
  if (codec == "opus") return 0.02;
  const std::uint32_t rate = stream.audio ? stream.audio->sample_rate : 0;
  if (rate == 0) return 0;
  if (codec == "aac") return 1024.0 / rate;
  // What ALAC's encoders (Apple's and ffmpeg's) write.
  if (codec == "alac") return 4096.0 / rate;
  if (codec == "mp3" || codec == "mp2") return 1152.0 / rate;
  if (codec == "ac3" || codec == "eac3") return 1536.0 / rate;
  return 0;
}

double longest_sound_packet(const std::vector<media::StreamInfo>& streams) {
  double longest = 0;
  for (const media::StreamInfo* stream : audio_streams(streams)) longest = std::max(longest, sound_packet_seconds(*stream));
  return longest;
}

ffmpeg::ProbeCommand keyframe_probe_args(const files::ToolInput& input, std::uint32_t stream_index) {
  return {{"-v", "error", "-select_streams", std::to_string(stream_index), "-show_entries",
           "packet=pts_time,dts_time,flags", "-of", "csv=p=0"},
          input};
}

std::vector<double> keyframe_times(std::string_view listing, double start_offset) {
  std::vector<double> times;
  for (std::string_view line : text_lines(listing))
    if (auto time = keyframe_time(line, start_offset)) times.push_back(*time);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

double trim_seek_point(const std::vector<double>& keyframes, double start) {
  if (keyframes.empty()) return start;
  const double limit = start + kKeyframeSlack;
  double seek = keyframes.front();
  for (double time : keyframes) {
    if (time > limit) break;
    seek = time;
  }
  return seek;
}

Args filled_times_args(const media::MediaInfo& info, const fs::path& output) {
  const std::string ext = ffmpeg::lower_extension(output);
  if (info.container != "mpeg" || (ext != "mkv" && ext != "webm")) return {};
  return {"-fflags", "+genpts"};
}

std::vector<const media::StreamInfo*> audio_streams(const std::vector<media::StreamInfo>& streams) {
  std::vector<const media::StreamInfo*> audio;
  for (const auto& stream : streams)
    if (stream.kind == media::StreamKind::audio) audio.push_back(&stream);
  return audio;
}

std::vector<std::optional<std::string>> sound_codecs(const media::MediaInfo& info) {
  std::vector<std::optional<std::string>> codecs;
  for (const media::StreamInfo* stream : audio_streams(info.streams)) codecs.push_back(stream->codec);
  return codecs;
}

Args stream_map_args(const std::vector<media::StreamInfo>& streams, const media::StreamInfo* video,
                     std::size_t sound_input) {
  Args args;
  if (video) args.insert(args.end(), {"-map", fmt::format("0:{}", video->index)});
  for (const media::StreamInfo* audio : audio_streams(streams))
    args.insert(args.end(), {"-map", fmt::format("{}:{}", sound_input, audio->index)});
  return args;
}

Result<queue::JobSpec, TaskError> trim_copy_job(const fs::path& input, const media::MediaInfo& info,
                                                const std::vector<double>& keyframes, double start, double end,
                                                const fs::path& output) {
  auto clamped = checked_end(info, start, end);
  if (!clamped) return Err{task_error(TaskErrorKind::invalid_range)};
  const media::StreamInfo* video = media::picture_stream(info);
  if (!video) {
    Args args = sound_trim_args(input, info.streams, start, *clamped - start);
    // The last codec given for a stream counts: one the output refuses becomes AAC.
    append_args(args, ffmpeg::uncopyable_sound_args(sound_codecs(info), output));
    append_args(args, ffmpeg::output_format_args(output, false));
    args.push_back(path_arg(output));
    return job_spec(*clamped - start, std::move(args), output, false);
  }
  const double seek = trim_seek_point(keyframes, start);
  // Just past the key frame, so the demuxer lands on it and not on the one before.
  Args args = filled_times_args(info, output);
  append_args(args, {"-ss", format_arg_number(keyframes.empty() ? seek : seek + 0.001), "-i", path_arg(input), "-t",
                     format_arg_number(*clamped - seek)});
  append_args(args, stream_map_args(info.streams, video));
  append_args(args, {"-c", "copy", "-avoid_negative_ts", "make_zero"});
  append_args(args, ffmpeg::uncopyable_sound_args(sound_codecs(info), output));
  append_args(args, ffmpeg::output_format_args(output, video->codec == "hevc"));
  args.push_back(path_arg(output));
  return job_spec(*clamped - seek, std::move(args), output, false);
}

double exact_range_seek(const media::MediaInfo& info, const std::vector<double>& keyframes, double start) {
  // Without known key frames the seek may land within a group (MPEG-TS seeks
  // to any packet), where the picture would start at the next key frame:
  // seeking a longer group than encoders make earlier, the frames before the
  // start are decoded and dropped like those after a key frame.
  // A sound decoder needs the packets before the start (the overlap of
  // AAC's frames, MP3's bit reservoir, Opus's pre-roll). Demuxers that seek
  // by file position (FLV, Matroska) land on the key frame's packet, after
  // the sound packets that come before it; a start just past a key frame is
  // read from the key frame before, so the sound there decodes whole.
  const double sound_from = audio_streams(info.streams).empty() ? start : start - kSoundLeadIn;
  const double seek =
      keyframes.empty() ? std::max(start - kUnknownGroupMargin, 0.0) : trim_seek_point(keyframes, sound_from);
  // A start before the first key frame (a picture that begins after the
  // file's start) is read from the file's start: a seek to that key frame
  // would move the whole range by the distance, keeping a frame past its
  // end and losing the sound before the picture.
  return seek > sound_from ? 0.0 : seek;
}

ExactRangeInput exact_range_input(const fs::path& input, const media::MediaInfo& info,
                                  const std::vector<double>& keyframes, double start, double length, double run_on,
                                  std::optional<double> sound_from) {
  const double seek = exact_range_seek(info, keyframes, start);
  // Decoded from the key frame, the frames before the start are dropped;
  // the seek after the input, even of 0, also drops the copied sound that
  // the demuxer's seek brings from before it (MPEG-TS, Matroska).
  // A frame at the very end belongs to what follows; the times given here
  // are rounded to microseconds, which can let it in, so the range stops
  // half a millisecond short of it.
  constexpr double kFrameAtEndMargin = 0.0005;
  ExactRangeInput range;
  Args& args = range.args;
  // From the file's start nothing is sought: AVI's seek to 0 lands past its
  // first key frame, and the frames up to the next one are lost.
  if (seek > 0) append_args(args, {"-ss", format_arg_number(seek)});
  // Times kept as the file has them, counted from its start: the cut
  // starts where the frames really are.
  const bool own_times = seek > 0 && seek_moves_time_line(info);
  if (own_times) append_args(args, {"-copyts", "-start_at_zero"});
  range.filter_start = own_times ? start : std::max(start - seek, 0.0);
  append_args(args, {"-i", path_arg(input)});
  // The sound read from earlier counts its times from there; shifted by the
  // distance, it lies on the picture's time line.
  if (sound_from && *sound_from < seek && !own_times) {
    if (*sound_from > 0) append_args(args, {"-ss", format_arg_number(*sound_from)});
    append_args(args, {"-i", path_arg(input)});
    range.sound_input = 1;
    range.sound_onto_picture = fmt::format("asetpts=PTS-{}/TB", format_arg_number(seek - *sound_from));
  }
  append_args(args, {"-ss", format_arg_number(range.filter_start)});
  const double kept = std::max(length - kFrameAtEndMargin, 0.0);
  range.picture_end = range.filter_start + kept;
  range.sound_end = range.filter_start + length;
  append_args(args, {"-t", format_arg_number(kept + run_on)});
  return range;
}

std::string placed_range_sound(const ExactRangeInput& range) {
  std::string chain = ffmpeg::sound_by_time();
  if (!range.sound_onto_picture.empty()) chain += "," + range.sound_onto_picture;
  return chain;
}

namespace {

// Whether the file times its picture in steps coarser than a millisecond:
// its frames' numbers (an AVI), or a time base of the frame rate (Ogg
// Theora's 1/30 s). A cut's start placed in those units would be rounded
// by up to a frame, and the first frame's distance from it lost.
bool times_picture_coarsely(const media::MediaInfo& info) {
  if (media::counts_in_frames(info)) return true;
  const media::StreamInfo* picture = media::picture_stream(info);
  const auto step = picture ? media::parse_frame_rate(picture->video->time_base) : std::nullopt;
  return step && *step > 0.001;
}

}  // namespace

std::string fine_picture_times(const media::MediaInfo& info) {
  if (!times_picture_coarsely(info)) return {};
  // Timed in whole frames, a cut's start between two frames would be
  // rounded to one of them: the first frame would land on the output's
  // start, and a cut just past a frame would keep it.
  return fmt::format("settb={},", kFinePictureTimeBase);
}

namespace {

// A picture that states no rate (a browser's recording) would hand the
// encoder its time base's tick rate, and one-pass rate control would give
// each frame a sliver of its share: the first frames turn grey. Told the
// rate the bit rate was reckoned at, it spreads the bits over the frames
// there are; every frame still keeps its own time.
Args assumed_rate_args(const media::MediaInfo& info) {
  const media::StreamInfo* picture = media::picture_stream(info);
  if (!picture || picture->video->fps) return {};
  return {"-r:v", ffmpeg::frame_rate_arg(encode_fps(*picture->video))};
}

}  // namespace

Args own_frame_times_args(const media::MediaInfo& info, const ffmpeg::ToolFacts& facts) {
  Args args = {"-fps_mode", "passthrough"};
  append_args(args, assumed_rate_args(info));
  // A file that times its picture in whole frames is timed in a fine time
  // base of its own (fine_picture_times), which the encoder keeps.
  if (times_picture_coarsely(info)) {
    append_args(args, {"-enc_time_base:v", kFinePictureTimeBase});
    return args;
  }
  // A constant rate would repeat the first frame over a start between two
  // frames (the picture then runs a frame late against its sound) and
  // repeat frames of a variable-rate source; in the frame rate's own units a
  // first frame 12 ms after the start would be rounded onto it.
  Args times = ffmpeg::enc_time_base_args(ffmpeg::EncTimeBase::filter, facts);
  // The picture's alone: in the units of Matroska's demuxer (milliseconds)
  // the sound's frames would be rounded, and the sound cut short.
  times.front() += ":v";
  append_args(args, times);
  return args;
}

// Every frame of the joined picture at its own time: a constant rate would
// repeat frames of a variable-rate source and fill the distance a piece's
// first frame keeps from its start with a repeated frame, and time in the
// frame rate's units would round that distance off (the picture then runs
// up to a frame off its sound). The graph's own time base is not reachable
// on every ffmpeg (after a join it can be the frame rate's), so a fine one
// is named.
Args joined_frame_times_args(const media::MediaInfo& info) {
  Args args = {"-fps_mode", "passthrough"};
  append_args(args, assumed_rate_args(info));
  append_args(args, {"-enc_time_base:v", kFinePictureTimeBase});
  return args;
}

Result<queue::JobSpec, TaskError> trim_recode_job(const fs::path& input, const media::MediaInfo& info,
                                                  const std::vector<double>& keyframes, double start, double end,
                                                  VideoEncoder encoder, const fs::path& output,
                                                  const ffmpeg::ToolFacts& facts, std::optional<double> sound_from) {
  auto clamped = checked_end(info, start, end);
  if (!clamped) return Err{task_error(TaskErrorKind::invalid_range)};
  const media::StreamInfo* video = media::picture_stream(info);
  if (!video) return Err{task_error(TaskErrorKind::no_video)};
  const media::VideoInfo& picture = *video->video;
  if (std::max(picture.width, picture.height) > kMaxEncodeSide) return Err{task_error(TaskErrorKind::frame_too_big)};
  const ExactTrimSound sound = exact_trim_sound(info, output);
  const bool run_on = sound.longest_tail > 0;
  const ExactRangeInput range =
      exact_range_input(input, info, keyframes, start, *clamped - start, sound.longest_tail, sound_from);
  Args args = range.args;
  append_args(args, stream_map_args(info.streams, video, range.sound_input));
  const auto transfer = text_view(picture.color_transfer);
  const ffmpeg::PictureDepth depth = kept_picture_depth(*video, encoder, facts, output);
  const std::uint64_t bit_rate = stream_encode_bitrate(info, *video, picture.width, picture.height, depth);
  append_args(args, {"-vf", (run_on ? picture_window(range.picture_end) : "") + fine_picture_times(info) +
                                ffmpeg::video_filter_chain(transfer, std::nullopt, std::nullopt, depth)});
  append_args(args, own_frame_times_args(info, facts));
  append_args(args, ffmpeg::video_encoder_args(encoder, bit_rate, facts, false, depth));
  append_args(args, sound.codec_args);
  append_args(args, sound_filter_args(sound, range, run_on ? std::optional(range.sound_end) : std::nullopt));
  append_args(args, ffmpeg::output_format_args(output, depth));
  args.push_back(path_arg(output));
  queue::JobSpec job = job_spec(*clamped - start, std::move(args), output, true);
  job.lowers_picture_depth = lowers_depth(*video, depth);
  return job;
}

}  // namespace brova::tasks
