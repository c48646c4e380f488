#pragma once
// The replay ring: the last seconds of one capture stream kept in memory as
// MPEG-TS, cut into segments that each begin with a key frame. The picture
// ring and the sound ring live together in the ReplayBuffer, under one lock.
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clips/segment_memory.h"
#include "clips/ts_parser.h"

namespace brova::clips {

using SegmentBytes = std::vector<std::uint8_t, SegmentAllocator<std::uint8_t>>;
// Shared, never changed once a snapshot holds it.
using SharedBytes = std::shared_ptr<const SegmentBytes>;

inline constexpr std::int64_t kTicksPerSecond = 90000;

struct RingSegment {
  std::shared_ptr<SegmentBytes> bytes;  // whole packets, arrival order
  std::int64_t start_pts = 0;           // unwrapped 90 kHz time of its key frame
  std::int64_t end_pts = 0;             // the latest PES start time seen in it
};

// What a clip save gets of one ring: the header packets to read the stream
// and the shared buffers from the chosen segment to the newest.
struct RingSnapshot {
  std::string header;  // cached PAT then PMT, each when present
  std::vector<SharedBytes> segments;
  std::int64_t start_pts = 0;
  std::int64_t end_pts = 0;  // the newest segment's end
  double duration = 0;  // seconds

  std::uint64_t size_bytes() const;
};

struct ReplaySnapshot {
  RingSnapshot video;
  std::optional<RingSnapshot> audio;
};

class SegmentRing {
 public:
  SegmentRing(std::int64_t duration_limit_ticks, std::uint64_t byte_limit)
      : duration_limit_(duration_limit_ticks), byte_limit_(byte_limit) {}

  // Parses the chunk and files each packet: nothing is kept before the
  // first key frame of the primary stream.
  void feed(std::span<const std::uint8_t> bytes);
  // A new capture session with configuration `key`: keeps the segments only
  // when the key is unchanged; returns the time (seconds) the new session's
  // output should start at, 0 for an empty ring.
  double prepare(std::string_view key);
  // Drops the oldest segments beyond the limits (never the newest).
  void evict();
  // Forgets every segment; the key, limits and cached tables stay.
  void clear();
  // The segments from the one that holds `target_pts` (or the oldest) to
  // the newest that begins no later than `until_pts`.
  std::optional<RingSnapshot> snapshot(std::int64_t target_pts,
                                       std::int64_t until_pts = std::numeric_limits<std::int64_t>::max()) const;

  void set_duration_limit(std::int64_t ticks) { duration_limit_ = ticks; }
  void set_byte_limit(std::uint64_t bytes) { byte_limit_ = bytes; }
  std::int64_t duration_limit() const { return duration_limit_; }
  std::uint64_t byte_limit() const { return byte_limit_; }

  const std::deque<RingSegment>& segments() const { return segments_; }
  std::uint64_t total_bytes() const { return total_bytes_; }
  // Newest end minus oldest start, in 90 kHz ticks; 0 when empty.
  std::int64_t held_ticks() const;
  bool started() const { return started_; }
  std::optional<std::int64_t> last_pts() const { return last_pts_; }
  const std::optional<std::string>& config_key() const { return config_key_; }
  const TsParser& parser() const { return parser_; }

 private:
  void file(const TsPacketView& packet);
  std::int64_t unwrap(std::uint64_t raw) const;
  void open_segment(std::int64_t pts);
  void append(std::span<const std::uint8_t, kTsPacketSize> packet);

  std::optional<std::int64_t> last_pts_;
  std::deque<RingSegment> segments_;
  TsParser parser_;
  std::optional<std::string> config_key_;
  std::uint64_t total_bytes_ = 0;
  std::int64_t duration_limit_;
  std::uint64_t byte_limit_;
  std::optional<std::array<std::uint8_t, kTsPacketSize>> cached_pat_;
  std::optional<std::array<std::uint8_t, kTsPacketSize>> cached_pmt_;
  bool started_ = false;
};

// Bytes the picture ring may hold for `seconds` of a capture whose picture
// runs at `video_bps` and first sound input at `audio_bps` (0 without sound):
// the encoder's peak rate (1.5 × its average) plus the sound, with room for
// the MPEG-TS packet and PES headers.
std::uint64_t ring_byte_figure(std::uint64_t seconds, std::uint64_t video_bps,
                               std::uint64_t audio_bps);

// Limits of the rings before any capture has said its rates: the recorder's
// usual 20 Mb/s picture and 160 kb/s sound.
inline constexpr std::uint64_t kDefaultVideoBps = 20'000'000;
inline constexpr std::uint64_t kDefaultAudioBps = 160'000;

struct ReplayBuffer {
  std::mutex mutex;
  SegmentRing video;
  SegmentRing audio;

  // Both rings empty, sized for `duration_s` (plus two seconds) at the
  // default rates.
  explicit ReplayBuffer(std::uint32_t duration_s);

  // Duration limit on both rings; the byte limit on the picture ring and a
  // tenth of it on the sound ring; then evicts. Call with the lock held.
  void set_limits(std::uint32_t seconds, std::uint64_t video_bytes);
  // The last `seconds` of picture and the sound that goes with it, up to
  // the picture's end. Call with the lock held.
  std::optional<ReplaySnapshot> snapshot(std::uint32_t seconds) const;
  // The sound for the picture `video` of the last `seconds`, as `snapshot`
  // takes it; none without sound. Call with the lock held.
  std::optional<RingSnapshot> sound_for(const RingSnapshot& video, std::uint32_t seconds) const;
  // The sound has reached the end of `video`. Call with the lock held.
  bool sound_reaches(const RingSnapshot& video) const;
};

using ReplayBufferRef = std::shared_ptr<ReplayBuffer>;

}  // namespace brova::clips
