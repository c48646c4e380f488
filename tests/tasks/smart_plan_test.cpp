// Smart-cut planning: the eligibility of a file, the packet listing parser,
// and plans computed from real listings of generated files and from small
// hand-made listings for the rules a generated file cannot show.
#include "tasks/smart_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fixture_media.h"
#include "tasks/smart_numbers.h"
#include "tasks/media_records.h"
#include "tasks/smart_tools.h"
#include "support/tool_inputs.h"

namespace brova::tasks {
namespace {

using media::MediaInfo;
using media::StreamInfo;
using media::StreamKind;

MediaInfo video_info(std::string codec, std::string pix_fmt, std::optional<std::string> profile,
                     std::string time_base = "1/1000") {
  StreamInfo video = testing::video_stream(0, std::move(codec), 320, 240);
  video.profile = std::move(profile);
  video.video->pix_fmt = std::move(pix_fmt);
  video.video->time_base = std::move(time_base);
  return testing::media_of({video}, 3.0);
}

PacketInfo packet(std::int64_t pts, std::optional<std::int64_t> dts, bool key = false, bool discard = false) {
  PacketInfo p;
  p.pts = pts;
  p.dts = dts;
  p.key = key;
  p.discard = discard;
  return p;
}

TEST(SmartCutCodecClass, ByCodecPixelFormatProfileAndScan) {
  struct Case {
    MediaInfo info;
    CodecClass want;
  };
  MediaInfo interlaced = video_info("h264", "yuv420p", "High");
  interlaced.streams[0].video->field_order = "tt";
  MediaInfo progressive = video_info("h264", "yuvj420p", "Main");
  progressive.streams[0].video->field_order = "progressive";
  MediaInfo cover_first = video_info("h264", "yuv420p", "High");
  cover_first.streams.insert(cover_first.streams.begin(), cover_first.streams[0]);
  cover_first.streams[0].is_cover = true;
  cover_first.streams[0].codec = "mjpeg";
  Case cases[] = {
      {video_info("h264", "yuv420p", "High"), CodecClass::H264},
      {video_info("h264", "yuv420p", "Constrained Baseline"), CodecClass::H264},
      {video_info("h264", "yuv420p", "High 10"), CodecClass::none},
      {video_info("h264", "yuv420p10le", "High 10"), CodecClass::H264High10},
      {video_info("h264", "yuv420p10le", "High 4:2:2"), CodecClass::none},
      {video_info("h264", "yuv420p", std::nullopt), CodecClass::none},
      {video_info("h264", "yuv422p", "High"), CodecClass::none},
      {video_info("hevc", "yuv420p", "Main"), CodecClass::Hevc8},
      {video_info("hevc", "yuv420p10le", "Main 10"), CodecClass::Hevc10},
      {video_info("hevc", "yuv444p", "Rext"), CodecClass::none},
      {video_info("vp9", "yuv420p", "Profile 0"), CodecClass::none},
      {video_info("h264", "yuv420p", "High", "0/1"), CodecClass::none},
      {video_info("h264", "yuv420p", "High", "1001"), CodecClass::none},
      {interlaced, CodecClass::none},
      {progressive, CodecClass::H264},
      {cover_first, CodecClass::H264},
      {testing::media_of({testing::audio_stream(0, "aac")}, 3.0), CodecClass::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(smart_cut_codec_class(c.info), c.want)
        << c.info.streams.back().codec.value_or("?") << " " << c.info.streams.back().profile.value_or("?");
  }
}

TEST(SmartCutText, RationalsAndProfiles) {
  using R = std::optional<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(parse_rational("1/12800"), R({1, 12800}));
  EXPECT_EQ(parse_rational(" +1001 / 30000\t"), R({1001, 30000}));
  EXPECT_EQ(parse_rational("1/2/3"), std::nullopt);  // "2/3" is no integer
  for (const char* bad : {"", "1", "0/1", "1/0", "-1/25", "/25", "+/25", "1/-", "a/2", "99999999999999999999/1"})
    EXPECT_EQ(parse_rational(bad), std::nullopt) << bad;
  EXPECT_EQ(h264_profile_name("High"), "high");
  EXPECT_EQ(h264_profile_name("Main"), "main");
  EXPECT_EQ(h264_profile_name("Constrained Baseline"), "baseline");
  EXPECT_EQ(h264_profile_name("Baseline"), "baseline");
  EXPECT_EQ(h264_profile_name("high"), std::nullopt);
  EXPECT_EQ(h264_profile_name("High 4:4:4 Predictive"), std::nullopt);
  EXPECT_EQ(trim_white_space("\xc2\xa0 12\xe3\x80\x80"), "12");
}

TEST(SmartCutText, PacketLines) {
  auto packets = read_packets("0,-1024,K_\r\n2048,N/A,__\nN/A,512,K_\n\n1024,0,_D\n512\npts,dts,flags\n+7,-3,KD,x\n");
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(packets[0], packet(0, -1024, true));
  EXPECT_EQ(packets[1], packet(2048, std::nullopt));
  EXPECT_EQ(packets[2], packet(1024, 0, false, true));
  EXPECT_EQ(packets[3], packet(512, std::nullopt));
  EXPECT_EQ(packets[4], packet(7, -3, true, true));
  EXPECT_EQ(probe_packets_args(testing::named_input("/v/a b.mp4"), 3).args(),
            (std::vector<std::string>{"-v", "error", "-select_streams", "3", "-show_entries", "packet=pts,dts,flags",
                                      "-of", "csv=p=0", "/v/a b.mp4"}));
}

// A hand-made listing at 10 frames per second, time base 1/1000.
struct Listing {
  std::vector<PacketInfo> packets;
  // With B-frames every third frame is an anchor decoded before the two
  // frames ahead of it (I0 P3 B1 B2 P6 B4 B5 ...); a key anchor closes its
  // GOP: the frames ahead of it are decoded first (P11 B10 I12), or, in an
  // `open` GOP, after it: its leading pictures (I12 B10 B11).
  static Listing frames(int count, std::initializer_list<int> keys, bool bframes, bool open = false) {
    Listing listing;
    auto key = [&](int i) { return std::find(keys.begin(), keys.end(), i) != keys.end(); };
    if (!bframes) {
      for (int i = 0; i < count; ++i) listing.packets.push_back(packet(i * 100, i * 100, key(i)));
      return listing;
    }
    std::vector<int> order;
    for (int anchor = 0; anchor < count; anchor += 3) {
      if (anchor == 0) {
        order.push_back(0);
      } else if (key(anchor) && open) {
        order.insert(order.end(), {anchor, anchor - 2, anchor - 1});
      } else if (key(anchor)) {
        order.insert(order.end(), {anchor - 1, anchor - 2, anchor});
      } else {
        order.insert(order.end(), {anchor, anchor - 2, anchor - 1});
      }
    }
    for (int b = order.back() + 1; b < count; ++b) order.push_back(b);
    for (std::size_t n = 0; n < order.size(); ++n) {
      listing.packets.push_back(packet(order[n] * 100, static_cast<std::int64_t>(n) * 100 - 200, key(order[n])));
    }
    return listing;
  }
};

// A piece of `length` s cut at `cut` into a file with a key frame every
// `gop` s (and no B-frames).
SmartCutPlan piece_plan(double cut, double length, double gop) {
  SmartCutPlan plan;
  plan.cut_start = cut;
  plan.end = cut + length;
  plan.head_start = std::floor(cut / gop) * gop;
  plan.copy_start = std::min(plan.head_start + gop, plan.end);
  plan.copy_end = std::max(std::floor(plan.end / gop) * gop, plan.copy_start);
  plan.has_tail = plan.copy_end < plan.end;
  plan.tail_seek = plan.copy_end;
  for (double key = plan.copy_start; key < plan.copy_end; key += gop) plan.copy_keys.push_back(key - cut);
  return plan;
}

TEST(SmartRangesPayOff, LongPiecesYesShortPiecesInLongGroupsNo) {
  struct Case {
    const char* name;
    int pieces;
    double length, gop, file;
    bool smart;
  };
  const std::vector<Case> cases = {
      {"one minute, key frames 2 s apart", 1, 60, 2, 70, true},
      {"one minute, key frames 8 s apart", 1, 60, 8, 70, true},
      {"thirty 3 s pieces of ten minutes, key frames 2 s apart", 30, 3, 2, 600, true},
      {"thirty 1 s pieces, key frames 10 s apart, early in a long file", 30, 1, 10, 200, false},
      {"two short pieces of a short file", 2, 0.5, 2, 6, false},
  };
  for (const auto& c : cases) {
    std::vector<SmartCutPlan> plans;
    double decoded_until = 0;
    for (int i = 0; i < c.pieces; ++i) {
      const double start = 0.7 + i * (c.file - 1) / c.pieces;
      plans.push_back(piece_plan(start, c.length, c.gop));
      decoded_until = start + c.length;
    }
    EXPECT_EQ(smart_ranges_pay_off(plans, decoded_until), c.smart) << c.name;
  }
}

TEST(PlanSmartCut, HandMadeListings) {
  MediaInfo info = video_info("h264", "yuv420p", "High");
  // No B-frames: the copy stops at the first packet at or after the end.
  auto plain = Listing::frames(30, {0, 10, 20}, false).packets;
  auto plan = plan_smart_cut(info, plain, 0.25, 1.55);
  ASSERT_TRUE(plan);
  EXPECT_DOUBLE_EQ(plan->cut_start, 0.3);
  EXPECT_DOUBLE_EQ(plan->head_start, 0.0);
  EXPECT_DOUBLE_EQ(plan->copy_start, 1.0);
  EXPECT_EQ(plan->copy_start_pts, 1000);
  EXPECT_EQ(plan->copy_packets, 6u);
  EXPECT_DOUBLE_EQ(plan->copy_end, 1.55);
  EXPECT_FALSE(plan->has_tail);
  EXPECT_EQ(plan->frames.size(), 13u);
  EXPECT_NEAR(plan->frames.back(), 1.2, 1e-9);
  // Its last frame shows until the next one, past the range's end.
  EXPECT_DOUBLE_EQ(plan->shown_end, 1.6);
  ASSERT_EQ(plan->copy_keys.size(), 1u);
  EXPECT_NEAR(plan->copy_keys[0], 0.7, 1e-9);
  // The same listing gives the trim its key frames.
  EXPECT_EQ(key_frame_times(info, plain), (std::vector<double>{0.0, 1.0, 2.0}));

  // A start within 0.0005 s of a key frame has no head.
  plan = plan_smart_cut(info, plain, 0.9996, 2.0);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->has_head());
  EXPECT_DOUBLE_EQ(plan->cut_start, 1.0);

  // B-frames: the tail starts at the last key frame inside the range.
  auto reordered = Listing::frames(30, {0, 12, 21}, true).packets;
  plan = plan_smart_cut(info, reordered, 0.5, 2.5);
  ASSERT_TRUE(plan);
  EXPECT_DOUBLE_EQ(plan->copy_start, 1.2);
  EXPECT_DOUBLE_EQ(plan->copy_end, 2.1);
  EXPECT_TRUE(plan->has_tail);
  EXPECT_EQ(plan->copy_packets, 9u);
  EXPECT_DOUBLE_EQ(plan->decode_delay, 0.2);
  // ... and no plan when no key frame lies after the copy start.
  EXPECT_FALSE(plan_smart_cut(info, reordered, 0.5, 2.0));
  // A key frame within 0.0005 s after the end ends the copy there, no tail.
  plan = plan_smart_cut(info, reordered, 0.5, 2.0996);
  ASSERT_TRUE(plan);
  EXPECT_DOUBLE_EQ(plan->copy_end, 2.1);
  EXPECT_FALSE(plan->has_tail);

  // An HEVC key frame with leading pictures (a CRA): the copy starts there
  // and leaves them to the head; without a key frame in the range the copy
  // ends where the pictures before and after part (before P24, whose B22
  // B23 follow it), and the tail's decode times run less far ahead than
  // the copy's so that they follow the copy's last (B20 at 1.9 s).
  const MediaInfo hevc = video_info("hevc", "yuv420p", "Main");
  const auto open = Listing::frames(30, {0, 12}, true, true).packets;
  plan = plan_smart_cut(hevc, open, 0.5, 2.35);
  ASSERT_TRUE(plan);
  EXPECT_DOUBLE_EQ(plan->copy_start, 1.2);
  EXPECT_EQ(plan->copy_leading, 2u);
  EXPECT_EQ(plan->copy_packets, 10u);
  EXPECT_DOUBLE_EQ(plan->copy_end, 2.2);
  EXPECT_TRUE(plan->has_tail);
  EXPECT_DOUBLE_EQ(plan->decode_delay, 0.4);
  EXPECT_NEAR(plan->tail_decode_delay, 0.299, 1e-9);
  // Where the range reaches a later CRA, the tail starts with its leading
  // pictures.
  const auto two_open = Listing::frames(30, {0, 12, 21}, true, true).packets;
  plan = plan_smart_cut(hevc, two_open, 0.5, 2.5);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->copy_packets, 7u);
  EXPECT_DOUBLE_EQ(plan->copy_end, 1.9);
  // The same pictures in H.264, whose key frame promises nothing of them:
  // no plan.
  EXPECT_FALSE(plan_smart_cut(info, open, 0.5, 2.35));

