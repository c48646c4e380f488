// Joins: the comparison behind join_check and the choice of copy or
// re-encode, the concat list, and the three command lines.
#include "tasks/join_jobs.h"
#include "tasks/smart_exec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "ffmpeg/args.h"
#include "json/write.h"
#include "tasks/job_builder.h"
#include "tasks/media_records.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using media::MediaInfo;
using Issues = std::vector<JoinIssue>;

// Picture on stream 0, sound on stream 1; video_of, audio_of and the pop_back calls that remove
// the sound rely on this order. The length is set on the picture stream as well as on the file,
// because the hidden-picture cases make the two differ. Two unchanged clips compare without an
// issue, so a test sees just the difference it puts in.
MediaInfo clip(double duration = 10) {
  auto video = testing::video_stream(0, "h264", 1920, 1080);
  video.profile = "High";
  video.video->fps = 30.0;
  video.duration_s = duration;
  auto audio = testing::audio_stream(1, "aac");
  audio.audio->sample_rate = 48000;
  audio.audio->sample_fmt = "fltp";
  return testing::media_of({video, audio}, duration);
}

// Returns a reference so that a test can change the record in place. Stream 0 must be a picture:
// the optional is dereferenced unchecked, so a sound_only record must not be passed.
media::VideoInfo& video_of(MediaInfo& info) { return *info.streams[0].video; }
// Needs the layout of clip(), with the sound on stream 1. It must not be called once pop_back has
// removed that stream, nor on a sound_only record, whose sound is stream 0.
media::AudioInfo& audio_of(MediaInfo& info) { return *info.streams[1].audio; }

// Sound sits on stream 0 here, since there is no picture before it. The length is 3 s, so two of
// these join to 6 s in the sound join test.
MediaInfo sound_only(std::string codec = "mp3", std::uint32_t channels = 1) {
  auto audio = testing::audio_stream(0, std::move(codec));
  audio.audio->channels = channels;
  audio.audio->sample_rate = 44100;
  return testing::media_of({audio}, 3);
}

// Gives a refusal and a list of issues one text form, so a table can expect either. An empty list
// reads "[]" and a refusal starts with "error ", so the two cannot be confused.
std::string issues_text(const Result<Issues, CommandError>& issues) {
  if (!issues) return std::string("error ") + task_error_key(issues.error());
  return json::to_compact(join_issues_json(*issues));
}

