#pragma once
// The seam check of a smart cut: the concatenated output is decoded around
// each place where a re-encoded piece meets a copied one, and the decoded
// frame times must be an unbroken run of the frames the plan expects.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/tool_facts.h"
#include "queue/job.h"
#include "tasks/smart_plan.h"

namespace brova::tasks {

// Output times (relative to the cut start) that the check decodes around:
// the end of the head and the start of the tail. A cut that is copied
// whole has neither; its start and its last frame are checked instead, so
// no output is kept unchecked.
std::vector<double> check_seams(const SmartCutPlan& plan);

struct CheckWindow {
  double start = 0;   // where the window's input is sought
  double length = 0;
  double judged = 0;  // decoded frames before this time are not judged
  bool operator==(const CheckWindow&) const = default;
};

// Whether a seek in `output` may land on pictures whose key frame it skipped
// (MPEG-TS and other containers without an index): there a decoder meets
// missing references, which the check takes for damage.
bool seeks_between_key_frames(const std::filesystem::path& output);

// One window per seam: from 0.5 s before it until 1.0 s after it (at most
// 1.5 s). With `from_start` each window is decoded from the output's start
// (its first key frame) and judged from its own start.
std::vector<CheckWindow> check_windows(const SmartCutPlan& plan, bool from_start = false);

// Where the head should hold a key frame of its own (seconds from the cut
// start, a planned frame's time) so that the check decodes its seam's window
// and not the whole head; none when that window starts at the head's start.
std::optional<double> head_check_key_frame(const SmartCutPlan& plan);

// What the check compares the cut's sound with: the file the cut was made
// from, and where the decoded samples of both are written.
struct SoundCheck {
  std::filesystem::path source;
  std::filesystem::path samples;
};

// The framecrc runs over the first 0.2 s of `output` (the file the
// concatenation really wrote) into `check_files[0]` and over each window into
// `check_files[i + 1]`, all at the same time; none without windows or files
// for them. With `sound` the first run also decodes the sound of the
// output's start and end and of the source's around the cut's start and end,
// their times into the framecrc text and their samples (16 kHz mono, each
// window padded to its fixed length, in that order) into `sound->samples`.
std::optional<queue::JobSpec> smart_cut_check_job(const std::filesystem::path& output, const SmartCutPlan& plan,
                                                  const std::vector<std::filesystem::path>& check_files,
                                                  const ffmpeg::ToolFacts& facts,
                                                  const std::optional<SoundCheck>& sound = {});

// Whether the framecrc texts of the check of `output` (its start, then each
// window) show every window as an unbroken run of the expected frames
// reaching 0.1 s either side of its seam; `with_sound` when the check was
// made with a sound source: the output's sound must then start (within one
// audio frame) and end (within 0.05 s) where the source's sound over the cut
// does, relative to the first picture, and, given the `samples` the check
// wrote, hold near its start and its end the source's sound of the same
// instant (by content, to within one audio frame).
bool verify_framecrc(const std::vector<std::string>& texts, const SmartCutPlan& plan,
                     const std::filesystem::path& output, bool with_sound = false, std::string_view samples = {});

}  // namespace brova::tasks
