#include "clips/clip_save.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <thread>

#include "clips/capture_session.h"
#include "clips/clips_folder.h"
#include "files/free_path.h"
#include "files/pending_temps.h"
#include "files/temp_output.h"
#include "ffmpeg/lossy_text.h"
#include "json/write.h"
#include "locale/keyed_text.h"
#include "queue/errors.h"
#include "queue/drive_failure.h"
#include "queue/job.h"
#include "queue/work_place.h"
#include "report/journal.h"

namespace brova::clips {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kErrorKeep = 65'536;
constexpr std::size_t kErrorCutAbove = 131'072;
constexpr std::uint64_t kSaveBytesPerSecond = 10'000'000;
constexpr std::string_view kGenericKey = "queue.error.generic";
constexpr std::string_view kTimedOutKey = "queue.error.stalled";
// How long a save waits for the sound to reach the picture's end: as long
// as a source's sound may come late, and a second for its encoding.
constexpr auto kSoundCatchUp = std::chrono::microseconds(kLongestDelivery / 10) + std::chrono::seconds(1);

const std::vector<std::string> kToolPrefix = {"-hide_banner", "-nostdin", "-nostats", "-y",
                                               "-v",           "error",    "-progress", "pipe:1"};

// One pipe with its writer thread, whether ffmpeg opened the pipe, and the
// flag that lets the writer stop waiting for it to.
struct PipeWriter {
  std::filesystem::path path;
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> opened = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> give_up = std::make_shared<std::atomic<bool>>(false);
};

// What ffmpeg's run came to.
struct RemuxRun {
  bool started = false;
  bool timed_out = false;
  std::optional<int> exit_code;
  std::string errors;
};

RemuxRun run_remux(const ffmpeg::FfmpegRunner& runner, const std::vector<std::string>& args,
                   std::chrono::milliseconds limit, bool& cancelled) {
  RemuxRun run;
  auto slot = ffmpeg::new_child_slot();
  auto events = ffmpeg::spawn_into_slot(runner, "ffmpeg", args, slot);
  if (events) {
    run.started = true;
    std::string errors;
    auto deadline = Clock::now() + limit;
    while (true) {
      auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero() && !run.timed_out) {
        run.timed_out = true;
        ffmpeg::kill_slot_child(slot);
        errors += fmt::format("[brova] {}\n", ffmpeg::timed_out_text(limit));
      }
      auto event = run.timed_out ? (*events)->receive() : (*events)->receive_for(left);
      if (!event) {
        if ((*events)->closed()) break;
        continue;
      }
      if (auto* chunk = std::get_if<platform::StderrChunk>(&*event)) {
        errors += chunk->bytes;
        if (errors.size() > kErrorCutAbove) errors.erase(0, errors.size() - kErrorKeep);
      } else if (auto* failure = std::get_if<platform::ProcessFailure>(&*event)) {
        errors += fmt::format("[brova] {}\n", failure->text);
      } else if (auto* exit = std::get_if<platform::ProcessExit>(&*event)) {
        run.exit_code = exit->code;
      }
    }
    run.errors = ffmpeg::tail_as_text(errors, kErrorKeep);
  }
  ffmpeg::clear_slot_child(slot);
  cancelled = ffmpeg::slot_cancelled(slot);
  return run;
}

// Lets every writer still waiting for ffmpeg to open its pipe give up, then
// waits for all of them. Once ffmpeg has ended, writers that did connect
// end too: their writes fail without a reader.
void finish_writers(std::vector<PipeWriter>& writers) {
  for (const auto& writer : writers) writer.give_up->store(true);
  for (auto& writer : writers)
    if (writer.thread.joinable()) writer.thread.join();
}

// The last `seconds` of picture and their sound. While a capture runs, the
// sound is taken once it has reached the picture's end: a microphone that
// hands over seconds at a time reaches the sound ring that much after the
// picture.
std::optional<ReplaySnapshot> take_snapshot(ReplayBuffer& buffer, std::uint32_t seconds, bool capturing) {
  std::unique_lock lock(buffer.mutex);
  auto snapshot = buffer.snapshot(seconds);
  if (!snapshot || !snapshot->audio || !capturing) return snapshot;
  const auto until = Clock::now() + kSoundCatchUp;
  while (!buffer.sound_reaches(snapshot->video) && Clock::now() < until) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.lock();
  }
  snapshot->audio = buffer.sound_for(snapshot->video, seconds);
  return snapshot;
}

std::uint64_t unix_seconds_now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// The clips' key for a folder a clip cannot be made for.
std::string clip_place_key(const std::string& key) {
  return key_of(key) == queue::kNoPrivateWorkKey ? queue::work_folder_key("clips.error.no_private_work") : key;
}

