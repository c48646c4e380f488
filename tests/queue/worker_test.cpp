#include "queue/worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "json/parse.h"
#include "queue/errors.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "support/fuse_drive.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "support/test_app.h"
#include "tools/fake_tools.h"

namespace brova::queue {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeTools;
using testing::ScratchDir;
using testing::TestApp;

TEST(ProgressTracker, FractionEstimateAndThrottle) {
  {
    ProgressTracker tracker(100.0);
    auto first = tracker.on_position(0.5, 1s);  // below 1 %: no estimate
    EXPECT_TRUE(first.grew);
    EXPECT_EQ(first.fraction, 0.005);
    EXPECT_FALSE(first.eta_s);
    EXPECT_TRUE(first.publish);  // the first report is always published
    auto early = tracker.on_position(10, 1900ms);  // first 2 seconds: no estimate
    EXPECT_FALSE(early.eta_s);
    EXPECT_TRUE(early.publish);
  }
  // A steady 10 % a second: the first estimate comes once the last 3 s can
  // be set against the stretch before them, and is right.
  ProgressTracker tracker(100.0);
  std::optional<double> eta;
  for (int half = 1; half <= 10; ++half) {
    eta = tracker.on_position(half * 5.0, half * 500ms).eta_s;
    if (half < 7) {
      EXPECT_FALSE(eta) << half;
    }
  }
  ASSERT_TRUE(eta);
  EXPECT_NEAR(*eta, 5.0, 1e-9);
  // A jump ahead (20 % left at 55 % in the last 3 s): one figure within the
  // noise, the estimate counts down from the predicted 4.5 s.
  auto later = tracker.on_position(80, 5500ms);
  ASSERT_TRUE(later.eta_s);
  EXPECT_LE(*later.eta_s, 4.5);
  auto close = tracker.on_position(80, 5600ms);
  EXPECT_FALSE(close.grew);  // a repeated position is no progress
  EXPECT_FALSE(close.publish);  // within 250 ms of the last publication
  EXPECT_TRUE(tracker.on_position(81, 5750ms).publish);
  auto end = tracker.on_position(120, 6s);
  EXPECT_EQ(end.fraction, 1.0);
  EXPECT_EQ(end.eta_s, 0.0);

  ProgressTracker no_duration(std::nullopt);
  auto step = no_duration.on_position(5, 5s);
  EXPECT_TRUE(step.grew);
  EXPECT_FALSE(step.fraction);
  EXPECT_FALSE(ProgressTracker(0.0).on_position(5, 5s).fraction);
}

// An encode whose first output comes after 8 s of start-up and look-ahead,
// then runs at 10 media seconds per second: the estimate follows that pace
// from the first output on, not the pace of the start-up (95 s at this
// pace used to be estimated at over 12 minutes).
TEST(ProgressTracker, TheWaitForTheFirstOutputIsNoPace) {
  ProgressTracker tracker(95.0);
  for (std::chrono::milliseconds at = 500ms; at <= 8s; at += 500ms) EXPECT_FALSE(tracker.on_position(0, at).eta_s);
  EXPECT_FALSE(tracker.on_position(5, 8s + 500ms).eta_s);  // moving for less than 2 s
  for (std::chrono::milliseconds at = 9s; at <= 15s; at += 500ms) {
    const double moving = std::chrono::duration<double>(at - 8s).count();
    const auto eta = tracker.on_position(moving * 10, at).eta_s;
    // Shown once 3 s of output can be set against the stretch before them.
    ASSERT_EQ(eta.has_value(), at >= 11500ms) << moving;
    if (eta) {
      EXPECT_NEAR(*eta, (95 - moving * 10) / 10, 0.5) << moving;
    }
  }
}

// A run whose first seconds crawl (the encoder filling its threads while the
// program still reads the file for its own views), as a 95-s convert did in
// the window: 2 % in its first 10 s, then 2 % a second. No time left said is
// more than twice the time really left (from the start, the 1 % mark alone
// gave over 8 minutes for a run of a minute).
TEST(ProgressTracker, ACrawlingStartIsNoPace) {
  ProgressTracker tracker(95.0);
  const auto position = [](double at) { return at <= 10 ? at * 0.19 : 1.9 + (at - 10) * 1.9; };
  const double end = 10 + (95 - 1.9) / 1.9;
  int estimates = 0;
  for (double at = 0.5; at < end; at += 0.5) {
    const auto eta = tracker.on_position(
        position(at), std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(at))).eta_s;
    if (!eta) continue;
    ++estimates;
    EXPECT_LE(*eta, 2 * (end - at) + 1) << "at " << at << " s";
  }
  EXPECT_GT(estimates, 80);  // shown for most of the run
}

// No progress for a while after the first estimate: the time left is still
// told, and grows with the wait.
TEST(ProgressTracker, AStallKeepsAnEstimate) {
  ProgressTracker tracker(100.0);
  std::optional<double> eta;
  for (int at = 1; at <= 10; ++at) eta = tracker.on_position(at, std::chrono::seconds(at)).eta_s;
  ASSERT_TRUE(eta);
  EXPECT_NEAR(*eta, 90, 1);
  std::optional<double> stalled;
  for (int at = 11; at <= 30; ++at) stalled = tracker.on_position(10, std::chrono::seconds(at)).eta_s;
  ASSERT_TRUE(stalled);
  EXPECT_GT(*stalled, 90);
}

