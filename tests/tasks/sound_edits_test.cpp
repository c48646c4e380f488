/*
 * Checks the ffmpeg arguments built for muting a video, replacing its sound and mixing music into
 * it, and the filter texts for muted ranges. Nothing is run and no media file is read: small
 * helpers describe the inputs by hand, the functions under test turn them into a job or an error
 * kind, and the tests compare arguments, graphs and durations. The stream indexes given to the
 * helpers come back in the expected -map values and in graph labels such as [0:1], so the two must
 * change together. Where a whole list or graph is compared, a different order or number format
 * fails even if ffmpeg would treat both alike.
 */
#include "tasks/sound_edits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace brova::tasks {
namespace {

using Args = std::vector<std::string>;

// Length and start time stay unset here; tests that depend on them fill them in afterwards.
media::StreamInfo video_stream(std::uint32_t index, const char* codec = "h264") {
  media::StreamInfo s;
  s.index = index;
  s.kind = media::StreamKind::video;
  s.codec = codec;
  // The video part needs a value before its fields can be set through it; its presence also goes
  // with the kind set above.
  s.video = media::VideoInfo{};
  s.video->width = 1280;
  s.video->height = 720;
  return s;
}

// The sample rate is not set, so a test that depends on the length of an encoder frame has to give
// its own.
media::StreamInfo audio_stream(std::uint32_t index, const char* codec = "aac", bool is_default = false) {
  media::StreamInfo s;
  s.index = index;
  s.kind = media::StreamKind::audio;
  s.codec = codec;
  s.is_default = is_default;
  s.audio = media::AudioInfo{};
  s.audio->channels = 2;
  return s;
}

// Shares its name with the namespace. Names such as media::MediaInfo still resolve, because lookup
// before "::" ignores functions. An empty duration stands for a file whose length is unknown.
media::MediaInfo media(std::optional<double> duration, std::vector<media::StreamInfo> streams) {
  media::MediaInfo info;
  info.duration_s = duration;
  info.streams = std::move(streams);
  return info;
}

// Picture at index 0 and sound at index 1, which is why the mixes below read the file's own sound
// as [0:1].
media::MediaInfo video_with_sound(double duration) { return media(duration, {video_stream(0), audio_stream(1)}); }
// Its only stream is the sound at index 0, so a song given as the second input is read as [1:0].
media::MediaInfo song(std::optional<double> duration) { return media(duration, {audio_stream(0, "mp3")}); }

// Finds the argument after "-filter_complex". The test i + 1 < size keeps that read in range and
// also holds for an empty list, where size - 1 would wrap around. Without a graph the result is
// empty, so a comparison fails with readable text.
std::string graph_of(const queue::JobSpec& job) {
  for (std::size_t i = 0; i + 1 < job.args.size(); ++i)
    if (job.args[i] == "-filter_complex") return job.args[i + 1];
  return {};
}

TEST(SoundEdits, MuteGolden) {
  // The sound comes first here, so the expected "0:1" shows that the picture is found by its kind
  // and not assumed to be stream 0.
  auto job = mute_args("/v/in.mp4", media(12.5, {audio_stream(0), video_stream(1)}), "/v/out.mp4");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->args, (Args{"-i", "/v/in.mp4", "-map", "0:1", "-c:v", "copy", "-an", "-movflags", "+faststart",
                             "/v/out.mp4"}));
  EXPECT_EQ(job->duration_s, 12.5);
  EXPECT_EQ(job->output, "/v/out.mp4");
  EXPECT_FALSE(job->recodes_video);
  EXPECT_TRUE(job->aux_files.empty());

  // HEVC copied into MP4 gets the hvc1 tag, which H.264 above does not. The input's unknown length
  // must leave the job's duration empty, not zero.
  auto hevc = mute_args("/v/in.mkv", media(std::nullopt, {video_stream(0, "hevc")}), "/v/out.mp4");
  ASSERT_TRUE(hevc);
  EXPECT_EQ(hevc->args, (Args{"-i", "/v/in.mkv", "-map", "0:0", "-c:v", "copy", "-an", "-tag:v", "hvc1", "-movflags",
                              "+faststart", "/v/out.mp4"}));
  EXPECT_FALSE(hevc->duration_s);
}

