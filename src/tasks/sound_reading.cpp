#include "tasks/sound_reading.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "ffmpeg/args.h"
#include "ffmpeg/sound_placing.h"
#include "tasks/job_args.h"
#include "tasks/smart_numbers.h"
#include "tasks/trim_jobs.h"

namespace brova::tasks {
namespace {

// How far before the seek the packets are listed: a stretch without a hole
// this long is read from the file's start.
constexpr double kListedBefore = 30.0;
// Past the seek: the packet that holds it and the one after, which tells
// whether it lies where the ones before it end.
constexpr double kListedPast = 0.1;
// A packet that lies off the end of the one before by no more than this
// follows it (a container's rounded times: milliseconds, whole ticks).
constexpr double kFollows = 0.002;
// Off by more than this, a packet starts the placing anew whatever the
// sound before it was laid off its own stamps (at most the threshold).
constexpr double kSurelyAnew = 2 * ffmpeg::kSoundPlacingThreshold + kFollows;
// Read from this far before such a packet, so the decoder has settled.
constexpr double kSettle = 0.1;

double file_start(const media::MediaInfo& info) { return info.start_time_s.value_or(0.0); }

// Whether the listed lengths of a stream's packets can be trusted: a Vorbis
// packet's is a guess (its blocks vary in size).
bool lengths_known(const media::MediaInfo& info, std::uint32_t stream) {
  for (const media::StreamInfo& listed : info.streams)
    if (listed.index == stream) return listed.kind == media::StreamKind::audio && listed.codec != "vorbis";
  return false;
}

// Where one stream's sound is read from; see sound_read_start. `packets`
// are the stream's, in order, from the listing's first to the one after
// the seek.
std::optional<double> stream_read_start(std::span<const ListedSoundPacket> packets, double seek) {
  if (packets.size() < 2) return std::nullopt;
  if (std::any_of(packets.begin(), packets.end(), [](const auto& packet) { return !packet.length; }))
    return std::nullopt;
  auto off_by = [&](std::size_t k) { return packets[k].start - (packets[k - 1].start + *packets[k - 1].length); };
  // The last packet at or before the seek where the placing surely started anew.
  std::size_t anew = 0;
  for (std::size_t k = 1; k < packets.size() && packets[k].start <= seek; ++k)
    if (std::abs(off_by(k)) > kSurelyAnew) anew = k;
  bool even = true;
  for (std::size_t k = anew + 1; k < packets.size(); ++k) even = even && std::abs(off_by(k)) <= kFollows;
  // Every packet since lies where the one the placing started from puts it
  // (where the listing starts after the file's, nothing before it is known:
  // a stretch that follows its stamps is taken to be laid on them).
  if (even) return std::nullopt;
  // No hole in the listing: the placing started where the file does.
  if (anew == 0) return 0.0;
  return std::max(packets[anew].start - kSettle, 0.0);
}

}  // namespace

std::optional<ffmpeg::ProbeCommand> sound_reading_probe_args(const media::MediaInfo& info,
                                                             const files::ToolInput& input, double seek) {
  if (audio_streams(info.streams).empty()) return std::nullopt;
  const double from = std::max(seek - kListedBefore, 0.0);
  const std::string intervals = (from > 0 ? ffmpeg::format_arg_number(from + file_start(info)) : std::string()) + "%" +
                                ffmpeg::format_arg_number(seek + file_start(info) + kListedPast);
  return ffmpeg::ProbeCommand{{"-v", "error", "-select_streams", "a", "-read_intervals", intervals, "-show_entries",
                               "packet=stream_index,pts_time,duration_time", "-of", "csv=p=0"},
                              input};
}

std::vector<ListedSoundPacket> read_sound_packets(std::string_view listing) {
  std::vector<ListedSoundPacket> packets;
  for (std::string_view line : text_lines(listing)) {
    const auto fields = split_at(trim_white_space(line), ',');
    if (fields.size() < 3) continue;
    const auto stream = parse_unsigned(fields[0]);
    const auto start = parse_float(fields[1]);
    if (!stream || *stream > UINT32_MAX || !start || !std::isfinite(*start)) continue;
    auto length = parse_float(fields[2]);
    if (length && (!std::isfinite(*length) || *length <= 0)) length.reset();
    packets.push_back({static_cast<std::uint32_t>(*stream), *start, length});
  }
  return packets;
}

std::optional<std::vector<ListedSoundPacket>> sound_packets_listed(const media::MediaInfo& info,
                                                                   std::span<const media::ListedPacket> listed,
                                                                   std::span<const ListedRange> spans, double seek) {
  const double at = seek + file_start(info);
  const bool reached = std::any_of(spans.begin(), spans.end(), [&](const ListedRange& span) {
    return span.start <= std::max(at, 0.0) && span.end >= at + kListedPast;
  });
  if (!reached) return std::nullopt;
  // Every stream's: sound_read_start reads the sound streams'.
  std::vector<ListedSoundPacket> packets;
  for (const media::ListedPacket& packet : listed)
    if (packet.time) packets.push_back({packet.stream_index, *packet.time, packet.length});
  return packets;
}

double longest_listed_sound_packet(const media::MediaInfo& info, std::span<const ListedSoundPacket> packets) {
  std::map<std::uint32_t, std::vector<ListedSoundPacket>> by_stream;
  for (const media::StreamInfo* stream : audio_streams(info.streams)) by_stream.try_emplace(stream->index);
  for (const ListedSoundPacket& packet : packets)
    if (auto stream = by_stream.find(packet.stream); stream != by_stream.end()) stream->second.push_back(packet);
  double longest = 0;
  for (auto& [stream, listed] : by_stream) {
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    for (std::size_t k = 0; k < listed.size(); ++k) {
      const double length = listed[k].length ? *listed[k].length
                            : k + 1 < listed.size() ? listed[k + 1].start - listed[k].start
                                                    : 0.0;
      longest = std::max(longest, length);
    }
  }
  return longest;
}

std::optional<double> sound_read_start(const media::MediaInfo& info, std::span<const ListedSoundPacket> packets,
                                       double seek) {
  const double offset = file_start(info);
  std::map<std::uint32_t, std::vector<ListedSoundPacket>> by_stream;
  for (ListedSoundPacket packet : packets) {
    if (!lengths_known(info, packet.stream)) continue;
    packet.start -= offset;
    if (packet.start <= seek + kListedPast) by_stream[packet.stream].push_back(packet);
  }
  std::optional<double> earliest;
  for (auto& [stream, listed] : by_stream) {
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    if (auto from = stream_read_start(listed, seek); from && *from < seek)
      earliest = std::min(earliest.value_or(*from), *from);
  }
  return earliest;
}

}  // namespace brova::tasks
