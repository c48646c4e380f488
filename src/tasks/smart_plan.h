#pragma once
// Planning the smart cut of one range: whether a file's picture coding can be
// reproduced for the re-encoded head and tail, the packet listing of its
// main video stream, and where the head, the stream-copied middle and the
// tail begin and end. Pure computations on an analysis and listing text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ffmpeg/runner.h"
#include "media/analyze.h"
#include "media/media_info.h"

namespace brova::tasks {

// Times closer than this are the same time.
inline constexpr double kSmartCutEpsilon = 0.0005;

// The picture coding the head and tail encoders must reproduce.
enum class CodecClass : std::uint8_t { Hevc8 = 0, Hevc10 = 1, H264 = 2, H264High10 = 3, none = 255 };

// One line of the packet listing, in decode order.
struct PacketInfo {
  std::optional<std::int64_t> dts;  // stream time-base ticks
  std::int64_t pts = 0;
  bool key = false;
  bool discard = false;  // yields no output frame
  bool operator==(const PacketInfo&) const = default;
};

struct SmartCutPlan {
  std::vector<double> frames;  // output frame times relative to cut_start, ascending
  std::int64_t tb_num = 0;
  std::int64_t tb_den = 0;     // also the MP4 track timescale of every piece
  double start_offset = 0;     // the file's start time
  double cut_start = 0;        // first output frame
  double end = 0;              // requested end, clamped to the duration
  // Where the last frame shown ends: where the next frame starts, else
  // (at the stream's end) a frame step past it, never before `end`.
  double shown_end = 0;
  double head_start = 0;       // last key frame at or before cut_start
  double copy_start = 0;       // first key frame at or after cut_start
  std::int64_t copy_start_pts = 0;
  std::uint64_t copy_packets = 0;  // copied packets, the leading ones left out
  double copy_end = 0;         // where the copy ends and the tail (if any) starts
  double decode_delay = 0;     // pts - dts of the copy-start packet, >= 0
  bool has_tail = false;
  CodecClass codec_class = CodecClass::none;
  std::vector<double> copy_keys;  // key frames of the copied middle, relative to cut_start, ascending
  std::uint64_t copy_leading = 0;  // leading pictures of the copy's key frame, left to the head
  double tail_seek = 0;            // the key frame the tail is decoded from (at or before copy_end)
  double tail_decode_delay = 0;    // the tail's, no more than decode_delay: after the copy's last packet
  // The longest packet of the file's sound around the cut, as its packets
  // are listed (set with the sound's listing; 0 where none is known).
  double sound_packet = 0;

  bool has_head() const { return copy_start - cut_start > kSmartCutEpsilon; }
  bool operator==(const SmartCutPlan&) const = default;
};

CodecClass smart_cut_codec_class(const media::MediaInfo& info);
bool is_hevc(CodecClass codec_class);

// ffprobe arguments listing "pts,dts,flags" of one stream's packets.
ffmpeg::ProbeCommand probe_packets_args(const files::ToolInput& input, std::uint32_t stream_index);

std::optional<PacketInfo> parse_packet_line(std::string_view line);
std::vector<PacketInfo> read_packets(std::string_view listing);

// A time span of the file, in seconds from its start.
struct ListedRange {
  double start = 0;
  double end = 0;
};

// The spans of the file a listing around `ranges` reads, in seconds from
// its start: each from `lead` seconds before a range's start to a little
// past its end (`extra_past` seconds more), overlapping ones joined.
std::vector<ListedRange> listing_spans(std::vector<ListedRange> ranges, double lead = 0.0, double extra_past = 0.0);

// ffprobe's "-read_intervals" reading `spans` at file times (their times
// plus `start_offset`).
std::string read_intervals(const std::vector<ListedRange>& spans, double start_offset);

// How far before a range a listing of `info`'s packets starts: nothing where
// the container's index seeks to the key frame at or before a time (MP4
// family, Matroska), else far enough back to hold the key frame before it
// for all but the longest key-frame intervals.
double range_listing_lead(const media::MediaInfo& info);

// How far before and past a single range a listing made before the file is
// known reads, so that it holds what a listing of its own would in any
// container and in a file whose times start up to a few seconds late.
inline constexpr double kUnknownFileLead = 12.0;
inline constexpr double kUnknownFileExtraPast = 3.0;

// The "-read_intervals" of a listing of `info`'s packets around `ranges`.
std::string plan_read_intervals(const media::MediaInfo& info, std::vector<ListedRange> ranges);

// Whether a listing that read `read` (spans at file times, as listing_spans
// with no start offset gives them) holds everything a listing of `info`'s
// packets around `ranges` would read.
bool listing_holds(const media::MediaInfo& info, const std::vector<ListedRange>& read,
                   const std::vector<ListedRange>& ranges);

// ffprobe arguments listing only the packets around `ranges`; none without ranges.
std::optional<ffmpeg::ProbeCommand> probe_range_packets_args(const media::MediaInfo& info,
                                                             const files::ToolInput& input, std::uint32_t stream_index,
                                                             std::vector<ListedRange> ranges);

// The packets of such a listing in decode order, each once, with the decode
// times a container without them leaves out after a seek derived. None
// when the listing does not hold what planning each range needs: a key
// frame at or before its start, and a frame at or after its end unless it
// was read to the file's end (the whole stream is then listed instead).
std::optional<std::vector<PacketInfo>> read_range_packets(const media::MediaInfo& info, std::string_view listing,
                                                          const std::vector<ListedRange>& ranges);
std::optional<std::vector<PacketInfo>> range_packets(const media::MediaInfo& info, std::vector<PacketInfo> packets,
                                                     const std::vector<ListedRange>& ranges);

// The packets of stream `stream_index` among those an analysis listed, as
// a listing of that stream alone reads them.
std::vector<PacketInfo> stream_packets(const std::vector<media::ListedPacket>& listed, std::uint32_t stream_index);

// The key frames among `packets` (of the main video stream) as seconds from
// the file's start: ascending, each once, none below 0. Empty when the
// stream's time base is unknown.
std::vector<double> key_frame_times(const media::MediaInfo& info, const std::vector<PacketInfo>& packets);

// "num/den" with both parts whole and above 0.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_rational(std::string_view text);

// The encoder's profile word for an H.264 profile as analysis reports it:
// "high", "main" or "baseline"; none for any other profile.
std::optional<std::string_view> h264_profile_name(std::string_view profile);

// The plan of [start, end), or none when the range cannot be smart-cut.
std::optional<SmartCutPlan> plan_smart_cut(const media::MediaInfo& info, const std::vector<PacketInfo>& packets,
                                           double start, double end);

// Whether cutting every kept range smartly (three runs per range, plus the
// sound and the join) is expected to take less time than re-encoding the
// ranges in one run that decodes the file up to `decoded_until` seconds.
// The work is weighed in seconds of source at the cost of the one run's
// encoding: the pieces' fast encoder, decoding and starting a run cost a
// fixed share of it.
bool smart_ranges_pay_off(const std::vector<SmartCutPlan>& plans, double decoded_until);

// One entry per range (anything with `start` and `end` in seconds).
template <class Range>
std::vector<std::optional<SmartCutPlan>> plan_smart_cut_ranges(const media::MediaInfo& info,
                                                               const std::vector<PacketInfo>& packets,
                                                               const std::vector<Range>& ranges) {
  std::vector<std::optional<SmartCutPlan>> plans;
  plans.reserve(ranges.size());
  for (const auto& range : ranges) plans.push_back(plan_smart_cut(info, packets, range.start, range.end));
  return plans;
}

}  // namespace brova::tasks