TEST(SoundEdits, ReplaceAudioGolden) {
  // The song file carries an mjpeg picture at index 0. With no stream chosen, its sound at index 1
  // must be picked, hence "1:1" below.
  auto job = replace_audio_args("/v/in.mp4", video_with_sound(30), "/v/song.mp3",
                                media(200, {video_stream(0, "mjpeg"), audio_stream(1, "mp3")}), std::nullopt,
                                "/v/out.mp4");
  ASSERT_TRUE(job);
  // The 200 s song is limited to the video's 30 s by -t, and both streams are copied, since MP4
  // can hold the mp3 sound as it is.
  EXPECT_EQ(job->args, (Args{"-i", "/v/in.mp4", "-i", "/v/song.mp3", "-map", "0:0", "-map", "1:1", "-c:v", "copy",
                             "-c:a", "copy", "-t", "30", "-movflags", "+faststart", "/v/out.mp4"}));
  EXPECT_EQ(job->duration_s, 30);

  // A picture after the file's start keeps its place after the new sound's
  // start; the new sound starts with the picture where the old sound led it
  // only by its encoder's priming (an AAC frame here).
  struct Case {
    const char* name;
    // Decides how long one AAC frame of 1024 samples lasts: about 21.3 ms at 48000 Hz and 23.2 ms
    // at 44100 Hz. A lead of 0.2 s is far longer than a frame, while 0.023 s at 44100 Hz fits
    // within one and counts as priming. With a rate of 0 no frame length can be worked out, so the
    // lead is kept.
    std::uint32_t sample_rate;
    // Seconds from the start of the old sound to the first picture.
    double picture_start;
    // The expected first arguments, up to and including the song's path. An -itsoffset before the
    // song's -i moves the song; without one, the song starts where the old sound did.
    Args head;
  };
  for (const Case& c : {
           Case{"a true lead", 48000, 0.2, {"-itsoffset", "0.000001", "-i", "/v/in.ts", "-i", "/v/song.mp3"}},
           Case{"priming", 44100, 0.023,
                {"-itsoffset", "0.000001", "-i", "/v/in.ts", "-itsoffset", "0.023", "-i", "/v/song.mp3"}},
           Case{"no frame size known", 0, 0.023, {"-itsoffset", "0.000001", "-i", "/v/in.ts", "-i", "/v/song.mp3"}},
       }) {
    auto late_picture = video_with_sound(30);
    // File and sound both start at 1.4 s, as a stream with a clock not starting at zero would, so
    // only the difference between picture and sound may count.
    late_picture.start_time_s = 1.4;
    late_picture.streams[0].start_time_s = 1.4 + c.picture_start;
    late_picture.streams[1].start_time_s = 1.4;
    late_picture.streams[1].audio->sample_rate = c.sample_rate;
    auto late = replace_audio_args("/v/in.ts", late_picture, "/v/song.mp3", song(200), std::nullopt, "/v/out.mp4");
    ASSERT_TRUE(late);
    EXPECT_EQ(Args(late->args.begin(), late->args.begin() + static_cast<std::ptrdiff_t>(c.head.size())), c.head)
        << c.name;
  }

  // Encoded into WebM, the new sound is laid one encoder delay later: the
  // limit reaches that much further, or the sound would end 6.5 ms short.
  auto webm = replace_audio_args("/v/in.webm", media(30, {video_stream(0, "vp9"), audio_stream(1, "opus")}),
                                 "/v/song.mp3", song(200), std::nullopt, "/v/out.webm");
  ASSERT_TRUE(webm);
  const auto limit = std::find(webm->args.begin(), webm->args.end(), "-t");
  ASSERT_NE(limit, webm->args.end());
  EXPECT_EQ(*std::next(limit), "30.0065");

  // Without a known video length there is no value for -t, so -shortest has to end the output. The
  // sound stream is named by its index here instead of being left to the default choice.
  auto unknown_length = replace_audio_args("/v/in.mp4", media(std::nullopt, {video_stream(0)}), "/v/s.wav",
                                           media(5, {audio_stream(0, "pcm_s16le")}), 0u, "/v/out.mp4");
  ASSERT_TRUE(unknown_length);
  EXPECT_FALSE(unknown_length->duration_s);
  const auto& args = unknown_length->args;
  EXPECT_NE(std::find(args.begin(), args.end(), "-shortest"), args.end());
  EXPECT_EQ(std::find(args.begin(), args.end(), "-t"), args.end());
}