// The finished clip, onto the clips folder's drive where it was made
// elsewhere, placed at a free name from `wanted`. Fails with the key of a
// drive that refused it, or of a file on the drive another user swapped;
// empty where the file the tool wrote was not there to place.
Result<std::filesystem::path> deliver(const queue::WorkPlace& place, std::shared_ptr<files::TempOutput> clip,
                                      const std::filesystem::path& wanted, const files::TempList& temps) {
  const std::string name = wanted.filename().string();
  auto refused = [&](const files::FileError& error) {
    if (!error.swapped()) {
      return std::string(queue::error_key(queue::write_failure_kind(error.code, *place.folder, name)));
    }
    return place.works_elsewhere() ? std::string("task.error.output_moved") : std::string();
  };
  auto crossed = place.onto_destination(std::move(clip), temps);
  if (!crossed) return err(refused(crossed.error()));
  auto placed = (*crossed)->place(place.folder, name, 0600);
  if (!placed) return err(refused(placed.error()));
  return placed->shown_path();
}

// What the save copied from the clip state at its start.
struct SaveStart {
  ClipsSettings settings;
  std::optional<std::string> target_game;
  std::string encoder;
  bool hevc = false;
  bool mic = false;
  bool capturing = false;
};

Result<ClipRecord, ClipsError> save_snapshot(const Clips& clips, const SaveStart& start,
                                             std::optional<ReplaySnapshot> snapshot, SaveTimeLimit time_limit) {
  ClipsCore& core = *clips.core;
  if (!snapshot) {
    bool targeted = false;
    {
      std::lock_guard lock(core.state_mutex);
      targeted = core.state.target.has_value();
    }
    if (!targeted && start.settings.source == ClipsSource::game) return Err{ClipsError(ClipsErrorCode::no_game)};
    return Err{ClipsError(ClipsErrorCode::nothing_yet)};
  }

  std::string name = start.target_game ? *start.target_game : native_screen_name();
  auto folder = clips_folder(start.settings.folder);
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made || !std::filesystem::is_directory(folder)) return Err{ClipsError(ClipsErrorCode::folder)};
  auto wanted = files::free_path(folder / clip_file_name(name, local_time_now()));

  std::vector<PipeWriter> writers;
  std::uint64_t clip_bytes = 0;
  std::vector<RingSnapshot*> rings = {&snapshot->video};
  if (snapshot->audio) rings.push_back(&*snapshot->audio);
  for (std::size_t i = 0; i < rings.size(); ++i) {
    auto path = next_pipe_path(i == 0 ? "save-video" : "save-audio");
    auto pipe = path ? create_outbound_pipe(*path, kSavePipeBuffer) : Result<OutboundPipe>(err(path.error()));
    if (!pipe) {
      finish_writers(writers);
      return Err{ClipsError::with_text(std::string(kGenericKey))};
    }
    clip_bytes += rings[i]->size_bytes();
    PipeWriter writer;
    writer.path = pipe->path();
    try {
      writer.thread = std::thread([pipe = std::move(*pipe), header = std::move(rings[i]->header),
                                   segments = std::move(rings[i]->segments), opened = writer.opened,
                                   give_up = writer.give_up]() mutable {
        opened->store(serve_pipe(pipe, *give_up, header, segments) == PipeServed::opened);
      });
    } catch (const std::system_error&) {
      finish_writers(writers);
      return Err{ClipsError::with_text(std::string(kGenericKey))};
    }
    writers.push_back(std::move(writer));
  }

  // ffmpeg writes into a file the save made itself in a private folder of
  // its own, reached through the folder's descriptor: never into one that
  // stood there before, nor through a link another user put at its name.
  // Where the clips folder's drive gives nobody privacy, that folder is in
  // the user's private work folder and only the finished clip crosses.
  files::TempList temps;
  if (auto app = core.app.lock()) temps = files::pending_temp_list(app);
  auto place = queue::open_work_place(wanted, temps);
  if (!place) {
    finish_writers(writers);
    return Err{ClipsError::with_text(clip_place_key(place.error()))};
  }
  auto temp = files::TempOutput::create(place->work, queue::temp_output_path(wanted).filename().string(), temps);
  if (!temp) {
    finish_writers(writers);
    return Err{ClipsError::with_text(std::string(queue::error_key(queue::write_error_kind(temp.error().code))))};
  }
  if (!temp->keeps_privacy()) {
    finish_writers(writers);
    core.runner.log(kSaveLogLabel, {}, "la carpeta temporal no es privada");
    return Err{ClipsError::with_text(std::string(kGenericKey))};
  }
  std::optional<std::string> audio_pipe;
  if (writers.size() > 1) audio_pipe = writers[1].path.string();
  auto remux =
      clip_remux_args(writers[0].path.string(), audio_pipe, start.hevc, temp->tool_path().string());
  std::vector<std::string> args = kToolPrefix;
  args.insert(args.end(), remux.begin(), remux.end());

  bool cancelled = false;
  RemuxRun run = run_remux(core.runner, args, time_limit(clip_bytes), cancelled);
  finish_writers(writers);
  // A clip is made of every input: ffmpeg that ended well without opening
  // one never read it.
  bool all_opened = std::all_of(writers.begin(), writers.end(), [](const auto& w) { return w.opened->load(); });

  // Only the file the save made goes into place, and never over a file that
  // appeared meanwhile: the next free name instead. Clips are the user's
  // alone, as they always were.
  if (run.started && !cancelled && run.exit_code == 0 && all_opened && temp->written()) {
    auto placed = deliver(*place, std::make_shared<files::TempOutput>(std::move(*temp)), wanted, temps);
    if (placed) return clip_record(*placed);
    if (!placed.error().empty()) return Err{ClipsError::with_text(placed.error())};
  }
  if (!run.started) return Err{ClipsError::with_text(std::string(kGenericKey))};
  core.runner.log(kSaveLogLabel, remux, run.errors);
  if (run.timed_out) return Err{ClipsError::with_text(std::string(kTimedOutKey))};
  return Err{ClipsError::with_text(std::string(queue::error_key(queue::classify_ffmpeg_error(run.errors))))};
}

}  // namespace

