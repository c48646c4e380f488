// Which task pages a file offers and whether the page plays it as stored.
#include <gtest/gtest.h>

#include "media_builders.h"
#include "playback/task_pages.h"

namespace brova::playback {
namespace {

using namespace testing;
using enum TaskPage;

TEST(CanPlayDirectly, Table) {
  auto h264_aac = media_of({video_stream(0, "h264"), audio_stream(1, "aac")});
  // The variants copy a file that plays and change one fact, so a refusal in the table can come
  // from that fact alone.
  auto late_start = h264_aac;
  late_start.start_time_s = 0.2;
  auto ten_bit = media_of({video_stream(0, "h264", "yuv420p10le"), audio_stream(1, "aac")});
  auto hdr = h264_aac;
  hdr.streams[0].video->hdr = true;
  auto vp9_opus = media_of({video_stream(0, "vp9"), audio_stream(1, "opus")});
  // The same quarter turn is refused for VP9 in .mkv and accepted for H.264 in .mp4.
  auto rotated_vp9 = vp9_opus;
  rotated_vp9.streams[0].video->rotation = 90;
  auto rotated_h264 = h264_aac;
  rotated_h264.streams[0].video->rotation = 90;
  auto ac3 = media_of({video_stream(0, "h264"), audio_stream(1, "ac3")});
  auto no_codec = media_of({video_stream(0, "h264"), audio_stream(1, "aac")});
  // An unknown codec counts as one that does not play, although the stream is otherwise the AAC
  // one.
  no_codec.streams[1].codec.reset();
  auto silent = media_of({video_stream(0, "h264")});
  auto flac_cover = media_of({cover_stream(0), audio_stream(1, "flac")});
  auto cover_only = media_of({cover_stream(0)});

  struct Case {
    const char* path;
    // A reference may hold the media_of temporaries of the table because brace initialization of
    // an aggregate extends their life to that of the array. Building a Case with parentheses would
    // leave it dangling.
    const media::MediaInfo& info;
    bool plays;
  };
  // Both the name and the streams must fit. The extension is compared without regard to case, and
  // H.264 with MP3 is refused under .avi. The silent film plays as "/v/a.mp4" but not as "/v/a". A
  // cover does not stop a FLAC from playing, yet a cover alone is nothing to play.
  const Case cases[] = {
      {"/v/a.mp4", h264_aac, true},
      {"/v/a.MP4", h264_aac, true},
      {"/v/a.mp4", late_start, false},
      {"/v/a.mp4", ten_bit, false},
      {"/v/a.mp4", hdr, false},
      {"/v/a.mkv", vp9_opus, true},
      {"/v/a.mkv", rotated_vp9, false},
      {"/v/a.mp4", rotated_h264, true},
      {"/v/a.webm", media_of({video_stream(0, "av1"), audio_stream(1, "vorbis")}), true},
      {"/v/a.avi", media_of({video_stream(0, "h264"), audio_stream(1, "mp3")}), false},
      {"/v/a.mp4", ac3, false},
      {"/v/a.mp4", no_codec, false},
      {"/v/a", silent, false},
      {"/v/a.mp4", silent, true},
      {"/v/a.m4a", media_of({audio_stream(0, "aac")}), true},
      {"/v/a.m4a", media_of({audio_stream(0, "alac")}), false},
      {"/v/a.wav", media_of({audio_stream(0, "pcm_s16le")}), true},
      {"/v/a.wav", media_of({audio_stream(0, "pcm_s24le")}), false},
      {"/v/a.flac", flac_cover, true},
      {"/v/a.mp3", cover_only, false},
  };
  for (const auto& c : cases) EXPECT_EQ(can_play_directly(c.path, c.info), c.plays) << c.path;
}

TEST(TaskPages, PerKindOfFile) {
  // Vector equality fixes the order of the pages too. A GIF gets the same three pages with or
  // without a sound stream.
  EXPECT_EQ(task_pages(media_of({video_stream(0, "gif")})), (std::vector{trim, compress, convert}));
  EXPECT_EQ(task_pages(media_of({video_stream(0, "gif"), audio_stream(1, "aac")})), (std::vector{trim, compress, convert}));
  // A silent film can still be given sound, so replace_audio and add_music stay; extract_audio and
  // mute need a sound stream and appear in the next case.
  EXPECT_EQ(task_pages(media_of({video_stream(0, "h264")})),
            (std::vector{trim, compress, convert, replace_audio, add_music, join, rotate}));
  EXPECT_EQ(task_pages(media_of({video_stream(0, "h264"), audio_stream(1, "aac")})),
            (std::vector{trim, compress, convert, extract_audio, mute, replace_audio, add_music, join, rotate}));
  // The cover does not make this a film: the pages are those for sound, without compress or
  // rotate.
  EXPECT_EQ(task_pages(media_of({cover_stream(0), audio_stream(1, "mp3")})),
            (std::vector{trim, convert_audio, add_music, join}));
  // A subtitle alone is neither picture nor sound, so no page is offered.
  media::StreamInfo subtitle;
  subtitle.kind = media::StreamKind::subtitle;
  EXPECT_TRUE(task_pages(media_of({subtitle})).empty());
}

TEST(MediaOpenResultJson, MembersInOrder) {
  auto info = media_of({audio_stream(0, "mp3")}, "mp3");
  // The initializer stops at plays_directly, so cut_short keeps its default, false.
  const std::string text = serialize_media_open_result({info, task_pages(info), true});
  // The inner object comes from media_info_json itself: this test fixes the outer members and
  // their order, not the format of the analysis.
  std::string expected = R"({"info":)" + media::media_info_json(info) +
                         R"(,"tasks":["trim","convert_audio","add_music","join"],"plays_directly":true,"cut_short":false})";
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace brova::playback