TEST(SoundEdits, PathsReachTheToolAsTheirBytes) {
  // The bytes e9 and fa are not valid UTF-8 where they stand, so a conversion on the way would
  // change or reject the paths. A hex escape takes in all hex digits that follow it; here a dot,
  // an "s" and a space end it, and a new name must not put a digit or a letter from a to f there.
  const std::string input = "/v/caf\xe9.mkv", song_path = "/v/m\xfasica.mp3", output = "/v/caf\xe9 (x).mkv";
  const auto count = [](const Args& args, const std::string& path) {
    return std::count(args.begin(), args.end(), path);
  };
  auto muted = mute_args(input, video_with_sound(30), output);
  ASSERT_TRUE(muted);
  EXPECT_EQ(count(muted->args, input), 1);
  EXPECT_EQ(muted->args.back(), output);
  auto replaced = replace_audio_args(input, video_with_sound(30), song_path, song(10), std::nullopt, output);
  ASSERT_TRUE(replaced);
  // Two matches in total: the input once and the song once.
  EXPECT_EQ(count(replaced->args, input) + count(replaced->args, song_path), 2);
  const MixTrack track{song_path, 1, 0, 0, std::nullopt};
  const auto ten_s = song(10);
  const std::vector<MixInput> tracks = {{track, ten_s}};
  auto mixed = add_music_args(input, video_with_sound(30), tracks, 1, {}, output);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(count(mixed->args, input) + count(mixed->args, song_path), 2);
  EXPECT_EQ(mixed->args.back(), output);
}

TEST(SoundEdits, Refusals) {
  const auto gif = media(2, {video_stream(0, "gif")});
  const auto sound_only = song(10);
  // Index 3 is a video stream and sits third in the list. Asking for it as the sound below must
  // report stream_not_found, although the file has a usable sound at index 1.
  const auto two_videos_one_sound = media(5, {video_stream(0), audio_stream(1), video_stream(3)});
  EXPECT_EQ(mute_args("/i", sound_only, "/o.mp4").error().kind, TaskErrorKind::no_video);
  EXPECT_EQ(mute_args("/i", gif, "/o.mp4").error().kind, TaskErrorKind::cannot_remux);
  EXPECT_EQ(replace_audio_args("/i", sound_only, "/a", song(3), std::nullopt, "/o.mp4").error().kind,
            TaskErrorKind::no_video);
  EXPECT_EQ(replace_audio_args("/i", gif, "/a", song(3), std::nullopt, "/o.mp4").error().kind,
            TaskErrorKind::cannot_remux);
  EXPECT_EQ(replace_audio_args("/i", video_with_sound(5), "/a", two_videos_one_sound, 3u, "/o.mp4").error().kind,
            TaskErrorKind::stream_not_found);
  EXPECT_EQ(replace_audio_args("/i", video_with_sound(5), "/a", media(5, {video_stream(0)}), std::nullopt, "/o.mp4")
                .error()
                .kind,
            TaskErrorKind::no_audio);

  MixTrack track{"/m.mp3", 1, 0, 0, std::nullopt};
  const auto music = song(10);
  std::vector<MixInput> one{{track, music}};
  EXPECT_EQ(add_music_args("/i", gif, one, 1, {}, "/o.mp4").error().kind, TaskErrorKind::cannot_remux);
  // An empty track list is reported as no_audio, the same as a track whose file holds only a
  // picture, further down.
  EXPECT_EQ(add_music_args("/i", video_with_sound(5), {}, 1, {}, "/o.mp4").error().kind, TaskErrorKind::no_audio);
  // Mixing needs the video's length and refuses without it, whereas replacing the sound falls back
  // to -shortest.
  EXPECT_EQ(add_music_args("/i", media(std::nullopt, {video_stream(0)}), one, 1, {}, "/o.mp4").error().kind,
            TaskErrorKind::unknown_duration);
  const auto silent_track = media(10, {video_stream(0)});
  std::vector<MixInput> no_sound{{track, silent_track}};
  EXPECT_EQ(add_music_args("/i", video_with_sound(5), no_sound, 1, {}, "/o.mp4").error().kind, TaskErrorKind::no_audio);
  // Starts at 5 s in a 5 s video, so no part of the track would be heard.
  MixTrack late{"/m.mp3", 1, 5, 0, std::nullopt};
  std::vector<MixInput> too_late{{late, music}};
  EXPECT_EQ(add_music_args("/i", video_with_sound(5), too_late, 1, {}, "/o.mp4").error().kind,
            TaskErrorKind::invalid_range);
}

