/*
 * Builds JSON arrays from the queue's jobs and the detected encoders, and passes a cancel straight
 * through. Nothing is kept between calls, so each answer reflects the queue or encoders at that
 * moment.
 */
#include "queue/commands.h"

namespace brova::queue {

json::Value queue_list(const Queue& queue) {
  json::Value list = json::Value::array({});
  for (const auto& job : queue.list_jobs()) {
    if (auto record = job_update_json(job)) list.push(std::move(*record));
  }
  return list;
}

bool queue_cancel(Queue& queue, std::uint64_t id) { return queue.cancel_job(id); }

json::Value available_encoders(const Encoders& encoders) {
  json::Value names = json::Value::array({});
  for (VideoEncoder encoder : encoders.detected()) names.push(json::Value(video_encoder_name(encoder)));
  return names;
}

}  // namespace brova::queue
