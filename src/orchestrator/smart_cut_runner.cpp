#include "orchestrator/smart_cut_runner.h"

#include <future>
#include <optional>

#include "files/free_path.h"
#include "files/whole_file.h"
#include "orchestrator/job_run.h"
#include "tasks/smart_exec.h"
#include "tasks/smart_verify.h"

namespace brova::orchestrator {
namespace fs = std::filesystem;
namespace {

// The head, tail, sound and middle in one job, with the first encoder that
// can start (any encoder for a cut copied whole). Nothing when they are
// made, with `used` naming the encoder that made the head and tail;
// otherwise the outcome to end with. The head, tail and sound files join
// `temp_files` before the run: the run writes them itself, whatever its end.
std::optional<SmartCutOutcome> run_pieces(Orchestrator& orchestrator, std::uint64_t id, const SmartCutInput& cut,
                                          bool with_sound, tasks::SmartCutPaths& paths,
                                          std::vector<fs::path>& temp_files,
                                          std::optional<tasks::SmartCutEncoder>& used) {
  const auto& plan = cut.plan;
  for (const auto& [needed, piece] : {std::pair{plan.has_head(), paths.head}, std::pair{plan.has_tail, paths.tail},
                                      std::pair{with_sound, paths.audio}}) {
    if (needed) keep_temp_file(orchestrator, piece, temp_files);
  }
  std::vector<tasks::SmartCutEncoder> encoders =
      tasks::smart_cut_encoders(plan.codec_class, cut.candidates, cut.facts);
  // A cut copied whole encodes nothing: one run, whatever the encoders.
  const bool encodes = plan.has_head() || plan.has_tail;
  if (!encodes) encoders.assign(1, tasks::SmartCutEncoder::libx264);
  for (auto encoder : encoders) {
    auto job = tasks::smart_cut_pieces_job(cut.input, cut.info, plan, encoder, paths, with_sound, cut.facts);
    if (!job) return SmartCutFallback{};
    auto outcome = run_prepared_job(orchestrator, id, std::move(*job), temp_files);
    if (auto* done = std::get_if<JobRunDone>(&outcome)) {
      paths.copy = done->path;
      if (encodes) used = encoder;
      return std::nullopt;
    }
    if (std::holds_alternative<JobRunCancelled>(outcome)) return SmartCutCancelled{};
    if (std::get<JobRunFailed>(outcome).key != "queue.error.encoder_init") return SmartCutFallback{};
  }
  return SmartCutFallback{};
}

// The checked cut, with the look at it taken while its check ran.
SmartCutDone checked_cut(const fs::path& written, const std::optional<std::string>& encoder,
                         std::future<OutputLook>& look) {
  std::optional<OutputLook> looked;
  if (look.valid()) looked = look.get();
  return SmartCutDone{written, encoder, nullptr, std::move(looked)};
}

}  // namespace

SmartCutOutcome run_smart_cut(Orchestrator& orchestrator, std::uint64_t id, const SmartCutInput& cut,
                              std::vector<fs::path>& temp_files) {
  const auto& plan = cut.plan;
  // Every piece, and the cut until it is checked, in the task's private
  // folder: nobody else can put anything at these names. The cut too is
  // named as the program's own, so that a start after a kill knows it.
  const std::string target = cut.target.filename().string();
  const fs::path made =
      cut.pieces->path() / (files::is_own_temp_name(target)
                                ? target
                                : files::temp_name(cut.target.stem().string(), "cut" + cut.target.extension().string()));
  tasks::SmartCutPaths paths = tasks::smart_cut_temp_paths(made);
  const bool with_sound = cut.keep_sound && media::has_audio_stream(cut.info);

  std::optional<tasks::SmartCutEncoder> used;
  if (auto ended = run_pieces(orchestrator, id, cut, with_sound, paths, temp_files, used)) return *ended;
  std::optional<std::string> encoder;
  if (used) encoder = std::string(tasks::smart_cut_encoder_name(*used));
  auto concat = tasks::smart_cut_concat(cut.info, plan, paths, made, with_sound, cut.facts);
  if (!concat) return SmartCutFallback{};
  auto joined = run_result_job(orchestrator, id, std::move(*concat));
  if (std::holds_alternative<JobRunCancelled>(joined)) return SmartCutCancelled{};
  if (!std::holds_alternative<JobRunDone>(joined)) return SmartCutFallback{};
  const fs::path written = std::get<JobRunDone>(joined).path;
  // The task's look at its result reads the finished cut beside the check.
  std::future<OutputLook> look;
  if (cut.is_result && orchestrator.probe()) look = std::async(std::launch::async, orchestrator.probe(), written);

  // The check's start is the job's output (placed by the queue); its windows
  // are written straight to their names in the private folder.
  const std::size_t windows = tasks::check_windows(plan, tasks::seeks_between_key_frames(written)).size();
  std::vector<fs::path> checks = {paths.checks.front()};
  for (std::size_t i = 1; i <= windows && i < paths.checks.size(); ++i) {
    checks.push_back(paths.checks[i]);
    keep_temp_file(orchestrator, checks.back(), temp_files);
  }
  // With the sound, the check also compares it with the input's, by content.
  std::optional<tasks::SoundCheck> sound_check;
  if (with_sound) {
    sound_check = tasks::SoundCheck{cut.input, paths.sound_check};
    keep_temp_file(orchestrator, paths.sound_check, temp_files);
  }
  // Only a checked cut is placed: one that no check can be built for goes
  // the exact way.
  auto check = tasks::smart_cut_check_job(written, plan, checks, cut.facts, sound_check);
  auto checked = check ? run_prepared_job(orchestrator, id, std::move(*check), temp_files)
                       : JobRunOutcome{JobRunFailed{}};
  if (auto* done = std::get_if<JobRunDone>(&checked)) {
    checks.front() = done->path;
    std::vector<std::string> texts;
    for (const fs::path& file : checks) {
      auto text = files::read_whole_file(file);
      if (text.status != files::ReadStatus::ok) break;
      texts.push_back(std::move(text.bytes));
    }
    std::string samples;
    if (with_sound) {
      auto read = files::read_whole_file(paths.sound_check);
      if (read.status == files::ReadStatus::ok) samples = std::move(read.bytes);
    }
    if (texts.size() == checks.size() && (!with_sound || !samples.empty()) &&
        tasks::verify_framecrc(texts, plan, written, with_sound, samples)) {
      return checked_cut(written, encoder, look);
    }
    remove_with_retry(written);
    return SmartCutFallback{};
  }
  remove_with_retry(written);
  if (std::holds_alternative<JobRunCancelled>(checked)) return SmartCutCancelled{};
  return SmartCutFallback{};
}

}  // namespace brova::orchestrator