TEST(SoundEdits, AddMusicGolden) {
  // The values after the path are the volume, the start in the output, and the from and to times
  // within the track, in seconds. An empty last value reads to the track's end.
  MixTrack track{"/v/song.mp3", 0.8, 2, 0, std::nullopt};
  const auto music = song(10);
  std::vector<MixInput> tracks{{track, music}};
  auto job = add_music_args("/v/in.mp4", video_with_sound(30), tracks, 1, {}, "/v/out.mp4");
  ASSERT_TRUE(job);
  // The song runs from 2 s to 12 s, well inside the 30 s video, so it is neither shortened nor
  // faded. The start becomes adelay=2000, in milliseconds. The picture is copied and only the
  // mixed sound is encoded.
  EXPECT_EQ(job->args,
            (Args{"-i", "/v/in.mp4", "-i", "/v/song.mp3", "-filter_complex",
                  "[1:0]atrim=0:10,asetpts=PTS-STARTPTS,volume=0.8,adelay=2000:all=1[m0];"
                  "[0:1]aresample=async=1:min_hard_comp=0.02:first_pts=0[o];[o][m0]amix=inputs=2:duration=longest:normalize=0[a]",
                  "-map", "0:0", "-map", "[a]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-movflags",
                  "+faststart", "/v/out.mp4"}));
  EXPECT_EQ(job->duration_s, 30);
  EXPECT_FALSE(job->recodes_video);
}

// ffmpeg stops reading the file's sound for the mix where the copied picture
// of that reading ends: a sound that runs on past its picture is read again
// on its own, or the mix (and the file) would end with the picture.
TEST(SoundEdits, AddMusicReadsASoundThatOutlastsItsPictureOnItsOwn) {
  MixTrack track{"/v/voice.wav", 1, 3, 0, std::nullopt};
  const auto take = song(10);
  std::vector<MixInput> tracks{{track, take}};
  auto film = video_with_sound(16);
  film.streams[0].duration_s = 10;
  film.streams[1].duration_s = 16;
  auto job = add_music_args("/v/in.mp4", film, tracks, 1, {}, "/v/out.mp4");
  ASSERT_TRUE(job);
  // The second reading comes after the track, so the track keeps input number 1 and the file's own
  // sound moves from [0:1] to [2:1].
  EXPECT_EQ(Args(job->args.begin(), job->args.begin() + 6),
            (Args{"-i", "/v/in.mp4", "-i", "/v/voice.wav", "-i", "/v/in.mp4"}));
  EXPECT_NE(graph_of(*job).find("[2:1]aresample=async=1:min_hard_comp=0.02:first_pts=0[o]"), std::string::npos) << graph_of(*job);

  // Picture and sound of the same length: one reading.
  film.streams[1].duration_s = 10;
  job = add_music_args("/v/in.mp4", film, tracks, 1, {}, "/v/out.mp4");
  ASSERT_TRUE(job);
  EXPECT_EQ(std::count(job->args.begin(), job->args.end(), "/v/in.mp4"), 1);
  EXPECT_NE(graph_of(*job).find("[0:1]aresample"), std::string::npos);
}