// A run reported every half second whose pace (output seconds a second)
// `pace(at)` gives; every time left told, with when and whether it was
// told as about so much, and when the run really ends.
struct Told {
  double at;
  double eta;
  bool rough;
  double position;
};
struct PacedRun {
  std::vector<Told> told;
  double end = 0;
};
template <typename Pace>
PacedRun run_at_pace(double duration, Pace pace) {
  ProgressTracker tracker(duration);
  PacedRun run;
  double position = 0;
  double at = 0;
  while (position < duration) {
    position += 0.5 * pace(at);
    at += 0.5;
    const auto step = tracker.on_position(
        std::min(position, duration),
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(at)));
    if (step.eta_s && position < duration) run.told.push_back({at, *step.eta_s, step.eta_rough, position});
  }
  run.end = at;
  return run;
}

// The time left of a run goes up in at most one of `per` readings, each
// time by a fifth of it at most, a pace window after the last rise, and
// told as about so much.
void check_rises(const PacedRun& run, std::size_t per) {
  std::size_t rises = 0;
  double last_rise = -10;
  for (std::size_t i = 1; i < run.told.size(); ++i) {
    const Told& now = run.told[i];
    if (now.eta <= run.told[i - 1].eta + 1e-6) continue;
    ++rises;
    EXPECT_LE(now.eta - run.told[i - 1].eta, 0.2 * now.eta) << "at " << now.at << " s";
    EXPECT_GE(now.at - last_rise, 3) << "at " << now.at << " s";
    EXPECT_TRUE(now.rough) << "at " << now.at << " s";
    last_rise = now.at;
  }
  EXPECT_LE(rises * per, run.told.size()) << rises << " rises in " << run.told.size() << " readings";
}

// ffmpeg's reports jitter (each half second up to 40 % slower or faster, at
// one pace on average): the time left counts down, going up only seldom and
// within its noise, and says "about" only while it is unsure.
TEST(ProgressTracker, AJitteringPaceSeldomRaisesTheTimeLeft) {
  unsigned seed = 7;
  const auto run = run_at_pace(300, [&](double) {
    seed = seed * 1103515245 + 12345;
    return 1.0 + 0.8 * ((seed >> 16) % 1000 / 999.0 - 0.5);
  });
  ASSERT_GT(run.told.size(), 400u);
  check_rises(run, 40);
  EXPECT_TRUE(run.told.front().rough);  // the first figure is a guess
  const auto mid = run.told[run.told.size() / 2];
  EXPECT_FALSE(mid.rough) << mid.at;
  EXPECT_NEAR(mid.eta, run.end - mid.at, 0.2 * (run.end - mid.at));
}

// A run that slows as it goes (a 4K file whose later scenes are harder):
// the time left goes up seldom, each time by no more than its noise, and
// is told as about so much while it falls behind; near the end it is right.
TEST(ProgressTracker, ASlowingPaceRaisesTheTimeLeftSeldomAndLittle) {
  const auto run = run_at_pace(300, [](double at) { return std::max(0.55, 1.0 - at / 800); });
  ASSERT_GT(run.told.size(), 400u);
  check_rises(run, 20);
  const auto late = *std::find_if(run.told.begin(), run.told.end(), [&](const Told& t) { return t.at >= 0.9 * run.end; });
  EXPECT_NEAR(late.eta, run.end - late.at, 0.25 * (run.end - late.at) + 2);
}

// A long compress as ffmpeg reports it (ten minutes of 1080p): scenes of 5 to
// 40 s that each encode at their own pace, from a third of the mean to twice
// it, and every report up to 40 % off that. The time left as the jobs panel
// shows it (whole seconds) goes up in at most one of 40 readings, never by
// more than a fifth within 35 s (it went from 3:59 to 10:52), and from the
// middle on is within half of what the run's mean pace leaves.
TEST(ProgressTracker, ALongCompressSeldomRaisesTheTimeLeft) {
  unsigned seed = 11;
  const auto uniform = [&] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) % 1000 / 999.0;
  };
  double scene_end = 0;
  double scene_pace = 1;
  const auto run = run_at_pace(600, [&](double at) {
    if (at >= scene_end) {
      scene_end = at + 5 + 35 * uniform();
      scene_pace = 0.35 + 1.65 * uniform();
    }
    return scene_pace * (1.0 + 0.8 * (uniform() - 0.5));
  });
  ASSERT_GT(run.told.size(), 600u);
  std::size_t rises = 0;
  for (std::size_t i = 1; i < run.told.size(); ++i) {
    const Told& now = run.told[i];
    if (std::round(now.eta) > std::round(run.told[i - 1].eta)) ++rises;
    for (std::size_t j = i; j-- > 0 && now.at - run.told[j].at <= 35;) {
      EXPECT_LE(now.eta - run.told[j].eta, 0.2 * now.eta + 1) << "from " << run.told[j].at << " s to " << now.at << " s";
    }
  }
  EXPECT_LE(rises * 40, run.told.size()) << rises << " rises in " << run.told.size() << " readings";
  // Which scenes are still to come is not known: the time left at the run's
  // mean pace is what an estimate can know.
  const double mean_pace = 600 / run.end;
  for (const Told& t : run.told) {
    const double left = (600 - t.position) / mean_pace;
    if (t.at >= 0.5 * run.end && left > 60) {
      EXPECT_NEAR(t.eta, left, 0.5 * left) << "at " << t.at << " s";
    }
  }
}

