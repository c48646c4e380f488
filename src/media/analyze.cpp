/*
 * Analyses a media file by running ffprobe on it and turning its JSON output into a summary. Each
 * entry point opens the file once, checks it against the stamp of the file shown earlier if there
 * is one, and passes that opened file to the shared run. The run parses and summarises the output,
 * adds facts from further reads of the container, and consults the error text only when the output
 * was no use. The entry points differ in what they ask of the run and which parts of its result
 * they keep.
 */
#include "media/analyze.h"

#include <cstdint>

#include <fmt/format.h>

#include "ffmpeg/lossy_text.h"
#include "ffmpeg/runner.h"
#include "json/parse.h"
#include "json/record_reader.h"
#include "media/container_reads.h"
#include "media/file_checks.h"
#include "media/listed_packets.h"
#include "media/summarize.h"
#include "queue/errors.h"

namespace brova::media {

ffmpeg::ProbeCommand probe_args(const files::ToolInput& input, std::span<const std::uint8_t> head) {
  std::vector<std::string> args{"-v", "error"};
  // Naming the format stops ffprobe from guessing it from the content.
  if (has_wav_signature(head)) args.insert(args.end(), {"-f", "wav"});
  args.insert(args.end(), {"-print_format", "json", "-show_format", "-show_streams"});
  return {std::move(args), input};
}

AnalysisError classify_probe_error(std::string_view error_text, std::span<const std::uint8_t> head,
                                   std::optional<int> exit_code) {
  // Only two kinds of message are told apart here; the rest fall through to the exit status.
  switch (queue::classify_ffmpeg_error(error_text)) {
    case queue::JobErrorKind::input_unavailable: return analysis_error(AnalysisErrorKind::in_use);
    case queue::JobErrorKind::corrupt:
      // The same message has two readings: if the first bytes look like media the file is damaged,
      // otherwise it was not media to begin with.
      return analysis_error(looks_like_media(head) ? AnalysisErrorKind::damaged : AnalysisErrorKind::not_media);
    default: break;
  }
  // The detail reads "código de salida Some(1)" for exit code 1, and ends in "None" when the run
  // left no code.
  const std::string code = exit_code ? fmt::format("Some({})", *exit_code) : std::string("None");
  return analysis_error(AnalysisErrorKind::exit_status, fmt::format("código de salida {}", code));
}

namespace {

// One ffprobe run with `extra` arguments before the path: the analysis and
// the run's output parsed (read once for everything it holds).
struct ProbeRun {
  MediaInfo info;
  json::Value document;
  bool cut_short = false;  // judged only where asked
};

// What a run is asked besides the analysis.
struct ProbeAsk {
  std::vector<std::string> extra;  // arguments before the path
  // Only governs what is reported: the run checks for a cut file in any case, because the summary
  // depends on it.
  bool cut_short = false;          // judge whether the file was cut short
  std::optional<files::FileStamp> shown;  // the file the page was shown there
};

// The head read and ffprobe read the very file checked.
Result<ProbeRun, AnalysisError> run_analysis(const AppHandle& app, const MediaFile& file, const ProbeAsk& ask,
                                             std::chrono::nanoseconds limit) {
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(app);
  // `head` is a view of this string, which must stay alive until the error classification at the
  // end.
  const std::string head_text = file.head();
  const std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(head_text.data()), head_text.size());
  auto probe = probe_args(file.tool_input(), head);
  probe.options.insert(probe.options.end(), ask.extra.begin(), ask.extra.end());
  const auto args = probe.args();

  auto run = ffmpeg::run_probe(limit, runner, probe);
  // No result at all means the run itself failed, which says nothing about the file.
  if (!run) return Err{analysis_error(AnalysisErrorKind::run_failed, run.error())};
  // Checked before parsing, because a run stopped halfway may have left incomplete output.
  if (run->timed_out) {
    runner.log("ffprobe (tiempo agotado)", args, run->stderr_text);
    return Err{analysis_error(AnalysisErrorKind::run_failed, "tiempo agotado")};
  }

  // The output is judged before the exit code, so a run that ended with an error but printed a
  // usable document still counts as a success.
  auto document = json::parse(ffmpeg::lossy_utf8(run->stdout_bytes));
  // A parse failure becomes `bad_output` and carries the parser's message as its detail.
  auto summary = document ? summarize_probe_document(*document)
                          : Result<MediaInfo, AnalysisError>{
                                Err{analysis_error(AnalysisErrorKind::bad_output, std::move(document.error()))}};
  if (summary) {
    // The stamp comes from the opened file, not from a new lookup of the path, so it belongs to
    // what was analysed.
    summary->identity = file.stamp();
    const bool cut_short = file.cut_short();
    // The extra reads get the same `limit` again, so it bounds the single steps and is not a
    // budget for the whole call.
    read_container_facts(runner, file.tool_input(), *summary, limit);
    if (cut_short) read_cut_short_ends(runner, file.tool_input(), *summary, limit);
    return ProbeRun{std::move(*summary), std::move(*document), ask.cut_short && cut_short};
  }
  const auto kind = summary.error().kind;
  // Only these two kinds mean that the output told nothing useful; any other summary error is
  // already specific and is returned as it is.
  const bool reclassify = kind == AnalysisErrorKind::not_media || kind == AnalysisErrorKind::bad_output;
  // After exit code 0 the error text is not consulted. A missing exit code does not equal 0, so
  // such a run is still classified by its error text.
  if (!reclassify || run->exit_code == 0) return Err{summary.error()};