TEST(SoundEdits, AddMusicGraphs) {
  const auto ten_s = song(10);
  // Each case gives one input and its tracks, and expects the exact graph and length. Tracks that
  // would run past the video are shortened and faded: in a 6 s video, a track from 2 s keeps 4 s
  // and fades over its last 1.5 s; in a 12 s video, one from 5 s keeps 7 s and fades over its last
  // 3 s.
  struct Case {
    const char* name;
    // With a picture, its length fixes the output's. A sound-only input may grow instead: a track
    // placed at 8 s and read from 1 s to 6 s ends at 13 s, past the 10 s input.
    media::MediaInfo input;
    // A start before zero counts as zero and adds no adelay. A volume that is not a number becomes
    // 1, and a to time before the from time is ignored.
    std::vector<MixTrack> tracks;
    // Gain of the input's own sound. At 1 no volume filter is written; 1e308 is held at 1000,
    // which is +60 dB.
    double original_volume;
    // Ranges where the input's own sound is silenced. {-1, 3} is cut to start at 0, while the
    // empty {5, 5} and the endless {6, INFINITY} are dropped.
    std::vector<TimePair> cuts;
    // The last label must be [a], which the output maps. A single track over a silent video takes
    // that label directly, with no amix.
    std::string graph;
    double duration;
  } cases[] = {
      {"fade where the video ends",
       video_with_sound(6),
       {{"/s", 1, 2, 0, std::nullopt}},
       1,
       {},
       "[1:0]atrim=0:4,asetpts=PTS-STARTPTS,volume=1,afade=t=out:st=2.5:d=1.5,adelay=2000:all=1[m0];"
       "[0:1]aresample=async=1:min_hard_comp=0.02:first_pts=0[o];[o][m0]amix=inputs=2:duration=longest:normalize=0[a]",
       6},
      {"three-second fade from 12 s",
       video_with_sound(12),
       {{"/s", 1, 5, 0, std::nullopt}, {"/t", 1, 0, 0, std::nullopt}},
       1,
       {},
       "[1:0]atrim=0:7,asetpts=PTS-STARTPTS,volume=1,afade=t=out:st=4:d=3,adelay=5000:all=1[m0];"
       "[2:0]atrim=0:10,asetpts=PTS-STARTPTS,volume=1[m1];"
       "[0:1]aresample=async=1:min_hard_comp=0.02:first_pts=0[o];[o][m0][m1]amix=inputs=3:duration=longest:normalize=0[a]",
       12},
      {"original silenced and cut",
       video_with_sound(30),
       {{"/s", 1, -4, 0, std::nullopt}},
       0,
       {{-1, 3}, {5, 5}, {6, INFINITY}, {8, 9.5}},
       "[1:0]atrim=0:10,asetpts=PTS-STARTPTS,volume=1[m0];"
       "[0:1]aresample=async=1:min_hard_comp=0.02:first_pts=0,volume=0,volume=0:enable='between(t,0,3)',"
       "volume=0:enable='between(t,8,9.5)'[o];"
       "[o][m0]amix=inputs=2:duration=longest:normalize=0[a]",
       30},
      {"sound-only input lengthened",
       song(10),
       {{"/s", 1, 8, 1, 6}},
       1,
       {},
       "[1:0]atrim=1:6,asetpts=PTS-STARTPTS,volume=1,adelay=8000:all=1[m0];"
       "[0:0]aresample=async=1:min_hard_comp=0.02:first_pts=0[o];[o][m0]amix=inputs=2:duration=longest:normalize=0[a]",
       13},
      {"silent video, one track",
       media(20, {video_stream(0)}),
       {{"/s", 1, 0, 0, std::nullopt}},
       1,
       {},
       "[1:0]atrim=0:10,asetpts=PTS-STARTPTS,volume=1[a]",
       20},
      {"silent video, two tracks",
       media(20, {video_stream(0)}),
       {{"/s", 1, 0, 0, std::nullopt}, {"/t", 1, 0, 0, std::nullopt}},
       1,
       {},
       "[1:0]atrim=0:10,asetpts=PTS-STARTPTS,volume=1[m0];[2:0]atrim=0:10,asetpts=PTS-STARTPTS,volume=1[m1];"
       "[m0][m1]amix=inputs=2:duration=longest:normalize=0[a]",
       20},
      {"gains beyond +60 dB are held there",
       video_with_sound(30),
       {{"/s", 1e308, 0, 0, std::nullopt}},
       1e308,
       {},
       "[1:0]atrim=0:10,asetpts=PTS-STARTPTS,volume=1000[m0];[0:1]aresample=async=1:min_hard_comp=0.02:first_pts=0,volume=1000[o];"
       "[o][m0]amix=inputs=2:duration=longest:normalize=0[a]",
       30},
      {"to before from reads to the end",
       video_with_sound(30),
       {{"/s", NAN, 0, 4, 2}},
       1,
       {},
       "[1:0]atrim=4:10,asetpts=PTS-STARTPTS,volume=1[m0];[0:1]aresample=async=1:min_hard_comp=0.02:first_pts=0[o];"
       "[o][m0]amix=inputs=2:duration=longest:normalize=0[a]",
       30},
  };
  for (const auto& c : cases) {
    std::vector<MixInput> inputs;
    // Each track is described as the same 10 s song, so an atrim end other than 10 comes from the
    // case itself.
    for (const auto& t : c.tracks) inputs.push_back({t, ten_s});
    auto job = add_music_args("/in", c.input, inputs, c.original_volume, c.cuts, "/out.mp4");
    ASSERT_TRUE(job) << c.name;
    EXPECT_EQ(graph_of(*job), c.graph) << c.name;
    EXPECT_EQ(job->duration_s, c.duration) << c.name;
  }
}

