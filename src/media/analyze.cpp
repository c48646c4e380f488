#include "media/analyze.h"

#include <fmt/format.h>

#include "queue/errors.h"
#include "ffmpeg/lossy_text.h"
#include "ffmpeg/runner.h"
#include "media/file_checks.h"
#include "media/summarize.h"

namespace brova::media {

std::vector<std::string> probe_args(const std::string& path, std::span<const std::uint8_t> head) {
  std::vector<std::string> args{"-v", "error"};
  if (has_wav_signature(head)) args.insert(args.end(), {"-f", "wav"});
  args.insert(args.end(), {"-print_format", "json", "-show_format", "-show_streams", path});
  return args;
}

AnalysisError classify_probe_error(std::string_view error_text, std::span<const std::uint8_t> head,
                                   std::optional<int> exit_code) {
  switch (queue::classify_ffmpeg_error(error_text)) {
    case queue::JobErrorKind::input_unavailable: return analysis_error(AnalysisErrorKind::in_use);
    case queue::JobErrorKind::corrupt:
      return analysis_error(looks_like_media(head) ? AnalysisErrorKind::damaged : AnalysisErrorKind::not_media);
    default: break;
  }
  const std::string code = exit_code ? fmt::format("Some({})", *exit_code) : std::string("None");
  return analysis_error(AnalysisErrorKind::exit_status, fmt::format("código de salida {}", code));
}

Result<MediaInfo, AnalysisError> analyze_media(const AppHandle& app, const std::string& path,
                                               std::chrono::nanoseconds limit) {
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(app);
  if (auto refused = check_media_path(path)) return Err{analysis_error(*refused)};

  const std::string head_text = ffmpeg::read_file_head(path);
  const std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(head_text.data()), head_text.size());
  const auto args = probe_args(path, head);

  auto run = ffmpeg::run_process(ffmpeg::RunSpec{limit, runner, "ffprobe", args, ffmpeg::kStderrLimit});
  if (!run) return Err{analysis_error(AnalysisErrorKind::run_failed, run.error())};
  if (run->timed_out) {
    runner.log("ffprobe (tiempo agotado)", args, run->stderr_text);
    return Err{analysis_error(AnalysisErrorKind::run_failed, "tiempo agotado")};
  }

  auto summary = summarize_media(ffmpeg::lossy_utf8(run->stdout_bytes));
  if (summary) return summary;
  const auto kind = summary.error().kind;
  const bool reclassify = kind == AnalysisErrorKind::not_media || kind == AnalysisErrorKind::bad_output;
  if (!reclassify || run->exit_code == 0) return summary;

  runner.log("ffprobe", args, run->stderr_text);
  return Err{classify_probe_error(run->stderr_text, head, run->exit_code)};
}

}  // namespace brova::media
