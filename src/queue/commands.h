#pragma once
// Bodies of the page's queue commands, as plain functions.
#include <cstdint>

#include "json/value.h"
#include "queue/encoders.h"
#include "queue/queue.h"

namespace brova::queue {

// Every job as its "queue://update" record, in queueing order (a job whose
// output path cannot be written as JSON text is left out).
json::Value queue_list(const Queue& queue);

// True when a pending job was cancelled or a running job's process is being killed.
bool queue_cancel(Queue& queue, std::uint64_t id);

// The working encoders' names in preference order; waits for detection.
json::Value available_encoders(const Encoders& encoders);

}  // namespace brova::queue
