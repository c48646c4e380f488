#include "playback/media_open.h"

#include "media/analyze.h"
#include "media/cut_short.h"
#include "playback/playback.h"

namespace brova::playback {

Result<MediaOpenResult, media::AnalysisError> media_open(const AppHandle& app, const std::string& path) {
  // The page has taken whatever file was handed to it: this one is its choice.
  if (auto playback = app->try_state<Playback>()) {
    std::lock_guard lock(playback->mutex);
    playback->handed_file.reset();
  }
  auto info = media::analyze_media(app, path);
  if (!info) return Err{info.error()};
  const bool plays = remember_open_file(app, path, *info);
  auto tasks = task_pages(*info);
  return MediaOpenResult{std::move(*info), std::move(tasks), plays, media::ends_before_its_boxes(path)};
}

Result<MediaOpenResult, media::AnalysisError> media_peek(const AppHandle& app, const std::string& path) {
  auto info = media::analyze_media(app, path);
  if (!info) return Err{info.error()};
  const bool plays = can_play_directly(path, *info) && admit_to_page(app, path);
  auto tasks = task_pages(*info);
  return MediaOpenResult{std::move(*info), std::move(tasks), plays, media::ends_before_its_boxes(path)};
}

}  // namespace brova::playback
