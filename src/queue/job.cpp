/*
 * Turns a job's state, failure kind and update into the fixed names and the JSON record that the
 * page reads. job_update_json is where they meet: it names the state through job_state_name and
 * passes both numbers through finite_or_null. error_key is used earlier, when the queue ends a
 * failed job and stores the key in the update, so the record only copies it.
 */
#include "queue/job.h"

#include <cmath>

#include "files/utf8.h"

namespace brova::queue {

std::string_view job_state_name(JobState state) {
  switch (state) {
    case JobState::pending: return "pending";
    case JobState::running: return "running";
    case JobState::done: return "done";
    case JobState::failed: return "failed";
    case JobState::cancelled: return "cancelled";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler that
  // checks enum switches can point at a state added without a name.
  return "pending";
}

bool is_ended(JobState state) {
  return state == JobState::done || state == JobState::failed || state == JobState::cancelled;
}

json::Value finite_or_null(const std::optional<double>& number) {
  if (!number || !std::isfinite(*number)) return json::Value();
  return json::Value(*number);
}

std::optional<json::Value> job_update_json(const JobUpdate& update) {
  std::string output = update.output.string();
  // Checked before anything is built, so such a path gives no record at all rather than one
  // without its output.
  if (!files::is_valid_utf8(output)) return std::nullopt;
  json::Value record = json::Value::object({});
  record.add("id", json::Value(static_cast<unsigned long long>(update.id)));
  record.add("state", json::Value(job_state_name(update.state)));
  record.add("output", json::Value(std::move(output)));
  record.add("progress", finite_or_null(update.progress));
  record.add("eta_s", finite_or_null(update.eta_s));
  record.add("error", update.error ? json::Value(*update.error) : json::Value());
  record.add("stalled", json::Value(update.stalled));
  record.add("recodes_video", json::Value(update.recodes_video));
  return record;
}

// other, invalid_job and not_started share the generic key, so the text in a JobError is not part
// of what this returns.
std::string_view error_key(JobErrorKind kind) {
  switch (kind) {
    case JobErrorKind::disk_full: return "queue.error.disk_full";
    case JobErrorKind::cannot_write: return "queue.error.cannot_write";
    case JobErrorKind::input_unavailable: return "queue.error.input_unavailable";
    case JobErrorKind::corrupt: return "queue.error.corrupt";
    case JobErrorKind::encoder_init: return "queue.error.encoder_init";
    case JobErrorKind::stalled: return "queue.error.stalled";
    case JobErrorKind::bad_name: return "queue.error.bad_name";
    case JobErrorKind::read_only: return "queue.error.read_only";
    case JobErrorKind::name_on_drive: return "queue.error.name_on_drive";
    case JobErrorKind::drive_gone: return "queue.error.drive_gone";
    case JobErrorKind::input_changed: return "task.error.input_changed";
    case JobErrorKind::other:
    case JobErrorKind::invalid_job:
    case JobErrorKind::not_started: return "queue.error.generic";
  }
  return "queue.error.generic";
}

}  // namespace brova::queue
