/*
 * Feeds built transport streams to TsParser and checks both the packets it returns and what it
 * remembers. A push returns the packets it could complete, while the bytes of an unfinished one
 * wait in the parser for the next push. Order matters: the PAT yields the PMT's pid, the PMT
 * yields the primary stream, and that choice decides how later packets are marked.
 */
#include "clips/ts_parser.h"

#include <gtest/gtest.h>

#include <random>

#include "clips/ts_builder.h"

namespace brova::clips {
namespace {

using testing::Bytes;

// Cycles through the sizes and cuts the last chunk to what is left: 400 bytes with {189} go in as
// 189, 189 and 22. The list must not be empty, and a list of zeros would never finish.
std::vector<TsPacket> parse_in_chunks(const Bytes& stream, const std::vector<std::size_t>& sizes) {
  TsParser parser;
  std::vector<TsPacket> all;
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    std::size_t n = std::min(sizes[i % sizes.size()], stream.size() - at);
    auto got = parser.push(std::span(stream.data() + at, n));
    all.insert(all.end(), got.begin(), got.end());
    at += n;
  }
  return all;
}

TEST(TsParser, AnyChunkingGivesTheSamePackets) {
  // Garbage in front and a lost byte in the middle make the parser resync.
  Bytes stream = {0x00, 0x47, 0x13};
  testing::add(stream, testing::video_stream(4, 3));
  // Removes byte 50 of the fifth packet (index 3 + 752 + 50 = 805), so the packets after it begin
  // one byte early and break the 188-byte rhythm.
  stream.erase(stream.begin() + 3 + 188 * 4 + 50);
  testing::add(stream, testing::video_stream(2, 2, 900000));
  auto whole = parse_in_chunks(stream, {stream.size()});
  // Without this, two empty results would count as equal below.
  ASSERT_GT(whole.size(), 20u);

  std::mt19937 random(7);
  std::vector<std::vector<std::size_t>> chunkings = {{1}, {187}, {188}, {189}, {376}, {65536}};
  for (int i = 0; i < 20; ++i) {
    std::vector<std::size_t> sizes;
    // Gives 1 to 700, so a chunk always moves the stream forward. The fixed seed repeats the same
    // sizes on each run.
    for (int k = 0; k < 50; ++k) sizes.push_back(1 + random() % 700);
    chunkings.push_back(sizes);
  }
  for (const auto& sizes : chunkings) EXPECT_EQ(parse_in_chunks(stream, sizes), whole) << sizes.front();
}

TEST(TsParser, DropsGarbageAndCarriesPartialPackets) {
  TsParser parser;
  Bytes garbage = {0x01, 0x02, 0x03};
  EXPECT_TRUE(parser.push(garbage).empty());
  auto pat = testing::pat_packet();
  EXPECT_TRUE(parser.push(std::span(pat.data(), 100)).empty());
  auto packets = parser.push(std::span(pat.data() + 100, 88));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].kind, TsPacketKind::psi);
  EXPECT_EQ(Bytes(packets[0].bytes.begin(), packets[0].bytes.end()), pat);
  EXPECT_EQ(parser.pmt_pid(), testing::kPmtPid);
  EXPECT_EQ(parser.carried(), 0u);
}

// Video wins even when listed after audio; otherwise the first audio entry counts, so 0x11 is
// taken before the later 0x0F. Type 0x06 is passed over.
TEST(TsParser, ChoosesThePrimaryStreamFromThePmt) {
  struct Case {
    std::vector<testing::PmtStream> streams;
    PrimaryKind kind;
    std::uint16_t pid;
  };
  const std::vector<Case> cases = {
      {{{0x0F, testing::kAudioPid}, {0x1B, testing::kVideoPid}}, PrimaryKind::video, testing::kVideoPid},
      {{{0x0F, testing::kAudioPid}}, PrimaryKind::audio, testing::kAudioPid},
      {{{0x11, testing::kAudioPid}, {0x24, testing::kVideoPid}}, PrimaryKind::video, testing::kVideoPid},
      {{{0x06, 0x200}, {0x11, testing::kAudioPid}, {0x0F, 0x300}}, PrimaryKind::audio, testing::kAudioPid},
      {{{0x06, 0x200}}, PrimaryKind::none, 0},
  };
  for (const auto& c : cases) {
    TsParser parser;
    auto stream = testing::pat_packet();
    testing::add(stream, testing::pmt_packet(c.streams));
    parser.push(stream);
    EXPECT_EQ(parser.primary_kind(), c.kind);
    EXPECT_EQ(parser.primary_pid(), c.pid);
  }
}

TEST(TsParser, MarksPesStartsWithTimeAndKey) {
  TsParser parser;
  auto stream = testing::pat_packet();
  testing::add(stream, testing::pmt_packet({{0x0F, testing::kAudioPid}}));
  // Before the PMT named it, the audio stream was just "other"; now each
  // PES start of an audio-only program is a key.
  testing::add(stream, testing::pes_start(testing::kAudioPid, 8589934591, false));
  testing::add(stream, testing::continuation(testing::kAudioPid));
  testing::add(stream, testing::ts_packet(testing::kAudioPid, true, Bytes(20, 0x00)));  // no PES header
  auto packets = parser.push(stream);
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(packets[2].kind, TsPacketKind::primary_start);
  // 2^33 - 1, the largest time a 33-bit PTS can hold.
  EXPECT_EQ(packets[2].pts, 8589934591u);
  EXPECT_TRUE(packets[2].key);
  EXPECT_EQ(packets[3].kind, TsPacketKind::other);
  EXPECT_EQ(packets[4].kind, TsPacketKind::primary_start);
  EXPECT_FALSE(packets[4].pts.has_value());
}

TEST(TsParser, IgnoresTruncatedSections) {
  TsParser parser;
  auto pat = testing::pat_packet();
  // Only 183 bytes follow the pointer byte, so 200 would put the section outside the packet.
  pat[4] = 200;  // pointer field past the payload
  parser.push(pat);
  EXPECT_FALSE(parser.pmt_pid().has_value());
  auto short_pat = testing::pat_packet();
  // The minimum is 9: five header bytes after the length field and four of CRC.
  short_pat[7] = 8;  // section length below the PAT's minimum
  parser.push(short_pat);
  EXPECT_FALSE(parser.pmt_pid().has_value());
}

}  // namespace
}  // namespace brova::clips