  // Matroska lists no decode time for its first packet (nor after a seek):
  // it is one frame step before the next one's, and the plan is the one the
  // whole listing gives.
  auto matroska = reordered;
  matroska[0].dts.reset();
  matroska[12].dts.reset();
  EXPECT_EQ(plan_smart_cut(info, matroska, 0.5, 2.5), plan_smart_cut(info, reordered, 0.5, 2.5));
  EXPECT_EQ(plan_smart_cut(info, matroska, 0.0, 1.0), plan_smart_cut(info, reordered, 0.0, 1.0));
  // A decode time that cannot be derived (no two packets follow, or it would
  // come after the packet's own presentation) still leaves no plan.
  auto missing_dts = plain;
  missing_dts.back().dts.reset();
  EXPECT_FALSE(plan_smart_cut(info, missing_dts, 0.25, 1.55));
  missing_dts = plain;
  missing_dts[25].dts.reset();
  missing_dts[26].dts = *missing_dts[27].dts + 10;  // decoded after the next one: no step
  EXPECT_FALSE(plan_smart_cut(info, missing_dts, 0.25, 1.55));

  // A discarded packet inside the copied run spoils it; outside it is no frame.
  auto discarded = plain;
  discarded[12].discard = true;
  EXPECT_FALSE(plan_smart_cut(info, discarded, 0.25, 1.55));
  discarded = plain;
  discarded[29].discard = true;
  plan = plan_smart_cut(info, discarded, 1.0, 10.0);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->copy_packets, 19u);

