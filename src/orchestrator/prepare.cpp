#include "orchestrator/prepare.h"

#include <algorithm>
#include <system_error>

#include "ffmpeg/runner.h"
#include "files/drive_kind.h"
#include "files/free_path.h"
#include "files/path_rules.h"
#include "media/analyze.h"
#include "media/file_checks.h"
#include "orchestrator/editing_seams.h"
#include "orchestrator/output_naming.h"
#include "orchestrator/output_room.h"
#include "orchestrator/task_inputs.h"
#include "queue/encoders.h"
#include "queue/errors.h"
#include "settings/settings_store.h"
#include "tasks/kept_segments.h"
#include "tasks/smart_plan.h"
#include "tasks/sound_reading.h"
#include "tasks/trim_jobs.h"

namespace brova::orchestrator {
namespace fs = std::filesystem;
namespace {

bool plain_absolute(const fs::path& path) {
  if (!files::is_absolute_path(path.string())) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  return true;
}

// The stamps of the request's inputs (request_inputs order), by which what
// was learned of them before is found; none for a file that cannot be
// looked up (nothing is then kept for it).
using InputStamps = std::vector<std::optional<InputStamp>>;

InputCache* input_cache(const AppHandle& app) {
  auto orchestrator = app->try_state<Orchestrator>();
  return orchestrator ? &orchestrator->inputs() : nullptr;
}

InputStamps stamps_of_opened(const OpenedInputs& opened) {
  InputStamps stamps;
  for (const auto& input : opened) stamps.push_back(files::stamp_of_fd(input->fd()));
  return stamps;
}

// The request's inputs opened once, the request reading them through their
// descriptors and their stamps: everything looked at, listed and kept is
// of the files opened. When one cannot be opened: the request as it is, no
// stamps, and the stamps the page was shown the names with (its analysis
// then refuses the name, looking it up once, or the file it finds there
// when it is not the one shown).
struct ReadInputs {
  std::optional<OpenedInputs> opened;
  tasks::TaskRequest reading;
  InputStamps stamps;
  InputStamps shown;
};

InputStamps shown_by_name(const tasks::TaskRequest& request, const files::ShownStamps& shown) {
  InputStamps stamps;
  for (const auto& input : request_inputs(request)) stamps.push_back(files::shown_stamp(shown, input));
  return stamps;
}

// Inputs that are not the files the page was shown are refused here, before
// any tool reads them.
Result<ReadInputs, tasks::CommandError> open_for_reading(const tasks::TaskRequest& request,
                                                         const files::ShownStamps& shown) {
  auto opened = open_request_inputs(request);
  if (!opened) {
    // Every name the checks before an analysis refuse is refused before
    // any tool reads one of the others.
    for (const auto& input : request_inputs(request)) {
      auto file = media::MediaFile::open_shown(input, files::shown_stamp(shown, input));
      if (!file) return Err{tasks::CommandError(media::analysis_error(file.error()))};
    }
    return ReadInputs{std::nullopt, request, {}, shown_by_name(request, shown)};
  }
  if (!inputs_as_shown(*opened, shown)) return Err{tasks::task_error(tasks::TaskErrorKind::input_changed)};
  auto reading = reading_request(request, *opened);
  auto stamps = stamps_of_opened(*opened);
  return ReadInputs{std::move(*opened), std::move(reading), std::move(stamps), {}};
}

// Tools get only absolute paths without "..", checked on the names given
// before anything is opened.
Status<tasks::CommandError> check_input_paths(const tasks::TaskRequest& request) {
  for (const auto& input : request_inputs(request)) {
    if (!plain_absolute(input)) return Err{tasks::generic_error("la entrada no es una ruta absoluta")};
  }
  return ok_unit();
}

const std::optional<InputStamp>& first_stamp(const InputStamps& stamps) {
  static const std::optional<InputStamp> none;
  return stamps.empty() ? none : stamps.front();
}

// What the first input's analysis listed of every stream's packets, and
// which spans of the file (at file times); no spans when it listed none.
struct FirstListing {
  std::vector<tasks::ListedRange> spans;
  std::vector<media::ListedPacket> packets;
};

std::vector<tasks::ListedRange> kept_ranges(const tasks::TrimSegmentsRequest& segments) {
  std::vector<tasks::ListedRange> ranges;
  for (const auto& piece : segments.keep) ranges.push_back({piece.start, piece.end});
  return ranges;
}

// The ranges whose packets the first analysis lists, for a request's smart
// cut or the key frames a range re-encoded seeks to; none for a request
// without ranges or kept pieces cut smartly, or whose ranges span
// long enough that listing every stream's packets would cost more than a
// listing of the picture's alone (a long sound file has no picture to plan).
constexpr double kListedWithAnalysisSeconds = 120;

std::vector<tasks::ListedRange> ranges_listed_with_analysis(const tasks::TaskRequest& request) {
  std::vector<tasks::ListedRange> ranges;
  if (const auto* trim = std::get_if<tasks::TrimRequest>(&request)) {
    ranges = {{trim->start, trim->end}};
  } else if (const auto* compress = std::get_if<tasks::CompressRequest>(&request); compress && compress->range) {
    ranges = {{compress->range->start, compress->range->end}};
  } else if (const auto* segments = std::get_if<tasks::TrimSegmentsRequest>(&request);
             segments && !segments->exact) {
    ranges = kept_ranges(*segments);
  }
  double span = 0;
  for (const auto& range : ranges) span += range.end - range.start;
  if (!(span <= kListedWithAnalysisSeconds)) return {};
  return ranges;
}

// The spans the analysis lists around `ranges`, before the file is known:
// a trim's one range as far around as any container and a start time of a
// few seconds need; kept pieces, of which there may be many, only as a file
// that seeks to key frames needs (others list their pieces again).
std::vector<tasks::ListedRange> analysis_spans(const std::vector<tasks::ListedRange>& ranges) {
  if (ranges.size() == 1) return tasks::listing_spans(ranges, tasks::kUnknownFileLead, tasks::kUnknownFileExtraPast);
  return tasks::listing_spans(ranges);
}

// Whether the analysis read the packets around the ranges that a listing of
// their own would read.
bool listed_by_analysis(const media::MediaInfo& info, const FirstListing& first,
                        const std::vector<tasks::ListedRange>& ranges) {
  return !first.spans.empty() && tasks::listing_holds(info, first.spans, ranges);
}

// Keeps the packets of the picture that the analysis listed around the
// ranges, where they are what planning would list.
void keep_listed_by_analysis(InputCache& cache, const InputStamp& stamp, const media::MediaInfo& info,
                             const FirstListing& first, const std::vector<tasks::ListedRange>& ranges) {
  const auto* video = media::picture_stream(info);
  const std::string intervals = tasks::plan_read_intervals(info, ranges);
  if (!video || !listed_by_analysis(info, first, ranges)) return;
  if (auto around = tasks::range_packets(info, tasks::stream_packets(first.packets, video->index), ranges)) {
    cache.keep_packets(stamp, video->index, intervals, PlanPackets{std::move(*around), false});
  }
}

// The packets a smart cut is planned from: only those around its ranges
// where the container allows such a listing and it holds what the plans
// need (a long recording is not read whole for a few seconds of it), else
// the whole stream's.
std::optional<PlanPackets> list_plan_packets(const AppHandle& app, const files::ToolInput& input,
                                             const media::MediaInfo& info, std::uint32_t stream_index,
                                             const std::vector<tasks::ListedRange>& ranges, const FirstListing& first) {
  if (listed_by_analysis(info, first, ranges)) {
    if (auto around = tasks::range_packets(info, tasks::stream_packets(first.packets, stream_index), ranges)) {
      return PlanPackets{std::move(*around), false};
    }
  } else if (auto args = tasks::probe_range_packets_args(info, input, stream_index, ranges)) {
    if (auto listing = ffmpeg::run_ffprobe(kPrepareProbeLimit, app, std::move(*args))) {
      if (auto around = tasks::read_range_packets(info, *listing, ranges)) return PlanPackets{std::move(*around), false};
    }
  }
  auto listing = ffmpeg::run_ffprobe(kPrepareProbeLimit, app, tasks::probe_packets_args(input, stream_index));
  if (!listing) return std::nullopt;
  return PlanPackets{tasks::read_packets(*listing), true};
}

// The same, from what an earlier preparation of the same file listed where
// it can serve: the whole stream's packets serve any range.
std::shared_ptr<const PlanPackets> plan_packets(const AppHandle& app, const files::ToolInput& input,
                                                const media::MediaInfo& info, std::uint32_t stream_index,
                                                const std::vector<tasks::ListedRange>& ranges,
                                                const FirstListing& first, const std::optional<InputStamp>& stamp) {
  const std::string intervals = tasks::plan_read_intervals(info, ranges);
  InputCache* cache = stamp ? input_cache(app) : nullptr;
  if (cache) {
    if (auto whole = cache->packets(*stamp, stream_index, "")) return whole;
    if (auto around = cache->packets(*stamp, stream_index, intervals)) return around;
  }
  auto listed = list_plan_packets(app, input, info, stream_index, ranges, first);
  if (!listed) return nullptr;
  auto shared = std::make_shared<const PlanPackets>(std::move(*listed));
  if (cache) cache->keep_packets(*stamp, stream_index, shared->whole ? "" : intervals, *shared);
  return shared;
}

// The packets of the picture around a range: a trim plans its smart cut
// from them, and every range re-encoded from its input finds the key frame
// to seek to among them, without a listing of the whole file; none without
// a picture or when the listing fails.
std::shared_ptr<const PlanPackets> range_packets(const AppHandle& app, const files::ToolInput& input,
                                                 const media::MediaInfo& info, double start, double end,
                                                 const FirstListing& first, const std::optional<InputStamp>& stamp) {
  const auto* video = media::picture_stream(info);
  if (!video) return nullptr;
  return plan_packets(app, input, info, video->index, {{start, end}}, first, stamp);
}

// The key frames of the trimmed picture, from what was learned of the same
// file before, else from the smart cut's packets when there are some, else
// from a listing of their own. A listing that fails leaves them unknown:
// the trim then cuts exactly. Key frames from packets around the cut serve
// this trim (they hold the one before its start) but are not kept for the
// file.
std::vector<double> trim_keyframes(const AppHandle& app, const files::ToolInput& input, const media::MediaInfo& info,
                                   const PlanPackets* packets, const std::optional<InputStamp>& stamp) {
  const auto* video = media::picture_stream(info);
  if (!video) return {};
  InputCache* cache = stamp ? input_cache(app) : nullptr;
  if (cache) {
    if (auto cached = cache->keyframes(*stamp)) return *cached;
  }
  if (packets && !packets->whole) return tasks::key_frame_times(info, packets->packets);
  KeyframeEntries entries;
  if (packets) {
    entries = tasks::key_frame_times(info, packets->packets);
  } else {
    auto listing = ffmpeg::run_ffprobe(kPrepareProbeLimit, app, tasks::keyframe_probe_args(input, video->index));
    if (!listing) return {};
    entries = tasks::keyframe_times(*listing, info.start_time_s.value_or(0.0));
  }
  if (cache) cache->keep_keyframes(*stamp, entries);
  return entries;
}

// The sound packets a seek to `seek` depends on: from what the analysis
// listed where it reached them, else from a listing of their own.
std::optional<std::vector<tasks::ListedSoundPacket>> seek_sound_packets(const AppHandle& app,
                                                                        const files::ToolInput& input,
                                                                        const media::MediaInfo& info,
                                                                        const FirstListing& first, double seek) {
  if (auto listed = tasks::sound_packets_listed(info, first.packets, first.spans, seek)) return listed;
  auto args = tasks::sound_reading_probe_args(info, input, seek);
  if (!args) return std::nullopt;
  auto listing = ffmpeg::run_ffprobe(kPrepareProbeLimit, app, std::move(*args));
  if (!listing) return std::nullopt;
  return tasks::read_sound_packets(*listing);
}

// Where a range re-encoded from its seek reads its sound
// (tasks::sound_read_start), as found before for the same file and seek;
// none where with the picture, or where the listing fails.
std::optional<double> range_sound_read_from(const AppHandle& app, const files::ToolInput& input,
                                            const media::MediaInfo& info, const std::vector<double>& keyframes,
                                            double start, const FirstListing& first,
                                            const std::optional<InputStamp>& stamp) {
  if (!media::picture_stream(info) || !media::has_audio_stream(info)) return std::nullopt;
  const double seek = tasks::exact_range_seek(info, keyframes, start);
  if (seek <= 0) return std::nullopt;
  InputCache* cache = stamp ? input_cache(app) : nullptr;
  if (cache) {
    if (auto known = cache->sound_read_start(*stamp, seek)) return *known;
  }
  const auto packets = seek_sound_packets(app, input, info, first, seek);
  if (!packets) return std::nullopt;
  const auto from = tasks::sound_read_start(info, *packets, seek);
  if (cache) cache->keep_sound_read_start(*stamp, seek, from);
  return from;
}

// Whether the file's sound stops well inside [start, end): the smart cut's
// check finds no sound at the end of such a cut and sends it the exact way
// after all, so it is cut exactly from the start, as task_prepare says.
constexpr double kSoundEndSlack = 0.25;
bool sound_stops_within(const media::MediaInfo& info, double start, double end) {
  const auto* sound = media::preferred_audio_stream(info);
  if (!sound || !sound->duration_s) return false;
  // A range asked to the end, or past it, ends where the picture does.
  if (const auto* picture = media::picture_stream(info); picture && picture->duration_s) {
    end = std::min(end, media::start_in_file(info, *picture).value_or(0.0) + *picture->duration_s);
  }
  const double stops = media::start_in_file(info, *sound).value_or(0.0) + *sound->duration_s;
  return stops > start && stops < end - kSoundEndSlack;
}

// Whether the range starts before the file's picture, over sound that plays
// before the first frame (a picture that begins 0.2 s into the file, or a
// few frames late where no edit list hides its B-frames' delay): the smart
// cut starts at the first frame and would lose that sound, shorter than
// asked, so the range is cut exactly, which keeps it. A lead of up to one
// frame (an encoder's priming at 30 fps) is within the length's own
// tolerance; where the rate is unknown, a tenth of a second.
constexpr double kPictureLateSlack = 0.1;
constexpr double kPictureLateMargin = 0.001;
bool picture_starts_within(const media::MediaInfo& info, double start, double end) {
  const auto* sound = media::preferred_audio_stream(info);
  const auto* picture = media::picture_stream(info);
  if (!sound || !picture) return false;
  const auto fps = picture->video ? picture->video->fps : std::nullopt;
  const double slack = fps && *fps > 0 ? 1.0 / *fps + kPictureLateMargin : kPictureLateSlack;
  const double picture_starts = media::start_in_file(info, *picture).value_or(0.0);
  const double sound_starts = media::start_in_file(info, *sound).value_or(0.0);
  return picture_starts < end && picture_starts - slack > std::max(start, sound_starts);
}

// The longest packet of the file's sound as listed around `seek`, or as an
// earlier preparation of the same file found it; none where the listing fails.
std::optional<double> sound_packet_length(const AppHandle& app, const files::ToolInput& input,
                                          const media::MediaInfo& info, const FirstListing& first,
                                          const std::optional<InputStamp>& stamp, double seek) {
  InputCache* cache = stamp ? input_cache(app) : nullptr;
  if (cache) {
    if (auto known = cache->sound_packet(*stamp)) return known;
  }
  const auto sound = seek_sound_packets(app, input, info, first, seek);
  if (!sound) return std::nullopt;
  const double longest = tasks::longest_listed_sound_packet(info, *sound);
  if (cache) cache->keep_sound_packet(*stamp, longest);
  return longest;
}

// The smart-cut plan of a trim from its packets, with its sound's packets
// as long as the file lists them (the copied sound starts with the packet
// holding the cut); none when the range cannot be cut smartly or the
// sound's packets cannot be listed.
SmartPlan trim_smart_plan(const AppHandle& app, const files::ToolInput& input, const tasks::TrimRequest& trim,
                          const media::MediaInfo& info, const std::vector<tasks::PacketInfo>& packets,
                          const FirstListing& first, const std::optional<InputStamp>& stamp) {
  auto plan = tasks::plan_smart_cut(info, packets, trim.start, trim.end);
  if (!plan) return nullptr;
  if (media::has_audio_stream(info)) {
    const auto length = sound_packet_length(app, input, info, first, stamp, plan->cut_start);
    if (!length) return nullptr;
    plan->sound_packet = *length;
  }
  return std::make_shared<const tasks::SmartCutPlan>(std::move(*plan));
}

// The plans of every kept piece of a trim_segments that need not be exact;
// none when a piece fails the checks or cannot be cut smartly, or the listing
// fails (the pieces are then re-encoded in one run).
std::optional<std::vector<SmartPlan>> segment_smart_plans(const AppHandle& app, const files::ToolInput& input,
                                                          const tasks::TrimSegmentsRequest& segments,
                                                          const media::MediaInfo& info, const fs::path& output,
                                                          const FirstListing& first,
                                                          const std::optional<InputStamp>& stamp) {
  if (segments.exact || !smart_cut_fits_output(info, output)) return std::nullopt;
  auto check = check_kept_segments(info, segments.keep, false);
  const auto* video = media::picture_stream(info);
  if (!check || !check->smart || !video) return std::nullopt;
  auto packets = plan_packets(app, input, info, video->index, kept_ranges(segments), first, stamp);
  if (!packets) return std::nullopt;
  auto plans = tasks::collect_smart_plans(tasks::plan_smart_cut_ranges(info, packets->packets, segments.keep));
  if (!plans) return std::nullopt;
  std::vector<SmartPlan> shared;
  for (auto& plan : *plans) shared.push_back(std::make_shared<const tasks::SmartCutPlan>(std::move(plan)));
  return shared;
}

// Every input's analysis (what an earlier preparation learned of the same
// file, else a look of its own); with `ranges`, the first one also lists
// the packets around them into `first` (one ffprobe run serves both).
Result<std::vector<media::MediaInfo>, tasks::CommandError> analyze_request(const AppHandle& app,
                                                                           const ReadInputs& read,
                                                                           const std::vector<tasks::ListedRange>& ranges,
                                                                           FirstListing& first) {
  const auto inputs = request_inputs(read.reading);
  InputCache* cache = input_cache(app);
  std::vector<media::MediaInfo> analyses;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& input = inputs[i];
    const std::optional<InputStamp> stamp = i < read.stamps.size() ? read.stamps[i] : std::nullopt;
    const std::optional<InputStamp> shown = i < read.shown.size() ? read.shown[i] : std::nullopt;
    if (cache && stamp) {
      if (auto known = cache->analysis(*stamp)) {
        analyses.push_back(std::move(*known));
        continue;
      }
    }
    if (analyses.empty() && !ranges.empty() && !shown) {
      // Read at file times from 0 (the start time is not known yet): a file
      // whose listing does not hold what planning needs has its packets
      // listed again. A run that fails
      // (ffprobe shows nothing when it cannot seek) is made again without
      // the packets, for the analysis's own answer.
      auto spans = analysis_spans(ranges);
      if (auto analysed = media::analyze_media_with_packets(app, input, tasks::read_intervals(spans, 0.0))) {
        first = FirstListing{std::move(spans), std::move(analysed->packets)};
        analyses.push_back(std::move(analysed->info));
        if (cache && stamp) keep_listed_by_analysis(*cache, *stamp, analyses.back(), first, ranges);
      }
    }
    if (analyses.size() == i) {
      auto info = analyze_input(app, input, shown);
      if (!info) return Err{tasks::CommandError(info.error())};
      analyses.push_back(std::move(*info));
    }
    if (cache && stamp) cache->keep_analysis(*stamp, analyses.back());
  }
  return analyses;
}

}  // namespace