TEST(JoinComparison, OneIssuePerKeyAndFile) {
  struct Case {
    const char* name;
    // Applied to a fresh copy of clip() that stands as the second file; the first file stays
    // unchanged.
    std::function<void(MediaInfo&)> change;
    // The exact compact JSON, so the order of the keys counts too. Files are numbered from 0,
    // which makes the changed second file clip 1.
    const char* issues;
  };
  // Rates are compared with a tolerance: 29.97 against 30 is 0.1 % apart and passes, 25 against 30
  // is about 17 % apart and does not. Hidden pictures are found by count: 10 s at 30 fps should
  // hold 300, so 345 is reported while 301 passes as rounding.
  const Case cases[] = {
      {"identical", [](MediaInfo&) {}, "[]"},
      {"profile and pixel format give one key",
       [](MediaInfo& m) {
         // Two facts differ but both fall under the video_format key, which must be listed once
         // for the file, not twice.
         m.streams[0].profile = "Main";
         video_of(m).pix_fmt = "yuvj420p";
       },
       R"([{"clip":1,"key":"task.join.issue.video_format"}])"},
      {"time base", [](MediaInfo& m) { video_of(m).time_base = "1/90000"; },
       R"([{"clip":1,"key":"task.join.issue.video_format"}])"},
      {"codec", [](MediaInfo& m) { m.streams[0].codec = "hevc"; },
       R"([{"clip":1,"key":"task.join.issue.video_codec"}])"},
      {"codec absent on one side", [](MediaInfo& m) { m.streams[0].codec.reset(); },
       R"([{"clip":1,"key":"task.join.issue.video_codec"}])"},
      {"size", [](MediaInfo& m) { video_of(m).width = 1280; },
       R"([{"clip":1,"key":"task.join.issue.resolution"}])"},
      {"rotation", [](MediaInfo& m) { video_of(m).rotation = 90; },
       R"([{"clip":1,"key":"task.join.issue.rotation"}])"},
      {"square pixels written out", [](MediaInfo& m) { video_of(m).sample_aspect_ratio = "1:1"; }, "[]"},
      {"other pixel shape", [](MediaInfo& m) { video_of(m).sample_aspect_ratio = "4:3"; },
       R"([{"clip":1,"key":"task.join.issue.resolution"}])"},
      {"29.97 against 30 is within 1 %", [](MediaInfo& m) { video_of(m).fps = 30000.0 / 1001; }, "[]"},
      {"25 against 30", [](MediaInfo& m) { video_of(m).fps = 25.0; },
       R"([{"clip":1,"key":"task.join.issue.fps"}])"},
      {"variable rate never differs",
       [](MediaInfo& m) {
         // 25 against 30 would be an issue by itself; marking just this one file as variable is
         // enough to leave the rate out of the comparison.
         video_of(m).fps = 25.0;
         video_of(m).variable_fps = true;
       },
       "[]"},
      {"rate unknown on one side", [](MediaInfo& m) { video_of(m).fps.reset(); },
       R"([{"clip":1,"key":"task.join.issue.fps"}])"},
      {"44.1 against 48 kHz", [](MediaInfo& m) { audio_of(m).sample_rate = 44100; },
       R"([{"clip":1,"key":"task.join.issue.audio_channels"}])"},
      {"mono", [](MediaInfo& m) { audio_of(m).channels = 1; },
       R"([{"clip":1,"key":"task.join.issue.audio_channels"}])"},
      {"sound codec and sample format give one key",
       [](MediaInfo& m) {
         // The codec and the sample format of the sound share one key, as the profile and pixel
         // format of the picture do.
         m.streams[1].codec = "mp3";
         audio_of(m).sample_fmt = "s16p";
       },
       R"([{"clip":1,"key":"task.join.issue.audio_format"}])"},
      // An MP4 cut by copy keeps the pictures before its cut, hidden by its
      // edit list: 10 s at 30 fps shown, 45 more held.
      {"hidden pictures", [](MediaInfo& m) { video_of(m).frames = 345; },
       R"([{"clip":1,"key":"task.join.issue.hidden_frames"}])"},
      // The picture's own 10 s count, not the 12 s its sound runs on.
      {"hidden pictures behind a longer sound",
       [](MediaInfo& m) {
         // Measured over the 12 s of the file, 30 fps would allow 360 pictures and 345 would look
         // normal. Measured over the picture's own 10 s, 300 are expected and 45 are left over, so
         // the stream's length has to be the one used.
         video_of(m).frames = 345;
         m.duration_s = 12;
         m.streams[1].duration_s = 12;
       },
       R"([{"clip":1,"key":"task.join.issue.hidden_frames"}])"},
      {"every picture shown", [](MediaInfo& m) { video_of(m).frames = 300; }, "[]"},
      {"a frame's rounding", [](MediaInfo& m) { video_of(m).frames = 301; }, "[]"},
      {"hidden count at a variable rate says nothing",
       [](MediaInfo& m) {
         // At a variable rate, length times rate does not predict the number of pictures, so 345
         // against 300 proves nothing hidden.
         video_of(m).frames = 345;
         video_of(m).variable_fps = true;
       },
       "[]"},
      // Without sound the three sound facts differ too.
      {"no sound", [](MediaInfo& m) { m.streams.pop_back(); },
       R"([{"clip":1,"key":"task.join.issue.audio_presence"},{"clip":1,"key":"task.join.issue.audio_channels"},)"
       R"({"clip":1,"key":"task.join.issue.audio_format"}])"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that no change carries over into the next one.
    MediaInfo second = clip();
    c.change(second);
    EXPECT_EQ(issues_text(list_join_issues({clip(), second})), c.issues) << c.name;
  }
}

// The third file has the codec of the first but not of the second. Were files compared with their
// neighbour, file 2 would get a codec issue besides its size; against the first file it gets the
// size alone.
TEST(JoinComparison, LaterFilesInOrderAgainstTheFirst) {
  MediaInfo other_codec = clip();
  other_codec.streams[0].codec = "hevc";
  MediaInfo other_size = clip();
  video_of(other_size).height = 720;
  EXPECT_EQ(issues_text(list_join_issues({clip(), other_codec, other_size})),
            R"([{"clip":1,"key":"task.join.issue.video_codec"},{"clip":2,"key":"task.join.issue.resolution"}])");
  // The same comparison as index and difference pairs, before they are turned into JSON keys; both
  // forms must agree on files and order.
  auto pairs = compare_join_inputs({clip(), other_codec, other_size});
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (std::vector<std::pair<std::uint32_t, JoinDifference>>{{1, JoinDifference::video_codec},
                                                                            {2, JoinDifference::resolution}}));
}

