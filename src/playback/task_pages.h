#pragma once
// What the page may do with an analysed file: which task pages it offers and
// whether the page's video element can play the file as stored.
#include <string>
#include <string_view>
#include <vector>

#include "media/media_info.h"

namespace brova::playback {

enum class TaskPage { trim, compress, convert, extract_audio, convert_audio, mute, replace_audio, add_music, join, rotate };

const char* task_page_name(TaskPage page);

std::vector<TaskPage> task_pages(const media::MediaInfo& info);

// Judged from the start time, the sound codecs, the picture's codec, pixel
// format, HDR and rotation, and the file name's extension.
bool can_play_directly(std::string_view path, const media::MediaInfo& info);

// The answer of media_open and media_peek.
struct MediaOpenResult {
  media::MediaInfo info;
  std::vector<TaskPage> tasks;
  bool plays_directly = false;
  bool cut_short = false;  // its data ends before its boxes say
};

std::string serialize_media_open_result(MediaOpenResult result);

}  // namespace brova::playback