Result<media::MediaInfo, media::AnalysisError> analyze_input(const AppHandle& app, const fs::path& path,
                                                             const std::optional<files::FileStamp>& shown) {
  return media::analyze_media(app, path.string(), shown);
}

Result<std::vector<media::MediaInfo>, tasks::CommandError> analyze_inputs(const AppHandle& app,
                                                                          const tasks::TaskRequest& request,
                                                                          const files::ShownStamps& shown) {
  // A trim's packets around its ranges come with the analysis and are kept
  // for its planning.
  if (auto checked = check_input_paths(request); !checked) return Err{checked.error()};
  FirstListing unused;
  const auto ranges = input_cache(app) ? ranges_listed_with_analysis(request) : std::vector<tasks::ListedRange>{};
  const auto inputs = open_for_reading(request, shown);
  if (!inputs) return Err{inputs.error()};
  return analyze_request(app, *inputs, ranges, unused);
}

Status<tasks::CommandError> check_output_path(const fs::path& output) {
  if (!plain_absolute(output) || !output.has_filename()) {
    return Err{tasks::generic_error("la salida no es una ruta absoluta")};
  }
  // Refused here, before a task is registered, rather than as a failed task.
  if (!queue::output_name_usable(output, files::drive_kind(output.parent_path()))) {
    return Err{tasks::CommandError(tasks::CommandErrorKind::bad_name)};
  }
  return ok_unit();
}

