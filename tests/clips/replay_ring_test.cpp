/*
 * Feeds hand-made transport stream packets to a ring, and to the buffer that pairs a picture ring
 * with a sound ring, then checks which segments stay, their PTS bounds and byte totals, and what a
 * snapshot takes out. Every packet is 188 bytes and PTS runs at 90000 a second, so the expected
 * figures can be worked out by hand. Each test builds its own ring or buffer, so nothing carries
 * over.
 */
#include "clips/replay_ring.h"

#include <gtest/gtest.h>

#include "clips/ts_builder.h"

namespace brova::clips {
namespace {

using testing::Bytes;
constexpr std::int64_t kSecond = 90000;

void feed(SegmentRing& ring, const Bytes& bytes) { ring.feed(bytes); }

// Both limits lie far above what the tests feed, so nothing is evicted for time or size.
SegmentRing big_ring() { return SegmentRing(1000 * kSecond, 1u << 30); }

TEST(SegmentRing, StoresNothingBeforeTheFirstKeyFrame) {
  SegmentRing ring = big_ring();
  Bytes stream = testing::pat_packet();
  testing::add(stream, testing::pmt_packet({{0x1B, testing::kVideoPid}}));
  testing::add(stream, testing::pes_start(testing::kVideoPid, 1000, false));
  testing::add(stream, testing::continuation(testing::kVideoPid));
  feed(ring, stream);
  EXPECT_TRUE(ring.segments().empty());
  EXPECT_FALSE(ring.started());
  // The tables are cached all the same.
  auto before = ring.snapshot(0);
  EXPECT_FALSE(before.has_value());

  Bytes key = testing::pes_start(testing::kVideoPid, 4000, true);
  testing::add(key, testing::continuation(testing::kVideoPid));
  testing::add(key, testing::pes_start(testing::kVideoPid, 7000, false));
  feed(ring, key);
  ASSERT_EQ(ring.segments().size(), 1u);
  EXPECT_EQ(ring.segments()[0].start_pts, 4000);
  EXPECT_EQ(ring.segments()[0].end_pts, 7000);
  // Key start, its continuation and the PES at 7000; the two video packets fed before the key
  // frame are not counted.
  EXPECT_EQ(ring.total_bytes(), 3 * 188u);
  EXPECT_EQ(Bytes(ring.segments()[0].bytes->begin(), ring.segments()[0].bytes->begin() + 188),
            testing::pes_start(testing::kVideoPid, 4000, true));
  auto snap = ring.snapshot(0);
  ASSERT_TRUE(snap);
  // PAT and PMT, 2 × 188 bytes, cached from the first feed.
  EXPECT_EQ(snap->header.size(), 376u);
}

TEST(SegmentRing, KeepsTheLimitDurationAfterEachNewSegment) {
  SegmentRing ring(32 * kSecond, 1u << 30);
  feed(ring, testing::video_stream(40));
  // Right after the segment at 39 s opened: 33 segments, the oldest at 7 s.
  ASSERT_EQ(ring.segments().size(), 33u);
  // 39 s minus the 32 s limit; the segment starting exactly there stays.
  EXPECT_EQ(ring.segments().front().start_pts, 7 * kSecond);
  EXPECT_EQ(ring.segments().back().start_pts, 39 * kSecond);
}

TEST(SegmentRing, ByteLimitEvictsButNeverTheNewest) {
  // The limit is below even one packet, yet the newest segment's two packets (376 bytes) must
  // stay.
  SegmentRing ring(1000 * kSecond, 100);
  feed(ring, testing::video_stream(3));
  ASSERT_EQ(ring.segments().size(), 1u);
  EXPECT_EQ(ring.total_bytes(), 2 * 188u);
}

TEST(SegmentRing, UnwrapsPtsAcrossTheWrap) {
  SegmentRing ring = big_ring();
  constexpr std::uint64_t kWrap = std::uint64_t{1} << 33;
  Bytes stream = testing::pat_packet();
  testing::add(stream, testing::pmt_packet({{0x1B, testing::kVideoPid}}));
  testing::add(stream, testing::pes_start(testing::kVideoPid, kWrap - 3000, true));
  testing::add(stream, testing::pes_start(testing::kVideoPid, 1000, false));
  testing::add(stream, testing::pes_start(testing::kVideoPid, 500, false));  // slightly backwards
  testing::add(stream, testing::pes_start(testing::kVideoPid, 90000, true));
  feed(ring, stream);
  ASSERT_EQ(ring.segments().size(), 2u);
  // PTS 1000 follows 2^33 - 3000, so it unwraps to 2^33 + 1000. The step back to 500 neither
  // lowers the end nor counts as another wrap.
  EXPECT_EQ(ring.segments()[0].end_pts, static_cast<std::int64_t>(kWrap) + 1000);
  EXPECT_EQ(ring.segments()[1].start_pts, static_cast<std::int64_t>(kWrap) + 90000);
  EXPECT_EQ(ring.last_pts(), static_cast<std::int64_t>(kWrap) + 90000);
}

TEST(SegmentRing, PrepareKeepsSegmentsOnlyForTheSameKey) {
  SegmentRing ring = big_ring();
  EXPECT_EQ(ring.prepare("1920x1080@60 libx264 audio=2"), 0.0);
  // PES starts every half second from 0 to 2.5 s; the key frames at 0, 1 and 2 s open the three
  // segments.
  feed(ring, testing::video_stream(3, 2));
  ASSERT_EQ(ring.segments().size(), 3u);
  // Newest end (2.5 s) plus half a second.
  EXPECT_DOUBLE_EQ(ring.prepare("1920x1080@60 libx264 audio=2"), 3.0);
  EXPECT_EQ(ring.segments().size(), 3u);
  // The same key keeps the segments but not the parsing state.
  EXPECT_FALSE(ring.started());
  EXPECT_EQ(ring.parser().primary_kind(), PrimaryKind::none);
  EXPECT_EQ(ring.prepare("1280x720@60 libx264 audio=2"), 0.0);
  EXPECT_TRUE(ring.segments().empty());
  EXPECT_EQ(ring.total_bytes(), 0u);
  EXPECT_FALSE(ring.last_pts().has_value());
}

TEST(SegmentRing, SnapshotBytesNeverChange) {
  SegmentRing ring = big_ring();
  feed(ring, testing::video_stream(2));
  auto snap = ring.snapshot(0);
  ASSERT_TRUE(snap);
  auto bytes_before = snap->size_bytes();
  auto newest = snap->segments.back();
  Bytes more = testing::pes_start(testing::kVideoPid, 2 * 90000 - 100, false);
  testing::add(more, testing::continuation(testing::kVideoPid));
  feed(ring, more);
  EXPECT_EQ(snap->size_bytes(), bytes_before);
  EXPECT_EQ(snap->segments.size(), 2u);
  EXPECT_NE(ring.segments().back().bytes.get(), newest.get());  // the ring copied before appending
  // The snapshot's size includes 376 header bytes that the ring's total leaves out; the added
  // start and continuation bring 2 × 188.
  EXPECT_EQ(ring.total_bytes(), bytes_before - 376 + 2 * 188);
}

TEST(ReplayBuffer, SnapshotPicksSegmentsForTheSeconds) {
  ReplayBuffer buffer(30);
  EXPECT_FALSE(buffer.snapshot(10).has_value());
  buffer.video.feed(testing::video_stream(20));
  auto video_only = buffer.snapshot(5);
  ASSERT_TRUE(video_only);
  EXPECT_FALSE(video_only->audio.has_value());
  EXPECT_EQ(video_only->video.start_pts, 14 * kSecond);  // newest end 19 s minus 5 s
  EXPECT_EQ(video_only->video.segments.size(), 6u);
  // Six segments but five seconds: the last holds a single PTS, 19 s, and adds no length.
  EXPECT_DOUBLE_EQ(video_only->video.duration, 5.0);

  Bytes audio = testing::pat_packet();
  testing::add(audio, testing::pmt_packet({{0x0F, testing::kAudioPid}}));
  // Sound every quarter second from 0 to 19.75 s, past the picture's end at 19 s, with no key flag
  // on any packet.
  for (int i = 0; i < 20 * 4; ++i) testing::add(audio, testing::pes_start(testing::kAudioPid, i * 22500, false));
  buffer.audio.feed(audio);
  auto both = buffer.snapshot(5);
  ASSERT_TRUE(both && both->audio);
  // One second more than asked, but never before the picture's start; no
  // sound past the picture's end.
  EXPECT_EQ(both->audio->start_pts, 14 * kSecond);
  EXPECT_EQ(both->audio->end_pts, 19 * kSecond);
  EXPECT_TRUE(buffer.sound_reaches(both->video));
  auto longer = buffer.snapshot(100);  // before the oldest: starts at the oldest
  EXPECT_EQ(longer->video.start_pts, 0);
  EXPECT_EQ(longer->audio->start_pts, 0);
}

TEST(ReplayBuffer, LimitsCoverThePeakRate) {
  // Thirty-two seconds at the peak (1.5 × the average) with the MPEG-TS
  // overhead must fit without evicting below the duration.
  std::uint64_t figure = ring_byte_figure(32, 20'000'000, 160'000);
  // 33 rather than 32 seconds, as a full ring also holds the segment just opened; with the 4 %
  // added below this is 129,386,400 bytes.
  std::uint64_t peak_stream = 33 * (30'000'000 + 160'000) / 8;
  EXPECT_GT(figure, peak_stream * 104 / 100);
  ReplayBuffer buffer(30);
  buffer.set_limits(10, 1000);
  EXPECT_EQ(buffer.video.duration_limit(), 10 * kSecond);
  // The sound ring gets a tenth of the 1000 bytes passed in.
  EXPECT_EQ(buffer.audio.byte_limit(), 100u);
}

}  // namespace
}  // namespace brova::clips
