#include "tasks/smart_exec.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "files/free_path.h"
#include "tasks/job_args.h"
#include "tasks/join_jobs.h"
#include "tasks/smart_verify.h"
#include "tasks/trim_jobs.h"
#include "tasks/video_bitrate.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using ffmpeg::Args;
using ffmpeg::format_arg_number;

constexpr double kEps = kSmartCutEpsilon;
// A head or tail decodes at most one group of pictures while its encoder
// takes every core. One decoding thread per core only adds start-up and
// contention: a few start sooner and finish as soon (the decoded pictures
// are the same whatever the count).
constexpr const char* kPieceDecodeThreads = "4";

// Encoder options of the head and tail: no B-frames and one endless GOP, so
// the pieces decode in presentation order like the copied middle expects.
Args encoder_args(SmartCutEncoder encoder, const media::MediaInfo& info, const media::StreamInfo& stream,
                  CodecClass codec_class) {
  const media::VideoInfo& video = *stream.video;
  const bool turned = video.rotation == 90 || video.rotation == 270;
  std::uint64_t base = stream_encode_bitrate(info, stream, turned ? video.height : video.width,
                                             turned ? video.width : video.height);
  std::uint64_t doubled = base > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max()
                                                                               : base * 2;
  std::uint64_t rate = std::max<std::uint64_t>(doubled, 2'000'000);
  const std::string rate_k = fmt::format("{}k", rate / 1000);
  const std::string maxrate_k = fmt::format("{}k", rate / 500);
  const std::optional<std::string_view> source_profile =
      stream.profile ? h264_profile_name(*stream.profile) : std::nullopt;
  const std::string profile =
      codec_class == CodecClass::H264High10 ? "high10" : std::string(source_profile.value_or("high"));
  const std::string x264_pix = codec_class == CodecClass::H264High10 ? "yuv420p10le" : "yuv420p";
  const std::string hevc_profile = codec_class == CodecClass::Hevc10 ? "main10" : "main";
  const std::string hevc_pix = codec_class == CodecClass::Hevc10 ? "p010le" : "nv12";
  switch (encoder) {
    case SmartCutEncoder::h264_nvenc:
      return {"-c:v", "h264_nvenc", "-profile:v", profile, "-preset", "p5", "-tune", "hq", "-rc", "vbr",
              "-cq", "19", "-b:v", "0", "-bf", "0", "-g", "100000", "-pix_fmt", "yuv420p"};
    case SmartCutEncoder::h264_qsv:
      return {"-c:v", "h264_qsv", "-profile:v", profile, "-preset", "medium", "-b:v", rate_k, "-maxrate", maxrate_k,
              "-bf", "0", "-g", "100000", "-pix_fmt", "nv12"};
    case SmartCutEncoder::h264_amf:
      return {"-c:v",  "h264_amf", "-profile:v", profile,   "-usage", "transcoding", "-quality", "quality",
              "-rc",   "vbr_peak", "-b:v",       rate_k,    "-maxrate", maxrate_k,   "-bf",      "0",
              "-g",    "100000",   "-pix_fmt",   "nv12"};
    case SmartCutEncoder::libopenh264:
      return {"-c:v", "libopenh264", "-profile:v", profile == "baseline" ? "constrained_baseline" : profile,
              "-rc_mode", "bitrate", "-b:v", rate_k, "-g", "100000", "-pix_fmt", "yuv420p"};
    case SmartCutEncoder::libx264:
      // The average-bit-rate mode at a speed near openh264's (the doubled
      // rate keeps the quality); openh264 never makes B-frames, x264 must be
      // told.
      return {"-c:v", "libx264", "-profile:v", profile, "-preset", "veryfast", "-b:v", rate_k, "-g", "100000",
              "-bf", "0", "-pix_fmt", x264_pix};
    case SmartCutEncoder::hevc_nvenc:
      return {"-c:v", "hevc_nvenc", "-profile:v", hevc_profile, "-preset", "p5", "-tune", "hq", "-rc", "vbr",
              "-cq", "19", "-b:v", "0", "-bf", "0", "-g", "100000", "-pix_fmt",
              codec_class == CodecClass::Hevc10 ? "p010le" : "yuv420p"};
    case SmartCutEncoder::hevc_amf:
      return {"-c:v", "hevc_amf", "-profile:v", hevc_profile, "-usage", "transcoding", "-quality", "quality",
              "-rc", "vbr_peak", "-b:v", rate_k, "-maxrate", maxrate_k, "-g", "100000", "-pix_fmt", hevc_pix};
    case SmartCutEncoder::hevc_qsv:
      return {"-c:v", "hevc_qsv", "-profile:v", hevc_profile, "-preset", "medium", "-b:v", rate_k, "-maxrate",
              maxrate_k, "-bf", "0", "-g", "100000", "-pix_fmt", hevc_pix};
    case SmartCutEncoder::libkvazaar:
      return {"-c:v", "libkvazaar", "-b:v", rate_k, "-kvazaar-params", "gop=0:period=0:bipred=0", "-pix_fmt",
              "yuv420p"};
    case SmartCutEncoder::libx265:
      // kvazaar's settings: the source's profile and bit depth, no
      // B-frames, no key frame after the first.
      return {"-c:v", "libx265", "-profile:v", hevc_profile, "-preset", "veryfast", "-b:v", rate_k, "-x265-params",
              "keyint=-1:bframes=0:open-gop=0:scenecut=0:log-level=error", "-pix_fmt",
              codec_class == CodecClass::Hevc10 ? "yuv420p10le" : "yuv420p"};
  }
  return {};
}

