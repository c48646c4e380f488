#include "orchestrator/task_progress.h"

#include <algorithm>
#include <numeric>

#include "media/media_info.h"
#include "tasks/audio_edit_mode.h"
#include "tasks/smart_plan.h"

namespace brova::orchestrator {
namespace {

// A job nobody planned takes this much of what is left.
constexpr double kUnplannedShare = 0.5;

// The runs of one smart-cut range: the pieces (head and tail encoded side
// by side, the middle and the sound copied beside them), the joining and the
// check.
void add_smart_cut(std::vector<double>& work, const tasks::SmartCutPlan& plan) {
  const double length = std::max(plan.end - plan.cut_start, 0.0);
  double encoded = 0;
  if (plan.has_head()) encoded += plan.copy_start - plan.head_start;
  if (plan.has_tail) encoded += plan.end - plan.copy_end;
  work.push_back(encoded > 0 ? job_work(JobWork::encode, encoded)
                             : job_work(JobWork::copy, plan.copy_end - plan.copy_start));
  work.push_back(job_work(JobWork::copy, length));
  work.push_back(job_work(JobWork::check, 0));
}

}  // namespace

void TaskProgress::plan(std::vector<double> work) { planned_.assign(work.begin(), work.end()); }

double TaskProgress::work_left() const {
  const double running = running_ ? job_work_ * (1 - job_within_) : 0.0;
  return running + std::accumulate(planned_.begin(), planned_.end(), 0.0);
}

TaskProgress::Reading TaskProgress::job_running(std::optional<double> job_fraction,
                                                std::chrono::steady_clock::time_point now) {
  if (!running_) {
    running_ = true;
    double share = kUnplannedShare;
    // A job nobody planned (an encoder's fallback runs the same job again)
    // is taken to be as much work as the one before it.
    double work = job_work_ > 0 ? job_work_ : 1.0;
    if (!planned_.empty()) {
      const double left = std::accumulate(planned_.begin(), planned_.end(), 0.0);
      share = left > 0 ? planned_.front() / left : 1.0;
      work = planned_.front();
      planned_.pop_front();
    }
    span_ = (1 - base_) * std::clamp(share, 0.0, 1.0);
    job_work_ = std::max(work, 0.0);
    job_within_ = 0;
    if (!started_) started_ = now;
  }
  const double within = std::clamp(job_fraction.value_or(0), 0.0, 1.0);
  shown_ = std::max(shown_, base_ + span_ * within);
  job_within_ = std::max(job_within_, within);
  // The estimate follows the work done against all the work: a new plan
  // (a size retry, a fallback) changes the whole, and the time left with it.
  const double done = work_done_ + job_work_ * job_within_;
  tracker_.set_duration(done + work_left());
  auto step = tracker_.on_position(done, now - *started_);
  return Reading{shown_, step.eta_s, step.eta_rough, step.publish};
}

void TaskProgress::restart() { *this = TaskProgress(); }

void TaskProgress::job_ended() {
  if (!running_) return;
  running_ = false;
  base_ += span_;
  span_ = 0;
  // Ended however it ended, its work is behind the task.
  work_done_ += job_work_;
  job_within_ = 0;
}

double job_work(JobWork kind, double media_seconds) {
  constexpr double kStart = 0.3;  // starting ffmpeg and opening the input
  const double seconds = std::max(media_seconds, 0.0);
  switch (kind) {
    case JobWork::encode: return kStart + seconds * 0.5;
    case JobWork::copy: return kStart + seconds * 0.01;
    case JobWork::sound: return kStart + seconds * 0.05;
    case JobWork::check: return kStart + 1.0;  // decodes around each seam
  }
  return kStart;
}

std::vector<double> ordinary_work() { return {1.0}; }

std::vector<double> planned_work(const PreparedTask& prepared) {
  if (prepared.analyses.empty()) return ordinary_work();
  const media::MediaInfo& info = prepared.analyses[0];
  std::vector<double> work;
  if (std::holds_alternative<tasks::TrimRequest>(prepared.request) && prepared.smart_plan) {
    add_smart_cut(work, *prepared.smart_plan);
    return work;
  }
  const auto* segments = std::get_if<tasks::TrimSegmentsRequest>(&prepared.request);
  if (!segments || !prepared.segment_plans) return ordinary_work();
  double total = 0;
  for (const auto& plan : *prepared.segment_plans) {
    add_smart_cut(work, *plan);
    total += std::max(plan->end - plan->cut_start, 0.0);
  }
  if (tasks::audio_edit_mode(segments->mute, segments->audio) != tasks::AudioEditMode::mute &&
      media::has_audio_stream(info)) {
    work.push_back(job_work(JobWork::sound, total));
  }
  work.push_back(job_work(JobWork::copy, total));
  return work;
}

}  // namespace brova::orchestrator