// An AVI stores no display times. A copy of its picture with B-frames is
// shown in order only where ffmpeg can make the times from each packet's
// frame type (MPEG-4), not for H.264 or HEVC: such files are joined anew,
// and the check says why for each of them.
TEST(JoinComparison, AnAvisReorderedH264PictureIsJoinedAnew) {
  // Both files of a case are built with equal arguments, so nothing differs between them and an
  // issue can come just from the rule on AVI picture order.
  auto avi = [](const char* codec, std::uint32_t reorder_frames) {
    MediaInfo info = clip();
    info.container = "avi";
    info.streams[0].codec = codec;
    info.streams[0].reorder_frames = reorder_frames;
    video_of(info).fps = 25.0;
    return info;
  };
  struct Case {
    const char* name;
    MediaInfo first, second;
    const char* issues;
  };
  // This rule judges a file by itself and not against the first one, which is why clip 0 appears
  // in the lists as well. A codec of H.264 or HEVC and a reorder count above 0 are both needed:
  // MPEG-4 with 1 and H.264 with 0 pass.
  const Case cases[] = {
      {"H.264 with B-frames", avi("h264", 2), avi("h264", 2),
       R"([{"clip":0,"key":"task.join.issue.picture_order"},{"clip":1,"key":"task.join.issue.picture_order"}])"},
      {"HEVC with B-frames", avi("hevc", 2), avi("hevc", 2),
       R"([{"clip":0,"key":"task.join.issue.picture_order"},{"clip":1,"key":"task.join.issue.picture_order"}])"},
      {"MPEG-4 with B-frames", avi("mpeg4", 1), avi("mpeg4", 1), "[]"},
      {"H.264 without B-frames", avi("h264", 0), avi("h264", 0), "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(issues_text(list_join_issues({c.first, c.second})), c.issues) << c.name;
    // Ties the two functions together: a copy join is allowed in exactly those cases whose issue
    // list is empty, so the check shown to the user and the route taken cannot drift apart here.
    auto by_copy = joins_by_copy({c.first, c.second});
    ASSERT_TRUE(by_copy) << c.name;
    // The string_view makes this a comparison of text; two plain char pointers would be compared
    // by address.
    EXPECT_EQ(*by_copy, std::string_view(c.issues) == "[]") << c.name;
  }
  // Outside an AVI the file's own display times keep the order.
  MediaInfo mp4 = clip();
  // The reorder count that blocks an H.264 AVI above is harmless in this container, so the rule
  // has to look at the container too.
  mp4.streams[0].reorder_frames = 2;
  EXPECT_EQ(issues_text(list_join_issues({mp4, mp4})), "[]");
}

// Without pictures there is nothing to compare: an empty list, a single sound and two sounds of
// different codec and channel count give no issue. As soon as one file has a picture, there must
// be at least two files and each needs a picture, whichever comes first.
TEST(JoinComparison, FilesWithoutPicturesAndTooFew) {
  EXPECT_EQ(issues_text(list_join_issues({})), "[]");
  EXPECT_EQ(issues_text(list_join_issues({sound_only(), sound_only("aac", 2)})), "[]");
  EXPECT_EQ(issues_text(list_join_issues({sound_only()})), "[]");
  EXPECT_EQ(issues_text(list_join_issues({clip()})), "error task.join.error.too_few");
  EXPECT_EQ(issues_text(list_join_issues({clip(), sound_only()})), "error task.error.no_video");
  EXPECT_EQ(issues_text(list_join_issues({sound_only(), clip()})), "error task.error.no_video");
}

TEST(JoinComparison, CopyOnlyWhenNothingDiffersAndNotGif) {
  EXPECT_TRUE(*joins_by_copy({clip(), clip()}));
  // For sound-only files this answer means no more than that nothing differs. The dispatch test at
  // the end of the file shows such inputs going through a filter graph and not through the copy
  // join.
  EXPECT_TRUE(*joins_by_copy({sound_only(), sound_only("aac", 2)}));
  MediaInfo slower = clip();
  video_of(slower).fps = 25.0;
  EXPECT_FALSE(*joins_by_copy({clip(), slower}));
  // Only the first file's edit list survives a copy join.
  MediaInfo cut_by_copy = clip();
  video_of(cut_by_copy).frames = 345;
  EXPECT_TRUE(*joins_by_copy({cut_by_copy, clip()}));
  EXPECT_FALSE(*joins_by_copy({clip(), cut_by_copy}));
  // Two identical GIFs show no difference, yet copying is refused because of the format itself.
  MediaInfo gif = testing::media_of({testing::video_stream(0, "gif", 160, 120)}, 2);
  EXPECT_FALSE(*joins_by_copy({gif, gif}));
  // A failed comparison comes back as an error and not as "false", so a caller cannot take a
  // single file for one that needs a re-encode.
  EXPECT_EQ(joins_by_copy({clip()}).error().kind, TaskErrorKind::too_few);
}

// One rule for every concat list the program writes (joins, smart cuts,
// kept pieces): names are bytes, Latin-1 ones included, quoted as they are;
// only a line break, which would end the directive, is refused.
TEST(ConcatList, OneRuleForEveryList) {
  // Inside single quotes a backslash is an ordinary character and stays. An apostrophe has to
  // close the quotes, be written escaped and open them again, so it's becomes it'\''s.
  EXPECT_EQ(quote_concat_path(R"(C:\clips\it's.mp4)"), R"(C:\clips\it'\''s.mp4)");
  struct Case {
    std::string path;
    std::optional<std::string> line;  // none: refused
  };
  // The split literals are needed: a hex escape takes every hex digit after it, so the d and e of
  // "deos" would become part of \xed if the string were not broken there.
  const std::vector<Case> cases = {
      {"/v/a.mp4", "file '/v/a.mp4'\n"},
      {"/v/it's here.mp4", "file '/v/it'\\''s here.mp4'\n"},
      {"/v/caf\xe9.mp4", "file '/v/caf\xe9.mp4'\n"},
      {"/v\xed" "deos/\xff\xfe.mp4", "file '/v\xed" "deos/\xff\xfe.mp4'\n"},
      {"/v/x\nfile '/etc/passwd'.mp4", std::nullopt},
      {"/v/x\r.mp4", std::nullopt},
      {"/v/caf\xe9\n.mp4", std::nullopt},
  };
  for (const auto& c : cases) {
    // The path under test comes second, after a good one; a refusal must therefore drop the whole
    // list, not just the one line.
    auto joined = join_list_text({"/v/b.mp4", c.path});
    std::string pieces = "ffconcat version 1.0\n";
    // The caller writes the header and write_concat_list appends one line to it. Both writers are
    // fed the same path so that a rule changed in one of them shows up as a mismatch.
    const bool piece_listed = write_concat_list(pieces, c.path, std::nullopt);
    if (c.line) {
      ASSERT_TRUE(joined) << c.path;
      EXPECT_EQ(*joined, "ffconcat version 1.0\nfile '/v/b.mp4'\n" + *c.line);
      EXPECT_TRUE(piece_listed) << c.path;
      EXPECT_EQ(pieces, "ffconcat version 1.0\n" + *c.line);
    } else {
      ASSERT_FALSE(joined) << c.path;
      EXPECT_STREQ(task_error_key(joined.error()), "task.join.error.list_path");
      EXPECT_FALSE(piece_listed) << c.path;
      // A refused path leaves the text as it was, with no half-written line behind the header.
      EXPECT_EQ(pieces, "ffconcat version 1.0\n");
    }
  }
}

// Each input holds a pointer into infos, so that vector must outlive the inputs and must not grow
// while they are in use. It needs at least as many entries as paths.
std::vector<JoinInput> inputs_of(const std::vector<fs::path>& paths, const std::vector<MediaInfo>& infos) {
  std::vector<JoinInput> inputs;
  for (std::size_t i = 0; i < paths.size(); ++i) inputs.push_back({paths[i], &infos[i]});
  return inputs;
}

TEST(JoinCopyJob, ConcatDemuxerWithTheListBeside) {
  std::vector<MediaInfo> infos = {clip(10), clip(5.5)};
  // HEVC in an MP4 brings in the hvc1 tag expected near the end of the command line.
  infos[0].streams[0].codec = infos[1].streams[0].codec = "hevc";
  // A start other than 0 shows that the sound of this file is shifted by its own start
  // (PTS-1.4/TB), while the first file is shifted by 0.
  infos[1].start_time_s = 1.4;
  // With sound: the pictures copied from their file times, each file's sound
  // laid from its start over its whole length and encoded anew; the last
  // one's padded to its length and kept where it runs a little past it.
  auto job = join_copy_job(inputs_of({"/v/a.mp4", "/v/b.mp4"}, infos), "/run/list.txt", "/v/out.mp4");
  ASSERT_TRUE(job);
  // Input 0 is the concat list and supplies the picture; the files are opened again as inputs 1
  // and 2 for their sound, hence [1:1] and [2:1]. The first sound is padded and cut at exactly 10
  // s so that the second begins where its pictures do; the last one is padded up to 5.5 s but not
  // cut.
  EXPECT_EQ(job->args,
            (Args{"-copyts", "-f", "concat", "-safe", "0", "-i", "/run/list.txt", "-i", "/v/a.mp4", "-i", "/v/b.mp4",
                  "-filter_complex",
                  "[1:1]asetpts=PTS-0/TB,aresample=async=1:min_hard_comp=0.02:first_pts=0,apad,atrim=end=10[a0];"
                  "[2:1]asetpts=PTS-1.4/TB,aresample=async=1:min_hard_comp=0.02:first_pts=0,apad=whole_dur=5.5[a1];"
                  "[a0][a1]concat=n=2:v=0:a=1[a]",
                  "-map", "0:0", "-map", "[a]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-tag:v", "hvc1",
                  "-movflags", "+faststart", "/v/out.mp4"}));
  ASSERT_EQ(job->aux_files.size(), 1u);
  EXPECT_EQ(job->aux_files[0].path, "/run/list.txt");
  // The duration lines fix where the next file begins: the second starts at 10 s whatever its own
  // streams say, which matches the sound cut at 10 s in the graph.
  EXPECT_EQ(job->aux_files[0].contents,
            "ffconcat version 1.0\nfile '/v/a.mp4'\nduration 10\nfile '/v/b.mp4'\nduration 5.5\n");
  EXPECT_DOUBLE_EQ(*job->duration_s, 15.5);
  // Just the sound is encoded here, and that does not count as re-encoding the video.
  EXPECT_FALSE(job->recodes_video);
  EXPECT_EQ(join_copy_job(inputs_of({"/v/a.mp4", "/v/b\n.mp4"}, infos), "/l", "/v/o.mp4").error().kind,
            TaskErrorKind::list_path);

  // Without sound, or without a file's length, all is copied.
  infos[1].duration_s.reset();
  // One file without a length is enough to lose the total duration and the sound graph for the
  // whole job. The .mkv output also drops the faststart flag, which the .mp4 outputs here carry.
  job = join_copy_job(inputs_of({"/v/a.mp4", "/v/b.mp4"}, infos), "/l", "/v/o.mkv");
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->duration_s);
  // Plain copy of both streams from the list: the files are not opened a second time, and -copyts
  // goes because no graph depends on the file times.
  EXPECT_EQ(job->args, (Args{"-f", "concat", "-safe", "0", "-i", "/l", "-map", "0:0", "-map", "0:1", "-c", "copy",
                             "/v/o.mkv"}));
  infos = {clip(10), clip(5.5)};
  infos[0].streams.pop_back();
  infos[1].streams.pop_back();
  job = join_copy_job(inputs_of({"/v/a.mp4", "/v/b.mp4"}, infos), "/l", "/v/o.mp4");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->args, (Args{"-f", "concat", "-safe", "0", "-i", "/l", "-map", "0:0", "-c", "copy", "-movflags",
                             "+faststart", "/v/o.mp4"}));
  // The lengths are known in this case, yet no duration lines are written, because there is no
  // separately laid sound for them to line up with.
  EXPECT_EQ(job->aux_files[0].contents, "ffconcat version 1.0\nfile '/v/a.mp4'\nfile '/v/b.mp4'\n");

  // The job builder repeats the check itself, so a caller that skips joins_by_copy still gets a
  // refusal instead of a broken copy.
  MediaInfo gif = testing::media_of({testing::video_stream(0, "gif", 160, 120)}, 2);
  std::vector<MediaInfo> gifs = {gif, gif};
  EXPECT_EQ(join_copy_job(inputs_of({"/a.gif", "/b.gif"}, gifs), "/l", "/o.gif").error().kind,
            TaskErrorKind::incompatible);
  infos = {clip(), clip()};
  video_of(infos[1]).width = 640;
  EXPECT_EQ(join_copy_job(inputs_of({"/a", "/b"}, infos), "/l", "/o.mp4").error().kind, TaskErrorKind::incompatible);
}