// A key frame forced at `at` seconds of a piece, for the software encoders,
// whose forced key frames are IDR pictures a decoder may start at.
Args key_frame_args(SmartCutEncoder encoder, double at) {
  switch (encoder) {
    case SmartCutEncoder::libopenh264: return {"-force_key_frames", format_arg_number(at - kEps)};
    case SmartCutEncoder::libx264:
    case SmartCutEncoder::libx265: return {"-force_key_frames", format_arg_number(at - kEps), "-forced-idr", "1"};
    default: return {};
  }
}

// Colour tags of the source, so the re-encoded pieces look like the copied one.
Args colour_args(const media::VideoInfo& video) {
  Args args;
  auto tag = [&](const char* flag, const std::optional<std::string>& value) {
    if (value && *value != "unknown") append_args(args, {flag, *value});
  };
  tag("-color_range", video.pix_fmt == "yuvj420p" ? std::optional<std::string>("pc") : video.color_range);
  tag("-color_primaries", video.color_primaries);
  tag("-color_trc", video.color_transfer);
  tag("-colorspace", video.color_space);
  return args;
}

// The arguments of one piece within a run that may make several: its input
// (read as input number `number`) and its output options, the path left out.
struct PieceArgs {
  Args input;
  Args output;
};

// Its decode times run `decode_delay` seconds ahead of its presentation
// times. With `key_frame` the piece holds a key frame at that time of its own.
std::optional<PieceArgs> reencode_piece(const fs::path& input, const media::MediaInfo& info,
                                        const SmartCutPlan& plan, SmartCutEncoder encoder, double seek, double first,
                                        double end, double decode_delay, const ffmpeg::ToolFacts& facts,
                                        std::size_t number, std::optional<double> key_frame = std::nullopt) {
  const media::StreamInfo* stream = media::picture_stream(info);
  if (!stream) return std::nullopt;
  const double offset = plan.start_offset;
  PieceArgs piece{{"-noautorotate", "-threads", kPieceDecodeThreads, "-ss", format_arg_number(seek), "-copyts", "-i",
                   path_arg(input)},
                  {"-map", fmt::format("{}:{}", number, stream->index), "-vf",
                   fmt::format("trim=start={}:end={},setpts=PTS-STARTPTS", format_arg_number(first + offset - kEps),
                               format_arg_number(offset + end - kEps)),
                   "-an", "-sn", "-dn", "-map_metadata", "-1", "-fps_mode", "passthrough"}};
  append_args(piece.output, ffmpeg::enc_time_base_args(ffmpeg::EncTimeBase::filter, facts));
  append_args(piece.output, encoder_args(encoder, info, *stream, plan.codec_class));
  if (key_frame) append_args(piece.output, key_frame_args(encoder, *key_frame));
  append_args(piece.output, colour_args(*stream->video));
  append_args(piece.output, {"-bsf:v", fmt::format("setts=dts=DTS-round({}/TB),dump_extra=freq=keyframe",
                                                   format_arg_number(decode_delay))});
  append_args(piece.output, timescale_args(plan.tb_den, plan.codec_class));
  return piece;
}

