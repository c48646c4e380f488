#pragma once
// Where a range cut from a seek reads its sound. A playback from the file's
// start lays sound by the one placing rule: it starts anew at a hole (or an
// overlap) past the rule's threshold and lays the packets after it end to
// end. A recorder that stamps its packets unevenly (a browser's, which
// stamps a packet some ms early now and then) leaves the sound up to that
// threshold off its stamps, by what its last such start was off. Read from
// a seek, the sound starts anew at whatever packet comes first, and the
// whole range can lie that far off where a playback has it. Read from
// before the last hole that surely starts the placing anew, or from the
// file's start, it is laid as the playback lays it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/analyze.h"
#include "media/media_info.h"
#include "tasks/smart_plan.h"

namespace brova::tasks {

// A sound packet as ffprobe lists it ("stream_index,pts_time,duration_time"),
// its start in the file's times.
struct ListedSoundPacket {
  std::uint32_t stream = 0;
  double start = 0;
  std::optional<double> length;
};

// ffprobe arguments listing the sound packets a seek to `seek` (seconds
// from the file's start, as "-ss" takes it) depends on: those of a stretch
// before it, up to just past it. None for a file without sound.
std::optional<ffmpeg::ProbeCommand> sound_reading_probe_args(const media::MediaInfo& info,
                                                             const files::ToolInput& input, double seek);

std::vector<ListedSoundPacket> read_sound_packets(std::string_view listing);

// The packets an analysis listed over `spans` (file times), where those
// reach from the seek to `seek` to just past it; none otherwise (a listing
// of their own is needed).
std::optional<std::vector<ListedSoundPacket>> sound_packets_listed(const media::MediaInfo& info,
                                                                   std::span<const media::ListedPacket> listed,
                                                                   std::span<const ListedRange> spans, double seek);

// The longest packet of `info`'s sound among `packets`: its listed length,
// else the distance to the stream's next packet; 0 where none is listed.
double longest_listed_sound_packet(const media::MediaInfo& info, std::span<const ListedSoundPacket> packets);

// Where to read the sound of a range decoded from `seek` (seconds from the
// file's start), from `packets` listed by `sound_reading_probe_args`: none
// where the seek's packets lie where a playback lays them, else a time
// before the seek (0: the file's start).
std::optional<double> sound_read_start(const media::MediaInfo& info, std::span<const ListedSoundPacket> packets,
                                       double seek);

}  // namespace brova::tasks