  // Start after the last key frame, a start at or beyond the clamped end,
  // an empty listing.
  EXPECT_FALSE(plan_smart_cut(info, plain, 2.5, 2.9));
  EXPECT_FALSE(plan_smart_cut(info, plain, 3.0, 9.0));
  EXPECT_FALSE(plan_smart_cut(info, {}, 0.0, 1.0));
  EXPECT_FALSE(plan_smart_cut(info, plain, std::nan(""), 1.0));

  // An end beyond the duration is clamped.
  plan = plan_smart_cut(info, plain, 1.0, 99.0);
  ASSERT_TRUE(plan);
  EXPECT_DOUBLE_EQ(plan->end, 3.0);
  EXPECT_EQ(plan->copy_packets, 20u);
  // The stream's last frame shows a frame step; a picture that stops before
  // the file's end leaves the range its end (the sound runs on).
  EXPECT_NEAR(plan->shown_end, 3.0, 1e-9);
  MediaInfo longer = info;
  longer.duration_s = 3.04;
  plan = plan_smart_cut(longer, plain, 1.0, 99.0);
  ASSERT_TRUE(plan);
  EXPECT_NEAR(plan->shown_end, 3.04, 1e-9);

  // The start offset moves every time.
  MediaInfo shifted = info;
  shifted.start_time_s = 0.5;
  plan = plan_smart_cut(shifted, plain, 0.0, 1.0);
  ASSERT_TRUE(plan);
  EXPECT_DOUBLE_EQ(plan->copy_start, 0.5);
  EXPECT_DOUBLE_EQ(plan->start_offset, 0.5);

