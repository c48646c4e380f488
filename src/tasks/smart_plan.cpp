#include "tasks/smart_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ffmpeg/args.h"
#include "tasks/job_args.h"
#include "tasks/smart_numbers.h"

namespace brova::tasks {
namespace {

constexpr double kEps = kSmartCutEpsilon;

bool is_8bit_420(const std::optional<std::string>& pix_fmt) {
  return *pix_fmt == "yuv420p" || *pix_fmt == "yuvj420p";
}

struct Timing {
  std::int64_t num;
  std::int64_t den;
  double offset;
  double operator()(std::int64_t ticks) const {
    return static_cast<double>(num) * static_cast<double>(ticks) / static_cast<double>(den) - offset;
  }
};

// The last place after packet `from` (in decode order) where the packets
// before it, the `skipped` right after `from` left out, are all shown before
// every packet from it on, those starting after `after` and at or before
// `end`: the copy may end there and the tail start with the earliest of the
// rest. The copied packets then lean on nothing the copy leaves out.
std::optional<std::size_t> last_clean_split(const std::vector<double>& times, std::size_t from, std::size_t skipped,
                                            double after, double end) {
  std::vector<double> earliest_from(times.size() + 1, std::numeric_limits<double>::infinity());
  for (std::size_t i = times.size(); i-- > 0;) earliest_from[i] = std::min(times[i], earliest_from[i + 1]);
  std::optional<std::size_t> split;
  double latest_before = times[from];
  for (std::size_t i = from + 1 + skipped; i < times.size(); ++i) {
    const double next = earliest_from[i];
    if (latest_before < next - kEps && after + kEps < next && next <= end + kEps) split = i;
    latest_before = std::max(latest_before, times[i]);
  }
  return split;
}

}  // namespace

bool is_hevc(CodecClass codec_class) { return codec_class == CodecClass::Hevc8 || codec_class == CodecClass::Hevc10; }

CodecClass smart_cut_codec_class(const media::MediaInfo& info) {
  const media::StreamInfo* stream = media::picture_stream(info);
  if (!stream) return CodecClass::none;
  const media::VideoInfo& video = *stream->video;
  if (!video.time_base || !parse_rational(*video.time_base)) return CodecClass::none;
  if (video.field_order && *video.field_order != "progressive") return CodecClass::none;
  if (!video.pix_fmt || !stream->codec) return CodecClass::none;
  if (*stream->codec == "h264") {
    if (is_8bit_420(video.pix_fmt) && stream->profile && h264_profile_name(*stream->profile))
      return CodecClass::H264;
    if (*video.pix_fmt == "yuv420p10le" && stream->profile == "High 10") return CodecClass::H264High10;
    return CodecClass::none;
  }
  if (*stream->codec == "hevc") {
    if (is_8bit_420(video.pix_fmt)) return CodecClass::Hevc8;
    if (*video.pix_fmt == "yuv420p10le") return CodecClass::Hevc10;
  }
  return CodecClass::none;
}

ffmpeg::ProbeCommand probe_packets_args(const files::ToolInput& input, std::uint32_t stream_index) {
  return {{"-v", "error", "-select_streams", std::to_string(stream_index), "-show_entries", "packet=pts,dts,flags",
           "-of", "csv=p=0"},
          input};
}

std::optional<PacketInfo> parse_packet_line(std::string_view line) {
  line = trim_white_space(line);
  auto fields = split_at(line, ',');
  auto pts = parse_signed(fields[0]);
  if (!pts) return std::nullopt;
  PacketInfo packet;
  packet.pts = *pts;
  if (fields.size() > 1) packet.dts = parse_signed(fields[1]);
  if (fields.size() > 2) {
    std::string_view flags = fields[2];
    packet.key = flags.size() > 0 && flags[0] == 'K';
    packet.discard = flags.size() > 1 && flags[1] == 'D';
  }
  return packet;
}

std::vector<PacketInfo> read_packets(std::string_view listing) {
  std::vector<PacketInfo> packets;
  for (std::string_view line : text_lines(listing))
    if (auto packet = parse_packet_line(line)) packets.push_back(*packet);
  return packets;
}

namespace {

// Read past a range's end: pictures shown before the end may come later in
// decode order, and a frame after the end tells that the range stops short
// of the file's end.
constexpr double kPastRangeEnd = 2.0;

// How far before a range a container whose seeks land anywhere is listed:
// key frames lie at most this far apart in all but unusual recordings.
constexpr double kSeekLead = kUnknownFileLead;

// Matroska keeps no decode times: the demuxer derives them from the
// presentation times of the packets that follow, and has none for the first
// packet (of the file, or after a seek). Such a packet is decoded one frame
// step before the next one. Nothing when a decode time is still missing.
std::optional<std::vector<PacketInfo>> with_derived_decode_times(std::vector<PacketInfo> packets) {
  for (std::size_t i = packets.size(); i-- > 0;) {
    if (packets[i].dts) continue;
    if (i + 2 >= packets.size() || !packets[i + 1].dts || !packets[i + 2].dts) return std::nullopt;
    const std::int64_t step = *packets[i + 2].dts - *packets[i + 1].dts;
    const std::int64_t dts = *packets[i + 1].dts - step;
    if (step <= 0 || dts > packets[i].pts) return std::nullopt;
    packets[i].dts = dts;
  }
  return packets;
}


std::optional<Timing> picture_timing(const media::MediaInfo& info) {
  const media::StreamInfo* stream = media::picture_stream(info);
  auto tb = stream ? parse_rational(stream->video->time_base.value_or("")) : std::nullopt;
  if (!tb) return std::nullopt;
  return Timing{tb->first, tb->second, info.start_time_s.value_or(0.0)};
}

}  // namespace

std::vector<ListedRange> listing_spans(std::vector<ListedRange> ranges, double lead, double extra_past) {
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  // Overlapping spans are read once.
  std::vector<ListedRange> spans;
  for (const auto& range : ranges) {
    const double end = range.end + kPastRangeEnd + extra_past;
    const double start = range.start - lead;
    if (!spans.empty() && start <= spans.back().end) {
      spans.back().end = std::max(spans.back().end, end);
    } else {
      spans.push_back({start, end});
    }
  }
  return spans;
}

std::string read_intervals(const std::vector<ListedRange>& spans, double start_offset) {
  std::string intervals;
  for (const auto& span : spans) {
    if (!intervals.empty()) intervals += ',';
    intervals += ffmpeg::format_arg_number(std::max(span.start + start_offset, 0.0)) + "%" +
                 ffmpeg::format_arg_number(std::max(span.end + start_offset, 0.0));
  }
  return intervals;
}

double range_listing_lead(const media::MediaInfo& info) {
  const bool seeks_to_key_frames =
      info.container.find("mp4") != std::string::npos || info.container.find("matroska") != std::string::npos;
  return seeks_to_key_frames ? 0.0 : kSeekLead;
}

std::string plan_read_intervals(const media::MediaInfo& info, std::vector<ListedRange> ranges) {
  return read_intervals(listing_spans(std::move(ranges), range_listing_lead(info)), info.start_time_s.value_or(0.0));
}

bool listing_holds(const media::MediaInfo& info, const std::vector<ListedRange>& read,
                   const std::vector<ListedRange>& ranges) {
  const double offset = info.start_time_s.value_or(0.0);
  // Compared at file times, where both listings read (from 0 at the earliest).
  auto at_file_times = [](double start, double end) { return ListedRange{std::max(start, 0.0), std::max(end, 0.0)}; };
  for (const auto& needed : listing_spans(ranges, range_listing_lead(info))) {
    const auto want = at_file_times(needed.start + offset, needed.end + offset);
    const bool held = std::any_of(read.begin(), read.end(), [&](const ListedRange& span) {
      const auto got = at_file_times(span.start, span.end);
      return got.start <= want.start + kEps && want.end <= got.end + kEps;
    });
    if (!held) return false;
  }
  return true;
}

std::optional<ffmpeg::ProbeCommand> probe_range_packets_args(const media::MediaInfo& info,
                                                             const files::ToolInput& input, std::uint32_t stream_index,
                                                             std::vector<ListedRange> ranges) {
  if (ranges.empty()) return std::nullopt;
  return ffmpeg::ProbeCommand{{"-v", "error", "-select_streams", std::to_string(stream_index), "-read_intervals",
                               plan_read_intervals(info, std::move(ranges)), "-show_entries", "packet=pts,dts,flags",
                               "-of", "csv=p=0"},
                              input};
}

std::optional<std::vector<PacketInfo>> read_range_packets(const media::MediaInfo& info, std::string_view listing,
                                                          const std::vector<ListedRange>& ranges) {
  return range_packets(info, read_packets(listing), ranges);
}

std::optional<std::vector<PacketInfo>> range_packets(const media::MediaInfo& info, std::vector<PacketInfo> packets,
                                                     const std::vector<ListedRange>& ranges) {
  const auto time = picture_timing(info);
  if (!time || packets.empty()) return std::nullopt;
  if (std::any_of(packets.begin(), packets.end(), [](const PacketInfo& p) { return !p.dts; })) {
    auto derived = with_derived_decode_times(std::move(packets));
    if (!derived) return std::nullopt;
    packets = std::move(*derived);
  }
  // Spans read one after the other may share packets where a seek went back.
  std::stable_sort(packets.begin(), packets.end(), [](const auto& a, const auto& b) { return *a.dts < *b.dts; });
  packets.erase(std::unique(packets.begin(), packets.end()), packets.end());

  // Whether some file times count its start or not, a span whose end lies
  // past the duration was read to the end of the file.
  const double duration = info.duration_s.value_or(0.0);
  const double earlier_start = std::min(time->offset, 0.0);
  for (const auto& range : ranges) {
    const bool key_before = std::any_of(packets.begin(), packets.end(), [&](const PacketInfo& p) {
      return p.key && (*time)(p.pts) <= range.start + kEps;
    });
    const bool read_to_file_end = duration > 0 && range.end + kPastRangeEnd + earlier_start >= duration;
    const bool frame_after = std::any_of(packets.begin(), packets.end(), [&](const PacketInfo& p) {
      return (*time)(p.pts) >= range.end - kEps;
    });
    if (!key_before || !(read_to_file_end || frame_after)) return std::nullopt;
  }
  return packets;
}

std::vector<PacketInfo> stream_packets(const std::vector<media::ListedPacket>& listed, std::uint32_t stream_index) {
  std::vector<PacketInfo> packets;
  for (const auto& item : listed) {
    if (item.stream_index != stream_index || !item.pts) continue;
    PacketInfo packet;
    packet.pts = *item.pts;
    packet.dts = item.dts;
    packet.key = !item.flags.empty() && item.flags[0] == 'K';
    packet.discard = item.flags.size() > 1 && item.flags[1] == 'D';
    packets.push_back(packet);
  }
  return packets;
}

std::vector<double> key_frame_times(const media::MediaInfo& info, const std::vector<PacketInfo>& packets) {
  const auto time = picture_timing(info);
  if (!time) return {};
  std::vector<double> times;
  for (const auto& packet : packets) {
    const double at = (*time)(packet.pts);
    if (packet.key) times.push_back(at > 0 ? at : 0.0);  // NaN gives 0 too
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

bool smart_ranges_pay_off(const std::vector<SmartCutPlan>& plans, double decoded_until) {
  // Relative costs per second of source, against the one run's encoding.
  constexpr double kFastEncode = 0.4;  // heads and tails
  constexpr double kDecode = 0.1;
  constexpr double kRun = 0.2;         // starting one tool run
  constexpr double kCheckWindow = 1.5;
  double exact = decoded_until * kDecode;
  double smart = 2 * kRun;  // the sound and the join
  for (const auto& plan : plans) {
    exact += plan.end - plan.cut_start;
    const double head = plan.has_head() ? plan.copy_start - plan.cut_start : 0.0;
    const double tail = plan.has_tail ? plan.end - plan.copy_end : 0.0;
    const double tail_lead = plan.has_tail ? plan.copy_end - plan.tail_seek : 0.0;
    // The pieces decode from the key frame before the head and the tail;
    // the check decodes the head and a window from the middle's last key
    // frame before the tail.
    double decoded = (plan.copy_start - plan.head_start) + tail_lead + tail + head + kCheckWindow;
    if (plan.has_tail) {
      const double last_key = plan.copy_keys.empty() ? 0.0 : plan.copy_keys.back();
      decoded += plan.copy_end - plan.cut_start - last_key + kCheckWindow;
    }
    smart += (head + tail) * kFastEncode + decoded * kDecode + 3 * kRun;
  }
  return smart < exact;
}

std::optional<std::pair<std::int64_t, std::int64_t>> parse_rational(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto num = parse_signed(trim_white_space(text.substr(0, slash)));
  auto den = parse_signed(trim_white_space(text.substr(slash + 1)));
  if (!num || !den || *num <= 0 || *den <= 0) return std::nullopt;
  return std::pair{*num, *den};
}

std::optional<std::string_view> h264_profile_name(std::string_view profile) {
  if (profile == "High") return "high";
  if (profile == "Main") return "main";
  if (profile == "Baseline" || profile == "Constrained Baseline") return "baseline";
  return std::nullopt;
}

std::optional<SmartCutPlan> plan_smart_cut(const media::MediaInfo& info, const std::vector<PacketInfo>& listed,
                                           double start, double end) {
  // 1. Eligible file, main video stream, time base.
  CodecClass codec_class = smart_cut_codec_class(info);
  if (codec_class == CodecClass::none) return std::nullopt;
  const media::StreamInfo* stream = media::picture_stream(info);
  auto tb = parse_rational(stream->video->time_base.value_or(""));
  if (!tb) return std::nullopt;
  const Timing time{tb->first, tb->second, info.start_time_s.value_or(0.0)};

  // 2. The end never lies beyond the file.
  if (info.duration_s && *info.duration_s > 0 && !(end < *info.duration_s)) end = *info.duration_s;

  // 3. Every packet needs a decode time (derived where the container keeps none).
  if (listed.empty()) return std::nullopt;
  std::optional<std::vector<PacketInfo>> derived;
  if (std::any_of(listed.begin(), listed.end(), [](const PacketInfo& p) { return !p.dts; })) {
    derived = with_derived_decode_times(listed);
    if (!derived) return std::nullopt;
  }
  const std::vector<PacketInfo>& packets = derived ? *derived : listed;
  if (!(start < end)) return std::nullopt;

  std::vector<double> times;
  times.reserve(packets.size());
  for (const auto& packet : packets) times.push_back(time(packet.pts));

  // 4. Output frame times in presentation order.
  std::vector<double> frame_times;
  for (std::size_t i = 0; i < packets.size(); ++i)
    if (!packets[i].discard) frame_times.push_back(times[i]);
  std::sort(frame_times.begin(), frame_times.end(), total_order_less);

  // 5. Cut start: the first frame at or after the requested start.
  auto first = std::find_if(frame_times.begin(), frame_times.end(), [&](double t) { return t >= start - kEps; });
  if (first == frame_times.end()) return std::nullopt;
  const double cut = *first;

  // 6. The frames the output must hold.
  std::vector<double> frames;
  for (double t : frame_times)
    if (t >= cut - kEps && t < end - kEps) frames.push_back(t - cut);
  if (frames.empty()) return std::nullopt;

  // Where the last of them ends.
  const auto after_end = std::find_if(frame_times.begin(), frame_times.end(), [&](double t) { return t >= end - kEps; });
  const double frame_step = frames.size() > 1 ? frames.back() - frames[frames.size() - 2] : 0.0;
  const double shown_end = after_end != frame_times.end() ? *after_end : std::max(end, cut + frames.back() + frame_step);

  // 7. Reorder-free: no B-frames.
  const bool reorder_free =
      std::all_of(packets.begin(), packets.end(), [](const PacketInfo& p) { return *p.dts == p.pts; });

  // 8. Copy start: the first key packet at or after the cut start.
  std::size_t copy_from = packets.size();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].key && times[i] >= cut - kEps) {
      copy_from = i;
      break;
    }
  }
  if (copy_from == packets.size()) return std::nullopt;
  const double copy_start = times[copy_from];
  if (!(copy_start < end - kEps)) return std::nullopt;
  // An HEVC key frame may be a CRA picture whose leading pictures follow it
  // in decode order but are shown before it: they lean on the group before
  // and no decoder shows them from it. The head holds their times, the copy
  // leaves them out.
  std::size_t leading = 0;
  while (is_hevc(codec_class) && copy_from + 1 + leading < packets.size() &&
         times[copy_from + 1 + leading] < copy_start - kEps)
    ++leading;
  auto left_out = [&](std::size_t i) { return i > copy_from && i <= copy_from + leading; };