// An AVI's joined pictures count whole frames of the first file's time
// base: the next file starts right after a file's last frame, later only by
// the whole frames its sound runs on past it; the last file keeps its own
// length.
TEST(JoinCopyJob, AnAvisNextFileStartsAfterItsLastFrame) {
  // In frames of 1/25 s: 3.0 s is 75 frames and the next file starts at 3. A sound end of 3.03 s
  // is 75.75 frames, cut down to 75, so still 3. A sound end of 3.09 s is 77.25 frames, cut down
  // to 77, and 77/25 is 3.08.
  struct Case {
    double sound_end;
    const char* next_start;
  } cases[] = {{3.0, "3"}, {3.03, "3"}, {3.09, "3.08"}};
  for (const Case& c : cases) {
    MediaInfo avi = clip(c.sound_end);
    avi.container = "avi";
    avi.start_time_s = 0;
    // MPEG-4, because this is a codec an AVI may have copied; the clip keeps no reorder count of
    // its own making here.
    avi.streams[0].codec = "mpeg4";
    avi.streams[0].start_time_s = 0;
    // clip() gave the picture the length of the sound; this sets it back to 3 s so that just the
    // sound runs on.
    avi.streams[0].duration_s = 3.0;
    video_of(avi).fps = 25;
    video_of(avi).time_base = "1/25";
    avi.streams[1].codec = "mp3";
    const std::vector<MediaInfo> infos = {avi, avi};
    auto job = join_copy_job(inputs_of({"/v/a.avi", "/v/b.avi"}, infos), "/l", "/v/o.mp4");
    ASSERT_TRUE(job) << c.sound_end;
    // The first duration is rounded to whole frames, the last is not: for a sound end of 3.09 s
    // the lines read 3.08 and 3.09.
    EXPECT_EQ(job->aux_files[0].contents,
              fmt::format("ffconcat version 1.0\nfile '/v/a.avi'\nduration {}\nfile '/v/b.avi'\nduration {}\n",
                          c.next_start, ffmpeg::format_arg_number(c.sound_end)))
        << c.sound_end;
  }
}

