// The packets a smart cut is planned from come out of the input's analysis
// (one ffprobe run): the plans and key frames prepared from them must be
// those that a listing of the picture's packets of its own gives, over a
// table of files and ranges.
#include <gtest/gtest.h>

#include "ffmpeg/runner.h"
#include "media/analyze.h"
#include "orchestrator/output_naming.h"
#include "orchestrator/prepare.h"
#include "queue/encoders.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "support/scratch_dir.h"
#include "support/test_app.h"
#include "tasks/smart_plan.h"
#include "task_harness.h"
#include "support/tool_inputs.h"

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

  // The plan and key frames as a listing of the picture's whole stream gives them.
  std::pair<std::optional<tasks::SmartCutPlan>, std::vector<double>> listed_apart(const fs::path& file,
                                                                                  const ListingCase& c) const {
    const auto info = media::analyze_media(t.app, file.string()).value();
    const auto index = media::picture_stream(info)->index;
    const auto packets = tasks::read_packets(
        ffmpeg::run_ffprobe(kPrepareProbeLimit, t.app, tasks::probe_packets_args(testing::named_input(file), index)).value());
    return {tasks::plan_smart_cut(info, packets, c.start, c.end), tasks::key_frame_times(info, packets)};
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
  // The sound's packet length comes from a listing of the sound, not of the picture.
  auto expected = *plan;
  expected.sound_packet = prepared->smart_plan->sound_packet;
  EXPECT_EQ(*prepared->smart_plan, expected);
  // Key frames from the last one at or before the start up to the range's
  // end serve the trim (its fallback seeks to the one before the start).
  double from = 0;
  for (double time : keyframes) {
    if (time <= c.start) from = time;
  }
  for (double time : keyframes) {
    if (time < from) continue;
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
      ffmpeg::run_ffprobe(kPrepareProbeLimit, t.app, tasks::probe_packets_args(testing::named_input(file), media::picture_stream(info)->index))
          .value());
  ASSERT_EQ(prepared->segment_plans->size(), keep.size());
  for (std::size_t i = 0; i < keep.size(); ++i) {
    auto plan = tasks::plan_smart_cut(info, packets, keep[i].start, keep[i].end);
    ASSERT_TRUE(plan);
    EXPECT_EQ(*(*prepared->segment_plans)[i], *plan) << "piece " << i;
  }
}

// The build's tools, with each ffprobe run counted.
class CountedProbes {
 public:
  CountedProbes() {
    testing::write_file(dir_ / "ffprobe", "#!/bin/sh\necho run >> '" + runs_.string() + "'\nexec '" +
                                              (fs::path(BROVA_BIN_DIR) / "ffprobe").string() + "' \"$@\"\n");
    fs::permissions(dir_ / "ffprobe", fs::perms::owner_all);
    fs::create_symlink(fs::path(BROVA_BIN_DIR) / "ffmpeg", dir_ / "ffmpeg");
  }
  const fs::path& dir() const { return dir_.path(); }
  std::size_t runs() const { return fs::exists(runs_) ? testing::read_file(runs_).size() / 4 : 0; }  // "run\n" each

 private:
  testing::ScratchDir dir_;
  fs::path runs_ = dir_ / "ffprobe.runs";
};

// A trim is prepared with one ffprobe run in the usual containers, also
// those whose times start late (MPEG-TS) or whose seeks land between key
// frames; a file that starts far later is listed again, and still planned
// as its own listing plans it (PlanListing above). A Matroska file's last
// cluster is read once more: its stated length may stop short of its last
// frame, or be missing where it was written live.
TEST(PreparedInputs, ATrimIsPreparedWithOneLook) {
  const std::vector<std::pair<const char*, std::size_t>> cases = {
      {"in.mp4", 1}, {"in.mkv", 2}, {"in.ts", 1}, {"late.mov", 2}};
  for (const auto& [name, looks] : cases) {
    CountedProbes tools;
    testing::TaskHarness h(tools.dir());
    const fs::path file = h.t.home.path() / name;
    std::vector<std::string> args = {"-v", "error", "-i", testing::media_path("pitch_h264.mp4"), "-c", "copy"};
    if (std::string_view(name) == "late.mov") args.insert(args.end(), {"-output_ts_offset", "5"});
    args.push_back(file.string());
    ASSERT_TRUE(ffmpeg::run_process(
                    ffmpeg::RunSpec{std::chrono::seconds(120), ffmpeg::ffmpeg_runner(h.t.app), "ffmpeg", args})
                    ->exit_code == 0);
    auto prepared = prepare_task(h.t.app, tasks::TrimRequest{file.string(), 3.3, 9.7, false},
                                 h.t.home.path() / "cut.mp4", false);
    ASSERT_TRUE(prepared) << name;
    EXPECT_TRUE(prepared->smart_plan) << name;
    EXPECT_EQ(tools.runs(), looks) << name;
  }
}

