/*
 * Keeps the in-memory list of export tasks and sends out copies of their records as they change. A
 * task enters through register_task, which runs the start checks and a dry run of the job builder
 * before taking a lock. After that the setters go through change_record, which edits the entry
 * under state_mutex_ and emits a copy once that lock is released, with publish_mutex_ still held
 * so that updates leave in the order of the changes. Readers take state_mutex_ alone and answer
 * with copies. Cancelling sets a flag and tells the queue; the record itself turns cancelled in
 * set_task_cancelled.
 */
#include "orchestrator/orchestrator.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <type_traits>

#include "ffmpeg/tool_facts.h"
#include "files/held_file.h"
#include "files/utf8.h"
#include "json/write.h"
#include "orchestrator/output_naming.h"
#include "queue/job.h"

namespace brova::orchestrator {
namespace fs = std::filesystem;
namespace {

using tasks::CommandError;
using tasks::CommandErrorKind;

// Request kinds without a size to meet answer nullopt, which leaves the record's target_bytes null
// on the page.
std::optional<std::uint64_t> target_bytes_of(const tasks::TaskRequest& request) {
  if (const auto* r = std::get_if<tasks::CompressRequest>(&request)) return r->target_bytes;
  if (const auto* r = std::get_if<tasks::CompressCutRequest>(&request)) return r->target_bytes;
  // The size a trim was promised to fit.
  if (const auto* r = std::get_if<tasks::TrimRequest>(&request)) return r->fit_bytes;
  if (const auto* r = std::get_if<tasks::TrimSegmentsRequest>(&request)) return r->fit_bytes;
  return std::nullopt;
}

// A trim that will take the smart path lets the frame-size refusal pass:
// the smart cut keeps the picture as it is.
bool takes_smart_path(const PreparedTask& prepared) {
  // Both conditions count: a trim that is not exact but has no plan runs as the dry run's job, so
  // a refusal of that job has to stand.
  if (const auto* trim = std::get_if<tasks::TrimRequest>(&prepared.request)) {
    return !trim->exact && prepared.smart_plan != nullptr;
  }
  if (const auto* segments = std::get_if<tasks::TrimSegmentsRequest>(&prepared.request)) {
    return !segments->exact && prepared.segment_plans.has_value();
  }
  return false;
}

// Whether the file the output would replace is one of the inputs: the same
// file by identity (another name, a hard link or a link to it included),
// as opened for the task where it was.
bool overwrites_an_input(const PreparedTask& prepared) {
  // lstat looks at the name itself and stat at what it points to. A dangling link therefore still
  // counts as an existing entry, while `follows` is false and the zeroed `followed` is kept out of
  // the comparison.
  struct stat entry {}, followed {};
  if (::lstat(prepared.output.c_str(), &entry) != 0) return false;  // nothing there yet
  const bool follows = ::stat(prepared.output.c_str(), &followed) == 0;
  std::vector<files::FileIdentity> inputs;
  for (const auto& input : prepared.opened) inputs.push_back(input->identity());
  // With no opened files to ask, the inputs are looked up by path now; one that cannot be read is
  // left out of the comparison.
  if (prepared.opened.empty()) {
    for (const auto& input : request_inputs(prepared.request)) {
      struct stat st {};
      if (::stat(input.c_str(), &st) == 0) inputs.push_back(files::identity_of(st));
    }
  }
  return std::any_of(inputs.begin(), inputs.end(), [&](const files::FileIdentity& input) {
    return input == files::identity_of(entry) || (follows && input == files::identity_of(followed));
  });
}

json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

}  // namespace

std::string_view task_state_name(TaskState state) {
  switch (state) {
    case TaskState::active: return "active";
    case TaskState::done: return "done";
    case TaskState::failed: return "failed";
    case TaskState::cancelled: return "cancelled";
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // when a new state is missing here.
  return "active";
}

json::Value task_record_json(const TaskRecord& r) {
  json::Value out = json::Value::object({});
  out.add("id", r.id);
  out.add("kind", r.kind);
  // Shown, never used as a path again: a name that is not UTF-8 is written lossily.
  out.add("input", files::lossy_utf8(r.input.string()));
  out.add("output", files::lossy_utf8(r.output.string()));
  out.add("state", std::string(task_state_name(r.state)));
  out.add("job", r.job);
  out.add("recodes_video", r.recodes_video);
  out.add("retrying", r.retrying);
  out.add("error", optional_text(r.error));
  out.add("warning", optional_text(r.warning));
  out.add("output_bytes", r.output_bytes);
  out.add("target_bytes", r.target_bytes);
  out.add("via", optional_text(r.via));
  out.add("encoder", optional_text(r.encoder));
  out.add("stalled", r.stalled);
  // JSON has no way to write NaN or infinity, so both measured numbers go through finite_or_null.
  out.add("progress", queue::finite_or_null(r.progress));
  out.add("eta_s", queue::finite_or_null(r.eta_s));
  out.add("eta_rough", r.eta_rough);
  return out;
}

Orchestrator::Orchestrator(std::shared_ptr<queue::Queue> queue, TaskEmitter emitter, files::TempList recorder,
                           JobBuilder builder, OutputProbe probe)
    : queue_(std::move(queue)),
      emitter_(std::move(emitter)),
      recorder_(std::move(recorder)),
      builder_(std::move(builder)),
      probe_(std::move(probe)) {}

// The Queue must already be managed state, because queue_ is dereferenced when jobs are cancelled
// or asked about. The answer is read back from the app, so callers share the instance the app
// holds.
std::shared_ptr<Orchestrator> Orchestrator::create(const AppHandle& app) {
  auto orchestrator = std::make_shared<Orchestrator>(app->state<queue::Queue>(), task_update_emitter(app),
                                                     files::pending_temp_list(app), tasks::build_task_job,
                                                     output_probe(app));
  app->manage(orchestrator);
  return app->state<Orchestrator>();
}

Result<StartCheck, CommandError> check_startable(const PreparedTask& prepared, const JobBuilder& builder) {
  auto needs_encoder = recodes_video(prepared.request, prepared.analyses);
  if (!needs_encoder) return Err{needs_encoder.error()};
  auto recodes = planned_recodes_video(prepared);
  if (!recodes) return Err{recodes.error()};
  // Either answer is enough to need an encoder. A segment trim of a file with a picture gives true
  // for the request but false for the plan once its plans are ready; it still needs a candidate,
  // since a smart cut can fall back to an encode.
  if ((*needs_encoder || *recodes) && prepared.candidates.empty()) {
    return Err{CommandError(CommandErrorKind::no_encoder)};
  }
  if (prepared.overwrite && overwrites_an_input(prepared)) return Err{CommandError(CommandErrorKind::same_as_input)};
  if (auto refusal = container_refusal(prepared.request, prepared.analyses, prepared.output)) {
    return Err{CommandError(*refusal)};
  }

  tasks::JobContext dry_run;
  dry_run.analyses = prepared.analyses;
  dry_run.keyframes = prepared.keyframes;
  dry_run.sound_read_from = prepared.sound_read_from;
  // Real ids start at 1, so the list path for id 0 belongs to no task.
  dry_run.join_list = join_list_path(0);
  dry_run.output = prepared.output;
  if (!prepared.candidates.empty()) dry_run.encoder = prepared.candidates.front();
  dry_run.tool_facts = prepared.tool_facts;
  auto built = builder(prepared.request, dry_run);
  if (!built) {
    const auto& error = built.error();
    const bool frame_too_big = error.kind == CommandErrorKind::task && error.task &&
                               error.task->kind == tasks::TaskErrorKind::frame_too_big;
    // Only this one refusal is let through, and only with a smart plan at hand. `built` then holds
    // an error, which is why the answer below tests it before reading the job.
    if (!(frame_too_big && takes_smart_path(prepared))) return Err{error};
  }
  // A smart cut writes its pieces at the source's depth, but falls back to
  // the dry run's job.
  return StartCheck{*recodes, built && built->lowers_picture_depth};
}

Result<std::uint64_t, CommandError> Orchestrator::register_task(const PreparedTask& prepared) {
  auto checked = check_startable(prepared, builder_);
  if (!checked) return Err{checked.error()};

  // Held until the first update is out, so that no later change to this task can be published
  // ahead of it.
  std::lock_guard order(publish_mutex_);
  TaskRecord copy;
  {
    std::lock_guard lock(state_mutex_);
    // The output is stored twice: record.output may be replaced when the task ends, while
    // requested_output keeps the path a retry has to aim at.
    Entry entry{{}, prepared.output, prepared.request, prepared.overwrite, prepared.shown, false, {}};
    TaskRecord& record = entry.record;
    record.id = ++last_id_;
    record.kind = std::string(tasks::task_kind_name(prepared.request));
    auto inputs = request_inputs(prepared.request);
    record.input = inputs.empty() ? fs::path() : fs::path(inputs.front());
    record.output = prepared.output;
    record.recodes_video = checked->recodes_video;
    record.target_bytes = target_bytes_of(prepared.request);
    tasks_.push_back(std::move(entry));
    copy = tasks_.back().record;  // `record` was moved from
  }
  emitter_(copy);
  return copy.id;
}

Orchestrator::Entry* Orchestrator::find_locked(std::uint64_t id) {
  // Ids are handed out from 1 in registration order and entries never leave.
  if (id == 0 || id > tasks_.size()) return nullptr;
  // Id 1 sits at index 0. The pointer is good only while state_mutex_ is held, since a push_back
  // can move the entries.
  return &tasks_[id - 1];
}

const Orchestrator::Entry* Orchestrator::find_locked(std::uint64_t id) const {
  if (id == 0 || id > tasks_.size()) return nullptr;
  return &tasks_[id - 1];
}

// An unknown id changes and publishes nothing. The `if constexpr` lets a change return void, which
// is then always published, or bool, to decide for itself.
template <class Change>
void Orchestrator::change_record(std::uint64_t id, Change&& change) {
  std::lock_guard order(publish_mutex_);
  std::optional<TaskRecord> copy;
  {
    std::lock_guard lock(state_mutex_);
    Entry* entry = find_locked(id);
    if (!entry) return;
    if constexpr (std::is_same_v<decltype(change(*entry)), bool>) {
      if (!change(*entry)) return;
    } else {
      change(*entry);
    }
    copy = entry->record;
  }
  // state_mutex_ is free again here, so the emitter may read the registry. It must not call a
  // setter that publishes: publish_mutex_ is still held and is not recursive.
  emitter_(*copy);
}

// The flag is set and the job id read under one lock, as set_task_job stores the id and reads the
// flag under one. Whichever comes second sees the other: a cancel before the job is known is
// reported by set_task_job, a later one reaches the queue from here. True means the request was
// noted, not that the task has stopped.
bool Orchestrator::cancel_task(std::uint64_t id) {
  std::optional<std::uint64_t> job;
  {
    std::lock_guard lock(state_mutex_);
    Entry* entry = find_locked(id);
    if (!entry || entry->record.state != TaskState::active) return false;
    entry->cancel_requested = true;
    job = entry->record.job;
  }
  if (job) queue_->cancel_job(*job);
  return true;
}

std::optional<RetrySource> Orchestrator::retry_source(std::uint64_t id) const {
  std::lock_guard lock(state_mutex_);
  const Entry* entry = find_locked(id);
  // A cancelled task is started again as a failed one is: the jobs list is
  // where the user finds it once its page is gone.
  if (!entry || (entry->record.state != TaskState::failed && entry->record.state != TaskState::cancelled)) {
    return std::nullopt;
  }
  // Hands out the output first asked for, not record.output, which a failed overwrite may have
  // pointed elsewhere.
  return RetrySource{entry->requested_output, entry->request, entry->overwrite, entry->shown};
}

std::optional<fs::path> Orchestrator::finished_output(std::uint64_t id) const {
  std::lock_guard lock(state_mutex_);
  const Entry* entry = find_locked(id);
  // Before the task is done, record.output is only the planned path, so nothing is answered.
  if (!entry || entry->record.state != TaskState::done) return std::nullopt;
  return entry->record.output;
}

std::vector<TaskRecord> Orchestrator::list_tasks() const {
  std::lock_guard lock(state_mutex_);
  std::vector<TaskRecord> records;
  records.reserve(tasks_.size());
  for (const auto& entry : tasks_) records.push_back(entry.record);
  return records;
}

std::optional<TaskRecord> Orchestrator::task_record(std::uint64_t id) const {
  std::lock_guard lock(state_mutex_);
  const Entry* entry = find_locked(id);
  if (!entry) return std::nullopt;
  return entry->record;
}

void Orchestrator::set_task_route(std::uint64_t id, std::string via, std::optional<std::string> encoder) {
  change_record(id, [&](Entry& e) {
    // Compared before the move below empties `via`. The flag is only ever raised here: another
    // route leaves what registration found.
    if (via == "exact" || via == "recode") e.record.recodes_video = true;
    e.record.via = std::move(via);
    e.record.encoder = std::move(encoder);
  });
}

// `cancel` stays false for an unknown id, because the change is then never run. On true the caller
// has to cancel the job itself, as cancel_task found no job to stop.
bool Orchestrator::set_task_job(std::uint64_t id, std::uint64_t job) {
  bool cancel = false;
  change_record(id, [&](Entry& e) {
    e.record.job = job;
    cancel = e.cancel_requested;
  });
  return cancel;
}

void Orchestrator::set_task_retrying(std::uint64_t id) {
  change_record(id, [](Entry& e) {
    e.record.retrying = true;
    // The retry's own bar, from its start.
    e.progress.restart();
    // Set to 0 rather than cleared, so note_task_job does not take the retry's first reading for
    // the task's first, and publishes it only when the reading asks for it.
    e.record.progress = 0.0;
    e.record.eta_s.reset();
    e.record.eta_rough = false;
  });
}

void Orchestrator::mark_task_stalled(std::uint64_t id, std::uint64_t job) {
  // The queue is asked before the registry's locks are taken, and a job that never stalled
  // publishes nothing.
  if (!queue_->job_ever_stalled(job)) return;
  change_record(id, [](Entry& e) { e.record.stalled = true; });
}

void Orchestrator::set_task_done(std::uint64_t id, const fs::path& final_path, std::uint64_t bytes,
                                 std::optional<std::string> warning) {
  change_record(id, [&](Entry& e) {
    e.record.state = TaskState::done;
    e.record.output = final_path;
    e.record.output_bytes = bytes;
    e.record.warning = std::move(warning);
    // The last reading may have stopped short of the end, so the bar is filled and the time left
    // removed here.
    e.record.progress = 1.0;
    e.record.eta_s.reset();
    e.record.eta_rough = false;
  });
}

std::string Orchestrator::set_task_failed(std::uint64_t id, std::string key, std::optional<fs::path> kept) {
  change_record(id, [&](Entry& e) {
    e.record.state = TaskState::failed;
    // Copied, not moved, because the same key is returned to the caller below.
    e.record.error = key;
    if (kept) e.record.output = *kept;
  });
  return key;
}

// The record's error stays as it was; the locale key is only the answer for the caller.
std::string Orchestrator::set_task_cancelled(std::uint64_t id) {
  change_record(id, [](Entry& e) { e.record.state = TaskState::cancelled; });
  return "queue.state.cancelled";
}

bool Orchestrator::cancel_requested(std::uint64_t id) const {
  std::lock_guard lock(state_mutex_);
  const Entry* entry = find_locked(id);
  return entry && entry->cancel_requested;
}

void Orchestrator::plan_task_progress(std::uint64_t id, std::vector<double> work) {
  std::lock_guard lock(state_mutex_);
  // Not published: planning changes the bar's arithmetic but no field of the record.
  if (Entry* entry = find_locked(id)) entry->progress.plan(std::move(work));
}

void Orchestrator::note_task_job(std::uint64_t id, const queue::JobUpdate& update) {
  if (update.state != queue::JobState::running) return;
  // Read before waiting for the locks, so the wait does not shift the time of the reading.
  const auto now = std::chrono::steady_clock::now();
  change_record(id, [&](Entry& e) {
    // Must be read before the assignment below fills the field. The first reading is always
    // published, so that the bar appears; a later unpublished one stays in the record and goes out
    // with the next change.
    const bool first = !e.record.progress;
    const auto reading = e.progress.job_running(update.progress, now);
    e.record.progress = reading.fraction;
    e.record.eta_s = reading.eta_s;
    e.record.eta_rough = reading.eta_rough;
    return first || reading.publish;
  });
}

void Orchestrator::end_task_job(std::uint64_t id) {
  std::lock_guard lock(state_mutex_);
  if (Entry* entry = find_locked(id)) entry->progress.job_ended();
}

void Orchestrator::set_open_request(fs::path path) {
  std::lock_guard lock(state_mutex_);
  open_request_ = std::move(path);
}

std::optional<fs::path> Orchestrator::take_open_request() {
  std::lock_guard lock(state_mutex_);
  // Leaves nothing behind, so a path is handed out once; a second one set before that replaces the
  // first.
  return std::exchange(open_request_, std::nullopt);
}

TaskEmitter task_update_emitter(const AppHandle& app) {
  // The app holds the orchestrator and the orchestrator holds this emitter, so a shared pointer
  // would keep all of them alive in a ring. Once the app is gone, updates are dropped.
  std::weak_ptr<App> weak = app;
  return [weak](const TaskRecord& record) {
    auto app = weak.lock();
    if (!app) return;
    app->emit("task://update", json::to_compact(task_record_json(record)));
  };
}

}  // namespace brova::orchestrator