  struct R {
    double start, end;
  };
  auto plans = plan_smart_cut_ranges(info, plain, std::vector<R>{{0.25, 1.55}, {1.2, 1.8}, {1.0, 3.0}});
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_TRUE(plans[0]);
  EXPECT_FALSE(plans[1]);
  EXPECT_TRUE(plans[2]);
}

// Plans on the listings ffprobe gives for generated files.
class RealListings : public ::testing::Test {
 protected:
  static testing::MediaTools& tools() {
    static testing::MediaTools instance;
    return instance;
  }
  struct Source {
    MediaInfo info;
    std::vector<PacketInfo> packets;
  };
  static Source source(const std::filesystem::path& file) {
    Source s{tools().analyze(file), {}};
    const StreamInfo* video = media::picture_stream(s.info);
    if (video) s.packets = read_packets(tools().probe(probe_packets_args(testing::named_input(file), video->index)));
    return s;
  }
};

TEST_F(RealListings, PlansOfGeneratedFiles) {
  // 25 frames per second, a key frame every second, 3 s.
  const auto open_gop = tools().make(
      "open_gop.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3", "-c:v", "libx264", "-preset",
                       "veryfast", "-pix_fmt", "yuv420p", "-g", "25", "-bf", "2", "-x264-params",
                       "open-gop=1:scenecut=0:keyint-min=25"});
  const Source bframes = source(testing::media_path("h264_aac.mp4"));
  const Source plain = source(testing::media_path("h264_no_bframes.mp4"));
  const Source open = source(open_gop);
  const Source hevc = source(testing::media_path("hevc_aac.mp4"));

  constexpr double kDuration = -1;  // the clamped end: the file's duration
  struct Case {
    const char* name;
    const Source& source;
    double start, end;
    bool planned;
    double cut_start = 0, copy_start = 0, copy_end = 0;
    std::uint64_t copy_packets = 0;
    bool tail = false;
    std::size_t frames = 0;
  };
  const Case cases[] = {
      {"head and tail, B-frames", bframes, 0.5, 2.5, true, 0.52, 1.0, 2.0, 25, true, 50},
      {"on key frames, B-frames", bframes, 1.0, 2.0, true, 1.0, 1.0, 2.0, 25, false, 25},
      {"end between key frames without a later one", bframes, 0.5, 1.5, false},
      {"inside one GOP, B-frames", bframes, 1.2, 1.8, false},
      {"to the end, clamped", bframes, 0.5, 30.0, true, 0.52, 1.0, kDuration, 50, false, 62},
      {"head, no B-frames", plain, 0.5, 1.5, true, 0.52, 1.0, 1.5, 13, false, 25},
      {"inside one GOP, no B-frames", plain, 1.2, 1.8, false},
      // The key frame at 2 s has a leading picture (1.96 s): the tail starts with it.
      {"open GOP", open, 0.5, 2.5, true, 0.52, 1.0, 1.96, 24, true, 50},
      {"HEVC, one key frame, whole file", hevc, 0.0, 9.0, true, 0.0, 0.0, kDuration, 50, false, 50},
      // Copied up to where the pictures before and after 1 s part.
      {"HEVC inside its only GOP", hevc, 0.0, 1.0, true, 0.0, 0.0, 1.0, 25, false, 25},
  };
  EXPECT_EQ(smart_cut_codec_class(hevc.info), CodecClass::Hevc8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.source.packets.empty());
    auto plan = plan_smart_cut(c.source.info, c.source.packets, c.start, c.end);
    ASSERT_EQ(plan.has_value(), c.planned);
    if (!plan) continue;
    EXPECT_NEAR(plan->cut_start, c.cut_start, 1e-6);
    EXPECT_NEAR(plan->copy_start, c.copy_start, 1e-6);
    EXPECT_NEAR(plan->copy_end, c.copy_end == kDuration ? *c.source.info.duration_s : c.copy_end, 1e-6);
    EXPECT_EQ(plan->copy_packets, c.copy_packets);
    EXPECT_EQ(plan->has_tail, c.tail);
    EXPECT_EQ(plan->frames.size(), c.frames);
    EXPECT_DOUBLE_EQ(plan->frames.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(plan->frames.begin(), plan->frames.end()));
    EXPECT_GE(plan->decode_delay, 0.0);
  }
}

}  // namespace
}  // namespace brova::tasks
