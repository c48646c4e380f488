// The packets a smart cut is planned from come out of the input's analysis
// (one ffprobe run): the plans and key frames prepared from them must be
// those that a listing of the picture's packets of its own gives, over a
// table of files and ranges.
#include <gtest/gtest.h>

#include "ffmpeg/runner.h"
#include "media/analyze.h"
#include "orchestrator/prepare.h"
#include "support/fixture_media.h"
#include "support/test_app.h"
#include "tasks/smart_plan.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

struct ListingCase {
  const char* name;
  const char* fixture;
  const char* input;  // its extension is the container the fixture is copied into
  double start;
  double end;
  const char* remux = "";  // extra ffmpeg options of the copy
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class PlanListing : public ::testing::TestWithParam<ListingCase> {
 protected:
  testing::TestApp t;

  fs::path input(const ListingCase& c) const {
    const fs::path path = t.home.path() / c.input;
    std::vector<std::string> args = {"-v", "error", "-y", "-i", testing::media_path(c.fixture), "-c", "copy"};
    if (*c.remux) args.insert(args.end(), {"-output_ts_offset", c.remux});
    args.push_back(path.string());
    auto run =
        ffmpeg::run_process(ffmpeg::RunSpec{std::chrono::seconds(120), ffmpeg::ffmpeg_runner(t.app), "ffmpeg", args});
    EXPECT_TRUE(run.ok() && run->exit_code == 0);
    return path;
  }

  // The plan and key frames as a listing of the picture's own packets
  // gives them: around the range where the container allows it, else whole.
  std::pair<std::optional<tasks::SmartCutPlan>, std::vector<double>> listed_apart(const fs::path& file,
                                                                                  const ListingCase& c) const {
    const auto info = media::analyze_media(t.app, file.string()).value();
    const auto index = media::picture_stream(info)->index;
    std::optional<std::vector<tasks::PacketInfo>> packets;
    if (auto args = tasks::probe_range_packets_args(info, file, index, {{c.start, c.end}})) {
      if (auto listing = ffmpeg::run_ffprobe(kPrepareProbeLimit, t.app, *args))
        packets = tasks::read_range_packets(info, *listing, {{c.start, c.end}});
    }
    if (!packets) {
      packets = tasks::read_packets(
          ffmpeg::run_ffprobe(kPrepareProbeLimit, t.app, tasks::probe_packets_args(file, index)).value());
    }
    return {tasks::plan_smart_cut(info, *packets, c.start, c.end), tasks::key_frame_times(info, *packets)};
  }
};

TEST_P(PlanListing, PlansAndKeyFramesAsTheirOwnListingGivesThem) {
  const ListingCase& c = GetParam();
  const fs::path file = input(c);
  const fs::path output = t.home.path() / (std::string("cut") + fs::path(c.input).extension().string());
  auto prepared = prepare_task(t.app, tasks::TrimRequest{file.string(), c.start, c.end, false}, output, false);
  ASSERT_TRUE(prepared);
  const auto [plan, keyframes] = listed_apart(file, c);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(prepared->smart_plan);
  EXPECT_EQ(*prepared->smart_plan, *plan);
  // Key frames up to the range's end serve the trim (its fallback seeks
  // to the last one before the start).
  for (double time : keyframes) {
    if (time > c.end) break;
    EXPECT_NE(std::find(prepared->keyframes.begin(), prepared->keyframes.end(), time), prepared->keyframes.end())
        << time;
  }
}

// Kept pieces are planned from the same listing, one plan per piece.
TEST(PlanListingPieces, EveryPiecePlannedAsItsOwnListingGivesIt) {
  testing::TestApp t;
  const std::string file = testing::media_path("pitch_h264.mp4");
  const std::vector<tasks::Segment> keep = {{0.3, 5.5}, {6.1, 11.7}};
  auto prepared = prepare_task(t.app, tasks::TrimSegmentsRequest{file, keep, false, false, std::nullopt},
                               t.home.path() / "pieces.mp4", false);
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(prepared->segment_plans);
  const auto info = media::analyze_media(t.app, file).value();
  const auto packets = tasks::read_packets(
      ffmpeg::run_ffprobe(kPrepareProbeLimit, t.app, tasks::probe_packets_args(file, media::picture_stream(info)->index))
          .value());
  ASSERT_EQ(prepared->segment_plans->size(), keep.size());
  for (std::size_t i = 0; i < keep.size(); ++i) {
    auto plan = tasks::plan_smart_cut(info, packets, keep[i].start, keep[i].end);
    ASSERT_TRUE(plan);
    EXPECT_EQ(*(*prepared->segment_plans)[i], *plan) << "piece " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlanListing,
    ::testing::Values(ListingCase{"BFramesHeadAndTail", "pitch_h264.mp4", "in.mp4", 3.3, 9.7},
                      ListingCase{"HevcHeadAndTail", "pitch_hevc.mp4", "in.mp4", 2.5, 7.9},
                      ListingCase{"OnAKeyFrameToTheEnd", "pitch_h264.mp4", "in.mp4", 4.0, 12.0},
                      ListingCase{"NoBFrames", "h264_no_bframes.mp4", "in.mp4", 0.5, 2.5},
                      ListingCase{"Rotated", "rotated.mp4", "in.mp4", 0.3, 2.2},
                      ListingCase{"MovStartingLate", "pitch_h264.mp4", "in.mov", 3.3, 9.7, "5"},
                      ListingCase{"Matroska", "pitch_h264.mp4", "in.mkv", 3.3, 9.7}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brova::orchestrator