// A quick trim from the file's start where the picture begins after the
// sound: the smart cut starts at the first frame, so it serves only a lead
// within one frame (an encoder's priming); a longer one is cut exactly,
// which keeps the sound before the picture and the length asked.
TEST(PreparedInputs, APictureThatBeginsLateIsCutExactlyFromTheStart) {
  struct LateCase {
    const char* delay;  // the picture's, after the priming Matroska shows (21 ms at 25 fps)
    bool smart;
  };
  for (const auto& [delay, smart] : {LateCase{"0", true}, LateCase{"0.05", false}, LateCase{"0.2", false}}) {
    testing::TaskHarness h;
    const fs::path file = h.t.home.path() / "late.mkv";
    const std::string fixture = testing::media_path("pitch_h264.mp4");
    const std::vector<std::string> args = {"-v", "error", "-i", fixture, "-itsoffset", delay, "-i", fixture,
                                           "-map", "1:v", "-map", "0:a", "-c", "copy", file.string()};
    ASSERT_TRUE(ffmpeg::run_process(
                    ffmpeg::RunSpec{std::chrono::seconds(120), ffmpeg::ffmpeg_runner(h.t.app), "ffmpeg", args})
                    ->exit_code == 0);
    auto prepared = prepare_task(h.t.app, tasks::TrimRequest{file.string(), 0, 5.0, false},
                                 h.t.home.path() / "cut.mp4", false);
    ASSERT_TRUE(prepared) << delay;
    EXPECT_EQ(prepared->smart_plan != nullptr, smart) << delay;
    auto foretold = planned_recodes_video(*prepared);
    ASSERT_TRUE(foretold) << delay;
    EXPECT_EQ(*foretold, !smart) << delay;
  }
}

// A compress with a range and an exact trim decode from the key frame before
// the range: they find it, and whether the sound there lies where a
// playback lays it, among the packets the analysis lists around the range,
// in the same one ffprobe run, never in a listing of the whole file (a
// second run); the task's start runs none.
TEST(PreparedInputs, ARangeReEncodedFindsItsKeyFrameAroundIt) {
  const std::string file = testing::media_path("pitch_h264.mp4");  // key frames 0, 2, … 10 s
  const std::vector<tasks::TaskRequest> requests = {tasks::CompressRequest{file, 100'000, tasks::Range{4.5, 5.5}},
                                                    tasks::TrimRequest{file, 4.5, 5.5, true}};
  for (const auto& request : requests) {
    SCOPED_TRACE(tasks::task_kind_name(request));
    CountedProbes tools;
    testing::TaskHarness h(tools.dir());
    auto prepared = prepare_task(h.t.app, request, h.t.home.path() / "out.mp4", false);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(tools.runs(), 1u);
    const auto& keyframes = prepared->keyframes;
    EXPECT_NE(std::find(keyframes.begin(), keyframes.end(), 4.0), keyframes.end());
    EXPECT_FALSE(prepared->sound_read_from);
    auto started = prepare_task(h.t.app, request, h.t.home.path() / "out.mp4", false);
    ASSERT_TRUE(started);
    EXPECT_EQ(tools.runs(), 1u);
    EXPECT_EQ(started->keyframes, keyframes);
  }
}

// What task_prepare learned of a file (its analysis, the packets around
// the range, the key frames) serves the task's start: no ffprobe runs again.
// A file changed since, even to the same size, is looked at again.
TEST(PreparedInputs, WhatTaskPrepareLearnedServesTheStartUntilTheFileChanges) {
  CountedProbes tools;
  auto count_runs = [&] { return tools.runs(); };
  testing::TaskHarness h(tools.dir());
  const fs::path file = h.t.home.path() / "in.mp4";
  fs::copy_file(testing::media_path("pitch_h264.mp4"), file);
  const fs::path output = h.t.home.path() / "cut.mp4";
  const tasks::TrimRequest trim{file.string(), 3.3, 9.7, false};

  // As task_prepare looks, with the software encoder detected.
  auto encoders = std::make_shared<queue::Encoders>();
  encoders->finish({VideoEncoder::open_h264}, ffmpeg::kCurrentFfmpeg);
  h.t.app->manage(encoders);
  auto answer = prepare_output(h.t.app, trim, "", output);
  ASSERT_TRUE(answer) << tasks::command_error_key(answer.error());
  EXPECT_FALSE(answer->recodes_video);
  const std::size_t looked = count_runs();
  EXPECT_GE(looked, 1u);
  auto analyses = analyze_inputs(h.t.app, trim);
  ASSERT_TRUE(analyses);
  EXPECT_EQ(count_runs(), looked);

  auto prepared = prepare_task(h.t.app, trim, output, false);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(count_runs(), looked);
  EXPECT_EQ(prepared->analyses, *analyses);
  ASSERT_TRUE(prepared->smart_plan);
  const auto planned = *prepared->smart_plan;

  // The same bytes written again: same size, another modification time.
  const std::string bytes = testing::read_file(file);
  testing::write_file(file, bytes);
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
  auto again = prepare_task(h.t.app, trim, output, false);
  ASSERT_TRUE(again);
  EXPECT_GT(count_runs(), looked);
  ASSERT_TRUE(again->smart_plan);
  EXPECT_EQ(*again->smart_plan, planned);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlanListing,
    ::testing::Values(ListingCase{"BFramesHeadAndTail", "pitch_h264.mp4", "in.mp4", 3.3, 9.7},
                      ListingCase{"HevcHeadAndTail", "pitch_hevc.mp4", "in.mp4", 2.5, 7.9},
                      ListingCase{"OnAKeyFrameToTheEnd", "pitch_h264.mp4", "in.mp4", 4.0, 12.0},
                      ListingCase{"NoBFrames", "h264_no_bframes.mp4", "in.mp4", 0.5, 2.5},
                      ListingCase{"Rotated", "rotated.mp4", "in.mp4", 0.3, 2.2},
                      ListingCase{"MovStartingLate", "pitch_h264.mp4", "in.mov", 3.3, 9.7, "5"},
                      ListingCase{"Matroska", "pitch_h264.mp4", "in.mkv", 3.3, 9.7},
                      ListingCase{"MatroskaFromAKeyFrame", "pitch_h264.mp4", "in.mkv", 4.0, 9.7},
                      ListingCase{"MpegTs", "pitch_h264.mp4", "in.ts", 3.3, 9.7},
                      ListingCase{"MpegTsFromAKeyFrameToTheEnd", "pitch_h264.mp4", "in.ts", 4.0, 12.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brova::orchestrator
