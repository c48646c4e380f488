/*
 * Reduces a media description to the classes and flags of a journal entry; the picture fields come
 * from the one stream picture_stream picks and keep their defaults when there is none.
 */
#include "media/input_summary.h"

#include <algorithm>

#include "report/classes.h"

namespace brova::media {

report::InputSummary bucket_input_summary(const MediaInfo& info) {
  report::InputSummary summary;
  // "mov,mp4,m4a" gives "mov"; without a comma find returns npos and the whole name is kept.
  summary.container = info.container.substr(0, info.container.find(','));
  if (const StreamInfo* main = picture_stream(info)) {
    const VideoInfo& video = *main->video;
    summary.codec = main->codec;
    summary.resolution = report::resolution_class(video.width, video.height);
    if (video.fps) summary.fps = report::fps_class(*video.fps);
    summary.ten_bit = media::is_ten_bit(video);
    summary.hdr = video.hdr;
    summary.rotated = video.rotation != 0;
  }
  summary.audio_tracks = static_cast<std::uint64_t>(std::count_if(
      info.streams.begin(), info.streams.end(), [](const StreamInfo& s) { return s.kind == StreamKind::audio; }));
  summary.size = report::size_class(info.size_bytes);
  if (info.duration_s) summary.duration = report::duration_class(*info.duration_s);
  return summary;
}

}  // namespace brova::media
