// The conformance table: every task kind and route run by the real program
// on sources made by other tools (make_sources.sh), each result judged
// against its source by content (judge.h). By default a slice of the
// sources runs; BROVA_CONFORMANCE=all runs every one (bench/conformance.py
// prints the table). Each cell prints one "[conformance]" line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "conformance/judge.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "json/parse.h"
#include "orchestrator/output_naming.h"
#include "orchestrator/task_harness.h"
#include "queue/encoders.h"
#include "tasks/compress_jobs.h"
#include "tasks/smart_numbers.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;
using testing::AvTimeline;
using testing::Expected;
using testing::SoundSpan;
using testing::SourceSpan;
using testing::sound_copied;
using testing::sound_packet_sizes;

fs::path source_path(const std::string& name) { return fs::path(BROVA_CONFORMANCE_MEDIA_DIR) / name; }

// ---- What ffprobe says about a file's streams ------------------------------
struct StreamFacts {
  std::string type, codec, language, title, pix_fmt;
  int sample_rate = 0;
  int rotation = 0;
  double start = 0;  // seconds after the file's start, as a player counts
};

std::vector<StreamFacts> stream_facts(const ffmpeg::FfmpegRunner& runner, const fs::path& file) {
  auto run = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffprobe",
                                  {"-v", "error", "-show_entries",
                                   "stream=codec_type,codec_name,pix_fmt,sample_rate,start_time:stream_tags=language,"
                                   "title:stream_side_data=rotation:format=start_time",
                                   "-of", "json", file.string()}});
  std::vector<StreamFacts> facts;
  if (!run.ok() || run->exit_code != 0) return facts;
  auto parsed = json::parse(run->stdout_bytes);
  const json::Value* streams = parsed ? parsed->find("streams") : nullptr;
  if (!streams || !streams->is_array()) return facts;
  auto text = [](const json::Value* object, std::string_view key) {
    const json::Value* value = object ? object->find(key) : nullptr;
    return value && value->is_string() ? value->as_string() : std::string();
  };
  const json::Value* format = parsed->find("format");
  const double file_start = std::atof(text(format, "start_time").c_str());
  for (const json::Value& stream : streams->as_array()) {
    StreamFacts fact{text(&stream, "codec_type"), text(&stream, "codec_name"), text(stream.find("tags"), "language"),
                     text(stream.find("tags"), "title"), text(&stream, "pix_fmt")};
    fact.sample_rate = std::atoi(text(&stream, "sample_rate").c_str());
    fact.start = std::atof(text(&stream, "start_time").c_str()) - file_start;
    if (const json::Value* side = stream.find("side_data_list"); side && side->is_array()) {
      for (const json::Value& entry : side->as_array())
        if (const json::Value* rotation = entry.find("rotation"); rotation && rotation->is_number())
          fact.rotation = static_cast<int>(rotation->as_number().as_double());
    }
    facts.push_back(fact);
  }
  // A sound starts where its decoder's first sample sits, which for Opus is
  // past the container's start by the pre-skip the decoder drops.
  auto first = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffprobe",
                                    {"-v", "error", "-select_streams", "a:0", "-read_intervals", "%+#1",
                                     "-show_entries", "frame=pts_time", "-of", "csv=p=0", file.string()}});
  for (auto& fact : facts) {
    if (fact.type != "audio") continue;
    if (first.ok() && first->exit_code == 0 && !first->stdout_bytes.empty())
      fact.start = std::max(fact.start, std::atof(first->stdout_bytes.c_str()) - file_start);
    break;
  }
  return facts;
}

// Where the first sound track's last packet ends by its stamps: the length
// a file without a stated one is given (a browser's recording, which starts
// at 0). Nothing where ffprobe cannot tell.
std::optional<double> stamped_sound_end(const ffmpeg::FfmpegRunner& runner, const fs::path& file) {
  auto run = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffprobe",
                                  {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                   "packet=pts_time,duration_time", "-of", "csv=p=0", file.string()}});
  if (!run.ok() || run->exit_code != 0) return std::nullopt;
  std::optional<double> end;
  std::istringstream packets(run->stdout_bytes);
  for (std::string line; std::getline(packets, line);) {
    double pts = 0, duration = 0;
    if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration) == 2) end = std::max(end.value_or(0.0), pts + duration);
  }
  return end;
}

// The `n`-th stream of `type`, from 0.
const StreamFacts* nth_of(const std::vector<StreamFacts>& facts, std::string_view type, std::size_t n) {
  for (const auto& fact : facts)
    if (fact.type == type && n-- == 0) return &fact;
  return nullptr;
}
const StreamFacts* first_of(const std::vector<StreamFacts>& facts, std::string_view type) {
  return nth_of(facts, type, 0);
}

// A result's later sound tracks, each judged as its first is, against the
// same track of each source (a source without it is not judged for it).
void judge_later_tracks(const AvTimeline& result, const Expected& expected, testing::Verdict& verdict) {
  std::size_t tracks = 0;
  for (const auto& sound : expected.sounds) tracks = std::max(tracks, sound.span.source->more_sounds.size());
  for (std::size_t k = 0; k < tracks; ++k) {
    if (k >= result.more_sounds.size()) {
      verdict.faults.push_back(fmt::format("sound track {} left out", k + 2));
      continue;
    }
    // Each source with its track k in place of its first sound.
    std::map<const AvTimeline*, AvTimeline> sources;
    bool every_source = true;
    for (const auto& sound : expected.sounds) {
      const AvTimeline& source = *sound.span.source;
      every_source = every_source && k < source.more_sounds.size();
      if (!every_source) break;
      sources.try_emplace(&source, source).first->second.sound = source.more_sounds[k];
    }
    if (!every_source) continue;
    Expected track = expected;
    for (auto& sound : track.sounds) sound.span.source = &sources.at(sound.span.source);
    for (auto& picture : track.pictures)
      if (auto found = sources.find(picture.source); found != sources.end()) picture.source = &found->second;
    AvTimeline result_track = result;
    result_track.sound = result.more_sounds[k];
    for (const auto& fault : testing::judge(result_track, track).faults)
      verdict.faults.push_back(fmt::format("sound track {}: {}", k + 2, fault));
  }
}

// One frame of a sound codec: a copied sound can be off by that much.
double codec_frame(const StreamFacts& sound) {
  static const std::map<std::string, double> kSamples = {
      {"aac", 1024}, {"mp3", 1152}, {"mp2", 1152},  {"ac3", 1536},
      {"eac3", 1536}, {"opus", 960}, {"flac", 4096}, {"amr_nb", 160}, {"alac", 4096}};
  auto found = kSamples.find(sound.codec);
  if (found == kSamples.end() || sound.sample_rate <= 0) return 0;
  return found->second / (sound.codec == "opus" ? 48000 : sound.sample_rate);
}

// A sound file of a codec whose container says where its sound starts and
// ends to the sample (an MP3's encoder delay and padding, Ogg's pre-skip and
// granule positions) is cut to the sample, whether its packets were copied
// or not: it gets no codec frame of allowance.
bool cut_to_the_sample(const StreamFacts& sound, bool picture) {
  return !picture && (sound.codec == "mp3" || sound.codec == "opus" || sound.codec == "vorbis");
}

