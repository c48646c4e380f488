/*
 * Makes a small playable copy of a media file with ffmpeg and keeps the page informed.
 * playback_prepare answers from the copy remembered in Playback, or registers a new one under the
 * mutex and spawns light_copy_task, which runs attempts in order until one succeeds. The token
 * ties a task to its record, so updates from a replaced copy are dropped instead of changing its
 * successor. The task and the record also share the child slot, through which discarding a copy
 * ends its ffmpeg.
 */
#include "playback/light_copy.h"

#include <unistd.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "ffmpeg/args.h"
#include "ffmpeg/lossy_text.h"
#include "ffmpeg/progress.h"
#include "files/path_rules.h"
#include "files/utf8.h"
#include "json/write.h"
#include "media/file_checks.h"
#include "playback/playback.h"
#include "report/journal.h"
#include "queue/encoders.h"
#include "settings/settings_store.h"

namespace brova::playback {
namespace fs = std::filesystem;
using media::AnalysisError;
using media::AnalysisErrorKind;
using media::MediaInfo;

// The state change and the posting happen under one lock, so updates queue in the order of the
// changes. Delivery waits until the lock is released, which keeps app->emit from running while the
// mutex is held. A status that cannot be written as JSON still changes the state but is not
// posted.
void emit_playback_update(const AppHandle& app, std::uint64_t token, PlaybackState state,
                          std::optional<double> progress) {
  auto playback = app->state<Playback>();
  {
    std::lock_guard lock(playback->mutex);
    if (!playback->light_copy || playback->light_copy->token != token) return;
    playback->light_copy->state = state;
    if (auto text = playback_status_json(light_copy_status(*playback->light_copy, progress)))
      playback->updates.post(std::move(*text));
  }
  playback->updates.deliver_posted([&](const std::string& text) { app->emit("playback://update", text); });
}

namespace {

// Of the file the tools read, through its descriptor.
SourceVersion source_version(const media::MediaFile& file, std::uint64_t size_bytes) {
  // If stat fails the time stays empty, and the version then matches only another of the same size
  // that also has no time.
  SourceVersion version{size_bytes, std::nullopt};
  struct stat st {};
  if (::stat(file.tool_input().path().c_str(), &st) == 0)
    version.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return version;
}

}  // namespace

Result<PlaybackStatus, AnalysisError> playback_prepare(const AppHandle& app, const std::string& path,
                                                       const std::optional<files::FileStamp>& shown) {
  auto analysed = cached_analysis(app, path, shown);
  if (!analysed) return Err{analysed.error()};
  const MediaInfo& info = analysed->info;

  // Opened before the record is touched, so a failure here leaves the current copy as it was.
  auto folder = PreviewFolder::open();
  if (!folder) return Err{media::analysis_error(AnalysisErrorKind::preview_folder, folder.error())};

  const SourceVersion version = source_version(*analysed->file, info.size_bytes);
  auto playback = app->state<Playback>();
  PlaybackStatus answer;
  std::optional<LightCopy> replaced;
  std::optional<LightCopy> started;
  {
    std::lock_guard lock(playback->mutex);
    auto& current = playback->light_copy;
    // A copy still being prepared also counts as a match, so a second request joins the running
    // one instead of starting ffmpeg again. A failed copy does not match, which lets the user
    // retry by asking once more.
    if (current && files::same_path(current->source, path) && current->source_version == version &&
        current->state != PlaybackState::failed) {
      answer = light_copy_status(*current, std::nullopt);
    } else {
      replaced = std::move(current);
      current.reset();
      // Incremented under the mutex, so each copy in this process gets its own number. It serves
      // both as the token and in the file name, where the process id separates it from other
      // running instances.
      const std::uint64_t n = ++playback->light_copy_counter;
      const char* extension = media::picture_stream(info) ? "mp4" : "m4a";
      const std::string name = fmt::format("preview-{}-{}.{}", ::getpid(), n, extension);
      LightCopy copy{path, (*folder)->for_page(name), ffmpeg::new_child_slot(), n, version, PlaybackState::preparing,
                     *folder};
      answer = light_copy_status(copy, std::nullopt);
      // Copied before the move below, because the spawn after the lock still needs the folder,
      // file name, slot and token.
      started = copy;
      current = std::move(copy);
    }
  }
  // Waits until the mutex is released, since discard_light_copy must be called without the
  // Playback lock.
  if (replaced) discard_light_copy(std::move(*replaced));
  if (started) {
    // The task holds its own copies of everything it uses, because the record in Playback may be
    // replaced while it runs.
    app->runtime().spawn(
        [app, source = std::move(*analysed), folder = started->folder, name = started->file.filename().string(),
         slot = started->slot, token = started->token] { light_copy_task(app, source, folder, name, slot, token); },
        "brova-preview");
  }
  return answer;
}

// Scales by the shorter side and does not enlarge: 1920×1080 gives k = 0.5 and 960×540, while
// 640×360 stays as it is. Each side is then rounded to an even number on its own, so the aspect
// ratio can shift slightly.
FrameSize light_copy_size(const media::VideoInfo& video) {
  double w = video.width;
  double h = video.height;
  // A quarter turn exchanges the sides, so 1920×1080 rotated by 90 gives 540×960.
  if (video.rotation == 90 || video.rotation == 270) std::swap(w, h);
  const double shorter = std::min(w, h);
  const double k = shorter > 540 ? 540.0 / shorter : 1.0;
  auto even = [](double x) {
    // Halving, rounding and doubling gives the nearest even number: 853 becomes 426.5, then 427,
    // then 854.
    const double half = std::round(x / 2);
    // Limited while still a double, because converting a value outside the integer's range is
    // undefined.
    const double limited = std::clamp(half, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    // 2 × a value up to 2^32 − 1 still fits 64 bits; the side is at least 2.
    const std::uint64_t side = 2 * static_cast<std::uint64_t>(limited);
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(side, 2, std::numeric_limits<std::uint32_t>::max()));
  };
  return {even(w * k), even(h * k)};
}

std::vector<VideoEncoder> encoder_candidates(const std::vector<VideoEncoder>& detected,
                                             std::optional<VideoEncoder> preferred) {
  std::vector<VideoEncoder> candidates;
  const bool preferred_works =
      preferred && std::find(detected.begin(), detected.end(), *preferred) != detected.end();
  if (preferred_works) candidates.push_back(*preferred);
  // Detected x, y, z with y preferred gives y, x, z; a preferred encoder that was not detected
  // leaves the order x, y, z.
  for (auto encoder : detected)
    if (!preferred_works || encoder != *preferred) candidates.push_back(encoder);
  return candidates;
}

// Builds the argument list in the order ffmpeg demands: options for reading come before the input,
// and the maps, filters and codecs after it. Explicit maps switch off ffmpeg's own choice of
// streams, so just the chosen picture and sound reach the copy.
std::vector<std::string> light_copy_args(const files::ToolInput& source, const MediaInfo& info, VideoEncoder encoder,
                                         const ffmpeg::ToolFacts& facts, const files::ToolOutput& out) {
  std::vector<std::string> args;
  const auto* picture = media::picture_stream(info);
  const auto* sound = media::preferred_audio_stream(info);
  if (picture) {
    const auto& video = *picture->video;
    // Rates up to 31 are left alone, so 30.5 passes unchanged while 60 is reduced to 30. An
    // unknown or non-finite rate is not reduced either.
    const bool high_rate = video.fps && std::isfinite(*video.fps) && *video.fps > 31.0;
    // A decoder option, so it must stand before the input. It skips frames that no other frame
    // refers to, which saves decoding work without breaking the remaining ones.
    if (high_rate && picture->codec == "hevc") args.insert(args.end(), {"-skip_frame", "noref"});
    const auto read = ffmpeg::input_args(source);
    args.insert(args.end(), read.begin(), read.end());
    args.insert(args.end(), {"-map", fmt::format("0:{}", picture->index)});
    if (sound) args.insert(args.end(), {"-map", fmt::format("0:{}", sound->index)});
    const FrameSize size = light_copy_size(video);
    const std::optional<std::string_view> transfer =
        video.color_transfer ? std::optional<std::string_view>(*video.color_transfer) : std::nullopt;
    const auto rate = high_rate ? std::optional(ffmpeg::RateReduction{*video.fps, 30.0}) : std::nullopt;
    const auto chain = ffmpeg::video_filter_chain(transfer, rate, ffmpeg::FrameSize{size.width, size.height});
    args.insert(args.end(), {"-vf", chain});
    auto encoder_args = ffmpeg::video_encoder_args(encoder, 1'500'000, facts);
    args.insert(args.end(), encoder_args.begin(), encoder_args.end());
    // Puts at most 30 frames between keyframes, about one second at 30 fps, so seeking in the copy
    // stays quick.
    args.insert(args.end(), {"-g", "30"});
  } else {
    const auto read = ffmpeg::input_args(source);
    args.insert(args.end(), read.begin(), read.end());
    if (sound) args.insert(args.end(), {"-map", fmt::format("0:{}", sound->index)});
    args.push_back("-vn");
  }
  // Two channels are forced in both directions: mono is widened and surround is mixed down.
  if (sound) args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k", "-ac", "2"});
  auto format_args = ffmpeg::output_format_args(out.path(), false);
  args.insert(args.end(), format_args.begin(), format_args.end());
  args.push_back(out.arg());
  return args;
}

namespace {

constexpr std::size_t kErrorKeep = 65'536;
// Trimming starts at twice the kept size, so the costly erase at the front runs once per many
// chunks and not on each one.
constexpr std::size_t kErrorTrimAt = 131'072;
// The platform's hardware decoder (the counterpart of Direct3D 11 decoding).
constexpr const char* kHardwareDecoder = "vaapi";

struct Attempt {
  VideoEncoder encoder;
  bool hardware_decode;
};

// Hardware decoding is tried once, with the first candidate; then each candidate runs with
// software decoding. Candidates x, y give x with hardware, x, y. An empty list gives no attempts,
// and the task then ends as failed.
std::vector<Attempt> attempts_for(const std::vector<VideoEncoder>& candidates) {
  std::vector<Attempt> attempts;
  if (candidates.empty()) return attempts;
  attempts.push_back({candidates.front(), true});
  for (auto encoder : candidates) attempts.push_back({encoder, false});
  return attempts;
}

std::vector<VideoEncoder> encoder_candidates_for(const AppHandle& app, const MediaInfo& info) {
  // light_copy_args does not use the encoder without a picture, but the list needs an entry or
  // attempts_for would yield nothing to run.
  if (!media::picture_stream(info)) return {VideoEncoder::open_h264};
  const std::vector<VideoEncoder> detected = queue::detected_encoders(app);
  const std::optional<VideoEncoder> preferred = app->state<SettingsStore>()->settings_snapshot().encoder;
  return encoder_candidates(detected, preferred);
}

// After `failed` the task goes on to the next attempt; `discarded` ends the whole task without an
// update or a journal record.
enum class AttemptEnd { made, failed, discarded };

// Runs ffmpeg once and reads its events until their channel closes. Error text is gathered along
// the way and logged only when the attempt fails; a failed spawn takes that same path.
AttemptEnd run_attempt(const AppHandle& app, const ffmpeg::FfmpegRunner& runner, const ffmpeg::ToolFacts& facts,
                       const Attempt& attempt,
                       const MediaInfo& info, const media::MediaFile& source, const PreviewFolder& folder,
                       const std::string& name,
                       const ffmpeg::ChildSlotRef& slot, std::uint64_t token, std::chrono::milliseconds stall_limit) {
  std::vector<std::string> args;
  if (attempt.hardware_decode) args.insert(args.end(), {"-hwaccel", kHardwareDecoder});
  auto copy_args =
      light_copy_args(source.tool_input(), info, attempt.encoder, facts, folder.for_tools(name));
  args.insert(args.end(), copy_args.begin(), copy_args.end());
  std::vector<std::string> command(ffmpeg::kFfmpegJobPrefix.begin(), ffmpeg::kFfmpegJobPrefix.end());
  command.insert(command.end(), args.begin(), args.end());

  std::string errors;
  std::optional<int> exit_code;
  auto events = ffmpeg::spawn_into_slot(runner, "ffmpeg", command, slot);
  if (!events) {
    errors = events.error();
  } else {
    ffmpeg::ProgressParser parser;
    double last_sent = 0;
    const std::optional<double> duration = info.duration_s;
    const bool knows_duration = duration && std::isfinite(*duration) && *duration > 0;
    // Progress is a position further than any before: ffmpeg keeps printing
    // reports with the same time while it waits for something that never comes.
    double furthest = -std::numeric_limits<double>::infinity();
    // Counting starts before the first report, so an ffmpeg that never reports a position runs
    // into the limit too.
    auto last_progress = std::chrono::steady_clock::now();
    bool stalled = false;
    for (;;) {
      // The short wait wakes the loop even when ffmpeg is silent; otherwise the stall check below
      // would not run.
      auto event = (*events)->receive_for(std::chrono::milliseconds(250));
      if (!event && (*events)->closed()) break;
      // The flag makes the stop happen once. The loop then keeps reading until the channel closes,
      // so the remaining output and the exit still arrive.
      if (!stalled && std::chrono::steady_clock::now() - last_progress >= stall_limit) {
        stalled = true;
        errors += fmt::format("[brova] sin avance en {} s\n", stall_limit.count() / 1000.0);
        ffmpeg::stop_slot_children(slot);
      }
      if (!event) continue;
      if (auto* out = std::get_if<platform::StdoutChunk>(&*event)) {
        for (const auto& progress : ffmpeg::parse_progress_line(parser, out->bytes)) {
          const auto* report = std::get_if<ffmpeg::Progress>(&progress);
          if (!report || !report->position_s) continue;
          if (*report->position_s > furthest) {
            furthest = *report->position_s;
            last_progress = std::chrono::steady_clock::now();
          }
          if (!knows_duration) continue;
          const double fraction = std::clamp(*report->position_s / *duration, 0.0, 1.0);
          // Sends an update only after a gain of at least one hundredth: for a 600 s file, 6 s of
          // media. Positions that go backwards send nothing. The count starts again at 0 with each
          // attempt, so the page may see progress fall back after a failed one.
          if (fraction - last_sent >= 0.01) {
            last_sent = fraction;
            emit_playback_update(app, token, PlaybackState::preparing, fraction);
          }
        }
      } else if (auto* err_chunk = std::get_if<platform::StderrChunk>(&*event)) {
        errors += err_chunk->bytes;
        if (errors.size() > kErrorTrimAt) errors.erase(0, errors.size() - kErrorKeep);
      } else if (auto* failure = std::get_if<platform::ProcessFailure>(&*event)) {
        errors += "[brova] " + failure->text + "\n";
      } else if (auto* exit = std::get_if<platform::ProcessExit>(&*event)) {
        exit_code = exit->code;
      }
    }
    ffmpeg::clear_slot_child(slot);
    // Cancellation outranks the exit code, so a run that finished just as its copy was discarded
    // is not reported as made. Without an exit event exit_code stays empty, which does not equal
    // 0.
    if (!ffmpeg::slot_cancelled(slot) && exit_code == 0) return AttemptEnd::made;
  }
  if (ffmpeg::slot_cancelled(slot)) return AttemptEnd::discarded;
  runner.log("ffmpeg (copia ligera)", args, ffmpeg::tail_as_text(errors, kErrorKeep));
  return AttemptEnd::failed;
}

std::uint64_t unix_seconds_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number.
  return now.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace

void light_copy_task(AppHandle app, media::AnalysedFile source, std::shared_ptr<const PreviewFolder> folder,
                     const std::string& name, ffmpeg::ChildSlotRef slot, std::uint64_t token) {
  const MediaInfo& info = source.info;
  const auto candidates = encoder_candidates_for(app, info);
  // Only a picture is encoded: a copy of sound alone needs no encoder facts.
  const ffmpeg::ToolFacts facts = media::picture_stream(info) ? queue::detected_tool_facts(app) : ffmpeg::kCurrentFfmpeg;
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(app);
  const auto started = std::chrono::steady_clock::now();
  const auto limits = app->try_state<LightCopyLimits>();
  // The built-in limit applies when no LightCopyLimits has been registered in the app's state.
  const auto stall_limit = limits ? limits->no_progress : LightCopyLimits{}.no_progress;

  bool made = false;
  for (const auto& attempt : attempts_for(candidates)) {
    const AttemptEnd end =
        run_attempt(app, runner, facts, attempt, info, *source.file, *folder, name, slot, token, stall_limit);
    if (end == AttemptEnd::discarded) return;  // the discarder deleted the file
    if (end == AttemptEnd::made) {
      made = true;
      break;
    }
  }

  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  // Recorded as a success only once the page may load the copy.
  if (made) folder->make_private(name);
  // A file the page cannot be told about (its path is not UTF-8, or it
  // leads elsewhere now) is no copy.
  const fs::path file = folder->for_page(name);
  // The order matters: the file is admitted to the page only after the run succeeded and the path
  // checks passed.
  const bool playable =
      made && files::is_valid_utf8(file.string()) && folder->page_reaches(name) && admit_to_page(app, file);
  // Seconds are rounded to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
  report::journal_append(report::PreviewEvent{unix_seconds_now(), std::round(took.count() * 10) / 10, playable});
  if (playable) {
    emit_playback_update(app, token, PlaybackState::ready, std::nullopt);
    return;
  }
  // Deleted before the failure is announced, so a retry prompted by that update does not find
  // remains of this copy.
  folder->remove(name);
  emit_playback_update(app, token, PlaybackState::failed, std::nullopt);
}

}  // namespace brova::playback
