#include "orchestrator/smart_cut_runner.h"

#include <optional>

#include "files/free_path.h"
#include "files/whole_file.h"
#include "orchestrator/job_run.h"
#include "tasks/smart_exec.h"
#include "tasks/smart_verify.h"

namespace brova::orchestrator {
namespace fs = std::filesystem;
namespace {

// Runs one piece; on done its real path replaces `piece`.
std::optional<SmartCutOutcome> run_piece(Orchestrator& orchestrator, std::uint64_t id, std::optional<queue::JobSpec> job,
                                         fs::path& piece, std::vector<fs::path>& temp_files) {
  if (!job) return SmartCutFallback{};
  auto outcome = run_prepared_job(orchestrator, id, std::move(*job), temp_files);
  if (auto* done = std::get_if<JobRunDone>(&outcome)) {
    piece = done->path;
    return std::nullopt;
  }
  if (std::holds_alternative<JobRunCancelled>(outcome)) return SmartCutCancelled{};
  return SmartCutFallback{};
}

// Head and tail with the first encoder that can start. Nothing when both
// are made; otherwise the outcome to end with.
std::optional<SmartCutOutcome> run_head_and_tail(Orchestrator& orchestrator, std::uint64_t id,
                                                 const SmartCutInput& cut, tasks::SmartCutPaths& paths,
                                                 std::vector<fs::path>& temp_files) {
  const auto& plan = cut.plan;
  for (auto encoder : tasks::smart_cut_encoders(plan.codec_class, cut.candidates)) {
    auto head = tasks::reencode_segment(cut.input, cut.info, plan, encoder, plan.head_start, plan.cut_start,
                                        plan.copy_start, paths.head, cut.facts);
    auto tail = tasks::reencode_segment(cut.input, cut.info, plan, encoder, plan.copy_end, plan.copy_end, plan.end,
                                        paths.tail, cut.facts);
    bool next_encoder = false;
    for (auto [needed, job, piece] : {std::tuple{plan.has_head(), &head, &paths.head},
                                      std::tuple{plan.has_tail, &tail, &paths.tail}}) {
      if (!needed) continue;
      if (!*job) return SmartCutFallback{};
      auto outcome = run_prepared_job(orchestrator, id, std::move(**job), temp_files);
      if (auto* done = std::get_if<JobRunDone>(&outcome)) {
        *piece = done->path;
        continue;
      }
      if (std::holds_alternative<JobRunCancelled>(outcome)) return SmartCutCancelled{};
      if (std::get<JobRunFailed>(outcome).key != "queue.error.encoder_init") return SmartCutFallback{};
      next_encoder = true;
      break;
    }
    if (!next_encoder) return std::nullopt;
  }
  return SmartCutFallback{};
}

}  // namespace

fs::path unused_name(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return path;
  return files::free_path(path);
}

SmartCutOutcome run_smart_cut(Orchestrator& orchestrator, std::uint64_t id, const SmartCutInput& cut,
                              std::vector<fs::path>& temp_files) {
  const auto& plan = cut.plan;
  tasks::SmartCutPaths paths = tasks::smart_cut_temp_paths(cut.target);
  paths.list = unused_name(paths.list);

  if (plan.has_head() || plan.has_tail) {
    if (auto ended = run_head_and_tail(orchestrator, id, cut, paths, temp_files)) return *ended;
  }
  if (auto ended = run_piece(orchestrator, id, tasks::copy_segment(cut.input, cut.info, plan, paths.copy), paths.copy,
                             temp_files)) {
    return *ended;
  }
  bool with_audio = false;
  if (cut.keep_sound) {
    if (auto audio = tasks::smart_cut_audio_job(cut.input, cut.info, plan, paths.audio)) {
      if (auto ended = run_piece(orchestrator, id, std::move(audio), paths.audio, temp_files)) return *ended;
      with_audio = true;
    }
  }

  auto concat = tasks::smart_cut_concat(cut.info, plan, paths, cut.target, with_audio, cut.facts);
  if (!concat) return SmartCutFallback{};
  auto joined = run_result_job(orchestrator, id, std::move(*concat));
  if (std::holds_alternative<JobRunCancelled>(joined)) return SmartCutCancelled{};
  if (!std::holds_alternative<JobRunDone>(joined)) return SmartCutFallback{};
  const fs::path written = std::get<JobRunDone>(joined).path;

  auto check = tasks::smart_cut_check_job(written, plan, paths.check, cut.facts);
  if (!check) return SmartCutDone{written};
  auto checked = run_prepared_job(orchestrator, id, std::move(*check), temp_files);
  if (auto* done = std::get_if<JobRunDone>(&checked)) {
    auto text = files::read_whole_file(done->path);
    if (text.status == files::ReadStatus::ok && tasks::verify_framecrc(text.bytes, plan)) return SmartCutDone{written};
    remove_with_retry(written);
    return SmartCutFallback{};
  }
  remove_with_retry(written);
  if (std::holds_alternative<JobRunCancelled>(checked)) return SmartCutCancelled{};
  return SmartCutFallback{};
}

}  // namespace brova::orchestrator
