// Where a range re-encoded from a seek reads its sound: from the seek where
// its packets lie where a playback from the file's start lays them, else
// from before the last hole that surely starts the placing anew.
#include "tasks/sound_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tasks/media_records.h"
#include "support/tool_inputs.h"

namespace brova::tasks {
namespace {

constexpr double kPacket = 0.02;

struct Stretch {
  double from;  // source time of the first packet
  double to;    // no packet starts at or after this
  double off = 0;  // how far each packet is stamped off its source time
};

// 20-ms packets of stream `stream` over `stretches` (a gap between two is a hole).
std::vector<ListedSoundPacket> packets(std::uint32_t stream, const std::vector<Stretch>& stretches) {
  std::vector<ListedSoundPacket> listed;
  for (const Stretch& stretch : stretches)
    for (double t = stretch.from; t < stretch.to - 1e-9; t += kPacket)
      listed.push_back({stream, t + stretch.off, kPacket});
  return listed;
}

media::MediaInfo recording(double start_time = 0) {
  auto info = testing::media_of({testing::video_stream(0, "vp8", 640, 360), testing::audio_stream(1, "opus")}, 60.0);
  info.start_time_s = start_time;
  return info;
}

TEST(SoundReadStart, FromTheSeekOnlyWhereItsPacketsLieWherePlaybackLaysThem) {
  struct Case {
    const char* what;
    std::vector<Stretch> stretches;
    double seek;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"stamps that follow their lengths", {{0, 40}}, 20.0, std::nullopt},
      {"a hole, then even stamps up to the seek", {{0, 3}, {3.06, 40}}, 20.0, std::nullopt},
      // A browser's: a 60-ms hole at 1 s, then the packets around the seek
      // stamped 9 ms early; a seek there would start the placing on one.
      {"early packets at the seek after a hole", {{0, 1}, {1.06, 1.9}, {1.9, 2.1, -0.009}, {2.1, 40}}, 2.0, 0.96},
      {"early packets at the seek, no hole", {{0, 1.9}, {1.9, 2.1, -0.009}, {2.1, 40}}, 2.0, 0.0},
      // Early packets before the hole do not matter: it starts the placing anew.
      {"early packets, then a hole before the seek", {{0, 0.5}, {0.5, 0.7, -0.009}, {0.7, 1}, {1.06, 40}}, 2.0,
       std::nullopt},
      // 30 ms off may or may not start the placing anew; the hole before it surely does.
      {"an unsure hole after a sure one", {{0, 1}, {1.06, 1.5}, {1.53, 1.9}, {1.9, 2.1, -0.009}, {2.1, 40}}, 2.0,
       0.96},
      // 40 s of even stamps before the early ones: nothing before the
      // listing is known but the file's start.
      {"early packets far from any hole", {{0, 1}, {1.06, 41.9}, {41.9, 42.1, -0.009}, {42.1, 60}}, 42.0, 0.0},
      {"the packet after the seek early", {{0, 1}, {1.06, 2.02}, {2.02, 2.04, -0.009}, {2.04, 40}}, 2.0, 0.96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The listing reads up to just past the seek, from 30 s before it.
    auto listed = packets(1, c.stretches);
    std::erase_if(listed, [&](const auto& p) { return p.start < c.seek - 30 - 1; });
    const auto from = sound_read_start(recording(), listed, c.seek);
    ASSERT_EQ(from.has_value(), c.expected.has_value());
    if (from) {
      EXPECT_NEAR(*from, *c.expected, 1e-6);
    }
  }
}

TEST(SoundReadStart, FileTimesTwoTracksAndUnknownLengths) {
  const std::vector<Stretch> early_at_seek = {{0, 1}, {1.06, 1.9}, {1.9, 2.1, -0.009}, {2.1, 10}};
  // A file whose times start at 1.5 s lists its packets 1.5 s on.
  auto shifted = packets(1, early_at_seek);
  for (auto& packet : shifted) packet.start += 1.5;
  ASSERT_TRUE(sound_read_start(recording(1.5), shifted, 2.0));
  EXPECT_NEAR(*sound_read_start(recording(1.5), shifted, 2.0), 0.96, 1e-6);

  // Every track is read from where the one that needs it earliest needs it.
  auto two = packets(1, {{0, 10}});
  const auto second = packets(2, early_at_seek);
  two.insert(two.end(), second.begin(), second.end());
  auto two_tracks = recording();
  two_tracks.streams.push_back(testing::audio_stream(2, "opus"));
  ASSERT_TRUE(sound_read_start(two_tracks, two, 2.0));
  EXPECT_NEAR(*sound_read_start(two_tracks, two, 2.0), 0.96, 1e-6);
  // A stream the analysis does not know as sound tells nothing.
  EXPECT_FALSE(sound_read_start(recording(), second, 2.0));

  // Packets of unknown length, or of Vorbis's guessed ones, tell nothing.
  auto unknown = packets(1, early_at_seek);
  for (auto& packet : unknown) packet.length.reset();
  EXPECT_FALSE(sound_read_start(recording(), unknown, 2.0));
  auto vorbis = recording();
  vorbis.streams[1].codec = "vorbis";
  EXPECT_FALSE(sound_read_start(vorbis, packets(1, early_at_seek), 2.0));
}

// A copied sound's packets are as long as the file lists them, whatever
// its codec: the longest of every sound stream's, the picture's left out;
// where no length is listed, the distance to the stream's next packet.
TEST(LongestListedSoundPacket, FromTheListedPacketsOfEverySoundStream) {
  auto flac = recording();
  flac.streams[1].codec = "flac";
  flac.streams.push_back(testing::audio_stream(2, "alac"));
  std::vector<ListedSoundPacket> listed = {{0, 0.0, 0.5}, {1, 0.0, 0.085}, {1, 0.085, 0.085}, {2, 0.0, 0.04},
                                           {1, 0.17, 0.042}};
  EXPECT_DOUBLE_EQ(longest_listed_sound_packet(flac, listed), 0.085);
  listed.push_back({2, 0.04, 0.09});
  EXPECT_DOUBLE_EQ(longest_listed_sound_packet(flac, listed), 0.09);

  std::vector<ListedSoundPacket> unknown = {{1, 0.2, std::nullopt}, {1, 0.0, std::nullopt}, {1, 0.1, std::nullopt}};
  EXPECT_NEAR(longest_listed_sound_packet(recording(), unknown), 0.1, 1e-9);
  EXPECT_EQ(longest_listed_sound_packet(recording(), {}), 0.0);
}

// The "-read_intervals" a listing for a seek to `seek` reads.
std::string listed_intervals(const media::MediaInfo& info, double seek) {
  const auto args = sound_reading_probe_args(info, testing::named_input("/proc/self/fd/7"), seek);
  if (!args) return "no listing";
  const auto listed = args->args();
  const auto at = std::find(listed.begin(), listed.end(), "-read_intervals");
  return at == listed.end() || at + 1 == listed.end() ? "no intervals" : *(at + 1);
}

TEST(SoundReadStart, ListingArgumentsAndLines) {
  EXPECT_EQ(listed_intervals(recording(1.5), 40.0), "11.5%41.6");
  // Near the start the listing reads from the file's start.
  EXPECT_EQ(listed_intervals(recording(), 2.0), "%2.1");
  // What the analysis listed serves where it reaches from the seek to just past it.
  std::vector<media::ListedPacket> analysed = {{1, 100, 100, "K_", 2.0, 0.02}, {0, 7, 7, "K_", 2.005, std::nullopt}};
  const std::vector<ListedRange> spans = {{0, 17}};
  ASSERT_TRUE(sound_packets_listed(recording(), analysed, spans, 2.0));
  EXPECT_EQ(sound_packets_listed(recording(), analysed, spans, 2.0)->size(), 2u);
  EXPECT_FALSE(sound_packets_listed(recording(), analysed, spans, 16.95));
  EXPECT_FALSE(sound_packets_listed(recording(), analysed, std::vector<ListedRange>{{1.5, 17}}, 1.0));
  EXPECT_FALSE(sound_packets_listed(recording(), analysed, {}, 2.0));

  auto silent = recording();
  silent.streams.pop_back();
  EXPECT_FALSE(sound_reading_probe_args(silent, testing::named_input("f"), 2.0));

  const auto read = read_sound_packets("1,0.020000,0.020000\n1,0.040000,N/A\r\nx,1,2\n1,nan,0.02\n2,0.5,0.02,\n");
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].stream, 1u);
  EXPECT_DOUBLE_EQ(read[0].start, 0.02);
  EXPECT_FALSE(read[1].length);
  EXPECT_EQ(read[2].stream, 2u);
}

}  // namespace
}  // namespace brova::tasks
