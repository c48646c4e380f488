// The task's one bar over its jobs: planned shares, jobs nobody planned, a
// new plan after a fallback, and never a step back.
#include "orchestrator/task_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "tasks/smart_plan.h"

namespace brova::orchestrator {
namespace {

using Clock = std::chrono::steady_clock;

struct Bar {
  TaskProgress progress;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);

  double at(std::optional<double> job_fraction) {
    now += std::chrono::seconds(1);
    return progress.job_running(job_fraction, now).fraction;
  }
};

TEST(TaskProgress, PlannedJobsShareTheBarByTheirWork) {
  Bar bar;
  bar.progress.plan({1, 3});
  EXPECT_DOUBLE_EQ(bar.at(std::nullopt), 0);
  EXPECT_DOUBLE_EQ(bar.at(0.5), 0.125);
  bar.progress.job_ended();
  // The next job starts where the last one ended, not at zero.
  EXPECT_DOUBLE_EQ(bar.at(std::nullopt), 0.25);
  EXPECT_DOUBLE_EQ(bar.at(0.5), 0.625);
  EXPECT_DOUBLE_EQ(bar.at(0.4), 0.625);  // an older report never moves it back
  EXPECT_DOUBLE_EQ(bar.at(1), 1);
}

TEST(TaskProgress, UnplannedAndReplannedJobsOnlyMoveForward) {
  Bar bar;
  bar.progress.plan({1, 1});
  bar.at(1);
  bar.progress.job_ended();
  // A fallback: the rest of the bar goes to the one job now planned.
  bar.progress.plan({1});
  EXPECT_DOUBLE_EQ(bar.at(0), 0.5);
  EXPECT_DOUBLE_EQ(bar.at(0.5), 0.75);

  // Jobs nobody planned take half of what is left: forward, never full.
  Bar unplanned;
  double last = 0;
  for (int n = 0; n < 5; ++n) {
    const double reached = unplanned.at(1);
    unplanned.progress.job_ended();
    EXPECT_GT(reached, last);
    EXPECT_LT(reached, 1);
    last = reached;
  }
  // An end without a running report (cancelled while waiting) moves nothing.
  unplanned.progress.job_ended();
  EXPECT_DOUBLE_EQ(unplanned.at(0), last);
}

TEST(TaskProgress, TimeLeftComesFromTheWholeTask) {
  TaskProgress progress;
  progress.plan({1, 1});
  const auto start = Clock::time_point{} + std::chrono::hours(1);
  EXPECT_FALSE(progress.job_running(0, start).eta_s);
  TaskProgress::Reading reading;
  for (int half = 1; half <= 20; ++half) {
    reading = progress.job_running(half * 0.025, start + half * std::chrono::milliseconds(500));
  }
  // A quarter of the task in 10 s: about 30 s left.
  ASSERT_TRUE(reading.eta_s);
  EXPECT_NEAR(*reading.eta_s, 30, 0.01);
}

// Two passes at one steady pace: each starts ffmpeg for a second without
// output, then reports every half second. `second_plan`, when given, is the
// plan made between them (a size retry that nobody planned). Answers every
// time left told, with the time it was told at and the pass it fell in.
struct Told {
  double at;
  double eta;
  int pass;
  double fraction;
};
std::vector<Told> run_two_passes(std::vector<double> first_plan, std::optional<std::vector<double>> second_plan,
                                 double pass_s) {
  TaskProgress progress;
  progress.plan(std::move(first_plan));
  const auto start = Clock::time_point{} + std::chrono::hours(1);
  std::vector<Told> told;
  double at = 0;
  for (int pass = 1; pass <= 2; ++pass) {
    if (pass == 2 && second_plan) {
      progress.restart();  // as a size retry does
      progress.plan(*second_plan);
    }
    for (double in = 0.5; in <= pass_s + 1e-9; in += 0.5) {
      at += 0.5;
      const std::optional<double> fraction = in <= 1 ? std::nullopt : std::optional((in - 1) / (pass_s - 1));
      const auto reading =
          progress.job_running(fraction, start + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(at)));
      if (reading.eta_s) told.push_back({at, *reading.eta_s, pass, reading.fraction});
    }
    progress.job_ended();
  }
  return told;
}

// The time left covers the whole task and counts down: it never grows while
// the passes go at one pace, across the seam between them too.
TEST(TaskProgress, TimeLeftOfTwoPassesCountsDown) {
  const auto told = run_two_passes({1, 1}, std::nullopt, 40);
  ASSERT_GT(told.size(), 100u);
  for (std::size_t i = 1; i < told.size(); ++i) {
    EXPECT_LE(told[i].eta, told[i - 1].eta + 1e-6) << "grew at " << told[i].at << " s";
  }
  // Told during the first pass, it takes in the second one.
  const auto mid = std::find_if(told.begin(), told.end(), [](const Told& t) { return t.at >= 20; });
  ASSERT_NE(mid, told.end());
  EXPECT_NEAR(mid->eta, 80 - mid->at, 8);
}

// A size retry found after the first pass is work begun again: its bar
// moves from nothing to full, and its time left is its own, counted down.
TEST(TaskProgress, ASizeRetryStartsItsBarAndTimeLeftOver) {
  const auto told = run_two_passes({1}, std::vector<double>{1}, 40);
  std::vector<Told> second;
  std::copy_if(told.begin(), told.end(), std::back_inserter(second), [](const Told& t) { return t.pass == 2; });
  ASSERT_GT(second.size(), 50u);
  EXPECT_LT(second.front().fraction, 0.2);
  EXPECT_GT(second.back().fraction, 0.95);
  EXPECT_NEAR(second.front().eta, 80 - second.front().at, 8);
  for (std::size_t i = 1; i < second.size(); ++i) {
    EXPECT_LE(second[i].eta, second[i - 1].eta + 1e-6) << "grew at " << second[i].at << " s";
    EXPECT_GE(second[i].fraction, second[i - 1].fraction) << "went back at " << second[i].at << " s";
  }
}

TEST(TaskProgress, PlannedWorkOfASmartTrim) {
  auto plan = std::make_shared<tasks::SmartCutPlan>();
  plan->cut_start = 2.5;
  plan->head_start = 2;
  plan->copy_start = 3;
  plan->copy_end = 7;
  plan->end = 7.5;
  plan->has_tail = true;
  PreparedTask prepared;
  prepared.request = tasks::TrimRequest{"/v/a.mp4", 2.5, 7.5, false};
  prepared.analyses.resize(1);
  prepared.smart_plan = plan;
  // The pieces in one run, joining, check.
  const auto work = planned_work(prepared);
  ASSERT_EQ(work.size(), 3u);
  EXPECT_GT(work[0], work[1]);  // re-encoding a second outweighs copying five
  // A compression runs one job (a size retry has a bar of its own).
  prepared.request = tasks::CompressRequest{"/v/a.mp4", 1000, std::nullopt};
  EXPECT_EQ(planned_work(prepared).size(), 1u);
}

}  // namespace
}  // namespace brova::orchestrator