namespace {

// The plan for `output` of a request whose pieces are in order; `first`
// holds packets the analysis listed already; its own listings read the
// first input opened.
PreparedTask plan_with_listing(const AppHandle& app, const OpenedInputs& opened, tasks::TaskRequest request,
                               std::vector<media::MediaInfo> analyses, fs::path output, bool overwrite,
                               const FirstListing& first, const InputStamps& stamps) {
  const auto& stamp = first_stamp(stamps);
  PreparedTask prepared{std::move(request), std::move(output), overwrite, std::move(analyses), {}, {}, {}, {}, {}, {}, {}, {}};
  if (prepared.analyses.empty() || opened.empty()) return prepared;
  const media::MediaInfo& info = prepared.analyses[0];
  const files::ToolInput input = files::ToolInput::of(*opened.front());
  if (const auto* trim = std::get_if<tasks::TrimRequest>(&prepared.request)) {
    const auto packets = range_packets(app, input, info, trim->start, trim->end, first, stamp);
    prepared.keyframes = trim_keyframes(app, input, info, packets.get(), stamp);
    if (packets && !trim->exact && smart_cut_fits_output(info, prepared.output) &&
        !sound_stops_within(info, trim->start, trim->end) && !picture_starts_within(info, trim->start, trim->end)) {
      prepared.smart_plan = trim_smart_plan(app, input, *trim, info, packets->packets, first, stamp);
    }
    if (!prepared.smart_plan) {
      prepared.sound_read_from =
          range_sound_read_from(app, input, info, prepared.keyframes, trim->start, first, stamp);
    }
  }
  if (const auto* compress = std::get_if<tasks::CompressRequest>(&prepared.request); compress && compress->range) {
    const auto packets =
        range_packets(app, input, info, compress->range->start, compress->range->end, first, stamp);
    prepared.keyframes = trim_keyframes(app, input, info, packets.get(), stamp);
    prepared.sound_read_from =
        range_sound_read_from(app, input, info, prepared.keyframes, compress->range->start, first, stamp);
  }
  if (const auto* segments = std::get_if<tasks::TrimSegmentsRequest>(&prepared.request)) {
    prepared.segment_plans = segment_smart_plans(app, input, *segments, info, prepared.output, first, stamp);
  }
  prepared.tool_facts = queue::known_tool_facts(app);
  return prepared;
}

}  // namespace

