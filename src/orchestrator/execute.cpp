#include "orchestrator/execute.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "ffmpeg/args.h"
#include "ffmpeg/tool_facts.h"
#include "files/temp_output.h"
#include "locale/keyed_text.h"
#include "media/input_summary.h"
#include "orchestrator/editing_seams.h"
#include "orchestrator/output_naming.h"
#include "orchestrator/output_room.h"
#include "orchestrator/result_check.h"
#include "orchestrator/segments_smart_runner.h"
#include "orchestrator/smart_cut_runner.h"
#include "orchestrator/task_inputs.h"
#include "orchestrator/task_progress.h"
#include "queue/drive_failure.h"
#include "queue/errors.h"
#include "report/classes.h"
#include "report/event.h"
#include "report/journal.h"
#include "tasks/audio_edit_mode.h"
#include "tasks/smart_plan.h"

namespace brova::orchestrator {
namespace fs = std::filesystem;
namespace {

// A finished result, unplaced in its private folder until it is checked.
using Finished = std::shared_ptr<files::TempOutput>;

// How a step ends the task before it is done: failed with a key, naming
// where the result was kept when it was; or, without a key, cancelled.
struct TaskEnd {
  std::string key;
  std::optional<fs::path> kept;
};
template <typename T>
using Step = Result<T, TaskEnd>;

Err<TaskEnd> failed_with(std::string key, std::optional<fs::path> kept = std::nullopt) {
  return Err{TaskEnd{std::move(key), std::move(kept)}};
}
Err<TaskEnd> cancelled() { return Err{TaskEnd{}}; }

std::uint64_t size_or_zero(const Finished& file) { return file ? file->size() : 0; }

std::string queue_key(queue::JobErrorKind kind) { return std::string(queue::error_key(kind)); }

std::optional<std::uint64_t> target_of(const tasks::TaskRequest& request) {
  if (const auto* r = std::get_if<tasks::CompressRequest>(&request)) return r->target_bytes;
  if (const auto* r = std::get_if<tasks::CompressCutRequest>(&request)) return r->target_bytes;
  return std::nullopt;
}

// The picture encoder a job's arguments run ("-c:v <name>"); none where
// they copy the picture or name no encoder.
std::optional<std::string> named_video_encoder(const ffmpeg::Args& args) {
  auto flag = std::find(args.begin(), args.end(), "-c:v");
  if (flag == args.end() || std::next(flag) == args.end() || *std::next(flag) == "copy") return std::nullopt;
  return *std::next(flag);
}

std::optional<VideoEncoder> candidate_at(const PreparedTask& prepared, std::size_t index) {
  if (index >= prepared.candidates.size()) return std::nullopt;
  return prepared.candidates[index];
}

// The compress size retry. Returns the result kept (the other goes with its
// private folder), unless cancelled.
Step<Finished> size_retry(const PreparedTask& prepared, Orchestrator& orchestrator, std::uint64_t id,
                            const TaskPlace& place, const fs::path& join_list, Finished final_file,
                            std::size_t encoder_index, std::optional<std::string>& warning) {
  const auto target = target_of(prepared.request);
  if (!target) return final_file;
  const std::uint64_t size = size_or_zero(final_file);
  const auto plan_bitrate = compress_video_bitrate(prepared.request, prepared.analyses[0]);
  if (!wants_size_retry(*target, size) || !plan_bitrate) return final_file;

  orchestrator.set_task_retrying(id);
  orchestrator.plan_task_progress(id, ordinary_work());
  auto second = run_task_job(orchestrator, prepared, id, place, prepared.output, join_list,
                             SizeRetry{*target, size, *plan_bitrate}, encoder_index);
  if (auto* done = std::get_if<JobRunDone>(&second)) {
    // A first result that fits is only replaced by a larger one that fits
    // too; one past the target only by a smaller one.
    const std::uint64_t second_size = size_or_zero(done->file);
    const bool first_fits = size <= *target;
    const bool keeps_first = !done->file || (first_fits && (second_size > *target || second_size <= size)) ||
                             (!first_fits && (second_size == 0 || second_size >= size));
    if (!keeps_first) final_file = done->file;
  } else if (std::holds_alternative<JobRunCancelled>(second)) {
    return cancelled();
  }
  if (size_or_zero(final_file) > *target) warning = "task.compress.warning.over_target";
  return final_file;
}

// The smart cut of a trim or of kept pieces, when preparation planned one;
// its temporary files are gone afterwards, whatever the outcome.
std::optional<SmartCutOutcome> smart_path(const PreparedTask& prepared, Orchestrator& orchestrator, std::uint64_t id,
                                          const TaskPlace& place) {
  if (prepared.analyses.empty()) return std::nullopt;
  const auto* trim = std::get_if<tasks::TrimRequest>(&prepared.request);
  const auto* segments = std::get_if<tasks::TrimSegmentsRequest>(&prepared.request);
  if (!(trim && prepared.smart_plan) && !(segments && prepared.segment_plans)) return std::nullopt;
  // One private folder for every piece of the task, gone with all it holds
  // when the smart path ends. The tools open every piece by name: a folder
  // that does not keep its privacy is never used for them.
  auto pieces = files::TempFolder::create(place.work, prepared.output.stem().string(), orchestrator.recorder());
  if (!pieces || !pieces->keeps_privacy()) return SmartCutOutcome{SmartCutFallback{}};
  std::vector<fs::path> temp_files;
  std::optional<SmartCutOutcome> outcome;
  if (trim) {
    const SmartCutInput cut{trim->input,         prepared.output,     prepared.analyses[0], *prepared.smart_plan,
                            true,                prepared.candidates, prepared.tool_facts,  pieces->handle()};
    outcome = run_smart_cut(orchestrator, id, cut, temp_files);
  } else {
    outcome = run_smart_segments(orchestrator, id, prepared, *segments, place, pieces->handle(), temp_files);
  }
  remove_temp_files(orchestrator, temp_files);
  // A cut left among the pieces is taken out with their folder: everything
  // else there goes with it once the result is placed or dropped.
  if (auto* done = std::get_if<SmartCutDone>(&*outcome); done && !done->file) {
    auto cut = files::TempOutput::adopt(std::move(*pieces), done->path.filename().string());
    if (!cut) return SmartCutOutcome{SmartCutFallback{}};
    done->file = std::make_shared<files::TempOutput>(std::move(*cut));
  }
  return outcome;
}

std::vector<KeptSpan> pieces_of(const std::vector<tasks::Segment>& keep) {
  std::vector<KeptSpan> spans;
  for (const auto& piece : keep) spans.push_back({piece.start, piece.end});
  return spans;
}

// The stretches of its input the task asked for: the range the smart cut
// was planned for, the kept pieces, else, from a trim's or a compress's
// start, as long as the ordinary job was built for.
std::vector<KeptSpan> asked_spans(const PreparedTask& prepared, bool smart, std::optional<double> job_expected) {
  const auto& request = prepared.request;
  const auto* trim = std::get_if<tasks::TrimRequest>(&request);
  if (smart && trim && prepared.smart_plan) return {{prepared.smart_plan->cut_start, prepared.smart_plan->end}};
  if (const auto* segments = std::get_if<tasks::TrimSegmentsRequest>(&request)) return pieces_of(segments->keep);
  if (const auto* cut = std::get_if<tasks::CompressCutRequest>(&request); cut && cut->keep) return pieces_of(*cut->keep);
  if (smart || !job_expected || !std::isfinite(*job_expected)) return {};
  double start = 0;
  if (trim) start = trim->start;
  if (const auto* compress = std::get_if<tasks::CompressRequest>(&request); compress && compress->range)
    start = compress->range->start;
  return {{start, start + *job_expected}};
}

// Which of its input's streams the task's result holds.
KeptStreams kept_streams(const tasks::TaskRequest& request) {
  // Sound edits that leave no sound keep the picture alone.
  auto edited = [](bool mute, const std::optional<tasks::AudioEdit>& edit) {
    return tasks::audio_edit_mode(mute, edit) == tasks::AudioEditMode::mute ? KeptStreams::picture
                                                                             : KeptStreams::picture_and_sound;
  };
  switch (tasks::task_kind(request)) {
    case tasks::TaskKind::extract: return KeptStreams::sound;
    case tasks::TaskKind::mute:
    case tasks::TaskKind::replace_audio: return KeptStreams::picture;
    case tasks::TaskKind::trim_segments: {
      const auto& segments = std::get<tasks::TrimSegmentsRequest>(request);
      return edited(segments.mute, segments.audio);
    }
    case tasks::TaskKind::compress_cut: {
      const auto& cut = std::get<tasks::CompressCutRequest>(request);
      return edited(cut.mute, cut.audio);
    }
    default: return KeptStreams::picture_and_sound;
  }
}

// Whether the output's sound is the input's own over the kept time.
bool keeps_input_sound(const tasks::TaskRequest& request) {
  switch (tasks::task_kind(request)) {
    case tasks::TaskKind::trim:
    case tasks::TaskKind::trim_segments:
    case tasks::TaskKind::compress_cut:
    case tasks::TaskKind::compress:
    case tasks::TaskKind::convert:
    case tasks::TaskKind::rotate: return true;
    default: return false;
  }
}

// A result without any stream, whose length or picture falls much short of
// what the task asked of its input, or whose sound stops much earlier than
// its picture (where the input's does not), is never done: its key is
// returned, and the result, never placed, goes with its private folder.
std::optional<std::string> reject_bad_result(const Orchestrator& orchestrator, const PreparedTask& prepared,
                                             const files::TempOutput& result, const std::vector<KeptSpan>& asked,
                                             std::optional<OutputLook> taken) {
  if (!orchestrator.probe()) return std::nullopt;
  const OutputLook look = taken ? std::move(*taken) : orchestrator.probe()(result.tool_path());
  const StreamLengths input = prepared.analyses.empty() ? StreamLengths{} : stream_lengths(prepared.analyses[0]);
  // A join's result holds every input's streams: only its asked length counts.
  const bool joined = std::holds_alternative<tasks::JoinRequest>(prepared.request);
  auto problem =
      output_problem(look, asked_lengths(asked, joined ? StreamLengths{} : input, kept_streams(prepared.request)));
  if (!problem && keeps_input_sound(prepared.request)) problem = sound_problem(look.lengths, input);
  return problem;
}

// The compression that makes a promised size hold: the same pieces, sound
// and edits as the trim, compressed to the size its page promised. None
// for other kinds or a trim without a promise.
std::optional<tasks::CompressCutRequest> fit_compression(const tasks::TaskRequest& request) {
  if (const auto* trim = std::get_if<tasks::TrimRequest>(&request); trim && trim->fit_bytes) {
    return tasks::CompressCutRequest{trim->input, *trim->fit_bytes, std::vector{tasks::Segment{trim->start, trim->end}},
                                     false, std::nullopt};
  }
  if (const auto* segments = std::get_if<tasks::TrimSegmentsRequest>(&request); segments && segments->fit_bytes) {
    return tasks::CompressCutRequest{segments->input, *segments->fit_bytes, segments->keep, segments->mute,
                                     segments->audio};
  }
  return std::nullopt;
}

// A trim that came out larger than the size its page promised is made again
// by compression to that size, with the compress size retry (and once more
// for a lowered size while it is still over); the smaller result is kept,
// and one still over the size says so. Returns the result kept, unless
// cancelled.
Step<Finished> fit_retry(const PreparedTask& prepared, Orchestrator& orchestrator, std::uint64_t id,
                           const TaskPlace& place, const fs::path& join_list, Finished trimmed,
                           std::optional<std::string>& warning) {
  const auto compression = fit_compression(prepared.request);
  if (!compression || size_or_zero(trimmed) <= compression->target_bytes) return trimmed;
  // Sound alone is not compressed to a size: over its promise, it says so.
  if (prepared.analyses.empty() || !media::picture_stream(prepared.analyses[0])) {
    warning = "task.compress.warning.over_target";
    return trimmed;
  }
  PreparedTask compressing = prepared;
  compressing.request = *compression;
  compressing.smart_plan = nullptr;
  compressing.segment_plans.reset();

  const std::uint64_t promised = compression->target_bytes;
  Finished compressed;
  std::size_t encoder_index = 0;
  // A compression still over the size after its own retry runs once more for
  // a size lowered by its overshoot: the size was promised.
  for (int round = 0; round < 2 && (!compressed || size_or_zero(compressed) > promised); ++round) {
    if (compressed) {
      const double lowered = static_cast<double>(promised) * static_cast<double>(promised) /
                             static_cast<double>(size_or_zero(compressed)) * 0.97;
      std::get<tasks::CompressCutRequest>(compressing.request).target_bytes = static_cast<std::uint64_t>(lowered);
    }
    orchestrator.set_task_retrying(id);
    orchestrator.plan_task_progress(id, ordinary_work());
    auto outcome = run_task_job(orchestrator, compressing, id, place, prepared.output, join_list, std::nullopt, 0);
    if (std::holds_alternative<JobRunCancelled>(outcome)) return cancelled();
    auto* done = std::get_if<JobRunDone>(&outcome);
    if (!done || !done->file ||
        reject_bad_result(orchestrator, compressing, *done->file, asked_spans(compressing, false, done->expected_s),
                          std::nullopt)) {
      break;
    }
    std::optional<std::string> over;
    auto retried = size_retry(compressing, orchestrator, id, place, join_list, done->file, done->encoder_index, over);
    if (!retried) return Err{retried.error()};
    if (!compressed || size_or_zero(*retried) < size_or_zero(compressed)) {
      compressed = *retried;
      encoder_index = done->encoder_index;
    }
  }
  if (compressed && size_or_zero(compressed) < size_or_zero(trimmed)) {
    std::optional<std::string> encoder;
    if (auto candidate = candidate_at(compressing, encoder_index)) {
      encoder = std::string(ffmpeg::ffmpeg_encoder_name(*candidate, compressing.tool_facts));
    }
    orchestrator.set_task_route(id, "recode", encoder);
    trimmed = compressed;
  }
  if (size_or_zero(trimmed) > promised) warning = "task.compress.warning.over_target";
  return trimmed;
}

// A placement that found something else at the result's name in its
// folder: the result was moved or replaced.
std::string placement_key(const files::FileError& error, const files::FolderHandle& folder, const std::string& name) {
  if (error.swapped()) return "task.error.output_moved";
  const auto kind = queue::write_failure_kind(error.code, folder, name);
  return kind == queue::JobErrorKind::cannot_write ? "task.error.not_placed" : queue_key(kind);
}

// A result made in the user's private work folder crosses onto the
// destination's drive as a copy made there exclusively and written through
// its own descriptor: no tool opens anything by name on that drive. A
// folder of ours there that turned out not to be ours (another user swapped
// it while it was made) says so, as any swap found when placing does.
Step<Finished> onto_destination(const TaskPlace& place, Finished result, const std::string& name,
                                const files::TempList& temps) {
  auto crossed = place.onto_destination(std::move(result), temps);
  if (!crossed) return failed_with(placement_key(crossed.error(), *place.folder, name));
  return std::move(*crossed);
}

// The checked result goes to its place: a free name from `name`, or for an
// overwrite over `name` itself in one step, keeping the replaced file's
// mode where that grants less. An overwrite that fails keeps the result
// beside it under a free name, and says so.
Step<files::HeldFile> place_result(const TaskPlace& place, files::TempOutput& result, const std::string& name,
                                   bool overwrite) {
  mode_t mode = files::output_mode(place.mode_from);
  if (overwrite) {
    struct stat old {};
    if (::fstatat(place.folder->fd(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
      mode &= old.st_mode;
    }
    auto replaced = result.replace(name, mode);
    if (replaced) return std::move(*replaced);
  }
  auto placed = result.place(place.folder, name, mode);
  if (!placed) return failed_with(placement_key(placed.error(), *place.folder, name));
  if (overwrite) {
    // Named as kept only where that name leads to it now.
    if (!placed->reached_by_shown_path()) return failed_with("task.error.output_moved");
    return failed_with("task.error.not_replaced", placed->shown_path());
  }
  return std::move(*placed);
}

// What the task produced, before any check: the smart cut's result or the
// ordinary job's, and how it was made.
struct Produced {
  Finished file;
  std::string via;
  bool smart = false;
  std::optional<std::string> smart_encoder;  // the smart cut's head and tail encoder
  std::size_t encoder_index = 0;              // the candidate the ordinary job ran with
  std::optional<std::string> job_encoder;     // the picture encoder the ordinary job's arguments ran
  std::optional<double> job_expected;         // the length the ordinary job was asked for
  std::optional<OutputLook> look;             // taken while the smart cut was checked
};

// The task's inputs, opened when it was prepared (or now), while their names
// still lead to them and they are the files the page was shown: every tool
// reads these very files.
Step<OpenedInputs> open_inputs(const PreparedTask& asked) {
  OpenedInputs opened = asked.opened;
  if (opened.empty()) {
    auto now = open_request_inputs(asked.request);
    if (!now) return failed_with(queue_key(queue::JobErrorKind::input_unavailable));
    opened = std::move(*now);
  }
  if (!inputs_as_shown(opened, asked.shown) || !inputs_unchanged(opened)) {
    return failed_with(tasks::task_error_key(tasks::TaskErrorKind::input_changed));
  }
  return opened;
}

// The folder the user chose, opened once (every move of the task happens in
// it, whatever becomes of its name meanwhile), and the folder the tools
// work in; work away from the destination needs room where it happens.
Step<TaskPlace> open_destination(const PreparedTask& prepared, const OpenedInputs& opened,
                                 const Orchestrator& orchestrator) {
  auto place = open_task_place(prepared.output, mode_sources(opened), orchestrator.recorder());
  if (!place) return failed_with(place.error());
  if (place->works_elsewhere()) {
    if (auto room = check_work_room(prepared, place->work->fd()); !room) {
      return failed_with(tasks::task_error_to_ipc(room.error()));
    }
  }
  return std::move(*place);
}

// The result, by the smart cut where preparation planned one and it held,
// else by the task's own job with the first encoder that starts.
Step<Produced> produce(const PreparedTask& prepared, Orchestrator& orchestrator, std::uint64_t id,
                       const TaskPlace& place, const fs::path& join_list) {
  Produced produced;
  if (auto outcome = smart_path(prepared, orchestrator, id, place)) {
    if (std::holds_alternative<SmartCutCancelled>(*outcome)) return cancelled();
    if (auto* done = std::get_if<SmartCutDone>(&*outcome); done && done->file) {
      produced.file = done->file;
      produced.smart = true;
      produced.smart_encoder = done->encoder;
      produced.look = std::move(done->look);
    } else {
      orchestrator.plan_task_progress(id, ordinary_work());
    }
  }
  produced.via = produced.smart ? "smart" : via_name(prepared.request, prepared.analyses);
  orchestrator.set_task_route(id, produced.via, std::nullopt);
  if (produced.smart) return produced;

  auto outcome = run_task_job(orchestrator, prepared, id, place, prepared.output, join_list, std::nullopt, 0);
  if (auto* failed = std::get_if<JobRunFailed>(&outcome)) return failed_with(failed->key);
  if (std::holds_alternative<JobRunCancelled>(outcome)) return cancelled();
  const auto& done = std::get<JobRunDone>(outcome);
  // The job always hands its output over, unplaced.
  if (!done.file) return failed_with(queue_key(queue::JobErrorKind::other));
  produced.file = done.file;
  produced.encoder_index = done.encoder_index;
  produced.job_encoder = done.video_encoder;
  produced.job_expected = done.expected_s;
  return produced;
}

// The record names the encoder that made the picture: the smart cut's own
// for its head and tail, else the one the job's arguments ran, else the
// candidate the job ran with.
void report_route(Orchestrator& orchestrator, std::uint64_t id, const PreparedTask& prepared,
                  const Produced& produced) {
  std::optional<std::string> encoder = produced.smart_encoder;
  if (!produced.smart && produced.via != "copy") {
    if (produced.job_encoder) {
      encoder = produced.job_encoder;
    } else if (auto candidate = candidate_at(prepared, produced.encoder_index)) {
      encoder = std::string(ffmpeg::ffmpeg_encoder_name(*candidate, prepared.tool_facts));
    }
  }
  orchestrator.set_task_route(id, produced.via, encoder);
}

// A compression meets its target, and a trim the size its page promised.
Step<Finished> meet_promised_size(const PreparedTask& prepared, Orchestrator& orchestrator, std::uint64_t id,
                                  const TaskPlace& place, const fs::path& join_list, const Produced& produced,
                                  std::optional<std::string>& warning) {
  auto retried = size_retry(prepared, orchestrator, id, place, join_list, produced.file, produced.encoder_index,
                            warning);
  if (!retried) return retried;
  return fit_retry(prepared, orchestrator, id, place, join_list, *retried, warning);
}

// The result goes onto its drive and to its name. The task is done only
// where the user will find the file: not when its name, or a folder on the
// way, now leads to something else. A drive unmounted meanwhile has the
// file whole, shown again when it is back.
Step<files::HeldFile> deliver(const TaskPlace& place, Finished result, const PreparedTask& prepared,
                              const files::TempList& temps, std::optional<std::string>& warning) {
  const std::string name = prepared.output.filename().string();
  auto crossed = onto_destination(place, std::move(result), name, temps);
  if (!crossed) return Err{crossed.error()};
  auto placed = place_result(place, **crossed, name, prepared.overwrite);
  if (!placed) return placed;
  if (placed->drive_detached()) {
    warning = "task.warning.drive_gone";
  } else if (!placed->reached_by_shown_path()) {
    return failed_with("task.error.output_moved");
  }
  return placed;
}

// The result made and checked, its promised size met.
Step<Finished> make_result(const PreparedTask& prepared, Orchestrator& orchestrator, std::uint64_t id,
                           const TaskPlace& place, std::optional<std::string>& warning) {
  const fs::path join_list = join_list_path(id);
  auto produced = produce(prepared, orchestrator, id, place, join_list);
  if (!produced) return Err{produced.error()};
  // From here on the output is reached only through what the task holds.
  if (auto problem = reject_bad_result(orchestrator, prepared, *produced->file,
                                       asked_spans(prepared, produced->smart, produced->job_expected),
                                       std::move(produced->look))) {
    return failed_with(*problem);
  }
  report_route(orchestrator, id, prepared, *produced);
  return meet_promised_size(prepared, orchestrator, id, place, join_list, *produced, warning);
}

// The export, step by step: open the inputs and the destination, make the
// result, confirm the inputs, deliver. The file delivered, unless a step
// ended the task.
Step<files::HeldFile> export_task(const PreparedTask& asked, Orchestrator& orchestrator, std::uint64_t id,
                                  std::optional<std::string>& warning) {
  auto opened = open_inputs(asked);
  if (!opened) return Err{opened.error()};
  PreparedTask prepared = asked;
  prepared.request = reading_request(asked.request, *opened);
  auto place = open_destination(prepared, *opened, orchestrator);
  if (!place) return Err{place.error()};

  orchestrator.plan_task_progress(id, planned_work(prepared));
  auto result = make_result(prepared, orchestrator, id, *place, warning);
  const bool was_cancelled = !result && result.error().key.empty();
  // An input whose name came to lead elsewhere, or that was rewritten while
  // the tools read it: the result holds what the user did not ask for, or a
  // mix, so nothing is delivered. A tool that failed meanwhile failed on the
  // change, not on a damaged source.
  if (!was_cancelled && !inputs_unchanged(*opened)) {
    return failed_with(tasks::task_error_key(tasks::TaskErrorKind::input_changed));
  }
  if (!result) return Err{result.error()};
  // Until it is placed, a cancel still keeps the result from the user's
  // folder: it goes with its private folder.
  if (orchestrator.cancel_requested(id)) return cancelled();
  return deliver(*place, *result, prepared, orchestrator.recorder(), warning);
}

// Where the delivered file is and its size, once it is let go: what is left
// of the private folder it came from goes with it, before the task says done.
std::pair<fs::path, std::uint64_t> let_go(files::HeldFile delivered) {
  return {delivered.shown_path(), delivered.size()};
}

}  // namespace

bool wants_size_retry(std::uint64_t target, std::uint64_t size) {
  return size > target || (size > 0 && static_cast<double>(size) < static_cast<double>(target) * 0.95);
}

SizeRetryRate size_retry_rate(std::uint64_t target, std::uint64_t size, std::uint64_t plan_bitrate,
                              bool holds_ceiling) {
  const double b = static_cast<double>(plan_bitrate);
  const double scaled = static_cast<double>(target) * b / static_cast<double>(size);
  const bool over = size > target;
  const bool ceiling = over && holds_ceiling;
  double r = scaled * 0.99;
  if (ceiling) {
    r = b * 0.98 / 0.95;
  } else if (over) {
    r = std::min(scaled * 0.97, b * 0.95);
  }
  if (!(r > 0)) return {0, ceiling};
  if (r >= 18446744073709551616.0) return {std::numeric_limits<std::uint64_t>::max(), ceiling};
  return {static_cast<std::uint64_t>(r), ceiling};
}

SizeRetryRate size_retry_rate(const SizeRetry& retry, std::optional<VideoEncoder> encoder,
                              const ffmpeg::ToolFacts& facts) {
  const bool holds = encoder && ffmpeg::holds_rate_ceiling(*encoder, facts);
  return size_retry_rate(retry.target, retry.size, retry.plan_bitrate, holds);
}

JobRunOutcome run_task_job(Orchestrator& orchestrator, const PreparedTask& prepared, std::uint64_t id,
                           const TaskPlace& place, const fs::path& output, const fs::path& join_list,
                           std::optional<SizeRetry> retry, std::size_t first_candidate) {
  std::vector<std::optional<VideoEncoder>> attempts;
  if (prepared.candidates.empty()) {
    attempts.push_back(std::nullopt);
  } else if (first_candidate >= prepared.candidates.size()) {
    return JobRunFailed{"queue.error.generic"};
  } else {
    for (std::size_t i = first_candidate; i < prepared.candidates.size(); ++i) attempts.push_back(prepared.candidates[i]);
  }
  for (std::size_t k = 0; k < attempts.size(); ++k) {
    if (orchestrator.cancel_requested(id)) return JobRunCancelled{};
    std::optional<SizeRetryRate> rate;
    if (retry) rate = size_retry_rate(*retry, attempts[k], prepared.tool_facts);
    tasks::JobContext context{.bitrate_override = rate ? std::optional(rate->bitrate) : std::nullopt,
                              .bitrate_ceiling = rate && rate->ceiling,
                              .analyses = prepared.analyses,
                              .keyframes = prepared.keyframes,
                              .sound_read_from = prepared.sound_read_from,
                              .join_list = join_list,
                              .output = output,
                              .encoder = attempts[k],
                              .tool_facts = prepared.tool_facts};
    auto spec = orchestrator.builder()(prepared.request, context);
    if (!spec) return JobRunFailed{tasks::task_error_key(spec.error())};
    place.apply_to(*spec);
    auto named = named_video_encoder(spec->args);
    auto outcome = run_result_job(orchestrator, id, std::move(*spec));
    if (auto* done = std::get_if<JobRunDone>(&outcome)) {
      done->encoder_index = first_candidate + k;
      done->video_encoder = std::move(named);
      return outcome;
    }
    if (auto* failed = std::get_if<JobRunFailed>(&outcome)) {
      if (failed->key == "queue.error.encoder_init" && k + 1 < attempts.size()) continue;
      failed->key = place.job_failure_key(std::move(failed->key));
    }
    return outcome;
  }
  return JobRunFailed{"queue.error.generic"};
}

Result<fs::path> execute_task(const PreparedTask& asked, Orchestrator& orchestrator, std::uint64_t id) {
  std::optional<std::string> warning;
  auto placed = export_task(asked, orchestrator, id, warning);
  if (!placed) {
    const TaskEnd& end = placed.error();
    if (end.key.empty()) return err(orchestrator.set_task_cancelled(id));
    return err(orchestrator.set_task_failed(id, end.key, end.kept));
  }
  const auto [final_path, bytes] = let_go(std::move(*placed));
  orchestrator.set_task_done(id, final_path, bytes, warning);
  return final_path;
}

void run_task(PreparedTask prepared, std::shared_ptr<Orchestrator> orchestrator, std::uint64_t id) {
  const std::uint64_t at = report::journal_now();
  const auto started = std::chrono::steady_clock::now();
  report::InputSummary input;
  if (!prepared.analyses.empty()) input = media::bucket_input_summary(prepared.analyses[0]);

  auto result = execute_task(prepared, *orchestrator, id);

  auto record = orchestrator->task_record(id);
  if (!record) return;
  report::TaskEvent event;
  event.at = at;
  event.kind = record->kind;
  event.via = record->via.value_or("?");
  if (record->state == TaskState::cancelled) {
    event.result = "cancelled";
  } else {
    event.result = result ? "done" : std::string(key_of(result.error()));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  event.seconds = report::round_tenths(elapsed.count());
  event.input = std::move(input);
  if (record->output_bytes) event.output = report::size_class(*record->output_bytes);
  event.encoder = record->encoder;
  event.stalled = record->stalled;
  report::journal_append(report::Event(report::Box<report::TaskEvent>(std::move(event))), true);
}

Result<std::uint64_t, tasks::CommandError> start_task(const AppHandle& app, PreparedTask prepared) {
  auto orchestrator = app->state<Orchestrator>();
  auto id = orchestrator->register_task(prepared);
  if (!id) return id;
  const std::uint64_t task_id = *id;
  app->runtime().spawn(
      [prepared = std::move(prepared), orchestrator, task_id]() mutable {
        run_task(std::move(prepared), orchestrator, task_id);
      },
      "brova-task");
  return task_id;
}

}  // namespace brova::orchestrator