TEST(SoundEdits, SoundOnlyOutputArgs) {
  MixTrack track{"/s.mp3", 1, 0, 0, std::nullopt};
  const auto music = song(10);
  std::vector<MixInput> tracks{{track, music}};
  auto job = add_music_args("/in.m4a", song(5), tracks, 1, {}, "/out.m4a");
  ASSERT_TRUE(job);
  // Two inputs take four arguments and the graph two more, so the first -map sits at 6. It must
  // already be the mix, because there is no picture to map before it.
  EXPECT_EQ(job->args[6], "-map");
  EXPECT_EQ(job->args[7], "[a]");
  EXPECT_EQ(job->args.back(), "/out.m4a");
  EXPECT_EQ(std::find(job->args.begin(), job->args.end(), "-c:v"), job->args.end());
}

TEST(SoundEdits, FilterTexts) {
  // {2, 2} is empty and {1, NAN} has no usable end, so both are dropped. The last range lies
  // inside the first and is still written on its own: ranges are not merged.
  std::vector<TimePair> cuts{{-1, 3}, {2, 2}, {1, NAN}, {0.5, 1.25}};
  EXPECT_EQ(mute_ranges_filter(cuts), (std::vector<std::string>{"volume=0:enable='between(t,0,3)'",
                                                                 "volume=0:enable='between(t,0.5,1.25)'"}));
  std::vector<std::string> terms{"x"};
  // Unlike the filter above, these terms are written just as given, with the negative start and
  // the reversed pair kept, and are added after what the list already holds.
  std::vector<TimePair> ranges{{-1, 3}, {5, 4}};
  between_terms(ranges, terms);
  EXPECT_EQ(terms, (std::vector<std::string>{"x", "between(t,-1,3)", "between(t,5,4)"}));
}

}  // namespace
}  // namespace brova::tasks