Result<PreparedTask, tasks::CommandError> prepare_task(const AppHandle& app, tasks::TaskRequest request,
                                                       fs::path output, bool overwrite, files::ShownStamps shown) {
  if (auto checked = check_output_path(output); !checked) return Err{checked.error()};
  if (auto checked = check_input_paths(request); !checked) return Err{checked.error()};
  // In order before the analysis lists the packets around the pieces.
  tasks::order_request_segments(request);
  // Opened before the look at them, which must have seen the files opened.
  auto read = open_for_reading(request, shown);
  if (!read) return Err{read.error()};
  ReadInputs& inputs = *read;
  // The encoder tests run while the inputs are analysed; only a task that
  // may encode a picture waits for them, below.
  if (auto encoders = app->try_state<queue::Encoders>()) encoders->let_detection_start();
  // The analysis and the listings read the files opened, through their
  // descriptors; a name that is not a file is refused by the analysis. What
  // was learned of the very files opened serves again.
  FirstListing first;
  auto analyses = analyze_request(app, inputs, ranges_listed_with_analysis(request), first);
  if (!analyses) return Err{analyses.error()};
  if (!inputs.opened || !inputs_unchanged(*inputs.opened)) {
    return Err{tasks::task_error(tasks::TaskErrorKind::input_changed)};
  }
  PreparedTask prepared =
      plan_with_listing(app, *inputs.opened, inputs.reading, std::move(*analyses), std::move(output), overwrite, first,
                        inputs.stamps);
  prepared.request = std::move(request);
  prepared.opened = std::move(*inputs.opened);
  prepared.shown = std::move(shown);

  auto recodes = planned_recodes_video(prepared);
  if (!recodes) return Err{recodes.error()};
  if (auto room = check_output_room(prepared); !room) return Err{room.error()};
  if (auto room = check_foreseen_work_room(prepared); !room) return Err{room.error()};
  // A trim or kept pieces cut smartly still encode the pictures at the cuts.
  const bool trims_picture = (std::holds_alternative<tasks::TrimRequest>(prepared.request) ||
                              std::holds_alternative<tasks::TrimSegmentsRequest>(prepared.request)) &&
                             media::picture_stream(prepared.analyses[0]);
  // Only a request that may encode a picture waits for the encoder tests.
  if ((*recodes || trims_picture) && app->try_state<queue::Encoders>()) {
    std::optional<VideoEncoder> preferred;
    if (auto store = app->try_state<SettingsStore>()) preferred = store->settings_snapshot().encoder;
    prepared.candidates = encoder_candidates(queue::detected_encoders(app), preferred);
  }
  return prepared;
}