// A queue with its worker running on the application's run time.
struct Worker {
  TestApp t;
  std::shared_ptr<Queue> queue;

  explicit Worker(fs::path tool_dir = BROVA_BIN_DIR, std::chrono::nanoseconds stall_after = kStallAfter,
                  std::chrono::nanoseconds give_up_after = kGiveUpAfter)
      : t(std::move(tool_dir)) {
    queue = std::make_shared<Queue>(queue_update_emitter(t.app), stall_after, give_up_after);
    t.app->runtime().spawn([q = queue, r = ffmpeg::ffmpeg_runner(t.app)] { run_queue_job(q, r); });
  }
  ~Worker() { queue->cancel_all_jobs(); }

  JobUpdate run(JobSpec spec) {
    auto id = queue->enqueue_job(std::move(spec));
    auto end = queue->wait_job(id);
    EXPECT_TRUE(end);
    return end.value_or(JobUpdate{});
  }

  // The "queue://update" payloads of one job, in order, up to its ended
  // update (waiters are released just before the event is emitted).
  std::vector<json::Value> updates(std::uint64_t id) {
    std::vector<json::Value> out;
    eventually([&] {
      out = recorded_updates(id);
      return !out.empty() && is_ended_state(out.back().find("state")->as_string());
    });
    return out;
  }
  static bool is_ended_state(const std::string& state) {
    return state == "done" || state == "failed" || state == "cancelled";
  }
  std::vector<json::Value> recorded_updates(std::uint64_t id) {
    std::vector<json::Value> out;
    for (const auto& e : t.shell->events_named("queue://update")) {
      auto value = json::parse(e.payload_json);
      if (value && value->find("id")->as_number().u == id) out.push_back(*value);
    }
    return out;
  }
};

JobSpec lavfi_job(const fs::path& output, double seconds, std::vector<std::string> extra = {}) {
  JobSpec spec;
  spec.output = output;
  spec.duration_s = seconds;
  spec.args = extra;
  for (const std::string& a : std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + std::to_string(seconds),
                        "-c:v", "libx264", "-preset", "ultrafast"}) {
    spec.args.push_back(a);
  }
  spec.args.push_back(output.string());
  spec.recodes_video = true;
  return spec;
}

bool has_own_temp(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find(".brova-tmp") != std::string::npos) return true;
  return false;
}

// The file a running job writes: "<stem>.brova-tmp.<ext>" inside the job's
// private folder beside the output.
std::optional<fs::path> running_temp(const fs::path& dir, const std::string& name) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_directory() && fs::exists(entry.path() / name)) return entry.path() / name;
  }
  return std::nullopt;
}

bool playable(const fs::path& file) {
  const auto command = fmt::format("'{}/ffprobe' -v error -show_streams '{}' 2>/dev/null | grep -q codec_type=video",
                                   BROVA_BIN_DIR, file.string());
  return std::system(command.c_str()) == 0;
}

TEST(Worker, RealRunsPublishProgressAndNeverReplaceAFile) {
  ScratchDir out;
  Worker w;
  auto id = w.queue->enqueue_job(lavfi_job(out / "out.mkv", 4, {"-re"}));
  auto end = w.queue->wait_job(id);
  ASSERT_EQ(end->state, JobState::done) << end->error.value_or("");
  EXPECT_EQ(end->output, out / "out.mkv");

  auto updates = w.updates(id);
  ASSERT_GE(updates.size(), 4u);
  EXPECT_EQ(updates[0].find("state")->as_string(), "pending");
  EXPECT_EQ(updates[1].find("state")->as_string(), "running");
  EXPECT_TRUE(updates[1].find("progress")->is_null());
  int with_progress = 0;
  for (std::size_t i = 2; i + 1 < updates.size(); ++i) {
    EXPECT_EQ(updates[i].find("state")->as_string(), "running");
    with_progress += updates[i].find("progress")->is_number();
  }
  EXPECT_GE(with_progress, 2);
  // -re at 4 s of output: at most one publication per 250 ms, plus the first.
  EXPECT_LE(with_progress, 4 * 4 + 2);
  const auto& last = updates.back();
  EXPECT_EQ(last.find("state")->as_string(), "done");
  EXPECT_EQ(last.find("progress")->as_number().as_double(), 1.0);
  EXPECT_TRUE(last.find("eta_s")->is_null());
  EXPECT_EQ(last.find("recodes_video")->as_bool(), true);

  auto first_size = fs::file_size(out / "out.mkv");
  auto first_time = fs::last_write_time(out / "out.mkv");
  auto second = w.run(lavfi_job(out / "out.mkv", 1));
  ASSERT_EQ(second.state, JobState::done);
  EXPECT_EQ(second.output, out / "out (2).mkv");
  EXPECT_EQ(fs::file_size(out / "out.mkv"), first_size);
  EXPECT_EQ(fs::last_write_time(out / "out.mkv"), first_time);
  EXPECT_GT(fs::file_size(out / "out (2).mkv"), 0u);
  EXPECT_FALSE(has_own_temp(out.path()));
  EXPECT_EQ(w.t.tool_log(), "");  // successful runs are not logged
}

