#pragma once
// The sound check of smart pieces joined over their rendered sound: just
// after every seam the output's sound must be what the source holds there,
// as the sound edit maps it (moved pieces, muted stretches), judged by
// content. Silence is expected only where the edit makes it.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "queue/job.h"
#include "tasks/request.h"

namespace brova::tasks {

// What the output's sound holds at one instant after a seam.
struct ExpectedSound {
  double seam = 0;                  // output time of the seam
  double output_at = 0;             // output time of the stretch compared
  std::optional<double> source_at;  // source time of the same sound; none: silence
  bool operator==(const ExpectedSound&) const = default;
};

// One instant just after every seam (`spans` are the pieces' source spans,
// laid end to end in the output) and what `edit` (none: the sound as it is)
// puts there. None when after some seam no instant holds one stretch of the
// source or silence alone (a moved piece starting or ending there, or mixed
// over the original sound): such a join cannot be checked.
std::optional<std::vector<ExpectedSound>> expected_seam_sounds(const std::vector<Segment>& spans,
                                                               const std::optional<AudioEdit>& edit);

// One run: for each seam a short window of the output's sound from the seam,
// and the source's around where that sound comes from (nothing for
// silence), decoded to 16 kHz mono, each padded to a fixed length, one
// after the other into `samples_file` (the run's output).
std::optional<queue::JobSpec> pieces_sound_check_job(const std::filesystem::path& output,
                                                     const std::filesystem::path& source,
                                                     const std::vector<ExpectedSound>& expected,
                                                     const std::filesystem::path& samples_file);

// Whether the samples of that check hold what is expected after every seam,
// to within `tolerance` seconds.
bool pieces_sound_in_step(std::string_view samples, const std::vector<ExpectedSound>& expected, double tolerance);

}  // namespace brova::tasks
