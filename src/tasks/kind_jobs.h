#pragma once
// The job builder's step for each kind it routes here: the checks that
// belong to the kind (the analyses it needs, an encoder when the picture is
// re-encoded), then the argument builder, whose refusal is passed on as it
// is.
#include "tasks/job_context.h"
#include "tasks/request.h"

namespace brova::tasks {

// Sound-only and not exact: a stream copy; otherwise a re-encode.
BuiltJob trim_task_job(const TrimRequest& trim, const JobContext& context);
// An encoder only when the input has a picture.
BuiltJob trim_segments_task_job(const TrimSegmentsRequest& segments, const JobContext& context);
BuiltJob mute_task_job(const MuteRequest& mute, const JobContext& context);
BuiltJob replace_audio_task_job(const ReplaceAudioRequest& replace, const JobContext& context);
BuiltJob add_music_task_job(const AddMusicRequest& music, const JobContext& context);
BuiltJob rotate_task_job(const RotateRequest& rotate, const JobContext& context);

}  // namespace brova::tasks
