#include "tasks/copied_picture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tasks/sound_edits.h"

namespace brova::tasks {
namespace {

using Args = std::vector<std::string>;

media::MediaInfo avi(const char* codec, std::uint32_t reorder_frames) {
  media::MediaInfo info;
  info.container = "avi";
  info.duration_s = 16;
  media::StreamInfo picture;
  picture.index = 0;
  picture.kind = media::StreamKind::video;
  picture.codec = codec;
  picture.reorder_frames = reorder_frames;
  picture.video = media::VideoInfo{};
  picture.video->width = 320;
  picture.video->height = 240;
  picture.video->fps = 25;
  media::StreamInfo sound;
  sound.index = 1;
  sound.kind = media::StreamKind::audio;
  sound.codec = "mp3";
  sound.audio = media::AudioInfo{};
  sound.audio->channels = 2;
  info.streams = {picture, sound};
  return info;
}

std::string graph_of(const queue::JobSpec& job) {
  auto it = std::find(job.args.begin(), job.args.end(), "-filter_complex");
  return it != job.args.end() && it + 1 != job.args.end() ? *(it + 1) : std::string();
}

TEST(CopiedPicture, AnAvisMpeg4PictureGetsDisplayTimesMovedBackByItsReorderDelay) {
  const auto mpeg4 = avi("mpeg4", 1);
  EXPECT_EQ(copied_picture_input_args(mpeg4), (Args{"-fflags", "+genpts", "-itsoffset", "-0.04"}));
  // The picture from one opening, its sound from another that keeps its times.
  EXPECT_EQ(copied_picture_inputs("/v/a.avi", mpeg4, mpeg4.streams[0]),
            (Args{"-fflags", "+genpts", "-itsoffset", "-0.04", "-i", "/v/a.avi", "-i", "/v/a.avi", "-map", "0:0",
                  "-map", "1:1"}));
  auto mute = mute_args("/v/a.avi", mpeg4, "/v/a.mp4");
  ASSERT_TRUE(mute);
  EXPECT_EQ(Args(mute->args.begin(), mute->args.begin() + 6),
            (Args{"-fflags", "+genpts", "-itsoffset", "-0.04", "-i", "/v/a.avi"}));
  // Added music: the original sound, moved with the picture, is put back.
  const MixTrack track{"/v/song.mp3", 1, 0, 0, std::nullopt};
  const auto song = avi("mpeg4", 0);
  const std::vector<MixInput> tracks{{track, song}};
  auto music = add_music_args("/v/a.avi", mpeg4, tracks, 1, {}, "/v/a.mp4");
  ASSERT_TRUE(music);
  EXPECT_NE(graph_of(*music).find("[0:1]asetpts=PTS+0.04/TB,aresample=async=1:first_pts=0"), std::string::npos)
      << graph_of(*music);
}

TEST(CopiedPicture, NothingMovesWithoutReorderingOrWhereTheTypesDoNotTellTheOrder) {
  for (const auto& info : {avi("mpeg4", 0), avi("h264", 2)}) {
    EXPECT_TRUE(copied_picture_input_args(info).empty());
    EXPECT_EQ(copied_picture_inputs("/v/a.avi", info, info.streams[0]),
              (Args{"-i", "/v/a.avi", "-map", "0:0", "-map", "0:1"}));
  }
  auto mp4 = avi("mpeg4", 1);
  mp4.container = "mov,mp4,m4a,3gp,3g2,mj2";
  EXPECT_TRUE(copied_picture_input_args(mp4).empty());
}

}  // namespace
}  // namespace brova::tasks