// Whether every stream may be copied into an MP4 as it is.
bool convert_copies(const std::vector<StreamFacts>& streams) {
  for (const auto& stream : streams) {
    if (stream.type == "video" && stream.codec != "h264" && stream.codec != "hevc") return false;
    if (stream.type == "audio" && stream.codec != "aac" && stream.codec != "mp3" && stream.codec != "ac3" &&
        stream.codec != "eac3")
      return false;
  }
  return true;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The picture's packets, in the order the file holds them.
struct PicturePacket {
  double time = 0;  // seconds, as the file stamps it
  std::int64_t size = 0;
  bool key = false;
};
std::vector<PicturePacket> picture_packets(const ffmpeg::FfmpegRunner& runner, const fs::path& file) {
  auto run = ffmpeg::run_process({std::chrono::seconds(60), runner, "ffprobe",
                                  {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,size,flags",
                                   "-of", "csv=p=0", file.string()}});
  std::vector<PicturePacket> packets;
  if (!run.ok() || run->exit_code != 0) return packets;
  for (const std::string_view line : tasks::text_lines(run->stdout_bytes)) {
    const auto fields = tasks::split_at(line, ',');
    const auto time = tasks::parse_float(fields.front());
    const auto size = fields.size() > 1 ? tasks::parse_signed(fields[1]) : std::nullopt;
    if (time && size) packets.push_back({*time, *size, fields.size() > 2 && fields[2].starts_with('K')});
  }
  return packets;
}

// The longest run of the result's pictures that are the source's own
// packets, each the same size (a key frame, which a copy may give its
// parameter sets, ends a run). An encoder's packets match none.
std::size_t longest_copied_run(const std::vector<PicturePacket>& source, const std::vector<PicturePacket>& result) {
  std::size_t longest = 0;
  for (std::size_t from = 0; from < result.size(); ++from) {
    for (std::size_t at = 0; at < source.size(); ++at) {
      std::size_t n = 0;
      while (from + n < result.size() && at + n < source.size() && !result[from + n].key &&
             result[from + n].size == source[at + n].size)
        ++n;
      longest = std::max(longest, n);
    }
  }
  return longest;
}

// Bytes per picture: at the same frame rate, a picture's bit rate.
double bytes_per_picture(const std::vector<PicturePacket>& packets) {
  double bytes = 0;
  for (const auto& packet : packets) bytes += static_cast<double>(packet.size);
  return packets.empty() ? 0 : bytes / static_cast<double>(packets.size());
}

// ---- The table's rows and columns ------------------------------------------
enum class Kind {
  trim_quick, trim_exact, trim_exact_into_mp4, trim_quick_from_start, trim_exact_from_start, trim_quick_to_end,
  trim_exact_to_end, pieces_few_quick, pieces_few_exact, pieces_many_quick, pieces_many_exact, compress_whole,
  compress_range, compress_pieces, convert, extract, extract_mp3, extract_wav, mute, replace_sound, music, voice,
  rotate_metadata, rotate_recoded, join_copy, join_recoded,
  // Copies into a name the user picked with the ending .mkv.
  trim_quick_into_mkv, mute_into_mkv, replace_sound_into_mkv, music_into_mkv, join_copy_into_mkv,
  // Copies into a name picked with the ending .mov, whose muxer takes no
  // Opus, FLAC or VP9.
  trim_quick_into_mov, mute_into_mov, rotate_metadata_into_mov,
  // A quick trim whose start falls late in a long sound packet (106 ms into
  // one of 8-kHz AAC's 128-ms packets).
  trim_quick_late_in_packet,
  // The widely-compatible convert, which encodes the picture anew.
  convert_compatible,
};
constexpr const char* kKindNames[] = {
    "TrimQuick", "TrimExact", "TrimExactIntoMp4", "TrimQuickFromStart", "TrimExactFromStart", "TrimQuickToEnd",
    "TrimExactToEnd", "PiecesFewQuick", "PiecesFewExact", "PiecesManyQuick", "PiecesManyExact", "CompressWhole",
    "CompressRange", "CompressPieces", "Convert", "Extract", "ExtractMp3", "ExtractWav", "Mute", "ReplaceSound",
    "Music", "Voice", "RotateMetadata", "RotateRecoded", "JoinCopy", "JoinRecoded",
    "TrimQuickIntoMkv", "MuteIntoMkv", "ReplaceSoundIntoMkv", "MusicIntoMkv", "JoinCopyIntoMkv",
    "TrimQuickIntoMov", "MuteIntoMov", "RotateMetadataIntoMov", "TrimQuickLateInPacket", "ConvertCompatible"};
static_assert(std::size(kKindNames) == static_cast<std::size_t>(Kind::convert_compatible) + 1,
              "a name for every kind");

// The kind a copy into .mkv or .mov runs as, and whether the kind is one of those.
Kind proposed_kind(Kind kind) {
  switch (kind) {
    case Kind::trim_quick_into_mkv: return Kind::trim_quick;
    case Kind::mute_into_mkv: return Kind::mute;
    case Kind::replace_sound_into_mkv: return Kind::replace_sound;
    case Kind::music_into_mkv: return Kind::music;
    case Kind::join_copy_into_mkv: return Kind::join_copy;
    case Kind::trim_quick_into_mov: return Kind::trim_quick;
    case Kind::mute_into_mov: return Kind::mute;
    case Kind::rotate_metadata_into_mov: return Kind::rotate_metadata;
    default: return kind;
  }
}
bool into_mov(Kind kind) {
  return kind == Kind::trim_quick_into_mov || kind == Kind::mute_into_mov || kind == Kind::rotate_metadata_into_mov;
}
bool into_mkv(Kind kind) { return proposed_kind(kind) != kind && !into_mov(kind); }

// Files with a stream a MOV cannot take by copy.
bool holds_what_mov_refuses(std::string_view source) {
  return source == "opus.mkv" || source == "vp9.webm" || source == "opusenc.ogg" || source == "vorbis.ogg" ||
         source == "vorbis_8k.ogg";
}

// Files a browser recorded, its sound packets stamped as they were captured.
bool browser_recording(std::string_view source) { return source.starts_with("browser_"); }
// Files whose sound packets are stamped some ms off where their samples run
// on, as a browser stamps them: played on through.
bool stamped_unevenly(std::string_view source) {
  return browser_recording(source) || source == "uneven_opus.webm";
}

// A browser's recorder stamps its last frame with 1 ms, where a player shows
// it until the sound ends: the picture ends there, but no later than a
// frame as long as the one before it (a sound that runs on past that has
// its own length).
double recorded_picture_end(const AvTimeline& recording) {
  const auto& frames = recording.frames;
  const double last = frames.back();
  const double frame = frames.size() < 2 ? 1.0 / 30 : last - frames[frames.size() - 2];
  const double sound_end = static_cast<double>(recording.sound.size()) / testing::kSyncRate;
  return std::max(last + 0.001, std::min(sound_end, last + frame));
}

// Files the widely-compatible convert runs on: recordings with holes in
// their times and with several sound tracks.
bool converted_compatibly(std::string_view source) {
  return source.starts_with("stalled_") || browser_recording(source) || source == "frag_sound_gap.mp4" ||
         source == "two_tracks.mkv";
}

// Files whose copies are proposed as another container than Matroska: AVI
// and MPEG program streams store pictures without their display times.
bool stores_pictures_untimed(std::string_view source) {
  return source.ends_with(".avi") || source.ends_with(".vob") || source.ends_with(".mpg");
}

struct Cell {
  const char* source;
  Kind kind;
};

// A source's name as a test name's first part: "ac3.ts" → "ac3_ts_".
std::string source_prefix(std::string_view source) {
  std::string name(source);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name + "_";
}
std::string cell_name(const Cell& cell) { return source_prefix(cell.source) + kKindNames[static_cast<int>(cell.kind)]; }
void PrintTo(const Cell& cell, std::ostream* os) { *os << cell_name(cell); }

constexpr const char* kVideoSources[] = {"bframes.mp4", "no_bframes_gst.mp4", "open_gop_mkvmerge.mkv", "hevc.mp4",
                                         "vfr.mp4", "editlist.mp4", "sound_early.mp4", "sound_late.mkv", "ac3.ts",
                                         "mp2_gst.ts", "opus.mkv", "vp9.webm", "gst.mov", "sound_short.mp4",
                                         "sound_long.mp4", "sound_gap.mkv",
                                         // Program streams, AVI and MOV of other codecs.
                                         "mpeg2.vob", "mpeg2_gst.mpg", "mpeg2.ts", "interlaced.ts", "mpeg4_mp3.avi",
                                         "h264_mp3.avi", "mpeg4_mp3_gst.avi", "h264_mp3_gst.avi", "prores.mov",
                                         "mjpeg.mov", "flv.flv", "flv_gst.flv",
                                         // live recordings and rates
                                         "live_gst.webm", "live_ffmpeg.webm", "theora.ogv", "theora_gst.ogv",
                                         "mkv_copy.mp4", "h264_2997_gst.mkv", "amrnb_gst.3gp",
                                         // recorder codecs and containers
                                         "avi_xvid_mp3.avi", "v_8k_mono.mp4", "pcm_h264.mov", "mp2.mp4",
                                         "mp2_ffmpeg.ts", "amrnb_ffmpeg.3gp", "xvid_mp3_tail.avi",
                                         "avi_xvid_bf2_mp3.avi",
                                         // high frame rates
                                         "h264_60.mkv", "h264_50.mp4", "h264_5994_gst.mp4",
                                         // deep colour and lossless sound
                                         "hevc10.mp4", "h264_10.mp4", "alac.mp4",
                                         // stalled recordings
                                         "stalled_vp8.webm", "stalled_vp9.webm", "frag_sound_gap.mp4",
                                         "uneven_opus.webm",
                                         // two sound tracks
                                         "two_tracks.mkv",
                                         // a browser's own recording that stalled
                                         "browser_vp8.webm", "browser_vp9.webm",
                                         // x265 at its defaults: 10 bits, open groups of pictures
                                         "hevc10_open_gop.mp4", "hevc10_open_gop.mkv",
                                         // lossless sound in packets of its own length
                                         "flac.mkv", "alac48.mp4", "alac48_gst.mov"};
constexpr const char* kSoundSources[] = {"lame.mp3",     "aac.m4a",     "flac.flac",  "opusenc.ogg",   "pcm.wav",
                                         "lame_cbr.mp3", "lame_vbr.mp3", "ffmpeg.mp3", "vorbis.ogg", "vorbis_gst.ogg",
                                         // recorder codecs and containers
                                         "vorbis_8k.ogg", "vorbis_11k.ogg"};
// The slice CI runs: a file from each family of faults, each with the
// kinds it holds in step now (the whole table, BROVA_CONFORMANCE=all, also
// prints those that do not yet).
constexpr const char* kSlice[] = {"bframes.mp4", "ac3.ts",   "opus.mkv",           "flac.flac",
                                  "editlist.mp4", "vp9.webm", "no_bframes_gst.mp4", "mp2_gst.ts",
                                  "sound_short.mp4", "sound_long.mp4", "sound_gap.mkv",
                                  // Program streams, interlaced TS, AVI and ProRes MOV.
                                  "mpeg2.vob", "mpeg2_gst.mpg", "interlaced.ts", "mpeg4_mp3_gst.avi", "h264_mp3_gst.avi", "prores.mov",
                                  // Sound codecs a copied cut cannot start on time; an FLV.
                                  "lame_vbr.mp3", "opusenc.ogg", "vorbis_gst.ogg", "open_gop_mkvmerge.mkv", "flv.flv",
                                  // A picture that begins 0.2 s after its sound.
                                  "sound_early.mp4", "flv_gst.flv",
                                  // live recordings and rates
                                  "live_gst.webm", "live_ffmpeg.webm", "theora.ogv", "theora_gst.ogv",
                                  // recorder codecs and containers
                                  "avi_xvid_mp3.avi", "vorbis_8k.ogg", "vorbis_11k.ogg", "v_8k_mono.mp4",
                                  "pcm_h264.mov", "mp2.mp4", "mp2_ffmpeg.ts", "amrnb_ffmpeg.3gp", "xvid_mp3_tail.avi",
                                  "avi_xvid_bf2_mp3.avi",
                                  // A phone's quiet 8-kHz AMR-NB, encoded anew as 8-kHz AAC.
                                  "amrnb_gst.3gp",
                                  // high frame rates
                                  "h264_60.mkv", "h264_50.mp4", "h264_5994_gst.mp4",
                                  // deep colour and lossless sound
                                  "hevc10.mp4", "h264_10.mp4", "alac.mp4",
                                  // stalled recordings; two sound tracks
                                  "stalled_vp8.webm", "stalled_vp9.webm", "frag_sound_gap.mp4", "two_tracks.mkv",
                                  "uneven_opus.webm",
                                  // a browser's own recording that stalled
                                  "browser_vp8.webm", "browser_vp9.webm",
                                  // x265 at its defaults
                                  "hevc10_open_gop.mp4", "hevc10_open_gop.mkv",
                                  // lossless sound in packets of its own length
                                  "flac.mkv", "alac48.mp4", "alac48_gst.mov"};
constexpr const char* kSliceCells[] = {
    "bframes_mp4_TrimQuick",        "bframes_mp4_TrimExact",        "bframes_mp4_PiecesFewQuick",
    "bframes_mp4_PiecesFewExact",   "bframes_mp4_PiecesManyQuick",  "bframes_mp4_PiecesManyExact",
    "bframes_mp4_CompressRange",    "bframes_mp4_CompressPieces",   "bframes_mp4_Convert",
    "bframes_mp4_Extract",          "bframes_mp4_Mute",             "bframes_mp4_ReplaceSound",
    "bframes_mp4_Music",            "bframes_mp4_Voice",            "bframes_mp4_RotateMetadata",
    "bframes_mp4_RotateRecoded",    "bframes_mp4_JoinRecoded",      "ac3_ts_TrimQuick",
    "ac3_ts_Extract",               "opus_mkv_TrimQuick",
    "opus_mkv_TrimExact",           "opus_mkv_TrimExactIntoMp4",    "opus_mkv_PiecesFewExact",
    "opus_mkv_CompressRange",       "opus_mkv_CompressPieces",      "opus_mkv_Extract",
    "opus_mkv_Mute",                "opus_mkv_RotateMetadata",      "flac_flac_TrimQuick",
    // Into a MOV, which takes no Opus or VP9 by copy.
    "opus_mkv_TrimQuickIntoMov", "opus_mkv_RotateMetadataIntoMov", "vp9_webm_MuteIntoMov",
    "opusenc_ogg_TrimQuickIntoMov",
    // Kept pieces of every kind, in step and as long as asked.
    "ac3_ts_CompressPieces", "ac3_ts_PiecesFewExact", "ac3_ts_PiecesFewQuick", "ac3_ts_PiecesManyExact",
    "ac3_ts_PiecesManyQuick", "flac_flac_PiecesFewExact", "flac_flac_PiecesFewQuick", "flac_flac_PiecesManyExact",
    "flac_flac_PiecesManyQuick", "opus_mkv_PiecesFewQuick", "opus_mkv_PiecesManyExact", "opus_mkv_PiecesManyQuick",
    // Routes mended, and refusals the table expects, after its first whole run.
    "bframes_mp4_JoinCopy",         "opus_mkv_Convert",             "opus_mkv_RotateRecoded",
    "flac_flac_TrimExact",
    // Added sound over an original that starts after the file's start, and
    // over one that ends within a sound frame; a result with no sound in a
    // container that lists programs.
    "opus_mkv_Music", "editlist_mp4_Music", "ac3_ts_Mute",
    // Sound encoded anew into WebM; a cut inside a sound packet.
    "vp9_webm_Music", "no_bframes_gst_mp4_TrimQuick",
    // A new sound beside a transport stream's picture that starts after its
    // sound; a re-encoding join after a file whose sound outlasts its picture.
    "ac3_ts_ReplaceSound", "mp2_gst_ts_JoinRecoded",
    // A picture that starts between two points of the join's frame grid:
    // its sound must move with it.
    "opus_mkv_JoinRecoded",
    // Sound and picture of unequal length: the result holds what the task
    // keeps of them, and is not refused for being shorter than the file.
    "sound_short_mp4_Extract", "sound_short_mp4_ExtractMp3", "sound_short_mp4_ExtractWav", "sound_short_mp4_Mute",
    "sound_short_mp4_TrimQuick", "sound_short_mp4_TrimExact", "sound_short_mp4_TrimQuickFromStart",
    "sound_short_mp4_TrimExactFromStart", "sound_short_mp4_TrimQuickToEnd", "sound_short_mp4_TrimExactToEnd",
    "sound_short_mp4_CompressWhole",
    "sound_long_mp4_Extract", "sound_long_mp4_ExtractMp3", "sound_long_mp4_ExtractWav", "sound_long_mp4_Mute",
    "sound_long_mp4_TrimQuick", "sound_long_mp4_TrimExact", "sound_long_mp4_TrimQuickFromStart",
    "sound_long_mp4_TrimExactFromStart", "sound_long_mp4_TrimQuickToEnd", "sound_long_mp4_TrimExactToEnd",
    "sound_long_mp4_CompressWhole",
    "sound_gap_mkv_Extract", "sound_gap_mkv_ExtractMp3", "sound_gap_mkv_ExtractWav", "sound_gap_mkv_Mute",
    "sound_gap_mkv_TrimQuick", "sound_gap_mkv_TrimExact", "sound_gap_mkv_TrimQuickFromStart",
    "sound_gap_mkv_TrimQuickToEnd", "sound_gap_mkv_TrimExactToEnd",
    "sound_gap_mkv_CompressWhole",
    // A program stream's seek moves ffmpeg's time line; AVI's seek to 0 skips
    // its first group; copies out of them need a container other than
    // Matroska, and a turn by metadata one that holds MPEG-2 sound or ProRes.
    "mpeg2_vob_TrimExact", "mpeg2_vob_CompressRange", "mpeg2_vob_TrimExactFromStart", "mpeg2_vob_JoinCopy",
    "mpeg2_gst_mpg_TrimExact", "mpeg2_gst_mpg_TrimExactToEnd", "mpeg4_mp3_gst_avi_TrimExactFromStart",
    // An AVI's picture decoded at the times ffmpeg plays it at (late by its
    // reorder delay, 80 ms for this H.264 with B-frames), its last frame kept.
    "h264_mp3_gst_avi_RotateRecoded", "h264_mp3_gst_avi_TrimExactFromStart", "h264_mp3_gst_avi_PiecesManyExact",
    "interlaced_ts_RotateMetadata", "prores_mov_RotateMetadata",
    // Sound codecs a cut cannot start by copying packets: an MP3's bit
    // reservoir and encoder delay, Vorbis priming, Opus pre-skip; cut mid,
    // from 0 and to the end. A new sound beside a picture that its old
    // sound's priming led.
    "lame_vbr_mp3_TrimQuick", "lame_vbr_mp3_TrimQuickToEnd", "opusenc_ogg_TrimQuickFromStart",
    "opusenc_ogg_TrimQuickToEnd", "vorbis_gst_ogg_TrimQuick", "vorbis_gst_ogg_TrimQuickToEnd",
    "bframes_mp4_TrimQuickFromStart", "bframes_mp4_TrimQuickToEnd", "open_gop_mkvmerge_mkv_ReplaceSound",
    "flv_flv_ReplaceSound",
    // Cut from 0 where the picture's first key frame comes after the file's
    // start (an encoder's priming, or a picture that begins 0.2 s late): no
    // frame past the end, the sound before the picture kept. An exact trim's
    // copied sound after a key frame on the start.
    "sound_gap_mkv_TrimExactFromStart", "open_gop_mkvmerge_mkv_TrimExactFromStart", "ac3_ts_TrimExactFromStart",
    "sound_early_mp4_TrimQuickFromStart", "sound_early_mp4_TrimExactFromStart", "flv_flv_TrimExact",
    // A smart cut copied from the first frame of an FLV without an index,
    // where a seek to just before the start lands on a later key frame.
    "flv_gst_flv_TrimQuickFromStart",
    // An AVI's MPEG-4 picture copied into MP4 in display order, at the times
    // ffmpeg plays it at (nor its last frame lost).
    "mpeg4_mp3_gst_avi_Mute", "mpeg4_mp3_gst_avi_RotateMetadata", "mpeg4_mp3_gst_avi_ReplaceSound",
    // An AVI counts in whole frames and sound packets: a cut between two
    // frames keeps the first frame's distance from the start and no frame
    // before it, its sound cut to the sample; each kept piece's first frame
    // keeps its distance from the piece's start.
    "mpeg4_mp3_gst_avi_TrimExact", "h264_mp3_gst_avi_TrimExactToEnd", "mpeg4_mp3_gst_avi_CompressRange",
    "h264_mp3_gst_avi_PiecesFewExact",
    // An FLV whose header says its last packet starts where the file ends,
    // a frame before its picture does.
    "flv_gst_flv_ReplaceSound", "flv_gst_flv_JoinCopy",
    // Copies into a user's .mkv: a program stream's pictures given the times
    // it left out; an AVI with B-frames refused before the start, but
    // trimmed anew, or its H.264 picture encoded anew.
    "mpeg2_vob_TrimQuickIntoMkv", "mpeg2_vob_MuteIntoMkv", "mpeg2_vob_ReplaceSoundIntoMkv", "mpeg2_vob_MusicIntoMkv",
    "mpeg2_vob_JoinCopyIntoMkv", "mpeg2_gst_mpg_MuteIntoMkv", "h264_mp3_gst_avi_MuteIntoMkv",
    "h264_mp3_gst_avi_JoinCopyIntoMkv", "mpeg4_mp3_gst_avi_TrimQuickIntoMkv",
    // Unequal streams past the trims: kept pieces the sound does not reach
    // (silence, in step) and pieces past the picture (sound alone); a voice
    // over a sound that outlasts its picture; a join of a file with a gap in
    // its sound, and of one whose sound outlasts its picture.
    "sound_short_mp4_PiecesFewQuick", "sound_long_mp4_PiecesManyExact", "sound_long_mp4_Voice",
    "sound_gap_mkv_JoinRecoded", "sound_long_mp4_JoinCopy",
    // An AVI whose MP3 runs a few ms past its picture: a task that keeps the
    // whole sound keeps it to its end.
    "h264_mp3_gst_avi_Music", "h264_mp3_gst_avi_Voice", "mpeg4_mp3_gst_avi_CompressWhole",
    "h264_mp3_gst_avi_JoinRecoded", "mpeg4_mp3_gst_avi_JoinCopy",
    // AVIs whose H.264 picture a copy would show at its decoding times are
    // joined anew, every file's picture with its sound.
    "h264_mp3_gst_avi_JoinCopy",
    // Quick cuts of an AVI whose H.264 picture a copy would show late: every
    // frame at its source time from the cut's start, piece after piece.
    "h264_mp3_gst_avi_TrimQuick", "h264_mp3_gst_avi_PiecesFewQuick",
    // An Opus copied through Matroska twice (the smart cut's sound piece and
    // its joining) stays in place, to the end of the file.
    "opus_mkv_TrimQuickToEnd", "opus_mkv_TrimQuickFromStart",
    // The ffmpeg-made FLV: a compressed range that starts on a key frame
    // (its sound decoded from the key frame before), and sound encoded anew
    // that matches its source below 4 kHz only.
    "flv_flv_CompressRange", "flv_flv_CompressPieces", "flv_flv_Music",
    // The same picture encoded anew by the routes that copy a whole file's
    // picture, each frame at its time, not each after the first late (the
    // music and voice cells above too), and turned for real by a turn by
    // metadata.
    "h264_mp3_gst_avi_Mute", "h264_mp3_gst_avi_ReplaceSound", "h264_mp3_gst_avi_Convert",
    "h264_mp3_gst_avi_RotateMetadata",
    // live recordings and rates: WebM written live, its length read from
    // its last cluster (kept pieces and a whole compress need it); Theora,
    // its picture timed in frames, cut from the first frame after the start.
    "live_gst_webm_PiecesFewExact", "live_ffmpeg_webm_CompressWhole", "theora_ogv_TrimExact",
    "theora_gst_ogv_TrimQuickToEnd",
    // recorder codecs and containers: an XviD AVI's picture with B-frames in
    // step with its MP3; a voice recorder's low-rate Vorbis cut quickly; an
    // MP4 of 8-kHz AAC cut as task_prepare foretold, its sound whole from the
    // cut by either route; copies proposed in the source's own container where it holds the
    // streams (PCM in MOV, AMR-NB in 3GP), MP2 copied into MP4 on every route.
    "avi_xvid_mp3_avi_TrimQuick", "vorbis_8k_ogg_TrimQuick", "vorbis_11k_ogg_TrimQuick",
    "v_8k_mono_mp4_TrimQuick", "v_8k_mono_mp4_TrimQuickLateInPacket", "v_8k_mono_mp4_TrimExact", "pcm_h264_mov_TrimQuick", "amrnb_ffmpeg_3gp_TrimQuick", "mp2_mp4_TrimQuick",
    "mp2_ffmpeg_ts_TrimQuick",
    // A join by copy of AVIs whose MP3 runs on past the last frame by less
    // than a frame: the next file's picture right after the last frame, its
    // sound with it.
    "xvid_mp3_tail_avi_JoinCopy",
    // An XviD AVI with two B-frames, whose picture ffmpeg plays a frame late
    // against its MP3: a cut, a mix and a copy turned by metadata play as
    // the source does.
    "avi_xvid_bf2_mp3_avi_TrimQuick", "avi_xvid_bf2_mp3_avi_Music", "avi_xvid_bf2_mp3_avi_RotateMetadata",
    // A phone's 8-kHz AMR-NB encoded anew as AAC, whose last 128-ms frame's
    // padding ffmpeg decodes past the length the file states.
    "amrnb_gst_3gp_TrimExact",
    // Exact trims' sound from the cut to the sample and to the end: MP2 in
    // MPEG-TS (its encoder keeps its last 481 samples), AAC and AC-3.
    "mp2_gst_ts_TrimExact", "mp2_ffmpeg_ts_TrimExactToEnd", "no_bframes_gst_mp4_TrimExact", "ac3_ts_TrimExact",
    // high frame rates halved by a compression to a size: each frame the
    // source's nearest its time, the picture in step with its sound (a
    // range's first frame past its start, Matroska's millisecond times, kept
    // pieces); kept pieces end with the last piece, not the source.
    "h264_60_mkv_CompressRange", "h264_5994_gst_mp4_CompressPieces", "h264_50_mp4_CompressPieces",
    // deep colour and lossless sound: 10-bit HEVC cut at key frames with a
    // head and tail of its own depth, as task_prepare foretold; ALAC copied
    // from the packet holding the cut to the packet boundary nearest the end.
    "hevc10_mp4_TrimQuick", "hevc10_mp4_PiecesFewQuick", "alac_mp4_TrimQuick", "alac_mp4_TrimQuickLateInPacket",
    // A 10-bit picture keeps its 10 bits: 10-bit H.264 cut at key frames
    // (its head and tail in High 10), exact trims and pieces encoded at the
    // source's depth; a compression to a size, in 8 bits, says so before
    // the start.
    "h264_10_mp4_TrimQuick", "h264_10_mp4_PiecesFewQuick", "h264_10_mp4_TrimExact", "hevc10_mp4_TrimExact",
    "hevc10_mp4_PiecesFewExact", "hevc10_mp4_CompressRange",
    // Recordings with holes in their times (a browser's that stalled, a
    // fragmented MP4's sound after its first packet): the sound laid at its
    // timestamps by every route that places it, not brought early.
    "stalled_vp8_webm_JoinCopy", "stalled_vp9_webm_JoinCopy", "frag_sound_gap_mp4_JoinCopy",
    "stalled_vp8_webm_Extract", "stalled_vp9_webm_Music", "stalled_vp8_webm_Voice", "frag_sound_gap_mp4_Music",
    // Sound stamped unevenly around the key frame a cut is decoded from:
    // read from the hole before it, as a playback from the start lays it,
    // not from the early packet the seek lands on.
    "uneven_opus_webm_TrimExact", "uneven_opus_webm_CompressRange",
    // Its picture begins 67 ms after its sound (no edit list): cut from 0
    // exactly, as task_prepare says, to keep the sound before it.
    "frag_sound_gap_mp4_TrimQuickFromStart",
    // A game recording's two sound tracks, each kept in step with its tags
    // by every route that keeps the file's sound.
    "two_tracks_mkv_CompressWhole", "two_tracks_mkv_CompressRange", "two_tracks_mkv_CompressPieces",
    "two_tracks_mkv_JoinCopy", "two_tracks_mkv_JoinRecoded", "two_tracks_mkv_ConvertCompatible",
    "two_tracks_mkv_PiecesFewExact",
    // A browser's own recording that stalled: after each hole, shorter than
    // 0.1 s, the extracted sound at its timestamps; a convert that encodes
    // the sound anew keeps each hole where it was, not at the encoder's next
    // frame, and its jittered times as players do; kept pieces take their
    // sound from it as it plays, not each from its own first packet's stamp.
    "browser_vp9_webm_Extract", "browser_vp9_webm_ConvertCompatible", "browser_vp8_webm_PiecesFewExact",
    // The copy join keeps the last file's sound to its end, its last frame
    // shown until then.
    "browser_vp8_webm_JoinCopy",
    // Music added to it ends with the file's length as its stamps state it.
    "browser_vp9_webm_Music",
    // Rotating by encoding the picture lays the sound it encodes on its
    // timestamps: Vorbis steps its packet times by other than their lengths
    // where its blocks change size.
    "theora_ogv_RotateRecoded",
    // A sound copied out of GStreamer's MPEG-TS, whose every packet carries
    // side data: still a copy, ending on the packet nearest the range's end.
    "mp2_gst_ts_TrimQuick",
    // x265 at its defaults (10 bits, CRA key frames with leading pictures):
    // cut quickly at its key frames, the leading pictures in the head, in MP4
    // and Matroska, range and pieces; a range encoded anew no larger than
    // the source's rate.
    "hevc10_open_gop_mp4_TrimQuick", "hevc10_open_gop_mkv_TrimQuick", "hevc10_open_gop_mp4_PiecesFewQuick",
    "hevc10_open_gop_mkv_PiecesFewQuick", "hevc10_open_gop_mp4_TrimExact", "hevc10_open_gop_mkv_PiecesFewExact",
    // Lossless sound copied by a quick cut, its packets' length read from
    // the file: FLAC in Matroska from the packet holding the cut; ALAC at
    // 48 kHz to the packet boundary nearest where the last frame ends.
    "flac_mkv_TrimQuick", "alac48_mp4_TrimQuick", "alac48_mp4_TrimQuickLateInPacket",
    "alac48_gst_mov_TrimQuickLateInPacket",
};

bool video_source(std::string_view file) {
  return std::find(std::begin(kVideoSources), std::end(kVideoSources), file) != std::end(kVideoSources);
}
bool quick_trim(Kind kind) {
  return kind == Kind::trim_quick || kind == Kind::trim_quick_from_start || kind == Kind::trim_quick_to_end ||
         kind == Kind::trim_quick_late_in_packet;
}
bool exact_trim(Kind kind) {
  return kind == Kind::trim_exact || kind == Kind::trim_exact_into_mp4 || kind == Kind::trim_exact_from_start ||
         kind == Kind::trim_exact_to_end;
}
bool for_sound_only(Kind kind) {
  return quick_trim(kind) || kind == Kind::trim_quick_into_mov || kind == Kind::trim_exact ||
         kind == Kind::trim_exact_from_start || kind == Kind::trim_exact_to_end || kind == Kind::pieces_few_quick ||
         kind == Kind::pieces_few_exact || kind == Kind::pieces_many_quick || kind == Kind::pieces_many_exact ||
         kind == Kind::join_copy;
}

// The routes whose sound may be copied from the source. Not the join by
// copy: it copies the pictures but lays each file's sound anew.
bool may_copy_sound(Kind kind) {
  return quick_trim(kind) || kind == Kind::pieces_few_quick || kind == Kind::pieces_many_quick ||
         kind == Kind::convert || kind == Kind::extract || kind == Kind::rotate_metadata;
}

std::vector<Cell> cells() {
  const char* chosen = std::getenv("BROVA_CONFORMANCE");
  const bool all = chosen && std::string_view(chosen) == "all";
  std::vector<Cell> table;
  auto add = [&](const char* source) {
    if (!all && std::find_if(std::begin(kSlice), std::end(kSlice),
                             [&](const char* s) { return std::string_view(s) == source; }) == std::end(kSlice))
      return;
    for (std::size_t k = 0; k < std::size(kKindNames); ++k) {
      const auto kind = static_cast<Kind>(k);
      if (!video_source(source) && !for_sound_only(kind)) continue;
      if (kind == Kind::trim_exact_into_mp4 && !std::string_view(source).ends_with(".mkv")) continue;
      if (kind == Kind::trim_quick_late_in_packet && !video_source(source)) continue;
      if (into_mkv(kind) && !stores_pictures_untimed(source)) continue;
      if (into_mov(kind) && !holds_what_mov_refuses(source)) continue;
      if (kind == Kind::convert_compatible && !converted_compatibly(source)) continue;
      const Cell cell{source, kind};
      if (!all && std::find(std::begin(kSliceCells), std::end(kSliceCells), cell_name(cell)) == std::end(kSliceCells))
        continue;
      table.push_back(cell);
    }
  };
  for (const char* source : kVideoSources) add(source);
  for (const char* source : kSoundSources) add(source);
  return table;
}

// ---- What each kind asks -----------------------------------------------------
constexpr tasks::Segment kRange{4.023, 12.13};

// The range a trim asks: the middle one, from 0, or to the source's end
// (in whole ms, as the page asks).
tasks::Segment trim_range(Kind kind, double end) {
  if (kind == Kind::trim_quick_from_start || kind == Kind::trim_exact_from_start) return {0, 5.517};
  if (kind == Kind::trim_quick_to_end || kind == Kind::trim_exact_to_end) return {9.371, std::round(end * 1000) / 1000};
  if (kind == Kind::trim_quick_late_in_packet) return {4.33, 12.573};
  // Where the first whole Opus packet of a 23.976-fps file made by ffmpeg
  // starts 16 ms after the cut.
  if (kind == Kind::trim_exact_into_mp4) return {8.045, 15.16};
  return kRange;
}

std::vector<tasks::Segment> few_pieces(double end) {
  // In whole ms, as the page asks: a source's end read from its frames can be
  // a microsecond past a frame's time, and an end just past a frame is
  // neither clearly before nor after it.
  const double last_end = std::round((end - 0.1) * 1000) / 1000;
  return {{0.52, 5.1}, {5.5, 10.3}, {10.6, std::min(15.4, last_end)}};
}
std::vector<tasks::Segment> many_pieces() {
  std::vector<tasks::Segment> pieces;
  for (int i = 0; i < 20; ++i) pieces.push_back({0.2 + 0.7 * i, 0.7 + 0.7 * i});
  return pieces;
}

// The re-encoding join's other file: a picture codec of its own at the
// source's constant frame rate. None at a variable rate, which the join lays
// on a constant one, so that no list of frames can be asked of it exactly.
std::optional<std::string> recode_partner(const AvTimeline& source, std::string_view name) {
  const auto& frames = source.frames;
  if (frames.size() < 2) return std::nullopt;
  const double step = (frames.back() - frames.front()) / static_cast<double>(frames.size() - 1);
  for (std::size_t i = 1; i < frames.size(); ++i)
    if (std::abs(frames[i] - frames[i - 1] - step) > 0.0015) return std::nullopt;  // ms-rounded times pass
  struct Partner {
    double rate;
    const char* file;
  };
  for (const Partner& partner : {Partner{30, "hevc.mp4"}, Partner{25, "hevc_25.mp4"}, Partner{24, "hevc_24.mp4"},
                                 Partner{24000.0 / 1001, "hevc_23976.mp4"}}) {
    if (std::abs(step * partner.rate - 1) > 0.0005) continue;
    return name == partner.file ? std::string("bframes.mp4") : std::string(partner.file);
  }
  return std::nullopt;
}

class Conformance : public ::testing::TestWithParam<Cell> {
 protected:
  testing::TaskHarness h;
  ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(h.t.app);
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(runner, std::chrono::seconds(60));
  std::map<std::string, AvTimeline> timelines;
  double sound_placing = testing::kSoundPlacedExactly;
  bool recorded = false;  // a browser's recording, and every file read in its cell

  Conformance() {
    // The software encoder, as detection finds it here: task_prepare and
    // task_start both pick it.
    auto encoders = std::make_shared<queue::Encoders>();
    encoders->finish({VideoEncoder::open_h264}, facts);
    h.t.app->manage(encoders);
  }

  const AvTimeline& timeline(const fs::path& file, const std::string& turn_back = "") {
    auto [at, fresh] = timelines.try_emplace(file.string() + turn_back);
    if (fresh) {
      auto read = testing::read_av_timeline(runner, file, h.t.home.path(), turn_back, sound_placing);
      EXPECT_TRUE(read) << "cannot decode " << file;
      at->second = read.value_or(AvTimeline{});
      if (recorded && !at->second.frames.empty()) at->second.picture_end = recorded_picture_end(at->second);
    }
    return at->second;
  }
};

std::vector<tasks::Segment> clamp(std::vector<tasks::Segment> pieces, double end) {
  for (auto& piece : pieces) piece.end = std::min(piece.end, end);
  return pieces;
}

TEST_P(Conformance, ResultHoldsWhatWasAsked) {
  const Cell& cell = GetParam();
  const Kind kind = proposed_kind(cell.kind);
  const fs::path input = source_path(cell.source);
  // The source and every result of it read alike.
  if (stamped_unevenly(cell.source)) sound_placing = testing::kSoundPlacedAsRecorded;
  recorded = browser_recording(cell.source);
  const AvTimeline& source = timeline(input);
  const bool picture = !source.frames.empty();
  const SourceSpan whole = testing::whole(source);
  const double end = testing::end_time(source);
  const double sound_end = static_cast<double>(source.sound.size()) / testing::kSyncRate;
  // A sound that ends a second or more before its picture, or outlasts it.
  const bool unequal = picture && std::abs(sound_end - end) >= 1;
  // A task that keeps the whole sound runs for its own length where that
  // is not the picture's.
  const bool own_sound_length = testing::sound_has_own_length(source);
  const std::string in = input.string();

  // The file's whole time line: its sound may run on after its picture.
  const double file_end = std::max(end, sound_end);

  Expected expected;
  // A trim's sound runs as far as it does in the source over its range,
  // past the picture's end too.
  auto keep = [&](const std::vector<tasks::Segment>& pieces) {
    double sound = 0;
    for (const auto& piece : pieces) sound += std::max(0.0, std::min(piece.end, sound_end) - piece.start);
    for (const auto& piece : clamp(pieces, end)) {
      const SourceSpan span{&source, piece.start, piece.end};
      if (picture) expected.pictures.push_back(span);
      expected.sounds.push_back({span, std::nullopt});
      expected.length += piece.end - piece.start;
    }
    if (unequal) expected.sound_length = sound;
  };
  // Kept pieces hold each piece's sound at the piece's length, in silence
  // where the source's sound has ended, so that every piece after it stays
  // in step; a piece past the picture's end keeps its sound alone, after the
  // pieces before it.
  auto keep_pieces = [&](const std::vector<tasks::Segment>& pieces) {
    if (!unequal) return keep(pieces);
    const double lead = [&] {
      for (double time : source.frames)
        if (time >= pieces.front().start - 0.0005) return time - pieces.front().start;
      return 0.0;
    }();
    double before = 0;
    for (const auto& piece : pieces) {
      const SourceSpan span{&source, piece.start, piece.end};
      if (piece.start < end) {
        expected.pictures.push_back({&source, piece.start, std::min(piece.end, end)});
        expected.sounds.push_back({span, std::nullopt});
        expected.length = before + std::min(piece.end, end) - piece.start;
      } else {
        expected.sounds.push_back({span, before - lead});
      }
      before += piece.end - piece.start;
    }
    expected.sound_length = before;
  };
  // A task that keeps the whole file keeps all of its sound.
  auto keep_whole = [&](bool sound) {
    if (picture) expected.pictures.push_back(whole);
    if (sound) expected.sounds.push_back({whole, std::nullopt});
    expected.length = whole.to - whole.from;
    if (sound && own_sound_length) expected.sound_length = sound_end - whole.from;
    expected.frame_times = true;
  };

  // Copies of inputs a join reads twice, and the file a join re-encodes with.
  const fs::path second = h.t.home.path() / ("second" + input.extension().string());
  fs::path partner;
  const auto source_streams = stream_facts(runner, input);
  // A kind that does not apply to the source: the task must refuse it with this key.
  std::optional<std::string> refused;
  tasks::TaskRequest request;
  std::string turn_back;
  std::string extension;
  bool keeps_sound_tags = true;
  switch (kind) {
    case Kind::trim_quick:
    case Kind::trim_exact:
    case Kind::trim_exact_into_mp4:
    case Kind::trim_quick_from_start:
    case Kind::trim_exact_from_start:
    case Kind::trim_quick_to_end:
    case Kind::trim_exact_to_end:
    case Kind::trim_quick_late_in_packet: {
      const tasks::Segment range = trim_range(kind, end);
      request = tasks::TrimRequest{in, range.start, range.end, exact_trim(kind)};
      keep({range});
      expected.frame_times = true;
      // The exact route re-encodes the picture; a sound-only file is cut exactly by its quick route.
      if (exact_trim(kind) && !picture) refused = "task.error.no_video";
      if (kind == Kind::trim_exact_into_mp4) extension = ".mp4";
      break;
    }
    case Kind::pieces_few_quick:
    case Kind::pieces_few_exact:
      request = tasks::TrimSegmentsRequest{in, clamp(few_pieces(file_end), file_end),
                                           kind == Kind::pieces_few_exact, false, std::nullopt};
      keep_pieces(clamp(few_pieces(file_end), file_end));
      expected.frame_times = true;
      break;
    case Kind::pieces_many_quick:
    case Kind::pieces_many_exact:
      request = tasks::TrimSegmentsRequest{in, many_pieces(), kind == Kind::pieces_many_exact, false,
                                           std::nullopt};
      keep_pieces(many_pieces());
      expected.frame_times = true;
      break;
    case Kind::compress_whole:
      // Below the source's own size, or there is nothing to compress; not so
      // far below that the encoder blurs the frames' barcodes (at 60 % of
      // these small sources the picture gets under 60 kb/s and a bar reads
      // wrong, though every frame is there in its place).
      request = tasks::CompressRequest{in, fs::file_size(in) * 9 / 10, std::nullopt};
      keep_whole(true);
      break;
    case Kind::compress_range:
      request = tasks::CompressRequest{in, 400'000, tasks::Range{kRange.start, kRange.end}};
      keep({kRange});
      break;
    case Kind::compress_pieces:
      // Below the whole file's size, which a small source (a phone's 3GP) is under;
      // each sound track takes its share, and the picture keeps enough for its barcodes.
      request = tasks::CompressCutRequest{in,
                                          std::min<std::uintmax_t>(400'000 * (1 + source.more_sounds.size()),
                                                                   fs::file_size(in) * 9 / 10),
                                          clamp(few_pieces(file_end), file_end), false, std::nullopt};
      keep_pieces(clamp(few_pieces(file_end), file_end));
      break;
    case Kind::convert_compatible:
      request = tasks::ConvertRequest{in, true};
      keep_whole(true);
      break;
    case Kind::convert:
      request = tasks::ConvertRequest{in, false};
      keep_whole(true);
      // Streams an MP4 cannot take by copy: the remux refuses, and the page offers the re-encode.
      if (!convert_copies(source_streams)) refused = "task.convert.error.cannot_remux";
      break;
    case Kind::extract:
    case Kind::extract_mp3:
    case Kind::extract_wav: {
      const auto format = kind == Kind::extract_mp3   ? tasks::ExtractFormat::mp3
                          : kind == Kind::extract_wav ? tasks::ExtractFormat::wav
                                                           : tasks::ExtractFormat::m4a;
      request = tasks::ExtractRequest{in, format, std::nullopt};
      // MP3 and WAV hold no stream tags.
      keeps_sound_tags = format == tasks::ExtractFormat::m4a;
      // A sound file of its own: it starts with the track's first sample,
      // not with the stretch before it on the video's time line.
      const StreamFacts* sound = first_of(source_streams, "audio");
      const double first = sound ? std::max(sound->start, 0.0) : 0.0;
      expected.sounds.push_back({{&source, first, testing::end_time(source)}, std::nullopt});
      expected.length = static_cast<double>(source.sound.size()) / testing::kSyncRate - first;
      break;
    }
    case Kind::mute:
      request = tasks::MuteRequest{in};
      keep_whole(false);
      keeps_sound_tags = false;
      break;
    case Kind::replace_sound: {
      const fs::path sound = source_path("lame.mp3");
      request = tasks::ReplaceAudioRequest{in, sound.string(), std::nullopt};
      keep_whole(false);
      // The new sound starts where the file's time line does, which is
      // before the first frame when the picture starts late; with the
      // picture when the old sound led it only by its encoder's priming.
      const StreamFacts* old_sound = first_of(source_streams, "audio");
      const bool priming = old_sound && whole.from <= codec_frame(*old_sound) + 0.001;
      expected.sounds.push_back({{&timeline(sound), 0, whole.to}, priming ? 0.0 : -whole.from});
      // The file keeps its length: where its own sound outlasted the
      // picture, the new one does too, as far as it runs; a new sound a
      // second or more shorter than the file ends where it ends, and one
      // shorter by less may (an AVI's picture shown two frames late).
      const double new_sound_end = static_cast<double>(timeline(sound).sound.size()) / testing::kSyncRate;
      if (unequal || new_sound_end <= file_end - 1)
        expected.sound_length = std::min(file_end, new_sound_end) - whole.from;
      else
        expected.sound_ends_early = std::max(file_end - new_sound_end, 0.0);
      keeps_sound_tags = false;
      break;
    }
    case Kind::music:
    case Kind::voice: {
      // Only the added sound, so that it alone is what the result must hold.
      const bool voice = kind == Kind::voice;
      const fs::path sound = source_path(voice ? "voice_take.wav" : "flac.flac");
      const tasks::MixTrack track{sound.string(), 1.0, voice ? 3.0 : 2.0, voice ? 0.0 : 1.5, std::nullopt};
      request = tasks::AddMusicRequest{in, {track}, 0.0, {}};
      keep_whole(false);
      // A track starts on the file's time line, and the mix lasts as long
      // as the video's own sound or the track, whichever ends later, never
      // past the file's end. A browser's recording is as long as its sound
      // packets' stamps say (a player's time bar): its sound, played on
      // through their jitter, may run a few ms past that, and the track
      // ends with the file.
      const double music_end =
          recorded ? std::min(sound_end, stamped_sound_end(runner, input).value_or(sound_end)) : sound_end;
      const double room = music_end - track.start;
      expected.sounds.push_back({{&timeline(sound), track.from, track.from + room}, track.start - whole.from});
      const double track_length = static_cast<double>(timeline(sound).sound.size()) / testing::kSyncRate - track.from;
      if (own_sound_length)
        expected.sound_length =
            std::max(sound_end, std::min(file_end, track.start + track_length)) - whole.from;
      keeps_sound_tags = false;
      break;
    }
    case Kind::rotate_metadata:
    case Kind::rotate_recoded:
      request = tasks::RotateRequest{in, tasks::Turn::left90, kind == Kind::rotate_recoded};
      keep_whole(true);
      turn_back = "transpose=1";  // a quarter turn to the right undoes it
      // Before ffmpeg 6.0 only an MP4 or MOV stores a turn, and neither
      // takes a VP8 or Theora picture by copy: only the re-encode turns it.
      if (kind == Kind::rotate_metadata && !facts.has_display_rotation()) {
        const StreamFacts* shown = first_of(source_streams, "video");
        if (shown && (shown->codec == "vp8" || shown->codec == "theora"))
          refused = "task.rotate.error.needs_recode";
      }
      break;
    case Kind::join_copy:
    case Kind::join_recoded: {
      const bool recoded = kind == Kind::join_recoded;
      const auto other_file = recoded ? recode_partner(source, cell.source) : std::optional<std::string>();
      if (recoded && !other_file) {
        std::cout << fmt::format("[conformance] {} | {} | - | SKIP | no partner at its frame rate (a variable "
                                 "rate has none)\n",
                                 cell.source, kKindNames[static_cast<int>(cell.kind)]);
        GTEST_SKIP() << "the re-encoding join lays a variable rate's pictures on a constant one";
      }
      partner = recoded ? source_path(*other_file) : second;
      if (!recoded) fs::copy_file(input, second);
      const AvTimeline& other = timeline(partner);
      request = tasks::JoinRequest{{in, partner.string()}};
      double sound_length = 0;
      bool any_unequal = false;
      for (const AvTimeline* part : {&source, &other}) {
        const SourceSpan span = testing::whole(*part);
        if (picture) expected.pictures.push_back(span);
        expected.sounds.push_back({span, std::nullopt});
        // A later file keeps the sound before its first frame, so it adds
        // its whole time line.
        const double from = part == &source ? span.from : std::min(span.from, 0.0);
        // A sound that outlasts its picture is kept whole: the next file
        // starts after it.
        const double part_sound = static_cast<double>(part->sound.size()) / testing::kSyncRate;
        const bool part_unequal = testing::sound_has_own_length(*part);
        any_unequal = any_unequal || part_unequal;
        expected.length = sound_length + span.to - from;
        sound_length += (part_unequal ? std::max(span.to, part_sound) : span.to) - from;
      }
      if (any_unequal) expected.sound_length = sound_length;
      break;
    }
    case Kind::trim_quick_into_mkv:
    case Kind::mute_into_mkv:
    case Kind::replace_sound_into_mkv:
    case Kind::music_into_mkv:
    case Kind::join_copy_into_mkv:
    case Kind::trim_quick_into_mov:
    case Kind::mute_into_mov:
    case Kind::rotate_metadata_into_mov: break;  // run as the kind they copy by
  }

  // A compression that lowers the frame rate (the plan task_start runs
  // by) shows fewer frames, each the source's nearest its time.
  if (kind == Kind::compress_whole || kind == Kind::compress_range || kind == Kind::compress_pieces) {
    auto analyses = analyze_inputs(h.t.app, request);
    ASSERT_TRUE(analyses);
    std::optional<Result<tasks::CompressPlan, tasks::TaskError>> plan;
    if (const auto* whole_or_range = std::get_if<tasks::CompressRequest>(&request))
      plan = tasks::request_compress_plan(*whole_or_range, analyses->front());
    if (const auto* pieces = std::get_if<tasks::CompressCutRequest>(&request))
      plan = tasks::request_compress_plan(*pieces, analyses->front());
    if (plan && *plan && (*plan)->fps_reduced) expected.reduced_rate = (*plan)->fps;
  }

  // Every AVI of the table has B-frames: their order is lost without the
  // display times the file does not store. An H.264 one is encoded anew by
  // every route that would copy it.
  const bool avi = std::string_view(cell.source).ends_with(".avi");
  const StreamFacts* source_picture = first_of(source_streams, "video");
  const bool encoded_anew = avi && source_picture && source_picture->codec == "h264";
  if (into_mkv(cell.kind)) {
    extension = ".mkv";
    // A copy into .mkv cannot hold an AVI's picture with B-frames; one
    // encoded anew it can. A quick trim of any of them encodes the picture
    // anew (MPEG-4 has no cut at key frames, and a copied H.264 stretch
    // would show late).
    if (avi && !encoded_anew && kind != Kind::trim_quick) refused = "task.error.copy_container";
  }
  if (into_mov(cell.kind)) {
    extension = ".mov";
    // A sound MOV cannot copy is encoded; a VP9 picture cannot be copied
    // there, and only a quick trim of it, which cuts it exactly, runs.
    const StreamFacts* source_picture = first_of(source_streams, "video");
    if (source_picture && source_picture->codec == "vp9" && kind != Kind::trim_quick)
      refused = "task.error.wrong_container";
  }
  if (extension.empty()) {
    auto analyses = analyze_inputs(h.t.app, request);
    ASSERT_TRUE(analyses);
    auto proposed = default_output_path(request, *analyses, "conformance", facts);
    ASSERT_TRUE(proposed) << tasks::command_error_key(proposed.error());
    extension = proposed->extension().string();
  }
  // A copy is proposed in the container the file came in wherever that
  // holds its streams, not in Matroska.
  std::vector<std::string> naming_faults;
  const std::string source_extension = fs::path(cell.source).extension().string();
  if (extension == ".mkv" && proposed_kind(cell.kind) == cell.kind &&
      (source_extension == ".mp4" || source_extension == ".mov" || source_extension == ".3gp"))
    naming_faults.push_back(fmt::format("a {} proposed as {}", source_extension, extension));
  const fs::path output = h.t.home.path() / ("result" + extension);
  // What task_prepare answers, which must be what task_start then does.
  const auto foretold = prepare_output(h.t.app, request, "conformance", output);
  const std::string foretold_key = foretold ? "accepted" : tasks::command_error_key(foretold.error());
  if (refused) {
    // Refused when the task is registered, as task_start answers.
    std::string answer = "accepted";
    if (auto prepared = prepare_task(h.t.app, request, output, false); !prepared) {
      answer = tasks::command_error_key(prepared.error());
    } else {
      prepared->candidates = {VideoEncoder::open_h264};
      prepared->tool_facts = facts;
      if (auto id = h.tasks->register_task(*prepared); !id) answer = tasks::command_error_key(id.error());
    }
    const bool as_asked = answer == *refused && foretold_key == answer;
    std::cout << fmt::format("[conformance] {} | {} | - | {} | refused with {}: {}; task_prepare: {}\n", cell.source,
                             kKindNames[static_cast<int>(cell.kind)], as_asked ? "PASS" : "FAIL", *refused, answer,
                             foretold_key);
    EXPECT_EQ(answer, *refused);
    EXPECT_EQ(foretold_key, answer) << "task_prepare answers otherwise than task_start";
    return;
  }
  const auto record = h.run_here(request, output, facts);
  const std::string via = record.via.value_or("-");
  const std::string name = fmt::format("[conformance] {} | {} | {}", cell.source,
                                       kKindNames[static_cast<int>(cell.kind)], via);
  if (record.state != TaskState::done) {
    std::cout << fmt::format("{} | FAIL | the task failed: {}\n", name, record.error.value_or("?"));
    FAIL() << "the task failed: " << record.error.value_or("?");
  }
  // The route that ran is the one task_prepare announced.
  std::vector<std::string> route_faults;
  const bool recoded = via == "exact" || via == "recode";
  if (!foretold) {
    route_faults.push_back("task_prepare refused with " + foretold_key);
  } else if (foretold->recodes_video != recoded || record.recodes_video != recoded) {
    route_faults.push_back(fmt::format("ran {} where task_prepare said recodes_video {} and task_start {}", via,
                                       foretold->recodes_video, record.recodes_video));
  }
  // A 10-bit picture keeps its depth unless task_prepare said otherwise; a
  // quick cut of 10-bit H.264 or HEVC copies all but its head and tail.
  const auto result_streams = stream_facts(runner, output);
  const StreamFacts* source_picture_facts = first_of(source_streams, "video");
  const StreamFacts* result_picture_facts = first_of(result_streams, "video");
  auto ten_bit = [](const StreamFacts* picture) { return picture && picture->pix_fmt.find("10") != std::string::npos; };
  if (foretold && ten_bit(source_picture_facts) && result_picture_facts &&
      ten_bit(result_picture_facts) == foretold->lowers_picture_depth) {
    route_faults.push_back(fmt::format("a {} picture became {} where task_prepare said lowers_picture_depth {}",
                                       source_picture_facts->pix_fmt, result_picture_facts->pix_fmt,
                                       foretold->lowers_picture_depth));
  }
  const bool cut_at_key_frames =
      source_picture_facts && (source_picture_facts->codec == "h264" || source_picture_facts->codec == "hevc");
  // A quick trim with a key frame inside its range is cut there (a range
  // without one can only be encoded anew).
  const auto source_packets = ten_bit(source_picture_facts) ? picture_packets(runner, input)
                                                            : std::vector<PicturePacket>{};
  const auto range = trim_range(kind, end);
  const bool key_frame_inside = std::any_of(source_packets.begin(), source_packets.end(), [&](const auto& packet) {
    return packet.key && packet.time >= range.start && packet.time < range.end;
  });
  if (ten_bit(source_picture_facts) && cut_at_key_frames && quick_trim(kind) && key_frame_inside && via != "smart")
    route_faults.push_back("a 10-bit picture cut quickly by " + via + ", not at key frames");
  // Cut at key frames, its middle is the source's own packets (a second of
  // them at least); encoded anew in its own codec, no larger than the
  // source's rate (an encoder's overshoot allowed).
  const bool hevc_kept = source_picture_facts && source_picture_facts->codec == "hevc" && result_picture_facts &&
                         result_picture_facts->codec == "hevc";
  if (ten_bit(source_picture_facts) && hevc_kept && (via == "smart" || recoded)) {
    const auto result_packets = picture_packets(runner, output);
    constexpr std::size_t kCopiedRun = 30;
    const std::size_t copied = longest_copied_run(source_packets, result_packets);
    if (quick_trim(kind) && via == "smart" && copied < kCopiedRun)
      route_faults.push_back(fmt::format("a quick cut holds {} of the source's pictures in a row", copied));
    constexpr double kOvershoot = 1.15;
    const double rate = bytes_per_picture(result_packets) / bytes_per_picture(source_packets);
    if (recoded && !(rate <= kOvershoot))
      route_faults.push_back(fmt::format("encoded anew at {:.2f} times the source's rate", rate));
  }

  // A copied sound can only start on one of its codec's frames.
  const StreamFacts* source_sound = first_of(source_streams, "audio");
  const StreamFacts* result_sound = first_of(result_streams, "audio");
  std::string allowance = "5 ms";
  const bool copied = may_copy_sound(kind) && via != "recode" && via != "exact" && source_sound &&
                      result_sound && result_sound->codec == source_sound->codec &&
                      sound_copied(sound_packet_sizes(runner, input), sound_packet_sizes(runner, output));
  if (copied && codec_frame(*result_sound) > 0.005 && !cut_to_the_sample(*result_sound, picture)) {
    expected.sound_tolerance = codec_frame(*result_sound) + 0.001;
    expected.start_margin = codec_frame(*result_sound);
    expected.end_packet = codec_frame(*result_sound) / 2;
    allowance = fmt::format("copied {}: {:.1f} ms", result_sound->codec, 1000 * expected.sound_tolerance);
  }
  // An exact trim's sound runs from the cut to the sample and to the end of
  // the range, whatever its codec and container.
  if (exact_trim(kind) && picture && source_sound) {
    expected.late_start = 0.005;
    expected.sound_from_cut = true;
    expected.sound_short_end = 0.005;
  }
  if (result_sound && result_sound->codec == "aac" &&
      (extension == ".m4a" || extension == ".mp4" || extension == ".mov")) {
    expected.end_padding = codec_frame(*result_sound);
    allowance += fmt::format(", decoded aac padding: {:.1f} ms", 1000 * expected.end_padding);
  }
  testing::Verdict verdict = testing::judge(timeline(output, turn_back), expected);
  // A task that keeps the file's sound keeps every track of it; an extract
  // makes a file of one.
  const bool every_track = keeps_sound_tags && kind != Kind::extract;
  if (every_track) judge_later_tracks(timeline(output, turn_back), expected, verdict);
  verdict.faults.insert(verdict.faults.end(), route_faults.begin(), route_faults.end());
  verdict.faults.insert(verdict.faults.end(), naming_faults.begin(), naming_faults.end());

  // Tags (of every sound track kept) and modes.
  for (const char* type : {"video", "audio"}) {
    const bool sound = std::string_view(type) == "audio";
    if (sound && !keeps_sound_tags) continue;
    for (std::size_t n = 0; n == 0 || (sound && every_track); ++n) {
      const StreamFacts* was = nth_of(source_streams, type, n);
      const StreamFacts* is = nth_of(result_streams, type, n);
      if (!was || !is) break;
      // MP4 and MOV keep no stream titles.
      const bool titled = extension == ".mkv" || extension == ".webm";
      // No language and "und" (undetermined) say the same.
      auto language = [](const std::string& tag) { return tag == "und" ? std::string() : tag; };
      if (language(was->language) != language(is->language) || (titled && was->title != is->title))
        verdict.faults.push_back(fmt::format("{} {} tags \"{}\"/\"{}\" became \"{}\"/\"{}\"", type, n + 1,
                                             was->language, was->title, is->language, is->title));
    }
  }
  if (kind == Kind::rotate_metadata || kind == Kind::rotate_recoded) {
    // A picture encoded anew is turned for real: this ffmpeg stores no
    // display rotation for an encoded stream.
    const StreamFacts* turned = first_of(result_streams, "video");
    const bool tagged = turned && turned->rotation != 0;
    if (tagged != (kind == Kind::rotate_metadata && !encoded_anew))
      verdict.faults.push_back(fmt::format("rotation tag {}", turned ? turned->rotation : 0));
  }
  struct stat facts_of_file {};
  if (::stat(output.c_str(), &facts_of_file) == 0 && (facts_of_file.st_mode & 0777) != (0666 & ~current_umask()))
    verdict.faults.push_back(fmt::format("file mode {:o}", facts_of_file.st_mode & 0777));
  const bool ok = verdict.faults.empty();

  std::string faults;
  for (const auto& fault : verdict.faults) faults += " / " + fault;
  std::cout << fmt::format("{} | {} | into {}: {}; sound allowed {}{}\n", name, ok ? "PASS" : "FAIL", extension,
                           verdict.figures, allowance, faults);
  EXPECT_TRUE(ok) << verdict.figures << faults;
}

// A cell the slice names but the table no longer makes (a kind left out, a
// source renamed) would silently drop out of CI.
TEST(ConformanceSlice, EveryNamedCellIsInTheTable) {
  std::vector<std::string> made;
  for (const Cell& cell : cells()) made.push_back(cell_name(cell));
  if (const char* chosen = std::getenv("BROVA_CONFORMANCE"); chosen && std::string_view(chosen) == "all")
    GTEST_SKIP() << "the whole table runs every cell";
  for (const char* name : kSliceCells)
    EXPECT_NE(std::find(made.begin(), made.end(), name), made.end()) << name << " is named but never made";
  for (const char* source : kSlice)
    EXPECT_TRUE(std::any_of(made.begin(), made.end(),
                            [&](const std::string& cell) { return cell.starts_with(source_prefix(source)); }))
        << source << " has no cell";
}

INSTANTIATE_TEST_SUITE_P(Table, Conformance, ::testing::ValuesIn(cells()),
                         [](const auto& info) { return cell_name(info.param); });

}  // namespace
}  // namespace brova::orchestrator
