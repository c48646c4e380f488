/*
 * Keeps the newest stretch of picture and sound as shared segments and cuts snapshots from them.
 * Bytes go through the parser packet by packet; a key packet with a time opens a segment, which
 * also evicts old ones, and other packets join the newest segment. Snapshots share the segment
 * buffers instead of copying them, so a later append to a shared buffer first makes its own copy.
 * The rings take no lock themselves: callers hold the ReplayBuffer's mutex around their use.
 */
#include "clips/replay_ring.h"

#include <algorithm>
#include <cstdlib>

namespace brova::clips {
namespace {

// MPEG-TS times have 33 bits, so at 90 kHz they start again from zero after about 26.5 hours.
constexpr std::int64_t kPtsWrap = std::int64_t{1} << 33;

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::uint64_t RingSnapshot::size_bytes() const {
  std::uint64_t total = header.size();
  for (const auto& segment : segments) total += segment->size();
  return total;
}

void SegmentRing::feed(std::span<const std::uint8_t> bytes) {
  parser_.push(bytes, [this](const TsPacketView& packet) { file(packet); });
}

void SegmentRing::file(const TsPacketView& packet) {
  if (packet.kind == TsPacketKind::psi) {
    // The latest table packets are kept apart from the segments, because the segments that held
    // them may be evicted while a snapshot still needs them as its header.
    auto& cache = packet.pid == 0 ? cached_pat_ : cached_pmt_;
    cache.emplace();
    std::copy(packet.bytes.begin(), packet.bytes.end(), cache->begin());
  } else if (packet.kind == TsPacketKind::primary_start && packet.pts) {
    std::int64_t pts = unwrap(*packet.pts);
    last_pts_ = pts;
    // The segment is opened before the append below, so the key packet becomes the first one in
    // it. A primary start without a time never gets here and is only appended.
    if (packet.key) {
      started_ = true;
      open_segment(pts);
    } else if (started_ && !segments_.empty()) {
      // Pictures can arrive out of display order, so a later packet may carry an earlier time; the
      // end must not move back.
      segments_.back().end_pts = std::max(segments_.back().end_pts, pts);
    }
  }
  if (started_ && !segments_.empty()) append(packet.bytes);
}

// Picks the value nearest to the last time among three neighbouring wraps. With last 8,589,934,000
// and raw 500, `same` is 500 but `next` is 8,589,935,092, only 1,092 ticks on, so `next` wins. A
// step back across zero can give a negative time.
std::int64_t SegmentRing::unwrap(std::uint64_t raw) const {
  auto value = static_cast<std::int64_t>(raw);
  if (!last_pts_) return value;
  std::int64_t last = *last_pts_;
  std::int64_t same = (last & ~(kPtsWrap - 1)) + value;
  std::int64_t previous = same - kPtsWrap;
  std::int64_t next = same + kPtsWrap;
  std::int64_t best = distance(previous, last) <= distance(same, last) ? previous : same;
  if (distance(next, last) < distance(best, last)) best = next;
  return best;
}

void SegmentRing::open_segment(std::int64_t pts) {
  RingSegment segment{std::make_shared<SegmentBytes>(), pts, pts};
  if (!segments_.empty()) {
    auto& previous = segments_.back().bytes;
    std::size_t len = previous->size();
    // Room for a quarter more than the previous segment, so that one of similar size fills without
    // reallocating: 2,000,000 bytes reserve 2,500,000.
    segment.bytes->reserve(len + len / 4);
    // The closed buffer never grows again: give back its spare room, unless
    // a snapshot shares it (then it must not move).
    if (previous.use_count() == 1) previous->shrink_to_fit();
  }
  segments_.push_back(std::move(segment));
  evict();
}

void SegmentRing::append(std::span<const std::uint8_t, kTsPacketSize> packet) {
  auto& bytes = segments_.back().bytes;
  // Copy on write: a snapshot's bytes never change.
  if (bytes.use_count() > 1) {
    auto copy = std::make_shared<SegmentBytes>();
    // Keeps the reserved room, since the copy goes on growing as the newest segment.
    copy->reserve(bytes->capacity());
    copy->assign(bytes->begin(), bytes->end());
    bytes = std::move(copy);
  }
  bytes->insert(bytes->end(), packet.begin(), packet.end());
  total_bytes_ += kTsPacketSize;
}

void SegmentRing::evict() {
  while (segments_.size() >= 2) {
    // The time that would remain without the oldest segment. With a limit of 32 s, a newest end at
    // 34 s and a second segment starting at 2 s, 32 s remain and the oldest goes. Too many bytes
    // drop it even if less time than the limit remains.
    std::int64_t span = segments_.back().end_pts - segments_[1].start_pts;
    if (span < duration_limit_ && total_bytes_ <= byte_limit_) return;
    total_bytes_ -= segments_.front().bytes->size();
    segments_.pop_front();
  }
}

void SegmentRing::clear() {
  segments_.clear();
  total_bytes_ = 0;
  // The next time is then taken as it comes, not unwrapped against a forgotten stream. `started_`
  // may stay true: with no segments, nothing is appended until a key packet opens one.
  last_pts_.reset();
}

double SegmentRing::prepare(std::string_view key) {
  if (!config_key_ || *config_key_ != key) clear();
  config_key_ = std::string(key);
  // The new session sends its own tables and may begin in mid-packet of nothing old, so the parser
  // state and cached tables go, and filing waits for a new key packet. `last_pts_` stays with kept
  // segments so that times continue from them.
  parser_.reset();
  cached_pat_.reset();
  cached_pmt_.reset();
  started_ = false;
  if (segments_.empty()) return 0.0;
  // Half a second past the newest end, so the new session's times follow the kept ones: an end of
  // 900,000 ticks gives 10.5 s.
  return static_cast<double>(segments_.back().end_pts + kTicksPerSecond / 2) /
         static_cast<double>(kTicksPerSecond);
}

std::optional<RingSnapshot> SegmentRing::snapshot(std::int64_t target_pts, std::int64_t until_pts) const {
  if (segments_.empty()) return std::nullopt;
  std::size_t first = 0;
  // Searches from the newest back. With starts 0, 180,000 and 360,000, a target of 200,000 picks
  // the second; a target before all of them leaves `first` at the oldest.
  for (std::size_t i = segments_.size(); i-- > 0;) {
    if (segments_[i].start_pts <= target_pts) {
      first = i;
      break;
    }
  }
  RingSnapshot snap;
  if (cached_pat_) snap.header.append(cached_pat_->begin(), cached_pat_->end());
  if (cached_pmt_) snap.header.append(cached_pmt_->begin(), cached_pmt_->end());
  std::size_t last = first;
  // The first segment is taken even when it begins after `until_pts`, so a snapshot of a filled
  // ring is never without segments.
  for (std::size_t i = first; i < segments_.size() && (i == first || segments_[i].start_pts <= until_pts); ++i) {
    snap.segments.push_back(segments_[i].bytes);
    last = i;
  }
  snap.start_pts = segments_[first].start_pts;
  snap.end_pts = segments_[last].end_pts;
  snap.duration = static_cast<double>(snap.end_pts - snap.start_pts) / static_cast<double>(kTicksPerSecond);
  return snap;
}

std::int64_t SegmentRing::held_ticks() const {
  if (segments_.empty()) return 0;
  return segments_.back().end_pts - segments_.front().start_pts;
}

std::uint64_t ring_byte_figure(std::uint64_t seconds, std::uint64_t video_bps,
                               std::uint64_t audio_bps) {
  // For 32 s at the default rates: 30,160,000 bits are 3,770,000 bytes a second, 120,640,000 in
  // all, and 135,720,000 with the eighth added.
  std::uint64_t peak_bytes_per_second = (video_bps + video_bps / 2 + audio_bps) / 8;
  std::uint64_t stream = seconds * peak_bytes_per_second;
  // MPEG-TS adds 4 header bytes per 184 of payload, PES headers, PCR fields
  // and the tables: an eighth more covers it with room to spare.
  return stream + stream / 8;
}

ReplayBuffer::ReplayBuffer(std::uint32_t duration_s)
    : video(std::int64_t{duration_s + 2} * kTicksPerSecond,
            ring_byte_figure(duration_s + 2, kDefaultVideoBps, kDefaultAudioBps)),
      audio(std::int64_t{duration_s + 2} * kTicksPerSecond,
            ring_byte_figure(duration_s + 2, kDefaultVideoBps, kDefaultAudioBps) / 10) {}

void ReplayBuffer::set_limits(std::uint32_t seconds, std::uint64_t video_bytes) {
  std::int64_t ticks = std::int64_t{seconds} * kTicksPerSecond;
  video.set_duration_limit(ticks);
  audio.set_duration_limit(ticks);
  video.set_byte_limit(video_bytes);
  audio.set_byte_limit(video_bytes / 10);
  // Evicting here makes lowered limits count at once; otherwise the rings would shrink only when
  // their next segment opens.
  video.evict();
  audio.evict();
}

std::optional<ReplaySnapshot> ReplayBuffer::snapshot(std::uint32_t seconds) const {
  if (video.segments().empty()) return std::nullopt;
  // The picture begins at the key frame at or before the target, so it can run longer than
  // `seconds`. The dereference below relies on the check above: a ring with segments always gives
  // a snapshot.
  auto video_snap = video.snapshot(video.segments().back().end_pts - std::int64_t{seconds} * kTicksPerSecond);
  ReplaySnapshot result{std::move(*video_snap), std::nullopt};
  result.audio = sound_for(result.video, seconds);
  return result;
}

std::optional<RingSnapshot> ReplayBuffer::sound_for(const RingSnapshot& picture, std::uint32_t seconds) const {
  if (audio.segments().empty()) return std::nullopt;
  // One second more than asked, but never before the picture's start.
  const std::int64_t end = std::min(audio.segments().back().end_pts, picture.end_pts);
  // For 10 s ending at 100 s the target is 89 s; a picture starting at 89.5 s moves it there. Both
  // rings' times are compared directly, so they must share one timeline.
  const std::int64_t target = end - std::int64_t{seconds} * kTicksPerSecond - kTicksPerSecond;
  return audio.snapshot(std::max(target, picture.start_pts), picture.end_pts);
}

bool ReplayBuffer::sound_reaches(const RingSnapshot& picture) const {
  return !audio.segments().empty() && audio.segments().back().end_pts >= picture.end_pts;
}

}  // namespace brova::clips