std::optional<PieceArgs> copy_piece(const fs::path& input, const media::MediaInfo& info, const SmartCutPlan& plan,
                                    std::size_t number) {
  const media::StreamInfo* stream = media::picture_stream(info);
  if (!stream) return std::nullopt;
  const std::string_view annexb = is_hevc(plan.codec_class) ? "hevc_mp4toannexb" : "h264_mp4toannexb";
  // Not every container seeks exactly to a key frame (Matroska lands on an
  // earlier one where its index is sparse): the seek goes a little before the
  // copy's key frame, at a file time, and the packets before that key frame
  // are left out; the count then starts at it.
  // A copy from the file's first frame seeks nothing: a seek to just before
  // the file's start lands on a later key frame in an FLV without an index.
  // The key frame's leading pictures, shown before it, are left out (the
  // count is of the packets written).
  const std::string leading = plan.copy_leading > 0 ? "noise=drop=lt(pts\\,0)," : "";
  PieceArgs piece{{"-copyts", "-i", path_arg(input)},
                  {"-map", fmt::format("{}:{}", number, stream->index), "-c", "copy", "-copypriorss", "0", "-frames:v",
                   std::to_string(plan.copy_packets), "-bsf:v",
                   fmt::format("setts=pts=PTS-{0}:dts=DTS-{0},{1}{2}", plan.copy_start_pts, leading, annexb)}};
  append_args(piece.output, timescale_args(plan.tb_den, plan.codec_class));
  if (plan.copy_start >= 0.001) {
    piece.input.insert(piece.input.begin(),
                       {"-seek_timestamp", "1", "-ss", format_arg_number(plan.start_offset + plan.copy_start - 0.001)});
  }
  return piece;
}

// How much earlier than the cut the sound piece starts: one packet of its
// longest-packed sound, no further back than the file's start.
double sound_piece_lead(const SmartCutPlan& plan) {
  return std::min(plan.sound_packet, std::max(plan.cut_start, 0.0));
}

// How much earlier than it was written ffmpeg 5.1 reads a copied sound back
// from Matroska: its muxer stores an Opus stream's codec delay (the
// pre-skip) in the track's header but leaves the block times as they come,
// and its demuxer takes that delay off every block time. Other codecs get
// no codec delay there.
double matroska_copy_shift(const media::StreamInfo& stream) {
  return stream.codec == "opus" ? stream.pre_skip / 48000.0 : 0.0;
}

// The container of the sound piece: Matroska, which takes every codec, but
// MOV for ALAC, whose packets' length only its container states: read back
// from Matroska, the last packet has none, and the join's copy leaves it
// out (a whole 93-ms packet of sound missing at the end).
const char* sound_piece_format(const std::vector<const media::StreamInfo*>& sound) {
  const bool alac = std::all_of(sound.begin(), sound.end(),
                                [](const media::StreamInfo* stream) { return stream->codec == "alac"; });
  return alac ? "mov" : "matroska";
}

// Every sound stream of the range copied into Matroska (above), read as input
// `number`; nothing without a picture or without sound. Its times count from
// the cut start, so it runs apart from the pieces that keep the file's
// times (-copyts holds for a whole run).
std::optional<PieceArgs> sound_piece(const fs::path& input, const media::MediaInfo& info, const SmartCutPlan& plan,
                                     std::size_t number) {
  if (!media::picture_stream(info)) return std::nullopt;
  auto sound = audio_streams(info.streams);
  if (sound.empty()) return std::nullopt;
  // The demuxer's seek lands at or before the picture's key frame, and with
  // it sound from before the cut (a B-frame's pre-roll, an earlier index
  // entry, a whole MPEG-TS stretch); the output seek, even of 0, drops every
  // packet that starts before it, whatever the distance to the key frame. It
  // goes one packet before the cut, so that the packet holding the cut start
  // stays (dropped, the sound began up to a packet late, with a first packet
  // that decodes without its predecessor); the join moves it back.
  // At the end, the copy keeps every packet that starts before its length:
  // it stops half a packet short of where the last frame shown ends, so the
  // last packet kept is the one whose end lies nearest the picture's (a
  // whole packet past it would outlast the picture by up to 93 ms of ALAC,
  // 128 ms of 8-kHz AAC).
  const double from = plan.cut_start - sound_piece_lead(plan);
  const double seek = std::clamp(plan.head_start, 0.0, from);
  const double to = plan.shown_end - plan.sound_packet / 2;
  PieceArgs piece{{"-ss", format_arg_number(seek), "-i", path_arg(input)},
                  {"-ss", format_arg_number(from - seek), "-t", format_arg_number(to - from)}};
  for (const media::StreamInfo* stream : sound) {
    append_args(piece.output, {"-map", fmt::format("{}:{}", number, stream->index)});
  }
  append_args(piece.output, {"-c", "copy", "-f", sound_piece_format(sound)});
  return piece;
}