TEST(Worker, CancellingARunningJobDeletesItsTemporaryOutput) {
  ScratchDir out;
  Worker w;
  auto id = w.queue->enqueue_job(lavfi_job(out / "long.mp4", 600, {"-re"}));
  // Wait until ffmpeg is writing (progress published) and the temp file exists.
  ASSERT_TRUE(eventually([&] {
    auto list = w.queue->list_jobs();
    return list[0].progress.has_value() && running_temp(out.path(), "long.brova-tmp.mp4");
  }));
  EXPECT_TRUE(w.queue->cancel_job(id));
  auto end = w.queue->wait_job(id);
  EXPECT_EQ(end->state, JobState::cancelled);
  EXPECT_FALSE(end->error);
  EXPECT_FALSE(has_own_temp(out.path()));
  EXPECT_FALSE(fs::exists(out / "long.mp4"));
  EXPECT_FALSE(w.queue->cancel_job(id));
}

TEST(Worker, FailuresAreClassifiedAndLogged) {
  ScratchDir out;
  Worker w;
  auto missing = out / "corrupt" / "missing.mp4";
  JobSpec spec;
  spec.output = out / "o.mkv";
  spec.args = {"-i", missing.string(), "-c", "copy", spec.output.string()};
  auto end = w.run(spec);
  EXPECT_EQ(end.state, JobState::failed);
  EXPECT_EQ(end.error, "queue.error.input_unavailable");
  std::string log = w.t.tool_log();
  // The output is reached through the private folder's handle.
  EXPECT_NE(log.find(" ffmpeg -i " + missing.string() + " -c copy /proc/"), std::string::npos) << log;
  EXPECT_NE(log.find("/o.brova-tmp.mkv\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": No such file or directory"), std::string::npos);
  EXPECT_EQ(log.find("-progress"), std::string::npos);  // logged without the fixed prefix
  EXPECT_FALSE(has_own_temp(out.path()));
}

// A side run writes its own output beside the job's and ends with it: the
// job is done once both are, fails (ending the other run at once) when one
// fails, and a cancel ends both.
TEST(Worker, SideRunsEndWithTheJob) {
  ScratchDir out;
  Worker w;
  auto side_run = [](const fs::path& output, double seconds, std::vector<std::string> extra = {}) {
    JobSpec made = lavfi_job(output, seconds, std::move(extra));
    return SideRun{made.args, seconds};
  };

  JobSpec both = lavfi_job(out / "own.mkv", 1);
  both.side_runs.push_back(side_run(out / "side.mkv", 2, {"-re"}));
  auto done = w.run(both);
  ASSERT_EQ(done.state, JobState::done) << done.error.value_or("");
  EXPECT_EQ(done.output, out / "own.mkv");
  EXPECT_TRUE(playable(out / "side.mkv"));  // complete before the job ended
  EXPECT_EQ(w.t.tool_log(), "");

  const fs::path missing = out / "corrupt" / "missing.mp4";
  JobSpec failing = lavfi_job(out / "long.mkv", 600, {"-re"});
  failing.side_runs.push_back(SideRun{{"-i", missing.string(), "-c", "copy", (out / "x.mkv").string()}, 1});
  auto failed = w.run(failing);
  EXPECT_EQ(failed.state, JobState::failed);
  EXPECT_EQ(failed.error, "queue.error.input_unavailable");
  EXPECT_NE(w.t.tool_log().find(" ffmpeg -i " + missing.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(out / "long.mkv"));

  JobSpec cancelled = lavfi_job(out / "short.mkv", 1);
  cancelled.side_runs.push_back(side_run(out / "endless.mkv", 600, {"-re"}));
  auto id = w.queue->enqueue_job(cancelled);
  ASSERT_TRUE(eventually([&] {
    for (const auto& job : w.queue->list_jobs())
      if (job.id == id && job.progress) return fs::exists(out / "endless.mkv");
    return false;
  }));
  EXPECT_TRUE(w.queue->cancel_job(id));
  EXPECT_EQ(w.queue->wait_job(id)->state, JobState::cancelled);
  EXPECT_FALSE(fs::exists(out / "short.mkv"));
  EXPECT_FALSE(has_own_temp(out.path()));
}

TEST(Worker, UnreadableInputAndUnwritableOutputAsAnotherUser) {
  // As root nothing is refused: run these two jobs through a tiny wrapper
  // that drops to nobody, the way the tool would see an ordinary user's rights.
  ScratchDir tools;
  fs::permissions(tools.path(), fs::perms(0755));
  testing::write_file(tools / "ffmpeg",
                      "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups " BROVA_BIN_DIR
                      "/ffmpeg \"$@\"\n");
  fs::permissions(tools / "ffmpeg", fs::perms(0755));
  ScratchDir out;
  fs::permissions(out.path(), fs::perms(0777));
  fs::create_directory(out / "truncated");
  fs::copy_file(testing::media_path("h264_aac.mp4"), out / "truncated" / "locked.mp4");
  fs::permissions(out / "truncated" / "locked.mp4", fs::perms(0600));
  fs::create_directory(out / "corrupt");
  fs::permissions(out / "corrupt", fs::perms(0555));
  Worker w(tools.path());

  JobSpec unreadable;
  unreadable.output = out / "o.mkv";
  unreadable.args = {"-i", (out / "truncated" / "locked.mp4").string(), "-c", "copy", unreadable.output.string()};
  EXPECT_EQ(w.run(unreadable).error, "queue.error.input_unavailable");

  JobSpec unwritable;
  unwritable.output = out / "corrupt" / "o.mkv";
  unwritable.args = {"-i", testing::media_path("h264_aac.mp4"), "-c", "copy",
                     unwritable.output.string()};
  EXPECT_EQ(w.run(unwritable).error, "queue.error.cannot_write");
}

TEST(Worker, ChecksBeforeTheStart) {
  ScratchDir out;
  FakeTools fakes;
  Worker w(fakes.dir());
  JobSpec bad = lavfi_job(out / (std::string(252, 'a') + ".mp4"), 1);  // 256 bytes: no drive holds it
  EXPECT_EQ(w.run(bad).error, "queue.error.bad_name");
  JobSpec relative = lavfi_job("rel.mp4", 1);
  EXPECT_EQ(w.run(relative).error, "queue.error.generic");
  JobSpec no_folder = lavfi_job(out / "gone" / "o.mp4", 1);
  EXPECT_EQ(w.run(no_folder).error, "queue.error.cannot_write");
  JobSpec aux_fails = lavfi_job(out / "o.mp4", 1);
  aux_fails.aux_files = {{out / "list.txt", "first"}, {out / "gone" / "list2.txt", "x"}};
  EXPECT_EQ(w.run(aux_fails).error, "queue.error.cannot_write");
  EXPECT_FALSE(fs::exists(out / "list.txt"));  // deleted at the end
  EXPECT_TRUE(fakes.calls("ffmpeg").empty());  // nothing was started
  EXPECT_EQ(w.t.tool_log(), "");
}

TEST(Worker, AuxiliaryFilesExistDuringTheRunOnly) {
  ScratchDir out;
  FakeTools fakes;
  // The fake copies the list into its argument log: proof it was there.
  fakes.set("ffmpeg", {{"WRITE_OUTPUT", "10"}});
  Worker w(fakes.dir());
  JobSpec spec = lavfi_job(out / "o.mp4", 1);
  spec.aux_files = {{out / "pieces.txt", "ffconcat version 1.0\n"}};
  // A file already at an auxiliary path is neither replaced nor deleted.
  testing::write_file(out / "pieces.txt", "a user's file");
  EXPECT_EQ(w.run(spec).error, "queue.error.cannot_write");
  EXPECT_EQ(testing::read_file(out / "pieces.txt"), "a user's file");
  fs::remove(out / "pieces.txt");
  auto end = w.run(spec);
  EXPECT_EQ(end.state, JobState::done);
  EXPECT_FALSE(fs::exists(out / "pieces.txt"));
  auto call = fakes.calls("ffmpeg").at(0);
  EXPECT_EQ(std::vector<std::string>(call.begin(), call.begin() + 8),
            std::vector<std::string>(kFfmpegJobPrefix.begin(), kFfmpegJobPrefix.end()));
  EXPECT_TRUE(call.back().starts_with("/proc/") && call.back().ends_with("/o.brova-tmp.mp4")) << call.back();
  EXPECT_EQ(fs::file_size(out / "o.mp4"), 10u);
}

TEST(Worker, CancelDuringPreparationEndsBeforeAnyStart) {
  ScratchDir out;
  FakeTools fakes;
  TestApp t(fakes.dir());
  auto queue = std::make_shared<Queue>(JobEmitter{});
  JobSpec spec = lavfi_job(out / "o.mp4", 1);
  spec.aux_files = {{out / "list.txt", "x"}};
  auto id = queue->enqueue_job(spec);
  auto taken = queue->take_next_job();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(queue->cancel_job(id));  // arrives while the worker prepares
  auto outcome = run_taken_job(queue, *taken, ffmpeg::ffmpeg_runner(t.app));
  EXPECT_TRUE(std::holds_alternative<JobCancelled>(outcome));
  EXPECT_FALSE(fs::exists(out / "list.txt"));  // written before the check, deleted when the run ends
  queue->finish_job(id, outcome);
  EXPECT_EQ(queue->list_jobs()[0].state, JobState::cancelled);
  EXPECT_TRUE(fakes.calls("ffmpeg").empty());
}

TEST(Worker, ExitZeroWithoutAnOutputFileIsCannotWrite) {
  ScratchDir out;
  FakeTools fakes;  // exits 0 and writes nothing: the final move fails
  Worker w(fakes.dir());
  EXPECT_EQ(w.run(lavfi_job(out / "o.mp4", 1)).error, "queue.error.cannot_write");
}

TEST(Worker, ExitZeroAfterAFullDiskIsNotDelivered) {
  ScratchDir out;
  FakeTools fakes;  // what ffmpeg 5.1 does when the trailer cannot be written
  fakes.set("ffmpeg", {{"STDERR", "av_interleaved_write_frame(): No space left on device\\n"},
                       {"WRITE_OUTPUT", "10"}});
  Worker w(fakes.dir());
  EXPECT_EQ(w.run(lavfi_job(out / "o.mp4", 1)).error, "queue.error.disk_full");
  EXPECT_FALSE(std::filesystem::exists(out / "o.mp4"));
  for (const auto& entry : std::filesystem::directory_iterator(out.path()))
    ADD_FAILURE() << "left behind: " << entry.path();
}

// ffmpeg opens its output by name: a job whose output lies on a drive that
// gives nobody privacy (NTFS as ntfs-3g mounts it), handed no private work
// folder, never starts there.
TEST(Worker, NoToolWritesByNameWhereAnyoneCanChangeTheName) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  testing::FuseDrive drive(testing::FuseDrive::Format::ntfs, testing::FuseDrive::Access::open_to_all);
  if (!drive.mounted()) GTEST_SKIP() << "FUSE, loop devices or the drive tools are missing";
  Worker w;
  EXPECT_EQ(w.run(lavfi_job(drive.path() / "o.mp4", 1)).error, "queue.error.generic");
  for (const auto& entry : std::filesystem::directory_iterator(drive.path()))
    ADD_FAILURE() << "left behind: " << entry.path();
}

TEST(Worker, NoDurationMeansNoFraction) {
  ScratchDir out;
  FakeTools fakes;
  fakes.set("ffmpeg", {{"PROGRESS", "100000 200000 300000"}, {"WRITE_OUTPUT", "1"}});
  Worker w(fakes.dir());
  JobSpec spec = lavfi_job(out / "o.mp4", 1);
  spec.duration_s.reset();
  auto id = w.queue->enqueue_job(spec);
  auto end = w.queue->wait_job(id);
  EXPECT_EQ(end->state, JobState::done);
  for (const auto& u : w.updates(id)) {
    if (u.find("state")->as_string() != "done") {
      EXPECT_TRUE(u.find("progress")->is_null());
    }
  }
}

TEST(Worker, ProgressIsPublishedAtMostEvery250Ms) {
  ScratchDir out;
  FakeTools fakes;
  std::string positions;
  for (int i = 1; i <= 40; ++i) positions += std::to_string(i * 100000) + " ";
  fakes.set("ffmpeg", {{"PROGRESS", positions}, {"PROGRESS_INTERVAL", "0.025"}, {"WRITE_OUTPUT", "1"}});
  Worker w(fakes.dir());
  auto started = std::chrono::steady_clock::now();
  auto id = w.queue->enqueue_job(lavfi_job(out / "o.mp4", 4));
  w.queue->wait_job(id);
  auto elapsed = std::chrono::steady_clock::now() - started;
  int published = 0;
  for (const auto& u : w.updates(id)) {
    published += u.find("state")->as_string() == "running" && u.find("progress")->is_number();
  }
  EXPECT_GE(published, 1);
  EXPECT_LE(published, elapsed / 250ms + 1);
  EXPECT_LT(published, 40);
}

TEST(Worker, StallMarksKillsAndLogs) {
  ScratchDir out;
  FakeTools fakes;
  // One report, then the same position again and again (ffmpeg still talking).
  std::string same;
  for (int i = 0; i < 400; ++i) same += "1000000 ";
  fakes.set("ffmpeg", {{"PROGRESS", same}, {"PROGRESS_INTERVAL", "0.05"}, {"STDERR", "last words\\n"}});
  Worker w(fakes.dir(), 1s, 3s);
  auto id = w.queue->enqueue_job(lavfi_job(out / "o.mp4", 10));
  auto end = w.queue->wait_job(id);
  EXPECT_EQ(end->state, JobState::failed);
  EXPECT_EQ(end->error, "queue.error.stalled");
  EXPECT_FALSE(end->stalled);
  EXPECT_TRUE(w.queue->job_ever_stalled(id));
  bool saw_stalled = false;
  for (const auto& u : w.updates(id)) saw_stalled |= u.find("stalled")->as_bool();
  EXPECT_TRUE(saw_stalled);
  EXPECT_NE(w.t.tool_log().find(" ffmpeg (sin avance) "), std::string::npos);
  EXPECT_FALSE(has_own_temp(out.path()));
}

TEST(Worker, StartFailureIsNotStartedAndLogged) {
  ScratchDir out;
  ScratchDir empty_tools;
  Worker w(empty_tools.path());
  auto end = w.run(lavfi_job(out / "o.mp4", 1));
  EXPECT_EQ(end.error, "queue.error.generic");
  EXPECT_NE(w.t.tool_log().find(" ffmpeg (no arrancó) -f lavfi"), std::string::npos);
}

TEST(Worker, HugeErrorOutputIsBoundedAndClassifiedOnItsTail) {
  ScratchDir out;
  ScratchDir tools;
  // 4 MB of noise mentioning "corrupt", then the real reason at the end.
  testing::write_file(tools / "ffmpeg",
                      "#!/bin/sh\nyes 'frame corrupt noise line' | head -c 4000000 >&2\n"
                      "echo 'No space left on device' >&2\nexit 1\n");
  fs::permissions(tools / "ffmpeg", fs::perms(0755));
  Worker w(tools.path());
  auto end = w.run(lavfi_job(out / "o.mp4", 1));
  EXPECT_EQ(end.error, "queue.error.disk_full");
  EXPECT_LT(w.t.tool_log().size(), 70'000u);
}

TEST(Worker, CancelAllEndsTheWorker) {
  ScratchDir out;
  FakeTools fakes;
  fakes.set("ffmpeg", {{"FOREVER", "1"}});
  auto w = std::make_unique<Worker>(fakes.dir());
  auto running = w->queue->enqueue_job(lavfi_job(out / "a.mp4", 1));
  auto pending = w->queue->enqueue_job(lavfi_job(out / "b.mp4", 1));
  ASSERT_TRUE(eventually([&] { return w->queue->list_jobs()[0].state == JobState::running; }));
  w->queue->cancel_all_jobs();
  EXPECT_EQ(w->queue->wait_job(pending)->state, JobState::cancelled);
  EXPECT_EQ(w->queue->wait_job(running)->state, JobState::cancelled);
  ASSERT_TRUE(eventually([&] { return w->t.app->runtime().running() == 0; }));
  EXPECT_LE(fakes.calls("ffmpeg").size(), 1u);  // the pending job never started
}

// Run in a child process by the test below: a queue with a long real job;
// prints the ffmpeg pid once it runs, then waits to be killed.
TEST(WorkerHelper, RunLongJobAndWait) {
  const char* out_dir = std::getenv("BROVA_QUEUE_HELPER_OUT");
  if (!out_dir) GTEST_SKIP() << "helper of NoFfmpegOutlivesAKilledProgram";
  Worker w;
  w.queue->enqueue_job(lavfi_job(fs::path(out_dir) / "long.mp4", 600, {"-re"}));
  // Our only child named ffmpeg.
  for (;;) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream children(task.path() / "children");
      for (std::string pid; children >> pid;) {
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        if (comm >> name && name == "ffmpeg") {
          std::printf("ffmpeg=%s\n", pid.c_str());
          std::fflush(stdout);
          for (;;) pause();
        }
      }
    }
    std::this_thread::sleep_for(10ms);
  }
}

TEST(Worker, NoFfmpegOutlivesAKilledProgram) {
  ScratchDir out;
  auto helper = [&] {
    testing::ScopedEnv helper_out("BROVA_QUEUE_HELPER_OUT", out.path().string());
    return platform::start_process(platform::program_dir().value() / "queue_tests",
                                   {"--gtest_filter=WorkerHelper.RunLongJobAndWait"},
                                   {platform::OutputFraming::lines});
  }();
  ASSERT_TRUE(helper.ok());
  std::string pid;
  while (auto event = helper->events->receive()) {
    if (auto* o = std::get_if<platform::StdoutChunk>(&*event); o && o->bytes.starts_with("ffmpeg=")) {
      pid = o->bytes.substr(7, o->bytes.size() - 8);
      break;
    }
  }
  ASSERT_FALSE(pid.empty());
  ASSERT_TRUE(fs::exists("/proc/" + pid));
  ASSERT_TRUE(helper->child->kill().ok());  // SIGKILL
  EXPECT_TRUE(eventually([&] {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
  }));
}

// Another local user, in a folder open to everyone, swaps the job's private
// folder for a link to a folder of ours and plants links at the old
// temporary name and at the output's name, after the temporary is made and
// before ffmpeg opens it (the tool wrapper does it, so no timing is
// involved). ffmpeg still writes into the private file; nothing of ours is
// touched and the output is a whole file beside the links.
TEST(Worker, ALinkPlantedAtTheTemporaryIsNeverFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScratchDir out;
  fs::permissions(out.path(), fs::perms(0777));
  ScratchDir mine;
  testing::write_file(mine / "out.brova-tmp.mp4", "my file");
  testing::write_file(mine / "keep.txt", "my other file");
  ScratchDir tools;
  fs::permissions(tools.path(), fs::perms(0755));
  testing::write_file(tools / "ffmpeg", fmt::format(R"(#!/bin/sh
setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '
  cd "$1" || exit 1
  for d in .out.brova-tmp.*; do [ -d "$d" ] && mv "$d" "$d.moved" && ln -s "$2" "$d"; done
  ln -s "$2/out.brova-tmp.mp4" out.brova-tmp.mp4
  ln -s "$2/keep.txt" out.mp4' attacker '{}' '{}'
exec '{}/ffmpeg' "$@"
)", out.path().string(), mine.path().string(), BROVA_BIN_DIR));
  fs::permissions(tools / "ffmpeg", fs::perms(0755));
  fs::create_symlink(fs::path(BROVA_BIN_DIR) / "ffprobe", tools / "ffprobe");
  Worker w(tools.path());

  auto end = w.run(lavfi_job(out / "out.mp4", 1));
  ASSERT_EQ(end.state, JobState::done) << end.error.value_or("") << w.t.tool_log();
  EXPECT_EQ(end.output, out / "out (2).mp4");
  EXPECT_TRUE(fs::is_symlink(out / "out.brova-tmp.mp4"));  // the planted links stay links
  EXPECT_TRUE(fs::is_symlink(out / "out.mp4"));
  EXPECT_TRUE(playable(out / "out (2).mp4"));
  EXPECT_EQ(testing::read_file(mine / "out.brova-tmp.mp4"), "my file");
  EXPECT_EQ(testing::read_file(mine / "keep.txt"), "my other file");
  EXPECT_EQ(std::distance(fs::directory_iterator(mine.path()), fs::directory_iterator()), 2);
}

// A list the run reads by name, swapped before the run reads it (rewritten
// under another file, then renamed over), or renamed away and back: the
// job never ends done with what the run made of it, and says an input
// changed.
TEST(Worker, AListSwappedDuringTheRunIsAnInputChanged) {
  for (const char* swap : {R"(printf "file 'elsewhere.mp4'\n" > "$1.swap" && mv -f "$1.swap" "$1")",
                           R"(mv "$1" "$1.away" && mv "$1.away" "$1")"}) {
    SCOPED_TRACE(swap);
    ScratchDir out;
    ScratchDir tools;
    testing::write_file(tools / "ffmpeg",
                        fmt::format("#!/bin/sh\nsh -c {} swapper {}\nexec '{}/ffmpeg' \"$@\"\n",
                                    testing::shell_quoted(swap), testing::shell_quoted((out / "list.txt").string()),
                                    BROVA_BIN_DIR));
    fs::permissions(tools / "ffmpeg", fs::perms(0755));
    fs::create_symlink(fs::path(BROVA_BIN_DIR) / "ffprobe", tools / "ffprobe");
    Worker w(tools.path());
    JobSpec spec = lavfi_job(out / "o.mp4", 1);
    spec.aux_files = {{out / "list.txt", "ffconcat version 1.0\n"}};
    const auto end = w.run(spec);
    EXPECT_EQ(end.state, JobState::failed) << w.t.tool_log();
    EXPECT_EQ(end.error, "task.error.input_changed");
    EXPECT_FALSE(fs::exists(out / "o.mp4"));
  }
}

// Two programs exporting to one name at once: each job has a temporary of
// its own, so both end with whole files under two names.
TEST(Worker, TwoQueuesOnOneOutputGiveTwoPlayableFiles) {
  ScratchDir out;
  Worker first;
  Worker second;
  auto a = first.queue->enqueue_job(lavfi_job(out / "out.mp4", 2));
  auto b = second.queue->enqueue_job(lavfi_job(out / "out.mp4", 2));
  auto end_a = first.queue->wait_job(a);
  auto end_b = second.queue->wait_job(b);
  ASSERT_EQ(end_a->state, JobState::done) << end_a->error.value_or("");
  ASSERT_EQ(end_b->state, JobState::done) << end_b->error.value_or("");
  std::vector<fs::path> outputs{end_a->output, end_b->output};
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<fs::path>{out / "out (2).mp4", out / "out.mp4"}));
  for (const auto& output : outputs) EXPECT_TRUE(playable(output)) << output;
  EXPECT_FALSE(has_own_temp(out.path()));
}

