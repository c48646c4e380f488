/*
 * Keeps one shared record of the page's open file, handed file and light copy, and answers
 * questions from it. remember_open_file, release_playback and shutdown_playback change the record;
 * file_for_page, open_file_folder and cached_analysis read it. Slow work, such as discarding a
 * copy, checking a folder or analysing, runs after the lock is released, on values copied or moved
 * out under it. The functions that use state rather than try_state count on init_playback having
 * run.
 */
#include "playback/playback.h"

#include <system_error>

#include "core/asset_scope.h"
#include "files/path_rules.h"
#include "media/analyze.h"
#include "media/file_checks.h"
#include "playback/preview_folder.h"
#include "playback/task_pages.h"

namespace brova::playback {
namespace fs = std::filesystem;

namespace {

// Takes the light copy out when `matches` says so; the caller discards it
// after the lock is released.
template <class Matches>
std::optional<LightCopy> take_light_copy_if(Playback& playback, Matches matches) {
  // The caller must hold the playback lock. The test for a present copy comes first, so `matches`
  // always gets a real one.
  if (!playback.light_copy || !matches(*playback.light_copy)) return std::nullopt;
  std::optional<LightCopy> taken = std::move(playback.light_copy);
  // Moving from an optional leaves it engaged, so without this reset the record would still seem
  // to hold a copy.
  playback.light_copy.reset();
  return taken;
}

}  // namespace

void init_playback(const AppHandle& app) {
  PreviewFolder::delete_all();
  app->manage(std::make_shared<Playback>());
}

void shutdown_playback(const AppHandle& app) {
  if (auto playback = app->try_state<Playback>()) {
    std::optional<LightCopy> taken;
    {
      std::lock_guard lock(playback->mutex);
      taken = take_light_copy_if(*playback, [](const LightCopy&) { return true; });
    }
    if (taken) discard_light_copy(std::move(*taken));
  }
  PreviewFolder::delete_all();
}

bool admit_to_page(const AppHandle& app, const fs::path& file) {
  auto scope = app->try_state<AssetScope>();
  return scope && scope->admit(file);
}

bool remember_open_file(const AppHandle& app, const std::string& path, const media::MediaInfo& info) {
  bool plays = can_play_directly(path, info);
  // A refused admission turns the answer to false: a playable format is no use to the page if it
  // cannot reach the file.
  if (plays) plays = admit_to_page(app, path);

  auto playback = app->state<Playback>();
  std::optional<LightCopy> taken;
  {
    std::lock_guard lock(playback->mutex);
    playback->open_file = OpenFile{path, info};
    // Opening the same file again keeps its light copy; a copy made from another source is taken
    // out here and discarded below.
    taken = take_light_copy_if(*playback, [&](const LightCopy& copy) { return !files::same_path(copy.source, path); });
  }
  if (taken) discard_light_copy(std::move(*taken));
  return plays;
}

void hand_to_page(const AppHandle& app, const std::string& path) {
  auto playback = app->try_state<Playback>();
  if (!playback) return;
  std::lock_guard lock(playback->mutex);
  playback->handed_file = path;
}

std::optional<PageFile> file_for_page(const AppHandle& app) {
  auto playback = app->try_state<Playback>();
  if (!playback) return std::nullopt;
  std::lock_guard lock(playback->mutex);
  // The handed file wins over the open one, because it is the newer request and the page has not
  // acted on it yet.
  if (playback->handed_file) return PageFile{*playback->handed_file, true};
  if (playback->open_file) return PageFile{playback->open_file->path, false};
  return std::nullopt;
}

std::optional<std::filesystem::path> open_file_folder(const AppHandle& app) {
  auto playback = app->try_state<Playback>();
  if (!playback) return std::nullopt;
  std::filesystem::path folder;
  {
    std::lock_guard lock(playback->mutex);
    if (!playback->open_file) return std::nullopt;
    folder = std::filesystem::path(playback->open_file->path).parent_path();
  }
  std::error_code error;
  // A bare name such as "clip.mp4" has an empty parent, which is not absolute, so it gives no
  // folder. The disk is asked through the error_code overload, so a failure gives no folder
  // instead of an exception.
  if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error) || error) return std::nullopt;
  return folder;
}

void release_playback(const AppHandle& app, const std::string& path) {
  auto playback = app->state<Playback>();
  std::optional<LightCopy> taken;
  {
    std::lock_guard lock(playback->mutex);
    if (playback->open_file && files::same_path(playback->open_file->path, path)) playback->open_file.reset();
    // Tested apart from the open file: the light copy of `path` goes even when another file is
    // open by now.
    taken = take_light_copy_if(*playback, [&](const LightCopy& copy) { return files::same_path(copy.source, path); });
  }
  if (taken) discard_light_copy(std::move(*taken));
}

Result<media::AnalysedFile, media::AnalysisError> cached_analysis(const AppHandle& app, const std::string& path,
                                                                  const std::optional<files::FileStamp>& shown) {
  // Its callers hand the file to a tool: only an absolute name, even when it
  // names the open file in another spelling.
  if (path.find('\0') != std::string::npos) return Err{media::analysis_error(media::AnalysisErrorKind::missing)};
  if (!files::is_absolute_path(path)) return Err{media::analysis_error(media::AnalysisErrorKind::not_file)};
  auto playback = app->state<Playback>();
  std::optional<OpenFile> cached;
  {
    std::lock_guard lock(playback->mutex);
    if (playback->open_file && files::same_path(playback->open_file->path, path)) cached = playback->open_file;
  }
  if (cached) {
    // The cached analysis says nothing of what is at the path now (a FIFO put
    // there would block the tool): the same checks as before any analysis,
    // and it serves only the very file it describes, which the tool reads.
    auto file = media::MediaFile::open_shown(cached->path, shown);
    if (!file) return Err{media::analysis_error(file.error())};
    // A file changed or replaced since its analysis falls through to a fresh one below, while a
    // file that fails the checks has already returned its error.
    if (cached->info.identity == file->stamp())
      return media::AnalysedFile{std::make_shared<const media::MediaFile>(std::move(*file)), std::move(cached->info)};
  }
  return media::analyze_file(app, path, shown);
}

}  // namespace brova::playback
