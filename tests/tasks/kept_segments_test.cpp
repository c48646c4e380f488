// Kept pieces and sound edits: the checks on the pieces, the filter graphs
// and the command lines of trim_segments, compress_cut and the smart path's
// sound render and join.
#include "tasks/kept_segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "tasks/filter_graph.h"
#include "tasks/job_builder.h"
#include "tasks/media_records.h"
#include "tasks/segment_concat.h"

namespace brova::tasks {
namespace {

using Args = std::vector<std::string>;

// The two sounds have different sample rates, so sample counts in a graph show which track they
// belong to: 2 s is 96000 samples on the first and 88200 on the second.
media::MediaInfo two_sound_film(double duration = 10.0) {
  auto video = testing::video_stream(0, "h264", 1280, 720);
  video.video->fps = 30.0;
  auto first = testing::audio_stream(1, "aac");
  auto second = testing::audio_stream(2, "aac");
  first.audio->sample_rate = 48000;
  second.audio->sample_rate = 44100;
  return testing::media_of({video, first, second}, duration);
}

// No sample rate is set on the sound here, and the graphs expected from this record cut it with
// plain trims, without sample counts. The size can be chosen for the test of the picture limit.
media::MediaInfo film(std::uint32_t width = 1280, std::uint32_t height = 720) {
  auto video = testing::video_stream(0, "h264", width, height);
  video.video->fps = 30.0;
  return testing::media_of({video, testing::audio_stream(1, "aac")}, 10.0);
}

media::MediaInfo song() { return testing::media_of({testing::audio_stream(0, "mp3")}, 30.0); }

std::string arg_after(const Args& args, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return "<none>";
}

// Keeps the order of the arguments, which is the order of the streams in the output file.
std::vector<std::string> maps(const Args& args) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-map") found.push_back(args[i + 1]);
  return found;
}

// A sound made whole from its first sample (the number that follows).
const std::string kWhole = "aresample=async=1:min_hard_comp=0.02:first_pts=";
// A piece's sound made exactly `samples` long.
std::string kExact(int samples) { return fmt::format("apad=whole_len={0},atrim=end_sample={0},", samples); }

// Lets one expected column hold either success or the refusal's key.
std::string key_of(const Result<queue::JobSpec, TaskError>& job) {
  return job ? std::string("built") : std::string(task_error_key(job.error()));
}

TEST(KeptSegments, TwoPiecesOfAFileWithTwoSoundsGolden) {
  // The gap between the pieces is 3 s, from 2 to 5; it returns in the graph as the amount by which
  // the second piece is moved back.
  const std::vector<Segment> keep{{0, 2}, {5, 7.5}};
  auto job = segments_job("/in/a.mp4", two_sound_film(), keep, AudioEditMode::keep, std::nullopt,
                          VideoEncoder::open_h264, "/out/b.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  // The instants of the picture are set half a microsecond early, so a frame exactly at a start is
  // kept and one exactly at an end is dropped despite rounding. The sounds are padded to the last
  // end, 7.5 s, which is 360000 samples at 48 kHz and 330750 at 44.1 kHz. Each piece is then made
  // exactly its length, 120000 samples for 2.5 s at 48 kHz, so that the tracks stay level at the
  // joins.
  EXPECT_EQ(arg_after(job->args, "-filter_complex"),
            "[0:v:0]trim=end=7.4999995,select='gte(t,-0.0000005)*lt(t,1.9999995)+gte(t,4.9999995)*lt(t,7.4999995)',"
            "setpts='PTS-(0+gte(T,4.9999995)*3)/TB',format=yuv420p[outv];"
            // Each sound laid on its timestamps once, from the file's start,
            // and cut into pieces after.
            "[0:a:0]" + kWhole + "0,apad=whole_len=360000,asplit=2[sa0_0][sa0_1];"
            "[0:a:1]" + kWhole + "0,apad=whole_len=330750,asplit=2[sa1_0][sa1_1];"
            "[sa0_0]atrim=start=0:end=2," + kExact(96000) + "asetpts=PTS-STARTPTS[p0_0];"
            "[sa1_0]atrim=start=0:end=2," + kExact(88200) + "asetpts=PTS-STARTPTS[p0_1];"
            "[sa0_1]atrim=start=5:end=7.5," + kExact(120000) + "asetpts=PTS-STARTPTS[p1_0];"
            "[sa1_1]atrim=start=5:end=7.5," + kExact(110250) + "asetpts=PTS-STARTPTS[p1_1];"
            "[p0_0][p0_1][p1_0][p1_1]concat=n=2:v=0:a=2[outa0][outa1]");
  EXPECT_EQ(maps(job->args), (std::vector<std::string>{"[outv]", "[outa0]", "[outa1]"}));
  // The select instants are times of the file, so -copyts has to keep ffmpeg from moving the
  // timestamps to 0.
  EXPECT_EQ(Args(job->args.begin(), job->args.begin() + 3), (Args{"-copyts", "-i", "/in/a.mp4"}));
  EXPECT_EQ(arg_after(job->args, "-c:a"), "aac");
  EXPECT_EQ(arg_after(job->args, "-b:a"), "192k");
  EXPECT_EQ(arg_after(job->args, "-movflags"), "+faststart");
  EXPECT_EQ(job->args.back(), "/out/b.mp4");
  // 2 s and 2.5 s: the sum of the pieces, not the span from first start to last end.
  EXPECT_EQ(job->duration_s, 4.5);
  EXPECT_TRUE(job->recodes_video);
  EXPECT_TRUE(job->aux_files.empty());

  auto shifted = two_sound_film();
  // A file that starts at 1.4 s shifts each instant by that much: the last end becomes 1.4 + 7.5 -
  // 0.0000005 = 8.8999995. The offset is also taken off again in setpts, so the output still
  // starts at 0.
  shifted.start_time_s = 1.4;
  auto late = segments_job("/in/a.mp4", shifted, keep, AudioEditMode::keep, std::nullopt, VideoEncoder::open_h264,
                           "/out/b.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(late);
  EXPECT_TRUE(arg_after(late->args, "-filter_complex")
                  .starts_with("[0:v:0]trim=end=8.8999995,"
                               "select='gte(t,1.3999995)*lt(t,3.3999995)+gte(t,6.3999995)*lt(t,8.8999995)',"
                               "setpts='PTS-(1.4+gte(T,6.3999995)*3)/TB'"));
}

TEST(KeptSegments, PieceChecks) {
  struct Case {
    const char* name;
    std::optional<double> duration;
    std::vector<Segment> keep;
    std::string expected;
  };
  const double nan = std::nan("");
  // A piece must be at least 0.1 s long, which also catches an end before its start. An end may
  // pass the file's length by a hair: 0.0000005 s is let through, 0.00001 s is not. The last case
  // has a short piece before one out of range, and the first of them names the error.
  const Case cases[] = {
      {"a tenth of a second passes", 10.0, {{1, 1.1}}, "built"},
      {"just under a tenth is too short", 10.0, {{1, 1.0999}}, "task.segments.too_short"},
      {"end before start is too short", 10.0, {{5, 4}}, "task.segments.too_short"},
      {"a hair past the end passes", 10.0, {{9, 10.0000005}}, "built"},
      {"past the end", 10.0, {{9, 10.00001}}, "task.segments.out_of_range"},
      {"before the start", 10.0, {{-0.001, 1}}, "task.segments.out_of_range"},
      {"start not a number", 10.0, {{nan, 1}}, "task.segments.out_of_range"},
      {"no pieces", 10.0, {}, "task.segments.empty"},
      {"no duration", std::nullopt, {{0, 1}}, "task.error.unknown_duration"},
      {"the first failure decides", 10.0, {{0, 0.05}, {20, 30}}, "task.segments.too_short"},
  };
  for (const auto& c : cases) {
    auto info = film();
    // Overrides the 10 s of film(), and with an empty optional takes the length away altogether.
    info.duration_s = c.duration;
    EXPECT_EQ(key_of(segments_job("/in/a.mp4", info, c.keep, AudioEditMode::keep, std::nullopt,
                                  VideoEncoder::open_h264, "/out/b.mp4", ffmpeg::kCurrentFfmpeg)),
              c.expected)
        << c.name;
  }
}

TEST(KeptSegments, SoundChoicesAndRefusals) {
  const std::vector<Segment> keep{{0, 4}};
  // Muting a sound-only file leaves nothing.
  EXPECT_EQ(key_of(segments_job("/in/a.mp3", song(), keep, AudioEditMode::mute, std::nullopt, std::nullopt,
                                "/out/b.mp3", ffmpeg::kCurrentFfmpeg)),
            "task.error.nothing_left");
  // A muted film keeps its picture only.
  auto muted = segments_job("/in/a.mp4", film(), keep, AudioEditMode::mute, std::nullopt, VideoEncoder::open_h264,
                            "/out/b.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(muted);
  // Neither a sound output nor a sound codec may remain, as the next check confirms.
  EXPECT_EQ(maps(muted->args), (std::vector<std::string>{"[outv]"}));
  EXPECT_EQ(arg_after(muted->args, "-c:a"), "<none>");
  // Sound only: the output's own sound options, no re-encode flag.
  auto sound = segments_job("/in/a.mp3", song(), keep, AudioEditMode::keep, std::nullopt, std::nullopt, "/out/b.mp3",
                            ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(sound);
  // With no sample rate known there is no padding to exact samples. A single piece still passes
  // through concat with n=1, so the output label is the same as for many pieces.
  EXPECT_EQ(arg_after(sound->args, "-filter_complex"),
            "[0:a:0]atrim=start=0:end=4,asetpts=PTS-STARTPTS[p0_0];[p0_0]concat=n=1:v=0:a=1[outa0]");
  EXPECT_EQ(arg_after(sound->args, "-c:a"), "libmp3lame");
  EXPECT_FALSE(sound->recodes_video);
  // An edit works on the preferred sound only.
  auto info = two_sound_film();
  // Makes the second sound the preferred one; without the mark a test could not tell preference
  // from simply taking the first track.
  info.streams[2].is_default = true;
  // An edit with nothing silenced, no moved pieces and a gain of 2.
  const AudioEdit louder{false, {}, 2};
  auto edited = segments_job("/in/a.mp4", info, keep, AudioEditMode::mix, louder, VideoEncoder::open_h264,
                             "/out/b.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(edited);
  // The anull passes the sound on unchanged where there is nothing to silence, so the chain keeps
  // its labels. The final trim holds the result at the 4 s of the kept piece.
  EXPECT_TRUE(arg_after(edited->args, "-filter_complex")
                  .ends_with("concat=n=1:v=0:a=1[outa0];[outa0]anull[eo];[eo]volume=2,atrim=end=4[outae]"));
  EXPECT_NE(arg_after(edited->args, "-filter_complex").find("[0:a:1]" + kWhole), std::string::npos);
  EXPECT_EQ(maps(edited->args), (std::vector<std::string>{"[outv]", "[outae]"}));
}

// The limit on the width is inclusive: 4096 passes and 4097 is refused, with the height the same
// in both.
TEST(KeptSegments, PictureSizeLimit) {
  const std::vector<Segment> keep{{0, 4}};
  EXPECT_EQ(key_of(segments_job("/in/a.mp4", film(4096, 2160), keep, AudioEditMode::keep, std::nullopt,
                                VideoEncoder::open_h264, "/out/b.mp4", ffmpeg::kCurrentFfmpeg)),
            "built");
  EXPECT_EQ(key_of(segments_job("/in/a.mp4", film(4097, 2160), keep, AudioEditMode::keep, std::nullopt,
                                VideoEncoder::open_h264, "/out/b.mp4", ffmpeg::kCurrentFfmpeg)),
            "task.error.frame_too_big");
}

TEST(AudioEditGraph, MovedPiecesMutesAndGain) {
  const std::vector<Segment> keep{{0, 4}};
  // The second taken from 1 to 2 is moved to 0.5. Silence is needed where it came from, 1 to 2,
  // and where it lands, 0.5 to 1.5; the two overlap and become one range, 0.5 to 2.
  EXPECT_EQ(moved_mute_ranges(keep, {{1, 2, 0.5}}), (std::vector<Range>{{0.5, 2}}));
  // The moved piece is cut from the file's own sound and not from the silenced copy, then delayed
  // by 500 ms and mixed in. With duration=first the kept sound sets the length, and normalize=0
  // stops amix from lowering both.
  EXPECT_EQ(audio_edit_graph(AudioEdit{false, {{1, 2, 0.5}}, 1}, keep, 0, 0, 4, "outa0", "outae"),
            "[outa0]volume=volume=0:enable='between(t,0.5,2)'[eo];"
            "[0:a:0]atrim=start=1:end=2,asetpts=PTS-STARTPTS,adelay=delays=500:all=1[mv0];"
            "[eo][mv0]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,atrim=end=4[outae]");
  // A piece moved to the very end is not played, but where it came from is silent.
  EXPECT_EQ(audio_edit_graph(AudioEdit{false, {{1, 2, 4}}, 1}, keep, 0, 0, 4, "outa0", "outae"),
            "[outa0]volume=volume=0:enable='between(t,1,2)+between(t,4,5)'[eo];[eo]atrim=end=4[outae]");
  EXPECT_EQ(audio_edit_graph(AudioEdit{false, {}, 2}, keep, 0, 0, 4, "outa0", "outae"),
            "[outa0]anull[eo];[eo]volume=2,atrim=end=4[outae]");
  // The first field silences the kept sound as a whole, so volume=0 stands without time ranges. A
  // gain of 5 is held at 4.
  EXPECT_EQ(audio_edit_graph(AudioEdit{true, {}, 5}, keep, 0, 1, 4, "in", "out"),
            "[in]volume=0[eo];[eo]volume=4,atrim=end=4[out]");
  // Pieces on the output's time line: the second kept piece starts at 2.
  EXPECT_EQ(moved_mute_ranges({{0, 2}, {5, 7}}, {{5.5, 6, 0.25}}), (std::vector<Range>{{0.25, 0.75}, {2.5, 3}}));
}

TEST(KeptSegments, SmartCheck) {
  auto h264 = film();
  h264.streams[0].profile = "High";
  auto two_sounds = two_sound_film();
  two_sounds.streams[0].profile = "High";
  auto vp9 = h264;
  vp9.streams[0].codec = "vp9";
  struct Case {
    const char* name;
    media::MediaInfo info;
    bool smart;
  };
  // The answer is true just for the case with one sound and a codec the smart cut can continue.
  // The others are no errors: they return false, and the pieces are then left to another route.
  const Case cases[] = {
      {"H.264 with one sound", h264, true},
      {"two sounds", two_sounds, false},
      {"no picture", song(), false},
      {"a codec the smart cut cannot continue", vp9, false},
  };
  for (const auto& c : cases) {
    auto check = check_segments(c.info, {{0, 2}});
    ASSERT_TRUE(check) << c.name;
    EXPECT_EQ(*check, c.smart) << c.name;
  }
  // An empty list of pieces is an error and not a "false", unlike a file that merely cannot be cut
  // the smart way.
  EXPECT_EQ(check_segments(film(), {}).error().kind, TaskErrorKind::segments_empty);
  // All or nothing: one piece without a plan discards the plans of the others, since a partly
  // planned cut cannot be joined.
  EXPECT_EQ(collect_smart_plans({SmartCutPlan{}, std::nullopt}), std::nullopt);
  EXPECT_EQ(collect_smart_plans({SmartCutPlan{}, SmartCutPlan{}})->size(), 2u);
}

TEST(KeptSegments, CompressCut) {
  // A plan that changes rate, size and sound bitrate at once, so the order of the filters in the
  // graph below is fixed by one test.
  CompressPlan plan;
  plan.has_audio = true;
  plan.audio_bitrate = 96'000;
  plan.fps = 24;
  plan.fps_reduced = true;
  plan.video_bitrate = 800'000;
  plan.resized = true;
  plan.width = 640;
  plan.height = 360;
  auto info = film();
  // Six channels, so that the command line has to ask for two; the stereo case further down sets
  // this back.
  info.streams[1].audio->channels = 6;
  auto job = compress_cut_job("/in/a.mp4", info, plan, std::nullopt, AudioEditMode::keep, std::nullopt,
                              VideoEncoder::open_h264, "/out/b.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  // Without a list of pieces the whole file counts as one piece, 0 to 10. The pictures are moved
  // by 0.016667 s, half a frame at the source's 30 fps, before fps rounds up to the 24 fps grid.
  // Size and pixel format come last, after pictures have been dropped.
  EXPECT_EQ(arg_after(job->args, "-filter_complex"),
            "[0:v:0]trim=end=9.9999995,select='gte(t,-0.0000005)*lt(t,9.9999995)',setpts='PTS-(0)/TB',"
            "settb=AVTB,setpts=PTS-0.016667/TB,fps=24:round=up,settb=AVTB,scale=640:360,"
            "format=yuv420p[outv];[0:a:0]atrim=start=0:end=10,asetpts=PTS-STARTPTS[p0_0];"
            "[p0_0]concat=n=1:v=0:a=1[outa0]");
  EXPECT_EQ(arg_after(job->args, "-b:a"), "96k");
  EXPECT_EQ(arg_after(job->args, "-ac:a:0"), "2");
  EXPECT_EQ(job->duration_s, 10.0);
  info.streams[1].audio->channels = 2;
  // A list of pieces replaces the whole file: one piece from 1 to 3 gives 2 s. Muting wins over
  // the plan, which still says has_audio.
  auto stereo = compress_cut_job("/in/a.mp4", info, plan, std::vector<Segment>{{1, 3}}, AudioEditMode::mute,
                                 std::nullopt, VideoEncoder::open_h264, "/out/b.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(stereo);
  EXPECT_EQ(maps(stereo->args), (std::vector<std::string>{"[outv]"}));
  EXPECT_EQ(stereo->duration_s, 2.0);
  // Compressing needs a picture, so a song is refused even though the plan and the encoder are
  // there.
  EXPECT_EQ(key_of(compress_cut_job("/in/a.mp3", song(), plan, std::nullopt, AudioEditMode::keep, std::nullopt,
                                    VideoEncoder::open_h264, "/out/b.mp4", ffmpeg::kCurrentFfmpeg)),
            "task.error.no_video");
}

TEST(SegmentConcat, SoundRenderOfThePieces) {
  const std::vector<Segment> keep{{0, 2}, {5, 7.5}};
  // A file without sound gives no job, and neither does a piece of 0.01 s, which is below the
  // shortest length allowed.
  EXPECT_FALSE(segments_audio_job("/in/a.mp4", testing::media_of({testing::video_stream(0, "h264", 64, 64)}, 10.0),
                                  keep, std::nullopt, "/t/a.m4a", ffmpeg::kCurrentFfmpeg));
  EXPECT_FALSE(segments_audio_job("/in/a.mp4", film(), {{0, 0.01}}, std::nullopt, "/t/a.m4a", ffmpeg::kCurrentFfmpeg));
  auto job = segments_audio_job("/in/a.mp4", two_sound_film(), keep, std::nullopt, "/t/a.m4a", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  // Just one of the two sounds is rendered, the first here, and -vn keeps the picture out. The
  // sample counts are those of the full job above, so this sound fits the pieces of picture it is
  // later joined to.
  EXPECT_EQ(job->args, (Args{"-copyts", "-i", "/in/a.mp4", "-filter_complex",
                             "[0:a:0]" + kWhole + "0,apad=whole_len=360000,asplit=2[sa0_0][sa0_1];"
                             "[sa0_0]atrim=start=0:end=2," + kExact(96000) + "asetpts=PTS-STARTPTS[p0_0];"
                             "[sa0_1]atrim=start=5:end=7.5," + kExact(120000) + "asetpts=PTS-STARTPTS[p1_0];"
                             "[p0_0][p1_0]concat=n=2:v=0:a=1[outa0]",
                             "-map", "[outa0]", "-vn", "-c:a", "aac", "-b:a", "192k", "/t/a.m4a"}));
  EXPECT_EQ(job->duration_s, 4.5);
  EXPECT_FALSE(job->recodes_video);
  // With an edit the map has to point at the edited label; [outa0] is then an inner step of the
  // graph.
  auto edited = segments_audio_job("/in/a.mp4", film(), keep, AudioEdit{true, {}, 1}, "/t/a.m4a", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(edited);
  EXPECT_EQ(arg_after(edited->args, "-map"), "[outae]");
}

// A thousand pieces make a graph too long for one argument of a command
// line: it goes through a script file the queue writes before the run.
TEST(KeptSegments, LongGraphGoesThroughAScriptFile) {
  std::vector<Segment> many;
  // The last piece ends at 299.8 s, which is why the file below is given 400 s. Each piece is 0.1
  // s long, the shortest that passes.
  for (int n = 0; n < 1000; ++n) many.push_back({n * 0.3, n * 0.3 + 0.1});
  auto info = two_sound_film(400.0);
  // An older ffmpeg, 5.1, which reads a graph from a file through an option of its own.
  const ffmpeg::ToolFacts debian{ffmpeg::ToolVersion{5, 1}, false};
  struct Case {
    ffmpeg::ToolFacts facts;
    std::string option;
  };
  for (const auto& c : {Case{debian, "-filter_complex_script"}, Case{ffmpeg::kCurrentFfmpeg, "-/filter_complex"}}) {
    // Both builders of kept pieces take the same thousand pieces, so the switch to a script has to
    // work on either route.
    auto jobs = {segments_job("/in/a.mp4", info, many, AudioEditMode::keep, std::nullopt, VideoEncoder::open_h264,
                              "/out/b.mp4", c.facts),
                 compress_cut_job("/in/a.mp4", info, CompressPlan{}, many, AudioEditMode::keep, std::nullopt,
                                  VideoEncoder::open_h264, "/out/b.mp4", c.facts)};
    for (const auto& job : jobs) {
      ASSERT_TRUE(job) << key_of(job);
      EXPECT_EQ(arg_after(job->args, "-filter_complex"), "<none>");
      const std::string script = arg_after(job->args, c.option);
      ASSERT_EQ(job->aux_files.size(), 1u);
      // The option must name the very file that the queue will write.
      EXPECT_EQ(job->aux_files[0].path.string(), script);
      // An absolute path does not depend on the directory in which ffmpeg is started.
      EXPECT_TRUE(job->aux_files[0].path.is_absolute());
      EXPECT_GT(job->aux_files[0].contents.size(), kInlineGraphLimit);
      // A thousand terms are added in bracketed halves.
      const std::string& contents = job->aux_files[0].contents;
      // Halving a thousand terms gives about ten levels of brackets, as 2 to the 10th is 1024. The
      // limit of 40 on the position shows that the select follows directly after the short leading
      // trim.
      EXPECT_TRUE(contents.starts_with("[0:v:0]trim=end=") &&
                  contents.find(",select='((((((") != std::string::npos && contents.find(",select=") < 40)
          << contents.substr(0, 60);
      EXPECT_NE(job->aux_files[0].contents.find("gte(t,-0.0000005)*lt(t,0.0999995)+gte(t,0.2999995)*"),
                std::string::npos);
      // Moving the graph out is of use only if no other argument grows with the number of pieces,
      // so each one is measured.
      for (const auto& arg : job->args) EXPECT_LT(arg.size(), kInlineGraphLimit);
    }
    // The separate sound render builds a graph of the same kind of length and has to switch to a
    // script too.
    auto sound = segments_audio_job("/in/a.mp4", info, many, std::nullopt, "/t/a.m4a", c.facts);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->aux_files.size(), 1u);
    EXPECT_NE(arg_after(sound->args, c.option), "<none>");
  }
  // Each script has a name of its own.
  auto first = segments_job("/in/a.mp4", info, many, AudioEditMode::keep, std::nullopt, VideoEncoder::open_h264,
                            "/out/b.mp4", debian);
  auto second = segments_job("/in/a.mp4", info, many, AudioEditMode::keep, std::nullopt, VideoEncoder::open_h264,
                             "/out/b.mp4", debian);
  // The two requests are identical, output included. With a shared name, the second job in the
  // queue would overwrite the script of the first.
  EXPECT_NE(first->aux_files[0].path, second->aux_files[0].path);
}

// Many pieces in time order are split off each sound by one filter, and
// the picture taken in one pass; a few, pieces out of order or overlapping,
// or a sound of unknown rate keep one trim each.
TEST(KeptSegments, ManyPiecesInOrderAreSplitOffEachStream) {
  std::vector<Segment> sixteen;
  // Sixteen pieces of half a second, one at the start of each second. This is the smallest list
  // here that is split, and the variants below change one thing each.
  for (int n = 0; n < 16; ++n) sixteen.push_back({n * 1.0, n * 1.0 + 0.5});
  auto touching = sixteen;
  // Piece 3 now starts at 2.5, exactly where piece 2 ends. Touching is still in order, so the
  // split stays possible.
  touching[3].start = touching[2].end;
  auto overlapping = sixteen;
  // An overlap of 0.01 s is enough to rule the split out, because the same samples would be needed
  // in two pieces.
  overlapping[3].start = overlapping[2].end - 0.01;
  auto swapped = sixteen;
  std::swap(swapped[3], swapped[4]);
  // One piece fewer, just under the number at which splitting begins.
  const std::vector<Segment> fifteen(sixteen.begin(), sixteen.end() - 1);
  const std::vector<SoundPart> sound{{0, 48000}};
  EXPECT_EQ(piece_source(sixteen, 0, sound), PieceSource::split);
  EXPECT_EQ(piece_source(sixteen, 0, {}), PieceSource::split);
  EXPECT_EQ(piece_source(touching, 0, sound), PieceSource::split);
  EXPECT_EQ(piece_source(overlapping, 0, sound), PieceSource::trims);
  EXPECT_EQ(piece_source(swapped, 0, sound), PieceSource::trims);
  EXPECT_EQ(piece_source(fifteen, 0, sound), PieceSource::trims);
  // One sound with a rate of 0, meaning unknown, sends the whole job back to trims, although the
  // other sound has its rate.
  EXPECT_EQ(piece_source(sixteen, 0, {{0, 48000}, {1, 0}}), PieceSource::trims);

  auto job = segments_job("/in/a.mp4", two_sound_film(20.0), sixteen, AudioEditMode::keep, std::nullopt,
                          VideoEncoder::open_h264, "/out/b.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  const std::string graph = arg_after(job->args, "-filter_complex");
  // The start and end of each piece, 32 instants from 0 to 15.5. They cut a sound into 33 parts:
  // odd ones are the pieces, even ones the gaps. Part 1 is piece 0, part 3 is piece 1 and part 31
  // is piece 15; part 32 is what follows the last end.
  const std::string points = "0|0.5|1|1.5|2|2.5|3|3.5|4|4.5|5|5.5|6|6.5|7|7.5|8|8.5|9|9.5|10|10.5|11|11.5|12|12.5|13|"
                             "13.5|14|14.5|15|15.5";
  const std::string whole_sound = kWhole + "0,asetpts=N/SR/TB,";  // from a file that starts at 0
  // The picture in one pass: each piece moved back by the gaps before it.
  EXPECT_TRUE(graph.starts_with("[0:v:0]trim=end=15.4999995,select='gte(t,-0.0000005)*lt(t,0.4999995)+"
                                "gte(t,0.9999995)*lt(t,1.4999995)+"));
  EXPECT_NE(graph.find("setpts='PTS-(0+gte(T,0.9999995)*0.5+gte(T,1.9999995)*0.5+"), std::string::npos);
  EXPECT_NE(graph.find("+gte(T,14.9999995)*0.5)/TB',format=yuv420p[outv];"), std::string::npos);
  // Gaps are sent to anullsink because each output of asegment must be connected. The lengths are
  // 15.5 s in samples, 744000 at 48 kHz and 683550 at 44.1 kHz, and half a second for a piece,
  // 24000 and 22050.
  for (const std::string& part : std::vector<std::string>{
           "[0:a:0]" + whole_sound + "apad=whole_len=744000,asegment=timestamps=" + points + "[ra0_0]",
           "[ra0_32]anullsink;",
           "[0:a:1]" + whole_sound + "apad=whole_len=683550,asegment=timestamps=" + points + "[ra1_0]",
           "[ra1_30]anullsink;",
           "[ra0_1]" + kExact(24000) + "asetpts=PTS-STARTPTS[p0_0];[ra1_1]" + kExact(22050) +
               "asetpts=PTS-STARTPTS[p0_1];[ra0_3]",
           "[ra1_31]" + kExact(22050) + "asetpts=PTS-STARTPTS[p15_1];[p0_0][p0_1][p1_0]"}) {
    EXPECT_NE(graph.find(part), std::string::npos) << part;
  }
  // The split replaces the trims; one left over would mean that a piece was cut twice.
  EXPECT_EQ(graph.find("trim=start"), std::string::npos);
  EXPECT_TRUE(graph.ends_with("concat=n=16:v=0:a=2[outa0][outa1]"));
  EXPECT_EQ(maps(job->args), (std::vector<std::string>{"[outv]", "[outa0]", "[outa1]"}));

  // Pieces out of order are trimmed one by one and joined, picture and sound.
  const std::string joined = segments_graph(swapped, 0, PicturePart{0, "", ""}, sound, "");
  // After the swap, entry 3 is the piece from 4 to 4.5, so [v3] starts at 4: the pieces are joined
  // in the order given, not in order of time.
  EXPECT_NE(joined.find("[0:v:0]trim=start=4:end=4.5,setpts=PTS-4/TB[v3]"), std::string::npos);
  EXPECT_TRUE(joined.ends_with("concat=n=16:v=1:a=1[outv][outa0]"));
  EXPECT_EQ(joined.find("select="), std::string::npos);

  // The start offset moves the picture's instants as it moves the trims; a
  // sound counts its samples from the file's start, and is cut at the very
  // sample its trim cuts at (1.4 s + 0.5 s at 44.1 kHz is sample 83790,
  // 22050 after the start's 61740; 1.400011 s falls on sample 61740.49).
  auto late = sixteen;
  late[0].start = 0.000011;
  // The start offset is added to each instant: 0.000011 + 1.4 - 0.0000005 gives 1.4000105, and the
  // end of 15.5 gives 16.8999995. Searching backwards from position 0 makes this a test of how the
  // graph begins.
  const std::string moved = segments_graph(late, 1.4, PicturePart{0, "", ""}, {{0, 44100}}, "");
  EXPECT_EQ(moved.rfind("[0:v:0]trim=end=16.8999995,select='gte(t,1.4000105)*lt(t,1.8999995)+gte(t,2.3999995)*", 0),
            0u);
  EXPECT_NE(moved.find("[0:a:0]" + kWhole +
                       "61740,asetpts=N/SR/TB,apad=whole_len=683550,asegment=timestamps=0|0.5|1|1.5|"),
            std::string::npos);
  // A file may start before 0: -0.007 s at 48 kHz is sample -336. No picture is passed, so the
  // graph starts with the sound.
  const std::string early = segments_graph(sixteen, -0.007, std::nullopt, {{0, 48000}}, "");
  EXPECT_NE(early.find("[0:a:0]" + kWhole + "-336,asetpts=N/SR/TB,apad=whole_len=744000,asegment=timestamps=0|0.5|1|"),
            std::string::npos);
}

// Streams out of the graph carry no tags: each kept stream's language and
// title are written again, on every route of kept pieces.
TEST(KeptSegments, KeptStreamsKeepTheirLanguageAndTitle) {
  auto info = two_sound_film(20.0);
  info.streams[0].language = "eng";
  info.streams[1].language = "spa";
  info.streams[1].title = "Voz";
  info.streams[2].language = "fra";
  const std::vector<Segment> keep{{0, 2}, {5, 7.5}};
  // Joins each metadata option with its value and keeps their order, leaving out the rest of the
  // command line.
  const auto tags = [](const Args& args) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i].starts_with("-metadata:s:")) found.push_back(args[i] + " " + args[i + 1]);
    }
    return found;
  };
  // The numbers count the output's streams by kind, so stream 1 of the file becomes a:0 and stream
  // 2 becomes a:1.
  const std::vector<std::string> all{"-metadata:s:v:0 language=eng", "-metadata:s:a:0 language=spa",
                                     "-metadata:s:a:0 title=Voz", "-metadata:s:a:1 language=fra"};
  auto kept = segments_job("/in/a.mp4", info, keep, AudioEditMode::keep, std::nullopt, VideoEncoder::open_h264,
                           "/out/b.mkv", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(kept);
  EXPECT_EQ(tags(kept->args), all);
  // The edited sound is the preferred stream's (the first here).
  const AudioEdit edit{false, {}, 2.0};
  auto edited = segments_job("/in/a.mp4", info, keep, AudioEditMode::mix, edit, VideoEncoder::open_h264,
                             "/out/b.mkv", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(edited);
  // The edit leaves one sound, so the French tag of the second track must disappear with its
  // track.
  EXPECT_EQ(tags(edited->args), (std::vector<std::string>{all[0], all[1], all[2]}));
  CompressPlan plan;
  plan.has_audio = true;
  plan.audio_bitrate = 96'000;
  plan.video_bitrate = 800'000;
  auto cut = compress_cut_job("/in/a.mp4", info, plan, keep, AudioEditMode::keep, std::nullopt,
                              VideoEncoder::open_h264, "/out/b.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(cut);
  EXPECT_EQ(tags(cut->args), all);
  auto cut_edited = compress_cut_job("/in/a.mp4", info, plan, keep, AudioEditMode::mix, edit,
                                     VideoEncoder::open_h264, "/out/b.mp4", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(cut_edited);
  EXPECT_EQ(tags(cut_edited->args), (std::vector<std::string>{all[0], all[1], all[2]}));
  // The record holds a single stream that still carries index 1 from its old file; its tags must
  // be written for a:0, its place in the output.
  auto sound = testing::media_of({info.streams[1]}, 20.0);
  auto sound_only = segments_job("/in/a.m4a", sound, keep, AudioEditMode::keep, std::nullopt, std::nullopt,
                                 "/out/b.m4a", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(sound_only);
  EXPECT_EQ(tags(sound_only->args), (std::vector<std::string>{all[1], all[2]}));
}

// Pieces out of order are sorted and overlapping ones joined before any
// graph is built; a list with a piece the checks refuse is left for them.
TEST(KeptSegments, PieceListsAreOrderedAndJoined) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<Segment> sent;
    std::vector<Segment> kept;
  };
  // Touching pieces stay apart, overlapping ones become one, and a piece inside another
  // disappears: 0 to 10 swallows both others. The last two lists hold a reversed piece and one
  // that is not a number; they come back exactly as sent, so that the later checks can still name
  // the fault.
  const std::vector<Case> cases{
      {{{0, 1}, {2, 3}}, {{0, 1}, {2, 3}}},
      {{{2, 3}, {0, 1}}, {{0, 1}, {2, 3}}},
      {{{0, 2}, {1, 3}, {2.5, 2.75}, {5, 6}}, {{0, 3}, {5, 6}}},
      {{{0, 1}, {1, 2}}, {{0, 1}, {1, 2}}},
      {{{4, 5}, {0, 10}, {1, 2}}, {{0, 10}}},
      {{{2, 3}, {3, 1}}, {{2, 3}, {3, 1}}},
      {{{2, 3}, {nan, 1}}, {{2, 3}, {nan, 1}}},
  };
  // NaN is not equal to itself, so a plain comparison would fail on the list that must come back
  // unchanged.
  const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  for (const auto& c : cases) {
    auto keep = c.sent;
    // Works in place, so a copy is passed and the sent list stays available for the message.
    order_segments(keep);
    ASSERT_EQ(keep.size(), c.kept.size()) << c.sent.front().start;
    for (std::size_t i = 0; i < keep.size(); ++i) {
      EXPECT_TRUE(same(keep[i].start, c.kept[i].start) && same(keep[i].end, c.kept[i].end)) << i;
    }
  }
  // Three thousand overlapping pieces of a 20-s file become one, cut by trims.
  std::vector<Segment> crowd;
  // Each piece starts 6 ms after the one before and lasts 1 s, so neighbours overlap throughout.
  // The last ends at 18.994 s, within the file.
  for (int n = 0; n < 3000; ++n) crowd.push_back({n * 0.006, n * 0.006 + 1});
  TaskRequest request = TrimSegmentsRequest{"/in/a.mp4", crowd, true, false, std::nullopt};
  // The step on the whole request must reach the list inside its variant and change it there.
  order_request_segments(request);
  EXPECT_EQ(std::get<TrimSegmentsRequest>(request).keep.size(), 1u);
}

TEST(SegmentConcat, JoinOfThePieces) {
  auto turned = film();
  // A turn of 90 in the record is expected as -90 in the display option and as 270 in the older
  // rotate tag, which is the same turn counted the other way.
  turned.streams[0].video->rotation = 90;
  const std::vector<std::filesystem::path> pieces{"/t/v.brova-tmp.t0.mp4", "/t/it's.brova-tmp.t1.mp4"};
  auto job = concat_pieces_job(pieces, "/t/list.txt", std::filesystem::path("/t/a.m4a"), 12.5, turned, "/out/b.mp4",
                               ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  // The display option stands before the list, as it applies to the input after it. The picture
  // comes from the list, input 0, and the rendered sound from input 1; -t limits both to 12.5 s,
  // and nothing is encoded.
  EXPECT_EQ(job->args, (Args{"-display_rotation:v:0", "-90", "-f", "concat", "-safe", "0", "-auto_convert", "0", "-i",
                             "/t/list.txt", "-i", "/t/a.m4a", "-map", "0:v:0", "-map", "1:a:0", "-t", "12.5", "-c",
                             "copy", "-movflags", "+faststart", "/out/b.mp4"}));
  ASSERT_EQ(job->aux_files.size(), 1u);
  EXPECT_EQ(job->aux_files[0].path, "/t/list.txt");
  // No duration lines are written here, unlike in a join of whole files, and the apostrophe is
  // quoted by the shared rule.
  EXPECT_EQ(job->aux_files[0].contents,
            "ffconcat version 1.0\nfile '/t/v.brova-tmp.t0.mp4'\nfile '/t/it'\\''s.brova-tmp.t1.mp4'\n");
  EXPECT_EQ(job->duration_s, 12.5);
  EXPECT_FALSE(job->recodes_video);

  // ffmpeg 5.1 has no -display_rotation: the stream's rotate tag does it.
  ffmpeg::ToolFacts old_tool;
  old_tool.version = ffmpeg::ToolVersion{5, 1};
  auto tagged = concat_pieces_job(pieces, "/t/list.txt", std::nullopt, 12.5, turned, "/out/b.mp4", old_tool);
  ASSERT_TRUE(tagged);
  // Without a sound file there is no second input and no second map. The tag is an output option,
  // so it stands after the copy and not before the input.
  EXPECT_EQ(tagged->args, (Args{"-f", "concat", "-safe", "0", "-auto_convert", "0", "-i", "/t/list.txt", "-map",
                                "0:v:0", "-t", "12.5", "-c", "copy", "-metadata:s:v:0", "rotate=270", "-movflags",
                                "+faststart", "/out/b.mp4"}));

  auto upright = concat_pieces_job(pieces, "/t/list.txt", std::nullopt, 3, film(), "/out/b.mkv", old_tool);
  ASSERT_TRUE(upright);
  // The same old tool with an upright film adds no rotation in either form, and the .mkv has no
  // faststart, so the path follows the copy options.
  EXPECT_EQ(upright->args.front(), "-f");
  EXPECT_EQ(upright->args.back(), "/out/b.mkv");

  // A line break in a piece's path would start a list line of its own.
  EXPECT_FALSE(concat_pieces_job({"/t/a\nfile '/etc/x'.mp4"}, "/t/list.txt", std::nullopt, 3, film(), "/out/b.mp4",
                                 ffmpeg::kCurrentFfmpeg));
  // The joined pieces are pictures, so a record without one is refused even though the paths are
  // fine.
  EXPECT_FALSE(concat_pieces_job(pieces, "/t/list.txt", std::nullopt, 3, song(), "/out/b.mp4", ffmpeg::kCurrentFfmpeg));
}

TEST(JobBuilder, KeptPiecesNeedAnEncoderOnlyForAPicture) {
  // Builds the same request of 4 s each time, so the results differ just by the record, the
  // encoder and the edit.
  auto build = [](media::MediaInfo info, std::optional<VideoEncoder> encoder, std::optional<AudioEdit> audio) {
    JobContext context;
    context.analyses = {std::move(info)};
    context.output = "/out/b.mp4";
    context.encoder = encoder;
    return build_task_job(TrimSegmentsRequest{"/in/a", {{0, 4}}, false, false, std::move(audio)}, context);
  };
  // A song is built without an encoder; the next check refuses the film under the same conditions.
  EXPECT_TRUE(build(song(), std::nullopt, std::nullopt));
  EXPECT_EQ(command_error_key(build(film(), std::nullopt, std::nullopt).error()), std::string("task.error.no_encoder"));
  // A gain within a millionth of 1 is no edit; 5 is one (capped at 4).
  auto kept = build(film(), VideoEncoder::open_h264, AudioEdit{false, {}, 1.0000005});
  ASSERT_TRUE(kept);
  // Were 1.0000005 taken as an edit, the graph would end in [outae] and the sound would pass
  // through a volume filter for nothing.
  EXPECT_EQ(arg_after(kept->args, "-filter_complex").find("[outae]"), std::string::npos);
  auto loud = build(film(), VideoEncoder::open_h264, AudioEdit{false, {}, 5});
  ASSERT_TRUE(loud);
  EXPECT_TRUE(arg_after(loud->args, "-filter_complex").ends_with("[eo]volume=4,atrim=end=4[outae]"));
  // A zero gain without moved pieces is a mute: no edit graph, no sound.
  auto silent = build(film(), VideoEncoder::open_h264, AudioEdit{false, {}, 0});
  ASSERT_TRUE(silent);
  // The film has a sound, so a single mapped stream shows that it was dropped and not merely
  // turned down to 0.
  EXPECT_EQ(maps(silent->args), (std::vector<std::string>{"[outv]"}));
}

}  // namespace
}  // namespace brova::tasks