std::chrono::milliseconds save_time_limit(std::uint64_t clip_bytes) {
  return std::chrono::seconds(60) + std::chrono::milliseconds(clip_bytes * 1000 / kSaveBytesPerSecond);
}

std::vector<std::string> clip_remux_args(const std::string& video_pipe, const std::optional<std::string>& audio_pipe,
                                         bool hevc, const std::string& output) {
  std::vector<std::string> args = {"-copyts", "-f", "mpegts", "-thread_queue_size", std::string(kSaveInputQueue),
                                   "-i",      video_pipe};
  if (audio_pipe) {
    for (const auto& arg : {std::string("-f"), std::string("mpegts"), std::string("-thread_queue_size"),
                            std::string(kSaveInputQueue), std::string("-i"), *audio_pipe})
      args.push_back(arg);
  }
  args.insert(args.end(), {"-map", "0:v"});
  // The clip lasts as long as its picture: sound that did not reach the ring
  // in time ends early, and the clip is silent from there.
  if (audio_pipe) args.insert(args.end(), {"-map", "1:a", "-disposition:a:0", "default"});
  args.insert(args.end(), {"-c", "copy"});
  if (hevc) args.insert(args.end(), {"-tag:v", "hvc1"});
  args.insert(args.end(), {"-movflags", "+faststart", "-avoid_negative_ts", "make_zero", output});
  return args;
}

PipeServed serve_pipe(OutboundPipe& pipe, const std::atomic<bool>& give_up, const std::string& header,
                      const std::vector<SharedBytes>& segments) {
  if (!pipe.connect(give_up)) {
    pipe.close();
    return PipeServed::never_opened;
  }
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
  if (pipe.write_all(bytes)) {
    for (const auto& segment : segments)
      if (!pipe.write_all(*segment)) break;
  }
  pipe.close();
  return PipeServed::opened;
}

Result<ClipRecord, ClipsError> save_clip(const std::shared_ptr<Clips>& clips, SaveTimeLimit time_limit) {
  auto began = Clock::now();
  ClipsCore& core = *clips->core;
  SaveStart start;
  {
    std::lock_guard lock(core.state_mutex);
    const ClipState& state = core.state;
    if (!state.settings.enabled) return Err{ClipsError(ClipsErrorCode::disabled)};
    if (state.saving) return Err{ClipsError(ClipsErrorCode::busy)};
    core.state.saving = true;
    start = {state.settings,     state.target_game, state.capture_encoder,
             state.capture_hevc, state.capture_mic, state.target.has_value()};
  }
  auto snapshot = take_snapshot(*core.buffer, start.settings.duration_s, start.capturing);

  Result<ClipRecord, ClipsError> outcome = Err{ClipsError::with_text(std::string(kGenericKey))};
  try {
    outcome = save_snapshot(*clips, start, std::move(snapshot), time_limit);
  } catch (const std::exception&) {  // never leave `saving` set
  }

  bool mic_silent = false;
  {
    std::lock_guard lock(core.state_mutex);
    core.state.saving = false;
    mic_silent = core.state.mic_silent;
    if (outcome) {
      core.events.post({kClipsSavedEvent, json::to_compact(clip_record_json(*outcome))});
    } else {
      core.events.post({kClipsFailedEvent, json::to_compact(json::Value(clips_error_key(outcome.error())))});
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  report::ClipEvent event;
  event.at = unix_seconds_now();
  event.seconds = std::round(seconds * 100) / 100;
  event.encoder = start.encoder;
  event.mic = start.mic;
  event.mic_silent = mic_silent && start.mic;
  if (!outcome) event.error = std::string(key_of(clips_error_key(outcome.error())));
  report::journal_append(event);

  if (outcome) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    core.runner.log(kClipsLogLabel, {}, fmt::format("guardado en {} ms: {}", ms, outcome->path));
  }
  Clips::deliver_events(core);
  if (outcome) {
    if (clips->hooks.clip_saved) clips->hooks.clip_saved(*outcome, start.settings);
  } else {
    if (clips->hooks.clip_failed) clips->hooks.clip_failed(outcome.error(), start.settings);
  }
  return outcome;
}

void save_clip_task(const std::shared_ptr<Clips>& clips) { (void)save_clip(clips); }

}  // namespace brova::clips
