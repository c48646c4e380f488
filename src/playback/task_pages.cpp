/*
 * Decides what the page may do with an analysed file and writes the answer as JSON. task_pages and
 * can_play_directly both look for a picture first and treat the file as sound only when there is
 * none. They depend on nothing but their arguments, so the same analysis and path give the same
 * verdict.
 */
#include "playback/task_pages.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "files/path_rules.h"
#include "json/write.h"

namespace brova::playback {

using media::MediaInfo;
using media::StreamKind;

const char* task_page_name(TaskPage page) {
  switch (page) {
    case TaskPage::trim: return "trim";
    case TaskPage::compress: return "compress";
    case TaskPage::convert: return "convert";
    case TaskPage::extract_audio: return "extract_audio";
    case TaskPage::convert_audio: return "convert_audio";
    case TaskPage::mute: return "mute";
    case TaskPage::replace_audio: return "replace_audio";
    case TaskPage::add_music: return "add_music";
    case TaskPage::join: return "join";
    // rotate leaves the switch for the final return, which also gives the function a result on
    // every path.
    case TaskPage::rotate: break;
  }
  return "rotate";
}

std::vector<TaskPage> task_pages(const MediaInfo& info) {
  using enum TaskPage;
  const bool sound = media::has_audio_stream(info);
  if (const auto* picture = media::picture_stream(info)) {
    // A GIF is settled before sound is considered, so it gets neither the sound tasks nor join and
    // rotate.
    if (picture->codec == "gif") return {trim, compress, convert};
    if (!sound) return {trim, compress, convert, replace_audio, add_music, join, rotate};
    return {trim, compress, convert, extract_audio, mute, replace_audio, add_music, join, rotate};
  }
  if (sound) return {trim, convert_audio, add_music, join};
  return {};
}

namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

bool codec_one_of(const std::optional<std::string>& codec, std::initializer_list<std::string_view> names) {
  // An unknown codec or pixel format counts as no match, so the file is judged unplayable rather
  // than tried.
  return codec && one_of(*codec, names);
}

}  // namespace

bool can_play_directly(std::string_view path, const MediaInfo& info) {
  // An unknown start time passes. A start of 0.05 s passes too, while 0.5 s or -0.5 s does not.
  if (info.start_time_s && std::abs(*info.start_time_s) > 0.1) return false;

  // One unsuitable sound stream is enough to refuse the file: aac beside ac3 gives false. With no
  // sound stream this stays true, so silent videos can pass.
  bool sound_plays = true;
  for (const auto& s : info.streams)
    if (s.kind == StreamKind::audio && !codec_one_of(s.codec, {"aac", "mp3", "opus", "flac", "vorbis", "pcm_s16le"}))
      sound_plays = false;

  const std::string extension = files::lower_extension(path);
  if (const auto* picture = media::picture_stream(info)) {
    const auto& v = *picture->video;
    // Rotation narrows the containers: a picture turned by 90 degrees can pass in an mp4 but not
    // in an mkv or webm.
    return sound_plays && codec_one_of(picture->codec, {"h264", "vp8", "vp9", "av1"}) &&
           codec_one_of(v.pix_fmt, {"yuv420p", "yuvj420p"}) && !v.hdr &&
           one_of(extension, {"mp4", "m4v", "mov", "mkv", "webm"}) &&
           (v.rotation == 0 || one_of(extension, {"mp4", "m4v", "mov"}));
  }
  // The stream check is needed because sound_plays is also true for a file with no sound at all.
  // An mp4 holding sound alone is refused by its extension.
  return sound_plays && one_of(extension, {"mp3", "m4a", "wav", "ogg", "flac", "opus"}) && media::has_audio_stream(info);
}

std::string serialize_media_open_result(MediaOpenResult result) {
  std::string out = R"({"info":)";
  media::append_media_info_json(out, result.info);
  out += R"(,"tasks":[)";
  for (std::size_t i = 0; i < result.tasks.size(); ++i) {
    if (i) out += ',';
    json::append_string(out, task_page_name(result.tasks[i]));
  }
  out += R"(],"plays_directly":)";
  out += result.plays_directly ? "true" : "false";
  out += R"(,"cut_short":)";
  out += result.cut_short ? "true}" : "false}";
  return out;
}

}  // namespace brova::playback