// The arguments of one run making `pieces`: every input, then every output.
Args run_args(const std::vector<std::pair<PieceArgs, fs::path>>& pieces) {
  Args args;
  for (const auto& [piece, path] : pieces) append_args(args, piece.input);
  for (const auto& [piece, path] : pieces) {
    append_args(args, piece.output);
    args.push_back(path_arg(path));
  }
  return args;
}

queue::JobSpec single_run(PieceArgs piece, double length, const fs::path& output, bool recodes_video) {
  return job_spec(length, run_args({{std::move(piece), output}}), output, recodes_video);
}

}  // namespace

SmartCutPaths smart_cut_temp_paths(const fs::path& output) {
  const fs::path folder = output.parent_path();
  const std::string stem = output.stem().string();
  auto temp = [&](std::string_view suffix) { return folder / files::temp_name(stem, suffix); };
  // A check decodes two windows at most (the seams of a head and a tail).
  return {temp("head.mp4"),  temp("copy.mp4"),
          temp("tail.mp4"),  temp("audio.mka"),
          temp("list.txt"),  {temp("check.txt"), temp("check1.txt"), temp("check2.txt")},
          temp("check.pcm")};
}

std::string_view smart_cut_encoder_name(SmartCutEncoder encoder) {
  switch (encoder) {
    case SmartCutEncoder::h264_nvenc: return "h264_nvenc";
    case SmartCutEncoder::h264_qsv: return "h264_qsv";
    case SmartCutEncoder::h264_amf: return "h264_amf";
    case SmartCutEncoder::libopenh264: return "libopenh264";
    case SmartCutEncoder::libx264: return "libx264";
    case SmartCutEncoder::hevc_nvenc: return "hevc_nvenc";
    case SmartCutEncoder::hevc_amf: return "hevc_amf";
    case SmartCutEncoder::hevc_qsv: return "hevc_qsv";
    case SmartCutEncoder::libkvazaar: return "libkvazaar";
    case SmartCutEncoder::libx265: return "libx265";
  }
  return {};
}

std::vector<SmartCutEncoder> smart_cut_encoders(CodecClass codec_class, const std::vector<VideoEncoder>& candidates,
                                                const ffmpeg::ToolFacts& facts) {
  const SmartCutEncoder software_h264 = facts.has_libopenh264 ? SmartCutEncoder::libopenh264 : SmartCutEncoder::libx264;
  const SmartCutEncoder software_hevc = facts.has_libkvazaar ? SmartCutEncoder::libkvazaar : SmartCutEncoder::libx265;
  std::vector<SmartCutEncoder> encoders;
  if (codec_class == CodecClass::none) return encoders;
  // Of the H.264 encoders only x264 writes 10 bits; it is this ffmpeg's
  // software one where libopenh264 is missing.
  if (codec_class == CodecClass::H264High10) {
    if (!facts.has_libopenh264) encoders.push_back(SmartCutEncoder::libx264);
    return encoders;
  }
  for (VideoEncoder candidate : candidates) {
    if (codec_class == CodecClass::H264) {
      switch (candidate) {
        case VideoEncoder::h264_nvenc: encoders.push_back(SmartCutEncoder::h264_nvenc); break;
        case VideoEncoder::h264_qsv: encoders.push_back(SmartCutEncoder::h264_qsv); break;
        case VideoEncoder::h264_amf: encoders.push_back(SmartCutEncoder::h264_amf); break;
        case VideoEncoder::open_h264: encoders.push_back(software_h264); break;
        case VideoEncoder::h264_mf: break;
      }
    } else {
      switch (candidate) {
        case VideoEncoder::h264_nvenc: encoders.push_back(SmartCutEncoder::hevc_nvenc); break;
        case VideoEncoder::h264_qsv: encoders.push_back(SmartCutEncoder::hevc_qsv); break;
        case VideoEncoder::h264_amf: encoders.push_back(SmartCutEncoder::hevc_amf); break;
        case VideoEncoder::h264_mf:
        case VideoEncoder::open_h264: break;
      }
    }
  }
  // kvazaar is built for one bit depth, 8 as distributions ship it; x265
  // takes both.
  if (codec_class == CodecClass::Hevc8) encoders.push_back(software_hevc);
  if (codec_class == CodecClass::Hevc10) encoders.push_back(SmartCutEncoder::libx265);
  return encoders;
}