TEST(JoinRecodeJob, FirstFilesShapeBlackBandsAndSilence) {
  // A portrait first file (stored sideways) sets a 1080 x 1920 frame.
  std::vector<MediaInfo> infos = {clip(4), clip(2.5)};
  // Turned by 90 degrees, the stored 1920 x 1080 is shown as 1080 x 1920, and that shown size sets
  // the output frame.
  video_of(infos[0]).rotation = 90;
  // The output rate is also the first file's, written as the fraction 30000/1001 so that it does
  // not drift; the second file's 30 fps is converted to it.
  video_of(infos[0]).fps = 30000.0 / 1001;
  // With its sound removed, this file has to be given 2.5 s of generated silence, because concat
  // needs the same set of streams from each part.
  infos[1].streams.pop_back();
  auto job = join_recode_job(inputs_of({"/v/a.mp4", "/v/b.mp4"}, infos), VideoEncoder::open_h264, "/v/o.mp4",
                             ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  // Both files pass through the same chain, since concat needs equal frames. The upright clip of
  // 1920 x 1080 is shrunk to 1080 wide, and pad centres it with bands above and below.
  const std::string chain =
      "scale=1080:1920:force_original_aspect_ratio=decrease:force_divisible_by=2,pad=1080:1920:(ow-iw)/2:(oh-ih)/2,"
      "setsar=1,fps=30000/1001,format=yuv420p";
  const std::string graph = "[0:0]" + chain + "[v0];[0:1]aformat=sample_fmts=fltp:sample_rates=48000:" +
                            "channel_layouts=stereo,aresample=async=1:min_hard_comp=0.02[a0];[1:0]" + chain +
                            "[v1];anullsrc=r=48000:cl=stereo,atrim=duration=2.5[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]";
  // The expected start stops at -c:v and the tail begins at -c:a. The options of the video encoder
  // lie between them and are left out of the comparison.
  Args head = {"-i", "/v/a.mp4", "-i", "/v/b.mp4", "-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-fps_mode",
               "passthrough", "-enc_time_base:v", "1/90000", "-c:v"};
  EXPECT_EQ(Args(job->args.begin(), job->args.begin() + head.size()), head);
  Args tail = {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "/v/o.mp4"};
  EXPECT_EQ(Args(job->args.end() - tail.size(), job->args.end()), tail);
  // 4 s and 2.5 s, the generated silence adding nothing.
  EXPECT_DOUBLE_EQ(*job->duration_s, 6.5);
  EXPECT_TRUE(job->recodes_video);
  // The files are opened directly as inputs, so there is no list to write before the run.
  EXPECT_TRUE(job->aux_files.empty());
}

// The frame-rate filter lays each file's pictures on a grid from the file's
// start; its sound moves as far as its pictures did.
TEST(JoinRecodeJob, SoundMovesWithPicturesLaidOnTheFrameGrid) {
  struct Case {
    const char* name;
    std::optional<double> picture_start, file_start;
    const char* sound_filters;
  };
  // 0.021 s is 0.63 of a 1/30 s frame and rounds up to frame 1 at 0.033333 s; the sound follows by
  // 0.012333 s, 592 samples at 48 kHz. In the other case the picture lies 0.005334 s after the
  // file's start, 0.16 of a frame, and rounds down to 0; the sound loses 256 samples.
  const Case cases[] = {
      {"on the grid", 0.0, 0.0, ""},
      {"0.63 of a frame late: moved later", 0.021, 0.0, ",adelay=delays=592S:all=1"},
      {"0.16 of a frame after its sound: moved earlier", 1.466667, 1.461333,
       ",atrim=start_sample=256,asetpts=PTS-256/SR/TB"},
      {"start unknown", std::nullopt, 0.0, ""},
  };
  for (const auto& c : cases) {
    std::vector<MediaInfo> infos = {clip(), clip()};
    // The second file is changed, so the sound looked for below is [1:1] and a shift cannot be
    // confused with the joining of the first.
    infos[1].streams[0].start_time_s = c.picture_start;
    infos[1].start_time_s = c.file_start;
    auto job =
        join_recode_job(inputs_of({"/a", "/b"}, infos), VideoEncoder::open_h264, "/o.mp4", ffmpeg::kCurrentFfmpeg);
    ASSERT_TRUE(job) << c.name;
    const std::string sound =
        std::string("[1:1]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,aresample=async=1:min_hard_comp=0.02") +
        c.sound_filters + "[a1]";
    // Argument 5 is the graph, after two "-i path" pairs and the flag. The searched text runs up
    // to the [a1] label, so in the cases without a shift it also proves that no filter was added
    // before it.
    EXPECT_NE(job->args[5].find(sound), std::string::npos) << c.name << ": " << job->args[5];
  }
}

TEST(JoinRecodeJob, SilentFilesToneMappingAndRefusals) {
  std::vector<MediaInfo> infos = {clip(), clip()};
  for (auto& info : infos) info.streams.pop_back();
  // Marks the second file alone as HDR (PQ), so the tone mapping has to appear in its chain,
  // [1:0].
  video_of(infos[1]).color_transfer = "smpte2084";
  auto job = join_recode_job(inputs_of({"/a", "/b"}, infos), VideoEncoder::open_h264, "/o.mkv", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  const std::string& graph = job->args[5];
  EXPECT_NE(graph.find("[1:0]setparams=color_trc=smpte2084:"), std::string::npos) << graph;
  // The tone-mapped picture reaches 8-bit yuv420p before it is scaled, so the usual chain starts
  // from an ordinary picture.
  EXPECT_NE(graph.find("format=yuv420p,scale=1920:1080:"), std::string::npos) << graph;
  EXPECT_TRUE(graph.ends_with("[v0][v1]concat=n=2:v=1:a=0[v]")) << graph;
  // No file has sound, so no silence is made up either: concat gets a=0 and the picture is the one
  // stream mapped.
  EXPECT_EQ(std::count(job->args.begin(), job->args.end(), "-map"), 1);

  // Takes the records by value, which keeps the pointers made by inputs_of valid until the job is
  // built. The paths are all "/x", since a refusal here depends on the records and not on names.
  auto refusal = [](std::vector<MediaInfo> infos) {
    std::vector<fs::path> paths(infos.size(), "/x");
    auto job = join_recode_job(inputs_of(paths, infos), VideoEncoder::open_h264, "/o.mp4", ffmpeg::kCurrentFfmpeg);
    return job ? std::string("built") : std::string(task_error_key(job.error()));
  };
  MediaInfo huge = clip();
  video_of(huge).width = 4100;
  EXPECT_EQ(refusal({huge, clip()}), "task.error.frame_too_big");
  EXPECT_EQ(refusal({clip()}), "task.join.error.too_few");
  EXPECT_EQ(refusal({clip(), sound_only()}), "task.error.no_video");
  // Silence has to be cut to the length of its file. Without sound and without a length there is
  // nothing to cut it to, so the join is refused.
  MediaInfo silent_unknown = clip();
  silent_unknown.streams.pop_back();
  silent_unknown.duration_s.reset();
  EXPECT_EQ(refusal({clip(), silent_unknown}), "task.error.unknown_duration");
}

// Every sound track of the files is joined (a file without a track gives
// it silence), each mapped to the output with its own tags; a 10-bit
// picture among the files is written in 8 bits, and the job says so.
TEST(JoinRecodeJob, EverySoundTrackAndALoweredDepth) {
  std::vector<MediaInfo> infos = {clip(4), clip(2.5)};
  // A copy of the first sound with its own index and title. The index is what the graph must use
  // as [0:2], and the title shows whether tags follow the right track.
  auto mic = infos[0].streams[1];
  mic.index = 2;
  mic.title = "Mic";
  infos[0].streams.push_back(mic);
  auto job = join_recode_job(inputs_of({"/a", "/b"}, infos), VideoEncoder::open_h264, "/o.mkv", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  const std::string& graph = job->args[5];
  EXPECT_NE(graph.find("[0:2]aformat="), std::string::npos) << graph;
  EXPECT_NE(graph.find("anullsrc=r=48000:cl=stereo,atrim=duration=2.5[a1_1]"), std::string::npos) << graph;
  // The streams of a file stand together, picture first and then its sounds, because concat reads
  // its inputs part by part. The second file has one track, so [a1_1] is the silence made for it.
  EXPECT_TRUE(graph.ends_with("[v0][a0][a1_0][v1][a1][a1_1]concat=n=2:v=1:a=2[v][a][a1]")) << graph;
  const Args maps = {"-map", "[v]", "-map", "[a]", "-map", "[a1]"};
  // The graph is argument 5, so the maps start at 6; their order sets the order of the output
  // streams.
  EXPECT_EQ(Args(job->args.begin() + 6, job->args.begin() + 12), maps);
  // The title belongs to output sound 1, counted from 0, that is the second track. It is searched
  // for anywhere in the arguments because its place is not the point.
  const Args title = {"-metadata:s:a:1", "title=Mic"};
  EXPECT_NE(std::search(job->args.begin(), job->args.end(), title.begin(), title.end()), job->args.end());
  EXPECT_FALSE(job->lowers_picture_depth);

  // Just the second file is 10-bit, so the flag has to look at each file and not only at the one
  // that sets the frame.
  video_of(infos[1]).pix_fmt = "yuv420p10le";
  job = join_recode_job(inputs_of({"/a", "/b"}, infos), VideoEncoder::open_h264, "/o.mkv", ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->lowers_picture_depth);
}

TEST(JoinAudioJob, EverySoundToTheFirstFormat) {
  std::vector<MediaInfo> infos = {sound_only("mp3", 1), sound_only("aac", 2)};
  auto job = join_audio_job(inputs_of({"/a.mp3", "/b.m4a"}, infos), "/o.mp3");
  ASSERT_TRUE(job);
  // The first file's 44100 Hz mono is applied to the second one too, although that one is stereo,
  // since concat needs equal formats.
  EXPECT_EQ(job->args,
            (Args{"-i", "/a.mp3", "-i", "/b.m4a", "-filter_complex",
                  "[0:0]aformat=sample_fmts=fltp:sample_rates=44100:channel_layouts=mono,"
                  "aresample=async=1:min_hard_comp=0.02[a0];"
                  "[1:0]aformat=sample_fmts=fltp:sample_rates=44100:channel_layouts=mono,"
                  "aresample=async=1:min_hard_comp=0.02[a1];[a0][a1]concat=n=2:v=0:a=1[a]",
                  "-map", "[a]", "-c:a", "libmp3lame", "-q:a", "2", "-ac", "2", "/o.mp3"}));
  EXPECT_DOUBLE_EQ(*job->duration_s, 6);
  EXPECT_FALSE(job->recodes_video);
  // The first file has no streams at all; a sound in the second does not make up for it, and the
  // job is refused.
  std::vector<MediaInfo> no_sound = {testing::media_of({}, 1), sound_only()};
  EXPECT_EQ(join_audio_job(inputs_of({"/a", "/b"}, no_sound), "/o.mp3").error().kind, TaskErrorKind::no_audio);
}

TEST(JoinTaskJob, ChoosesTheWay) {
  // The lambda below holds this context by reference, so each change to it between the steps takes
  // effect in the next build. The order of the steps matters for that reason.
  JobContext context;
  context.join_list = "/run/join.txt";
  context.output = "/v/o.mp4";
  context.encoder = VideoEncoder::open_h264;
  context.analyses = {clip(), clip()};
  auto built = [&](std::vector<std::string> inputs) { return build_task_job(JoinRequest{std::move(inputs)}, context); };

  auto copy = built({"/v/a.mp4", "/v/b.mp4"});
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->recodes_video);
  EXPECT_EQ(copy->aux_files.at(0).path, "/run/join.txt");

  // Three inputs against two analyses: the count is checked before any file is compared.
  auto missing = built({"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"});
  EXPECT_EQ(missing.error(), generic_error("faltan análisis"));

  // Two identical GIFs cannot be copied: they are re-encoded.
  MediaInfo gif = testing::media_of({testing::video_stream(0, "gif", 160, 120)}, 2);
  context.analyses = {gif, gif};
  auto gifs = built({"/v/a.gif", "/v/b.gif"});
  ASSERT_TRUE(gifs);
  EXPECT_TRUE(gifs->recodes_video);
  // Taking the encoder away turns the same GIF join into a refusal, which proves that it went the
  // re-encoding way.
  context.encoder.reset();
  EXPECT_EQ(built({"/v/a.gif", "/v/b.gif"}).error().kind, CommandErrorKind::no_encoder);

  context.analyses = {sound_only(), sound_only()};
  auto sound = built({"/v/a.mp3", "/v/b.mp3"});
  // The encoder is still missing from the step above, and the join of two sounds is built all the
  // same.
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->args[4], "-filter_complex");

  context.analyses = {clip(), sound_only()};
  // There is no encoder in the context here either, yet the reported error is the missing picture:
  // the inputs are judged before the encoder is asked for.
  EXPECT_EQ(built({"/v/a.mp4", "/v/b.mp3"}).error(), CommandError(task_error(TaskErrorKind::no_video)));
  context.encoder = VideoEncoder::open_h264;
  context.analyses = {clip(), clip()};
  // An error raised while the copy job is built must come out of the dispatcher unchanged, not
  // turned into a re-encode.
  EXPECT_EQ(built({"/v/a.mp4", "/v/b\n.mp4"}).error(), CommandError(task_error(TaskErrorKind::list_path)));
}

}  // namespace
}  // namespace brova::tasks
