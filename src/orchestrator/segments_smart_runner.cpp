#include "orchestrator/segments_smart_runner.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "files/free_path.h"
#include "files/whole_file.h"
#include "orchestrator/job_run.h"
#include "tasks/audio_edit_mode.h"
#include "tasks/pieces_sound_check.h"
#include "tasks/segment_concat.h"
#include "tasks/smart_plan.h"

namespace brova::orchestrator {
namespace fs = std::filesystem;
namespace {

// One frame of the rendered sound (1024 samples at 48 kHz) and a little.
constexpr double kSoundTolerance = 1024.0 / 48000 + 0.002;

// The edit the rendered sound is made with, if any.
std::optional<tasks::AudioEdit> sound_edit(const tasks::TrimSegmentsRequest& segments) {
  if (tasks::audio_edit_mode(segments.mute, segments.audio) != tasks::AudioEditMode::mix) return std::nullopt;
  return segments.audio;
}

// The sound of every kept piece as one file, or none (muted, or no sound
// in the input). Fills `sound` on done; otherwise the outcome to end with.
std::optional<SmartCutOutcome> render_sound(Orchestrator& orchestrator, std::uint64_t id,
                                            const PreparedTask& prepared, const tasks::TrimSegmentsRequest& segments,
                                            const std::vector<tasks::Segment>& spans, const fs::path& path,
                                            std::optional<fs::path>& sound, std::vector<fs::path>& temp_files) {
  if (tasks::audio_edit_mode(segments.mute, segments.audio) == tasks::AudioEditMode::mute) return std::nullopt;
  auto job = tasks::segments_audio_job(segments.input, prepared.analyses[0], spans, sound_edit(segments), path,
                                       prepared.tool_facts);
  if (!job) return std::nullopt;
  auto outcome = run_prepared_job(orchestrator, id, std::move(*job), temp_files);
  if (auto* done = std::get_if<JobRunDone>(&outcome)) {
    sound = done->path;
    return std::nullopt;
  }
  if (std::holds_alternative<JobRunCancelled>(outcome)) return SmartCutCancelled{};
  return SmartCutFallback{};
}

}  // namespace

SmartCutOutcome run_smart_segments(Orchestrator& orchestrator, std::uint64_t id, const PreparedTask& prepared,
                                   const tasks::TrimSegmentsRequest& segments, const TaskPlace& place,
                                   const std::shared_ptr<const files::FolderHandle>& pieces_folder,
                                   std::vector<fs::path>& temp_files) {
  if (!prepared.segment_plans || prepared.analyses.empty() || prepared.segment_plans->size() != segments.keep.size()) {
    return SmartCutFallback{};
  }
  const media::MediaInfo& info = prepared.analyses[0];
  // Decided before any run: where cutting smartly costs more than the one
  // re-encoding run, the task takes that run.
  std::vector<tasks::SmartCutPlan> plans;
  double decoded_until = 0;
  for (const auto& plan : *prepared.segment_plans) plans.push_back(*plan);
  for (const auto& piece : segments.keep) decoded_until = std::max(decoded_until, piece.end);
  if (!tasks::smart_ranges_pay_off(plans, decoded_until)) return SmartCutFallback{};

  // Every piece in the task's private folder.
  const fs::path folder = pieces_folder->path();
  const std::string stem = prepared.output.stem().string();

  std::vector<fs::path> pieces;
  std::optional<std::string> encoder;
  for (std::size_t n = 0; n < prepared.segment_plans->size(); ++n) {
    const SmartCutInput cut{segments.input,
                            folder / files::temp_name(stem, fmt::format("t{}.mp4", n)),
                            info,
                            *(*prepared.segment_plans)[n],
                            false,
                            prepared.candidates,
                            prepared.tool_facts,
                            pieces_folder,
                            false};
    auto outcome = run_smart_cut(orchestrator, id, cut, temp_files);
    auto* done = std::get_if<SmartCutDone>(&outcome);
    if (!done) return outcome;
    pieces.push_back(done->path);
    if (!encoder) encoder = done->encoder;
    keep_temp_file(orchestrator, done->path, temp_files);
  }

  // Each piece's picture runs from its first frame, not from the asked
  // start, for as long as the piece was asked: its sound is cut to that
  // span, and the join places every picture where its sound starts, so no
  // seam shifts one against the other and the pieces add up to the kept
  // total.
  std::vector<tasks::Segment> spans;
  std::vector<double> lengths;
  double total = -0.0;
  for (std::size_t n = 0; n < plans.size(); ++n) {
    spans.push_back(tasks::smart_piece_span(plans[n], segments.keep[n], info));
    lengths.push_back(spans.back().end - spans.back().start);
    total += lengths.back();
  }
  std::optional<fs::path> sound;
  if (auto ended = render_sound(orchestrator, id, prepared, segments, spans,
                                folder / files::temp_name(stem, "audio.m4a"), sound, temp_files)) {
    return *ended;
  }

  const fs::path list = folder / files::temp_name(stem, "list.txt");
  auto join =
      tasks::concat_pieces_job(pieces, list, sound, total, info, prepared.output, prepared.tool_facts, lengths);
  if (!join) return SmartCutFallback{};
  place.apply_to(*join);
  auto joined = run_result_job(orchestrator, id, std::move(*join));
  if (std::holds_alternative<JobRunCancelled>(joined)) return SmartCutCancelled{};
  auto* done = std::get_if<JobRunDone>(&joined);
  if (!done) return SmartCutFallback{};
  if (!sound) return SmartCutDone{done->path, encoder, done->file};

  // The join is still in its private folder, read there, and goes with it
  // when refused.
  const auto discard = [&] { done->file.reset(); };
  const fs::path joined_read = done->file ? done->file->tool_path() : done->path;

  // The sound just after every seam must be the source's of that instant
  // as the edit maps it, judged by content; a join that cannot be checked so
  // takes the task's ordinary path, as one that fails the check does.
  const fs::path samples = folder / files::temp_name(stem, "check.pcm");
  keep_temp_file(orchestrator, samples, temp_files);
  const auto expected = tasks::expected_seam_sounds(spans, sound_edit(segments));
  auto check = expected ? tasks::pieces_sound_check_job(joined_read, segments.input, *expected, samples)
                        : std::nullopt;
  auto checked = check ? run_prepared_job(orchestrator, id, std::move(*check), temp_files)
                       : JobRunOutcome{JobRunFailed{}};
  if (std::holds_alternative<JobRunCancelled>(checked)) {
    discard();
    return SmartCutCancelled{};
  }
  if (auto* made = std::get_if<JobRunDone>(&checked)) {
    auto read = files::read_whole_file(made->path);
    if (read.status == files::ReadStatus::ok && tasks::pieces_sound_in_step(read.bytes, *expected, kSoundTolerance)) {
      return SmartCutDone{done->path, encoder, done->file};
    }
  }
  discard();
  return SmartCutFallback{};
}

}  // namespace brova::orchestrator