Args timescale_args(std::int64_t tb_den, CodecClass codec_class) {
  Args args;
  if (is_hevc(codec_class)) append_args(args, {"-tag:v", "hev1"});
  append_args(args, {"-video_track_timescale", std::to_string(tb_den)});
  return args;
}

std::optional<queue::JobSpec> reencode_segment(const fs::path& input, const media::MediaInfo& info,
                                               const SmartCutPlan& plan, SmartCutEncoder encoder, double seek,
                                               double first, double end, const fs::path& output,
                                               const ffmpeg::ToolFacts& facts) {
  // A piece from the copy's end on is its tail.
  const double delay = first >= plan.copy_end - kEps ? plan.tail_decode_delay : plan.decode_delay;
  auto piece = reencode_piece(input, info, plan, encoder, seek, first, end, delay, facts, 0);
  if (!piece) return std::nullopt;
  return single_run(std::move(*piece), std::max(end - first, 0.0), output, true);
}

std::optional<queue::JobSpec> copy_segment(const fs::path& input, const media::MediaInfo& info,
                                           const SmartCutPlan& plan, const fs::path& output) {
  auto piece = copy_piece(input, info, plan, 0);
  if (!piece) return std::nullopt;
  return single_run(std::move(*piece), plan.copy_end - plan.copy_start, output, false);
}

std::optional<queue::JobSpec> smart_cut_pieces_job(const fs::path& input, const media::MediaInfo& info,
                                                   const SmartCutPlan& plan, SmartCutEncoder encoder,
                                                   const SmartCutPaths& paths, bool with_sound,
                                                   const ffmpeg::ToolFacts& facts) {
  auto copy = copy_piece(input, info, plan, 0);
  if (!copy) return std::nullopt;
  double longest = plan.copy_end - plan.copy_start;
  std::vector<queue::SideRun> side_runs;
  if (with_sound) {
    if (auto sound = sound_piece(input, info, plan, 0)) {
      side_runs.push_back({run_args({{std::move(*sound), paths.audio}}), plan.end - plan.cut_start});
    }
  }

  // Each encoder in a run of its own beside the copy: one ffmpeg run serves
  // its outputs by turns, so a head and a tail in one run take about as long
  // as one after the other.
  const bool encodes = plan.has_head() || plan.has_tail;
  if (plan.has_head()) {
    // A key frame near its end spares the seam check decoding the whole head.
    auto head = reencode_piece(input, info, plan, encoder, plan.head_start, plan.cut_start, plan.copy_start,
                               plan.decode_delay, facts, 0, head_check_key_frame(plan));
    if (!head) return std::nullopt;
    side_runs.push_back({run_args({{std::move(*head), paths.head}}), plan.copy_start - plan.cut_start});
  }
  if (plan.has_tail) {
    auto tail = reencode_piece(input, info, plan, encoder, plan.tail_seek, plan.copy_end, plan.end,
                               plan.tail_decode_delay, facts, 0);
    if (!tail) return std::nullopt;
    side_runs.push_back({run_args({{std::move(*tail), paths.tail}}), plan.end - plan.copy_end});
  }
  for (const auto& run : side_runs) longest = std::max(longest, run.duration_s);
  queue::JobSpec job = job_spec(longest, run_args({{std::move(*copy), paths.copy}}), paths.copy, encodes);
  job.side_runs = std::move(side_runs);
  return job;
}

