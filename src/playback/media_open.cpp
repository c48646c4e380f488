/*
 * Analyses a file for the page and bundles its info, task pages and direct-play verdict into one
 * answer. Opening also clears any handed file and records this one in the shared Playback; peeking
 * leaves that record alone and at most admits the file to the asset scope.
 */
#include "playback/media_open.h"

#include "media/analyze.h"
#include "playback/playback.h"

namespace brova::playback {

Result<MediaOpenResult, media::AnalysisError> media_open(const AppHandle& app, const std::string& path) {
  // The page has taken whatever file was handed to it: this one is its choice.
  if (auto playback = app->try_state<Playback>()) {
    std::lock_guard lock(playback->mutex);
    // Cleared before the analysis, so a file that fails to open is not offered again.
    playback->handed_file.reset();
  }
  auto shown = media::analyze_shown_media(app, path);
  if (!shown) return Err{shown.error()};
  const bool plays = remember_open_file(app, path, shown->info);
  auto tasks = task_pages(shown->info);
  // The info is moved out last, since the two calls above still read it.
  return MediaOpenResult{std::move(shown->info), std::move(tasks), plays, shown->cut_short};
}

Result<MediaOpenResult, media::AnalysisError> media_peek(const AppHandle& app, const std::string& path) {
  auto shown = media::analyze_shown_media(app, path);
  if (!shown) return Err{shown.error()};
  const bool plays = can_play_directly(path, shown->info) && admit_to_page(app, path);
  auto tasks = task_pages(shown->info);
  return MediaOpenResult{std::move(shown->info), std::move(tasks), plays, shown->cut_short};
}

}  // namespace brova::playback