  runner.log("ffprobe", args, run->stderr_text);
  return Err{classify_probe_error(run->stderr_text, head, run->exit_code)};
}

// The "packets" of an ffprobe document; an item it cannot read is left out.
std::vector<ListedPacket> listed_packets(const json::Value& document) {
  std::vector<ListedPacket> packets;
  for_each_listed_packet(document, [&](std::uint32_t index, const json::Value& item) {
    // The values are positional and must follow the field order of `ListedPacket`; the empty
    // braces hold the place of `flags`.
    ListedPacket packet{index, whole_number(item.find("pts")), whole_number(item.find("dts")), {},
                        listed_seconds(item.find("pts_time")), listed_seconds(item.find("duration_time"))};
    // `find` gives nullptr when the member is absent, and the flags then stay empty.
    if (const json::Value* flags = item.find("flags"); flags && flags->is_string()) packet.flags = flags->as_string();
    packets.push_back(std::move(packet));
  });
  return packets;
}

// The file at `path`, looked up once, and only the one the page was shown
// there (when known).
Result<MediaFile, AnalysisError> open_shown(const std::string& path, const std::optional<files::FileStamp>& shown) {
  auto file = MediaFile::open_shown(path, shown);
  if (!file) return Err{analysis_error(file.error())};
  // The result type differs from that of the opened file, so the file is moved across explicitly.
  return std::move(*file);
}

// Looked up once: everything after the checks reads the file they found.
Result<ProbeRun, AnalysisError> run_analysis(const AppHandle& app, const std::string& path, const ProbeAsk& ask,
                                             std::chrono::nanoseconds limit) {
  auto file = open_shown(path, ask.shown);
  if (!file) return Err{file.error()};
  // The opened file is a local here and is gone when the run returns; `analyze_file` is the
  // variant that keeps it.
  return run_analysis(app, *file, ask, limit);
}

}  // namespace

Result<MediaInfo, AnalysisError> analyze_media(const AppHandle& app, const std::string& path,
                                               std::chrono::nanoseconds limit) {
  // Without a stamp there is no earlier file to compare with.
  return analyze_media(app, path, std::nullopt, limit);
}

Result<MediaInfo, AnalysisError> analyze_media(const AppHandle& app, const std::string& path,
                                               const std::optional<files::FileStamp>& shown,
                                               std::chrono::nanoseconds limit) {
  auto run = run_analysis(app, path, ProbeAsk{{}, false, shown}, limit);
  if (!run) return Err{run.error()};
  return std::move(run->info);
}

Result<AnalysedFile, AnalysisError> analyze_file(const AppHandle& app, const std::string& path,
                                                 const std::optional<files::FileStamp>& shown,
                                                 std::chrono::nanoseconds limit) {
  auto file = open_shown(path, shown);
  if (!file) return Err{file.error()};
  // The request stays at its defaults, as the stamp was already checked when the file was opened.
  auto run = run_analysis(app, *file, {}, limit);
  if (!run) return Err{run.error()};
  // The caller gets the same opened file that was analysed, so later reads need not look up the
  // path again. It is moved only now, after the run has finished using it.
  return AnalysedFile{std::make_shared<const MediaFile>(std::move(*file)), std::move(run->info)};
}

Result<ShownMedia, AnalysisError> analyze_shown_media(const AppHandle& app, const std::string& path,
                                                      std::chrono::nanoseconds limit) {
  // No stamp is passed, and this is the one entry point that asks for the cut-short verdict.
  auto run = run_analysis(app, path, ProbeAsk{{}, true, std::nullopt}, limit);
  if (!run) return Err{run.error()};
  return ShownMedia{std::move(run->info), run->cut_short};
}

Result<AnalysisWithPackets, AnalysisError> analyze_media_with_packets(const AppHandle& app, const std::string& path,
                                                                      const std::string& intervals,
                                                                      std::chrono::nanoseconds limit) {
  // The listed packet fields are those `listed_packets` reads, so the two must change together.
  // `intervals` goes to ffprobe unchanged and limits which packets it reads.
  auto run = run_analysis(
      app, path,
      ProbeAsk{{"-read_intervals", intervals, "-show_entries", "packet=stream_index,pts,dts,pts_time,duration_time,flags"},
               false, std::nullopt},
      limit);
  if (!run) return Err{run.error()};
  // Moving `info` out leaves `document` intact, so the packets can still be read from it.
  return AnalysisWithPackets{std::move(run->info), listed_packets(run->document)};
}

}  // namespace brova::media
