#pragma once
// The light copy as the open file's state remembers it, and its status as the
// page reads it on "playback://update".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "ffmpeg/runner.h"
#include "playback/preview_folder.h"

namespace brova::playback {

enum class PlaybackState { preparing, ready, failed };

const char* playback_state_name(PlaybackState state);

// The source's identity when the copy was started: a copy is reused only for
// the same size and modification time (an edit that keeps the size must not
// show the old picture).
struct SourceVersion {
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime_ns;  // none when the file could not be read
  bool operator==(const SourceVersion&) const = default;
};

struct LightCopy {
  std::string source;  // as the page passed it
  std::filesystem::path file;  // as the page is told it
  ffmpeg::ChildSlotRef slot;
  std::uint64_t token = 0;
  SourceVersion source_version;
  PlaybackState state = PlaybackState::preparing;
  std::shared_ptr<const PreviewFolder> folder;  // holds `file`
};

struct PlaybackStatus {
  std::string source;
  PlaybackState state = PlaybackState::preparing;
  std::optional<double> progress;
  std::optional<std::filesystem::path> file;
};

PlaybackStatus light_copy_status(const LightCopy& copy, std::optional<double> progress);

// Fails with "path contains invalid UTF-8 characters" for a path that is not UTF-8.
Result<std::string> playback_status_json(PlaybackStatus status);

// Kills the copy's ffmpeg and deletes its file from its folder. Call without the Playback lock.
void discard_light_copy(LightCopy copy);

}  // namespace brova::playback