  // 9. Head start: the last key frame at or before the cut start.
  std::optional<double> head_start;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].key && !std::isnan(times[i]) && times[i] <= cut + kEps)
      head_start = head_start ? std::max(*head_start, times[i]) : times[i];
  }

  // 10. Copy end.
  std::size_t copy_to = 0;
  double copy_end = end;
  bool has_tail = false;
  const bool frame_after_end = after_end != frame_times.end();
  if (frame_after_end && reorder_free) {
    copy_to = packets.size();
    for (std::size_t i = 0; i < packets.size(); ++i) {
      if (times[i] >= end - kEps) {
        copy_to = i;
        break;
      }
    }
  } else if (frame_after_end) {
    std::optional<std::size_t> tail_key;
    for (std::size_t i = packets.size(); i-- > 0;) {
      if (packets[i].key && copy_start + kEps < times[i] && times[i] <= end + kEps) {
        tail_key = i;
        break;
      }
    }
    // HEVC's key frames lie far apart as its encoders place them (x265:
    // 250 frames): without one in the range, the copy ends where the
    // pictures before and after part in display order.
    if (!tail_key && is_hevc(codec_class))
      tail_key = last_clean_split(times, copy_from, leading, copy_start, end);
    if (!tail_key || *tail_key <= copy_from + leading) return std::nullopt;
    copy_to = *tail_key;
    // The tail starts with the first picture shown from there: a CRA's
    // leading pictures come before it.
    copy_end = *std::min_element(times.begin() + static_cast<std::ptrdiff_t>(copy_to), times.end(), total_order_less);
    has_tail = copy_end < end - kEps;
  } else {
    std::optional<std::size_t> last_shown;
    for (std::size_t i = packets.size(); i-- > 0;) {
      if (!packets[i].discard) {
        last_shown = i;
        break;
      }
    }
    if (!last_shown) return std::nullopt;
    copy_to = *last_shown + 1;
  }

  // 11. At least one packet is copied.
  if (copy_to <= copy_from + leading) return std::nullopt;
  const std::uint64_t copy_packets = copy_to - copy_from - leading;

  // 12-13. The copied packets are exactly the frames of [copy_start, copy_end).
  auto inside = [&](std::size_t i) { return times[i] >= copy_start - kEps && times[i] < copy_end - kEps; };
  std::vector<double> copy_keys;
  for (std::size_t i = copy_from; i < copy_to; ++i) {
    if (left_out(i)) continue;
    if (packets[i].discard || !inside(i)) return std::nullopt;
    if (packets[i].key) copy_keys.push_back(times[i] - cut);
  }
  std::sort(copy_keys.begin(), copy_keys.end(), total_order_less);
  std::uint64_t shown_inside = 0;
  for (std::size_t i = 0; i < packets.size(); ++i)
    if (!packets[i].discard && inside(i)) ++shown_inside;
  if (shown_inside != copy_packets) return std::nullopt;

  // The tail is decoded from its first picture's key frame; where that
  // picture is a key frame's leading one, or lies between key frames, from
  // the copy's last key frame (a seek to the picture's time could land on a
  // later key frame decoded before it).
  double tail_seek = copy_end;
  if (has_tail && !(packets[copy_to].key && times[copy_to] <= copy_end + kEps)) {
    for (std::size_t i = copy_to; i-- > copy_from;) {
      if (packets[i].key) {
        tail_seek = times[i];
        break;
      }
    }
  }

  // 14. Decode delay of the first copied packet.
  const Timing raw{tb->first, tb->second, 0.0};
  const double delay = std::max(0.0, raw(packets[copy_from].pts) - raw(*packets[copy_from].dts));

  // 15. The last copied packet must be decoded before the tail starts: the
  // tail's decode times run as much ahead of its pictures as the copy's
  // where that leaves room, less where the copy ends close to it.
  double tail_delay = delay;
  if (has_tail) {
    const auto first_shown = std::min_element(packets.begin() + static_cast<std::ptrdiff_t>(copy_to), packets.end(),
                                              [](const PacketInfo& a, const PacketInfo& b) { return a.pts < b.pts; });
    const std::int64_t room = first_shown->pts - *packets[copy_to - 1].dts - 1;  // ticks
    if (room < 0) return std::nullopt;
    tail_delay = std::min(delay, raw(room));
  }

  return SmartCutPlan{
      .frames = std::move(frames),
      .tb_num = tb->first,
      .tb_den = tb->second,
      .start_offset = time.offset,
      .cut_start = cut,
      .end = end,
      .shown_end = shown_end,
      .head_start = head_start.value_or(copy_start),
      .copy_start = copy_start,
      .copy_start_pts = packets[copy_from].pts,
      .copy_packets = copy_packets,
      .copy_end = copy_end,
      .decode_delay = delay,
      .has_tail = has_tail,
      .codec_class = codec_class,
      .copy_keys = std::move(copy_keys),
      .copy_leading = leading,
      .tail_seek = tail_seek,
      .tail_decode_delay = tail_delay,
  };
}

}  // namespace brova::tasks
