#pragma once
// What the native side remembers about the file open in the page: the file
// and its analysis, the current light copy and the copy counter, under one
// lock that is held only to copy or swap fields.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/ordered_events.h"
#include "core/result.h"
#include "files/file_stamp.h"
#include "media/analysis_error.h"
#include "media/analyze.h"
#include "media/media_info.h"
#include "playback/light_copy_record.h"

namespace brova::playback {

struct OpenFile {
  std::string path;  // as the page passed it
  media::MediaInfo info;
};

struct Playback {
  std::mutex mutex;
  std::optional<OpenFile> open_file;
  // A file handed to the program (a file manager's "Open with") that the page
  // has not asked to open yet: a page that dies with the request in hand
  // would otherwise lose it.
  std::optional<std::string> handed_file;
  std::optional<LightCopy> light_copy;
  std::uint64_t light_copy_counter = 0;
  // "playback://update" payloads, posted under `mutex` with the state they report.
  OrderedEvents<std::string> updates;
};

// Empties the preview folder and makes an empty Playback available.
void init_playback(const AppHandle& app);
// Stops and deletes the light copy, then deletes the preview folder.
void shutdown_playback(const AppHandle& app);

// Makes `path` the open file; admits it to the asset scheme when the page can
// play it as stored. Returns whether it plays directly.
bool remember_open_file(const AppHandle& app, const std::string& path, const media::MediaInfo& info);

// Notes `path` as handed to the page, until the page next opens a file.
void hand_to_page(const AppHandle& app, const std::string& path);

// The file a page loaded again should show: the one handed to the page and
// not yet opened (`handed`), else the open file.
struct PageFile {
  std::string path;
  bool handed = false;
};
std::optional<PageFile> file_for_page(const AppHandle& app);

// The folder of the open file, while it is an existing folder: where a file
// dialog starts, next to the file the user is working on.
std::optional<std::filesystem::path> open_file_folder(const AppHandle& app);

// Forgets the open file and discards the light copy of `path`.
void release_playback(const AppHandle& app, const std::string& path);

// The open file's analysis when `path` still leads to that very file, else
// a fresh one; either way only once the path passes the file checks again,
// only of the file the page was shown there (`shown`, when known), and with
// the file those checks found kept open for the tools that read it.
Result<media::AnalysedFile, media::AnalysisError> cached_analysis(
    const AppHandle& app, const std::string& path, const std::optional<files::FileStamp>& shown = std::nullopt);

// Admits exactly this file to the page's asset scheme; false when there is no
// scope or it refuses the path.
bool admit_to_page(const AppHandle& app, const std::filesystem::path& file);

}  // namespace brova::playback