TEST(Worker, AUsersFileAtTheTemporaryNameIsLeftAlone) {
  ScratchDir out;
  testing::write_file(out / "o.brova-tmp.mp4", "a user's file");
  FakeTools fakes;
  fakes.set("ffmpeg", {{"WRITE_OUTPUT", "10"}});
  Worker w(fakes.dir());
  auto end = w.run(lavfi_job(out / "o.mp4", 1));
  EXPECT_EQ(end.state, JobState::done);
  EXPECT_EQ(fs::file_size(out / "o.mp4"), 10u);
  EXPECT_EQ(testing::read_file(out / "o.brova-tmp.mp4"), "a user's file");
}

// An export grants nobody more than its input: a private video stays private.
TEST(Worker, TheOutputGrantsNoMoreThanItsInput) {
  ::umask(022);  // the usual default; each test runs in a process of its own
  ScratchDir out;
  Worker w;
  ASSERT_EQ(w.run(lavfi_job(out / "in.mkv", 1)).state, JobState::done);
  for (auto [input_mode, expected] : {std::pair{0600, 0600}, std::pair{0640, 0640}, std::pair{0644, 0644}}) {
    fs::permissions(out / "in.mkv", static_cast<fs::perms>(input_mode));
    JobSpec copy;
    copy.output = out / "copy.mkv";
    copy.args = {"-i", (out / "in.mkv").string(), "-c", "copy", copy.output.string()};
    auto end = w.run(copy);
    ASSERT_EQ(end.state, JobState::done) << end.error.value_or("");
    const auto mode = static_cast<int>(fs::status(end.output).permissions() & fs::perms::all);
    EXPECT_EQ(mode, expected) << std::oct << input_mode;
    fs::remove(end.output);
  }
}

}  // namespace
}  // namespace brova::queue