Result<PreparedOutput, tasks::CommandError> prepare_output(const AppHandle& app, tasks::TaskRequest request,
                                                           const std::string& suffix, std::optional<fs::path> chosen,
                                                           const files::ShownStamps& shown) {
  tasks::order_request_segments(request);
  // A name the user picked replaces what is there (the page starts it so),
  // a proposed one is written under a free name: picked over one of the
  // inputs, it is refused here as task_start refuses it.
  const bool replaces = chosen.has_value();
  fs::path output;
  if (chosen) {
    output = std::move(*chosen);
  } else {
    // What is learned of the inputs here serves the preparation below.
    auto analyses = analyze_inputs(app, request, shown);
    if (!analyses) return Err{analyses.error()};
    auto proposed = default_output_path(request, *analyses, suffix, queue::known_tool_facts(app));
    if (!proposed) return Err{proposed.error()};
    // A proposed name is written under the first free one: the name shown is that one.
    output = files::free_path(*proposed);
  }
  auto prepared = prepare_task(app, std::move(request), output, replaces, shown);
  if (!prepared) return Err{prepared.error()};
  auto checked = check_startable(*prepared, tasks::build_task_job);
  if (!checked) return Err{checked.error()};
  return PreparedOutput{std::move(output), checked->recodes_video, checked->lowers_picture_depth};
}

}  // namespace brova::orchestrator