bool write_concat_list(std::string& text, const fs::path& piece, std::optional<double> duration) {
  if (!append_concat_file(text, path_arg(piece))) return false;
  if (duration) text += "duration " + format_arg_number(*duration) + "\n";
  return true;
}

std::optional<queue::JobSpec> smart_cut_concat(const media::MediaInfo& info, const SmartCutPlan& plan,
                                               const SmartCutPaths& paths, const fs::path& output, bool with_audio,
                                               const ffmpeg::ToolFacts& facts) {
  const media::StreamInfo* stream = media::picture_stream(info);
  if (!stream) return std::nullopt;

  std::string list = "ffconcat version 1.0\n";
  bool listed = !plan.has_head() || write_concat_list(list, paths.head, plan.copy_start - plan.cut_start);
  listed = listed && write_concat_list(list, paths.copy,
                                       plan.has_tail ? std::optional(plan.copy_end - plan.copy_start) : std::nullopt);
  listed = listed && (!plan.has_tail || write_concat_list(list, paths.tail, std::nullopt));
  if (!listed) return std::nullopt;

  ffmpeg::RotationArgs rotation;
  if (stream->video->rotation != 0) {
    rotation = ffmpeg::display_rotation_args("v:0", "v:0", fmt::format("-{}", stream->video->rotation), facts);
  }
  // The sound keeps its own start: where the file's sound begins after the
  // cut start, it begins that much after the picture.
  Args args = with_audio ? Args{"-copyts"} : Args{};
  append_args(args, rotation.before_input);
  append_args(args, {"-f", "concat", "-safe", "0", "-auto_convert", "0", "-i", path_arg(paths.list)});
  // The sound piece starts that much before the cut start. It went through
  // Matroska once, and goes through it again into a Matroska output: each
  // time a stream comes back earlier by its shift, which its input's offset
  // gives back. Streams of unequal shifts are read from inputs of their own.
  std::vector<double> sound_offsets;
  std::vector<std::size_t> sound_inputs;
  if (with_audio) {
    const double lead = sound_piece_lead(plan);
    const int matroska_copies = ffmpeg::is_matroska_family(output) ? 2 : 1;
    for (const media::StreamInfo* sound : audio_streams(info.streams)) {
      const double offset = matroska_copies * matroska_copy_shift(*sound) - lead;
      auto same = std::find(sound_offsets.begin(), sound_offsets.end(), offset);
      sound_inputs.push_back(1 + static_cast<std::size_t>(same - sound_offsets.begin()));
      if (same == sound_offsets.end()) sound_offsets.push_back(offset);
    }
    if (sound_offsets.empty()) sound_offsets.push_back(-lead);
    for (double offset : sound_offsets) {
      if (offset != 0) append_args(args, {"-itsoffset", format_arg_number(offset)});
      append_args(args, {"-i", path_arg(paths.audio)});
    }
  }
  append_args(args, {"-map", "0:v:0"});
  if (sound_offsets.size() == 1) append_args(args, {"-map", "1:a"});
  for (std::size_t j = 0; sound_offsets.size() > 1 && j < sound_inputs.size(); ++j)
    append_args(args, {"-map", fmt::format("{}:a:{}", sound_inputs[j], j)});
  // The pieces hold no frame past the range: the length lets the sound run
  // to the end of the last frame shown.
  const double length = plan.end - plan.cut_start;
  append_args(args, {"-t", format_arg_number(plan.shown_end - plan.cut_start), "-c", "copy"});
  // A sound the output cannot hold as it is (Opus or FLAC into MOV) is
  // encoded here, from the copied piece, at the time the copy would have had.
  if (with_audio) append_args(args, ffmpeg::uncopyable_sound_args(sound_codecs(info), output));
  // The head is the list's first piece and has no tags of its own.
  append_args(args, stream_tag_args("v:0", stream->language, stream->title));
  append_args(args, rotation.before_output);
  if (ffmpeg::is_mp4_family(output)) append_args(args, timescale_args(plan.tb_den, plan.codec_class));
  append_args(args, ffmpeg::output_format_args(output, false));
  args.push_back(path_arg(output));
  return job_spec(length, std::move(args), output, false, {queue::AuxFile{paths.list, std::move(list)}});
}

}  // namespace brova::tasks
