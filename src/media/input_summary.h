#pragma once
// The anonymised facts of a task's input for the usage journal.
#include "media/media_info.h"
#include "report/event.h"

namespace brova::media {

report::InputSummary bucket_input_summary(const MediaInfo& info);

}  // namespace brova::media
