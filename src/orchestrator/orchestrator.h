#pragma once
// The task registry: every export task since the program began, each with
// the record the page shows, every change published as "task://update".
// Also hosts what preparation learned of its inputs and the path the page is asked to open in
// the trim page.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "ffmpeg/tool_facts.h"
#include "files/pending_temps.h"
#include "json/value.h"
#include "orchestrator/input_cache.h"
#include "orchestrator/prepared_task.h"
#include "orchestrator/result_check.h"
#include "orchestrator/task_progress.h"
#include "queue/job.h"
#include "queue/queue.h"
#include "settings/video_encoder.h"
#include "tasks/job_builder.h"
#include "tasks/request.h"
#include "tasks/task_error.h"

namespace brova::orchestrator {

enum class TaskState { active, done, failed, cancelled };
std::string_view task_state_name(TaskState state);

struct TaskRecord {
  std::uint64_t id = 0;
  std::string kind;
  std::filesystem::path input;
  std::filesystem::path output;
  TaskState state = TaskState::active;
  std::optional<std::uint64_t> job;
  bool recodes_video = false;
  bool retrying = false;
  std::optional<std::string> error;
  std::optional<std::string> warning;
  std::optional<std::uint64_t> output_bytes;
  std::optional<std::uint64_t> target_bytes;
  std::optional<std::string> via;
  std::optional<std::string> encoder;
  bool stalled = false;
  // The whole task as one bar over all its jobs (0..1), and the time left;
  // none until its first job runs. A retry's bar starts again from 0.
  std::optional<double> progress;
  std::optional<double> eta_s;
  bool eta_rough = false;  // the time left is unsure: about so much
  bool operator==(const TaskRecord&) const = default;
};

// The record as the page reads it (keys in field order, null for none);
// paths that are not valid UTF-8 are shown with replacement characters.
json::Value task_record_json(const TaskRecord& record);

// What a retry needs of a failed task.
struct RetrySource {
  std::filesystem::path output;
  tasks::TaskRequest request;
  bool overwrite = false;
  files::ShownStamps shown;  // the files the first start was tied to
};

using TaskEmitter = std::function<void(const TaskRecord&)>;
using JobBuilder = std::function<Result<queue::JobSpec, tasks::CommandError>(const tasks::TaskRequest&,
                                                                             const tasks::JobContext&)>;

// What a task that can start does to the picture.
struct StartCheck {
  bool recodes_video = false;
  // A 10-bit picture is written in 8 bits (as the dry run's job is built).
  bool lowers_picture_depth = false;
};

// The last checks before a task starts (encoder, same-as-input, container,
// a dry run of `builder`): what it does to the picture, or the key it is
// refused with. task_prepare answers with them too, so that it never
// promises what task_start then does otherwise.
Result<StartCheck, tasks::CommandError> check_startable(const PreparedTask& prepared, const JobBuilder& builder);

class Orchestrator {
 public:
  Orchestrator(std::shared_ptr<queue::Queue> queue, TaskEmitter emitter, files::TempList recorder,
               JobBuilder builder = tasks::build_task_job, OutputProbe probe = {});
  Orchestrator(const Orchestrator&) = delete;
  Orchestrator& operator=(const Orchestrator&) = delete;

  // Builds the registry around the managed Queue and makes it managed state.
  static std::shared_ptr<Orchestrator> create(const AppHandle& app);

  // The last checks (check_startable), then the record.
  Result<std::uint64_t, tasks::CommandError> register_task(const PreparedTask& prepared);
  bool cancel_task(std::uint64_t id);
  std::optional<RetrySource> retry_source(std::uint64_t id) const;
  std::optional<std::filesystem::path> finished_output(std::uint64_t id) const;
  std::vector<TaskRecord> list_tasks() const;
  std::optional<TaskRecord> task_record(std::uint64_t id) const;

  // Changes made by the task runner; each publishes the whole record.
  // `encoder` is the ffmpeg name of the encoder that made the picture
  // (libx264 for open_h264 where ffmpeg lacks libopenh264, libx265 for the
  // head and tail of an HEVC smart cut), none when nothing was encoded. A
  // route that re-encodes the whole picture ("exact", "recode") marks the
  // record as re-encoding it, as a smart cut that fell back does.
  void set_task_route(std::uint64_t id, std::string via, std::optional<std::string> encoder);
  // Whether a cancel was requested (false for an unknown id).
  bool set_task_job(std::uint64_t id, std::uint64_t job);
  void set_task_retrying(std::uint64_t id);
  void mark_task_stalled(std::uint64_t id, std::uint64_t job);
  // `bytes`: the output's size, read from the file the task holds.
  void set_task_done(std::uint64_t id, const std::filesystem::path& final_path, std::uint64_t bytes,
                     std::optional<std::string> warning);
  // `kept`: where the result is after all (an overwrite that failed).
  std::string set_task_failed(std::uint64_t id, std::string key, std::optional<std::filesystem::path> kept = {});
  std::string set_task_cancelled(std::uint64_t id);
  bool cancel_requested(std::uint64_t id) const;

  // The task's bar: the work its coming jobs are expected to take, each
  // report of its running job, and that job's end.
  void plan_task_progress(std::uint64_t id, std::vector<double> work);
  void note_task_job(std::uint64_t id, const queue::JobUpdate& update);
  void end_task_job(std::uint64_t id);

  void set_open_request(std::filesystem::path path);
  std::optional<std::filesystem::path> take_open_request();

  // What preparation learned of the inputs it looked at.
  InputCache& inputs() const { return inputs_; }

  queue::Queue& queue() const { return *queue_; }
  // Keeps the temporary pieces of smart cuts in the start-up clean-up's list.
  const files::TempList& recorder() const { return recorder_; }
  const JobBuilder& builder() const { return builder_; }
  const OutputProbe& probe() const { return probe_; }

 private:
  struct Entry {
    TaskRecord record;
    std::filesystem::path requested_output;
    tasks::TaskRequest request;
    bool overwrite = false;
    files::ShownStamps shown;
    bool cancel_requested = false;
    TaskProgress progress;
  };

  Entry* find_locked(std::uint64_t id);
  const Entry* find_locked(std::uint64_t id) const;
  // Changes one record under the lock and publishes the copy after it; the
  // publishing order follows the order of the changes. A change that answers
  // false is kept without being published.
  template <class Change>
  void change_record(std::uint64_t id, Change&& change);

  std::shared_ptr<queue::Queue> queue_;
  TaskEmitter emitter_;
  files::TempList recorder_;
  JobBuilder builder_;
  OutputProbe probe_;

  std::mutex publish_mutex_;  // taken before state_mutex_, never inside it
  mutable std::mutex state_mutex_;
  std::vector<Entry> tasks_;
  std::optional<std::filesystem::path> open_request_;
  mutable InputCache inputs_;
  std::uint64_t last_id_ = 0;
};

// "task://update" with the record; a record that cannot be written is skipped.
TaskEmitter task_update_emitter(const AppHandle& app);

}  // namespace brova::orchestrator
