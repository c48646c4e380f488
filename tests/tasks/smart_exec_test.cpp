// Smart-cut execution: the argument lists of every builder (for the current
// ffmpeg and for the 5.x dialect) and whole smart cuts run with the real
// ffmpeg, whose outputs must hold exactly the planned frames.
#include "tasks/smart_exec.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/fixture_media.h"
#include "tasks/media_records.h"
#include "tasks/smart_numbers.h"
#include "tasks/smart_tools.h"
#include "tasks/smart_verify.h"
#include "tasks/trim_jobs.h"
#include "support/tool_inputs.h"

namespace brova::tasks {
namespace {

namespace fs = std::filesystem;
using media::MediaInfo;
using media::StreamInfo;
using media::StreamKind;
using Args = std::vector<std::string>;

constexpr ffmpeg::ToolFacts kFfmpeg51{
    .version = ffmpeg::ToolVersion{5, 1}, .has_libopenh264 = false, .has_libkvazaar = false};

MediaInfo sample_info() {
  StreamInfo video = testing::video_stream(0, "h264", 320, 240);
  video.profile = "Main";
  video.bit_rate = 1'000'000;
  video.video->fps = 25.0;
  video.video->pix_fmt = "yuvj420p";
  video.video->color_primaries = "bt709";
  video.video->color_space = "unknown";
  return testing::media_of({video, testing::audio_stream(1, "aac"), testing::other_stream(2, StreamKind::subtitle, "mov_text"),
                            testing::audio_stream(3, "opus")},
                           10.0);
}

SmartCutPlan sample_plan() {
  return SmartCutPlan{.frames = {0, 0.04},
                      .tb_num = 1,
                      .tb_den = 12800,
                      .start_offset = 0,
                      .cut_start = 0.52,
                      .end = 2.5,
                      .shown_end = 2.5,
                      .head_start = 0,
                      .copy_start = 1.0,
                      .copy_start_pts = 12800,
                      .copy_packets = 25,
                      .copy_end = 2.0,
                      .decode_delay = 0.08,
                      .has_tail = true,
                      .codec_class = CodecClass::H264,
                      .copy_keys = {0.48},
                      .tail_seek = 2.0,
                      .tail_decode_delay = 0.08,
                      .sound_packet = 0.02};  // Opus's 20 ms
}

TEST(SmartCutBuilders, TempPathsAndEncoderChoice) {
  auto paths = smart_cut_temp_paths("/v/My clip.mp4");
  EXPECT_EQ(paths.head, "/v/My clip.brova-tmp.head.mp4");
  EXPECT_EQ(paths.copy, "/v/My clip.brova-tmp.copy.mp4");
  EXPECT_EQ(paths.tail, "/v/My clip.brova-tmp.tail.mp4");
  EXPECT_EQ(paths.audio, "/v/My clip.brova-tmp.audio.mka");
  EXPECT_EQ(paths.list, "/v/My clip.brova-tmp.list.txt");
  EXPECT_EQ(paths.checks, (std::vector<fs::path>{"/v/My clip.brova-tmp.check.txt", "/v/My clip.brova-tmp.check1.txt",
                                                 "/v/My clip.brova-tmp.check2.txt"}));

  using E = SmartCutEncoder;
  using V = VideoEncoder;
  const std::vector<V> all = {V::h264_nvenc, V::h264_qsv, V::h264_amf, V::h264_mf, V::open_h264};
  const auto& current = ffmpeg::kCurrentFfmpeg;
  EXPECT_EQ(smart_cut_encoders(CodecClass::H264, all, current),
            (std::vector<E>{E::h264_nvenc, E::h264_qsv, E::h264_amf, E::libopenh264}));
  EXPECT_EQ(smart_cut_encoders(CodecClass::H264, {V::open_h264, V::h264_qsv}, current),
            (std::vector<E>{E::libopenh264, E::h264_qsv}));
  EXPECT_EQ(smart_cut_encoders(CodecClass::H264, {V::h264_mf}, current), std::vector<E>{});
  EXPECT_EQ(smart_cut_encoders(CodecClass::Hevc8, all, current),
            (std::vector<E>{E::hevc_nvenc, E::hevc_qsv, E::hevc_amf, E::libkvazaar}));
  EXPECT_EQ(smart_cut_encoders(CodecClass::Hevc8, {}, current), std::vector<E>{E::libkvazaar});
  // 10-bit HEVC in software by x265 alone, whichever 8-bit encoder ffmpeg has.
  EXPECT_EQ(smart_cut_encoders(CodecClass::Hevc10, {V::h264_amf}, current), (std::vector<E>{E::hevc_amf, E::libx265}));
  EXPECT_EQ(smart_cut_encoders(CodecClass::Hevc10, {V::open_h264, V::h264_mf}, current), std::vector<E>{E::libx265});
  EXPECT_EQ(smart_cut_encoders(CodecClass::none, all, current), std::vector<E>{});
  // An ffmpeg without libopenh264 and libkvazaar: the software encoders are
  // the ones it has, and each is named for what runs.
  EXPECT_EQ(smart_cut_encoders(CodecClass::H264, all, kFfmpeg51),
            (std::vector<E>{E::h264_nvenc, E::h264_qsv, E::h264_amf, E::libx264}));
  EXPECT_EQ(smart_cut_encoders(CodecClass::Hevc8, {V::open_h264}, kFfmpeg51), std::vector<E>{E::libx265});
  // 10-bit H.264 by x264 alone, where it is this ffmpeg's software encoder.
  EXPECT_EQ(smart_cut_encoders(CodecClass::H264High10, all, kFfmpeg51), std::vector<E>{E::libx264});
  EXPECT_EQ(smart_cut_encoders(CodecClass::H264High10, all, current), std::vector<E>{});
  EXPECT_EQ(smart_cut_encoder_name(E::libx265), "libx265");
  EXPECT_EQ(smart_cut_encoder_name(E::libopenh264), "libopenh264");
  EXPECT_EQ(smart_cut_encoder_name(E::hevc_qsv), "hevc_qsv");

  EXPECT_EQ(timescale_args(12800, CodecClass::H264), (Args{"-video_track_timescale", "12800"}));
  EXPECT_EQ(timescale_args(90000, CodecClass::Hevc10), (Args{"-tag:v", "hev1", "-video_track_timescale", "90000"}));
}

TEST(SmartCutBuilders, HeadTailGoldens) {
  const MediaInfo info = sample_info();
  const SmartCutPlan plan = sample_plan();
  const Args common = {"-noautorotate", "-threads", "4", "-ss", "0", "-copyts", "-i", "/in/a.mp4", "-map", "0:0",
                       "-vf", "trim=start=0.5195:end=0.9995,setpts=PTS-STARTPTS", "-an", "-sn", "-dn",
                       "-map_metadata", "-1", "-fps_mode", "passthrough"};
  const Args tail = {"-color_range", "pc", "-color_primaries", "bt709", "-bsf:v",
                     "setts=dts=DTS-round(0.08/TB),dump_extra=freq=keyframe", "-video_track_timescale", "12800",
                     "/out/a.brova-tmp.head.mp4"};
  auto build = [&](SmartCutEncoder encoder, const ffmpeg::ToolFacts& facts) {
    return reencode_segment("/in/a.mp4", info, plan, encoder, 0, 0.52, 1.0, "/out/a.brova-tmp.head.mp4", facts);
  };
  auto expect = [&](const Args& time_base, const Args& encoder) {
    Args args = common;
    args.insert(args.end(), time_base.begin(), time_base.end());
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  const Args filter = {"-enc_time_base", "filter"};
  auto job = build(SmartCutEncoder::libopenh264, ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->args, expect(filter, {"-c:v", "libopenh264", "-profile:v", "main", "-rc_mode", "bitrate", "-b:v",
                                       "2000k", "-g", "100000", "-pix_fmt", "yuv420p"}));
  EXPECT_NEAR(*job->duration_s, 0.48, 1e-9);
  EXPECT_TRUE(job->recodes_video);
  EXPECT_EQ(job->output, "/out/a.brova-tmp.head.mp4");
  // ffmpeg 5.1 here: the stream's own time base, and libx264 without B-frames.
  EXPECT_EQ(build(SmartCutEncoder::libx264, kFfmpeg51)->args,
            expect({"-enc_time_base", "-1"}, {"-c:v", "libx264", "-profile:v", "main", "-preset", "veryfast", "-b:v",
                                              "2000k", "-g", "100000", "-bf", "0", "-pix_fmt", "yuv420p"}));
  EXPECT_EQ(build(SmartCutEncoder::h264_qsv, ffmpeg::kCurrentFfmpeg)->args,
            expect(filter, {"-c:v", "h264_qsv", "-profile:v", "main", "-preset", "medium", "-b:v", "2000k", "-maxrate",
                            "4000k", "-bf", "0", "-g", "100000", "-pix_fmt", "nv12"}));
  EXPECT_EQ(build(SmartCutEncoder::h264_nvenc, ffmpeg::kCurrentFfmpeg)->args,
            expect(filter, {"-c:v", "h264_nvenc", "-profile:v", "main", "-preset", "p5", "-tune", "hq", "-rc", "vbr",
                            "-cq", "19", "-b:v", "0", "-bf", "0", "-g", "100000", "-pix_fmt", "yuv420p"}));

  // A rotated picture is rated with its sides exchanged; baseline sources
  // ask openh264 for constrained baseline; HEVC 10-bit encoders.
  MediaInfo big = info;
  big.streams[0].bit_rate = 50'000'000;
  big.streams[0].profile = "Constrained Baseline";
  big.streams[0].video->width = 1920;
  big.streams[0].video->height = 1080;
  big.streams[0].video->rotation = 90;
  auto rated = reencode_segment("/in/a.mp4", big, plan, SmartCutEncoder::h264_amf, 0, 0.52, 1.0, "/o.mp4",
                                ffmpeg::kCurrentFfmpeg);
  // 1080 x 0.12 x 1920 x 25 = 6220800, doubled.
  const Args amf = {"-c:v", "h264_amf", "-profile:v", "baseline", "-usage", "transcoding", "-quality", "quality",
                    "-rc", "vbr_peak", "-b:v", "12441k", "-maxrate", "24883k", "-bf", "0", "-g", "100000",
                    "-pix_fmt", "nv12"};
  EXPECT_NE(std::search(rated->args.begin(), rated->args.end(), amf.begin(), amf.end()), rated->args.end());
  auto open = reencode_segment("/in/a.mp4", big, plan, SmartCutEncoder::libopenh264, 0, 0.52, 1.0, "/o.mp4",
                               ffmpeg::kCurrentFfmpeg);
  EXPECT_NE(std::find(open->args.begin(), open->args.end(), "constrained_baseline"), open->args.end());

  SmartCutPlan hevc_plan = plan;
  hevc_plan.codec_class = CodecClass::Hevc10;
  auto hevc = reencode_segment("/in/a.mp4", info, hevc_plan, SmartCutEncoder::hevc_qsv, 2.0, 2.0, 2.5, "/o.mp4",
                               ffmpeg::kCurrentFfmpeg);
  const Args qsv = {"-c:v", "hevc_qsv", "-profile:v", "main10", "-preset", "medium", "-b:v", "2000k", "-maxrate",
                    "4000k", "-bf", "0", "-g", "100000", "-pix_fmt", "p010le"};
  EXPECT_NE(std::search(hevc->args.begin(), hevc->args.end(), qsv.begin(), qsv.end()), hevc->args.end());
  const Args hev1 = {"-tag:v", "hev1", "-video_track_timescale", "12800", "/o.mp4"};
  EXPECT_TRUE(std::equal(hev1.begin(), hev1.end(), hevc->args.end() - 5));
  auto kvazaar = reencode_segment("/in/a.mp4", info, hevc_plan, SmartCutEncoder::libkvazaar, 2.0, 2.0, 2.5, "/o.mp4",
                                  ffmpeg::kCurrentFfmpeg);
  const Args kvz = {"-c:v", "libkvazaar", "-b:v", "2000k", "-kvazaar-params", "gop=0:period=0:bipred=0", "-pix_fmt",
                    "yuv420p"};
  EXPECT_NE(std::search(kvazaar->args.begin(), kvazaar->args.end(), kvz.begin(), kvz.end()), kvazaar->args.end());
  // Without libkvazaar, libx265 with the same settings.
  hevc_plan.codec_class = CodecClass::Hevc8;
  auto x265 = reencode_segment("/in/a.mp4", info, hevc_plan, SmartCutEncoder::libx265, 2.0, 2.0, 2.5, "/o.mp4",
                               kFfmpeg51);
  const Args x265_args = {"-c:v", "libx265", "-profile:v", "main", "-preset", "veryfast", "-b:v", "2000k",
                          "-x265-params", "keyint=-1:bframes=0:open-gop=0:scenecut=0:log-level=error", "-pix_fmt",
                          "yuv420p"};
  EXPECT_NE(std::search(x265->args.begin(), x265->args.end(), x265_args.begin(), x265_args.end()), x265->args.end());
  // 10-bit HEVC in the source's Main 10 profile and bit depth.
  hevc_plan.codec_class = CodecClass::Hevc10;
  auto x265_10 = reencode_segment("/in/a.mp4", info, hevc_plan, SmartCutEncoder::libx265, 2.0, 2.0, 2.5, "/o.mp4",
                                  kFfmpeg51);
  const Args main10 = {"-profile:v", "main10", "-preset", "veryfast", "-b:v", "2000k", "-x265-params",
                       "keyint=-1:bframes=0:open-gop=0:scenecut=0:log-level=error", "-pix_fmt", "yuv420p10le"};
  EXPECT_NE(std::search(x265_10->args.begin(), x265_10->args.end(), main10.begin(), main10.end()),
            x265_10->args.end());

  MediaInfo no_video = info;
  no_video.streams.erase(no_video.streams.begin());
  EXPECT_FALSE(reencode_segment("/in/a.mp4", no_video, plan, SmartCutEncoder::libopenh264, 0, 0.52, 1.0, "/o.mp4",
                                ffmpeg::kCurrentFfmpeg));
}

TEST(SmartCutBuilders, CopySoundAndConcatGoldens) {
  const MediaInfo info = sample_info();
  SmartCutPlan plan = sample_plan();
  const Args copy_args = {"-map", "0:0", "-c", "copy", "-copypriorss", "0", "-frames:v", "25", "-bsf:v",
                          "setts=pts=PTS-12800:dts=DTS-12800,h264_mp4toannexb", "-video_track_timescale", "12800"};
  auto copy = copy_segment("/in/a.mp4", info, plan, "/o/c.mp4");
  ASSERT_TRUE(copy);
  // The seek is a file time just before the copy's key frame; what comes
  // before that key frame is left out.
  Args expected = {"-seek_timestamp", "1", "-ss", "0.999", "-copyts", "-i", "/in/a.mp4"};
  expected.insert(expected.end(), copy_args.begin(), copy_args.end());
  expected.push_back("/o/c.mp4");
  EXPECT_EQ(copy->args, expected);
  EXPECT_DOUBLE_EQ(*copy->duration_s, 1.0);
  EXPECT_FALSE(copy->recodes_video);

  // The middle is the job's own run and output, the head and the tail side
  // runs as their own jobs would make them; the longest piece is its length.
  SmartCutPaths pieces_paths = smart_cut_temp_paths("/o/c.mp4");
  auto pieces = smart_cut_pieces_job("/in/a.mp4", info, plan, SmartCutEncoder::libopenh264, pieces_paths, false,
                                     ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(pieces);
  auto head = reencode_segment("/in/a.mp4", info, plan, SmartCutEncoder::libopenh264, plan.head_start, plan.cut_start,
                               plan.copy_start, pieces_paths.head, ffmpeg::kCurrentFfmpeg);
  auto tail = reencode_segment("/in/a.mp4", info, plan, SmartCutEncoder::libopenh264, plan.tail_seek, plan.copy_end,
                               plan.end, pieces_paths.tail, ffmpeg::kCurrentFfmpeg);
  EXPECT_EQ(pieces->args, copy_segment("/in/a.mp4", info, plan, pieces_paths.copy)->args);
  ASSERT_EQ(pieces->side_runs.size(), 2u);
  EXPECT_EQ(pieces->side_runs[0].args, head->args);
  EXPECT_DOUBLE_EQ(pieces->side_runs[0].duration_s, 0.48);
  EXPECT_EQ(pieces->side_runs[1].args, tail->args);
  EXPECT_DOUBLE_EQ(pieces->side_runs[1].duration_s, *tail->duration_s);
  EXPECT_EQ(pieces->output, pieces_paths.copy);
  EXPECT_DOUBLE_EQ(*pieces->duration_s, 1.0);
  EXPECT_TRUE(pieces->recodes_video);
  // Copied whole: the middle alone, as its own job would make it.
  SmartCutPlan whole = plan;
  whole.cut_start = whole.copy_start;
  whole.has_tail = false;
  auto copied_whole = smart_cut_pieces_job("/in/a.mp4", info, whole, SmartCutEncoder::libopenh264, pieces_paths,
                                           false, ffmpeg::kCurrentFfmpeg);
  EXPECT_EQ(copied_whole->args, copy_segment("/in/a.mp4", info, whole, pieces_paths.copy)->args);
  EXPECT_TRUE(copied_whole->side_runs.empty());
  EXPECT_FALSE(copied_whole->recodes_video);

  MediaInfo silent = info;
  silent.streams.resize(1);

  // With the sound: its copy is a side run of its own (the middle's run
  // keeps the file's times, the sound counts from one packet before the cut,
  // here Opus's 20 ms, so that the packet holding the cut stays, to half a
  // packet before the end, so that the last one kept ends nearest it), and
  // the job lasts as long as the range.
  auto with_sound = smart_cut_pieces_job("/in/a.mp4", info, plan, SmartCutEncoder::libopenh264, pieces_paths, true,
                                         ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(with_sound);
  EXPECT_EQ(with_sound->args, pieces->args);
  ASSERT_EQ(with_sound->side_runs.size(), 3u);
  EXPECT_EQ(with_sound->side_runs[0].args,
            (Args{"-ss", "0", "-i", "/in/a.mp4", "-ss", "0.5", "-t", "1.99", "-map", "0:1", "-map", "0:3", "-c",
                  "copy", "-f", "matroska", pieces_paths.audio.string()}));
  EXPECT_EQ(with_sound->side_runs[1].args, head->args);
  // ALAC, whose packets' length Matroska does not keep, goes through MOV.
  // Its packets as long as the file lists them (here 100 ms), from the one
  // holding the cut to the one whose end lies nearest the end of the last
  // frame shown (here 2.54, the next frame after the range's end).
  MediaInfo alac = info;
  alac.streams.erase(alac.streams.begin() + 3);
  alac.streams[1].codec = "alac";
  SmartCutPlan alac_plan = plan;
  alac_plan.sound_packet = 0.1;
  alac_plan.shown_end = 2.54;
  auto alac_sound = smart_cut_pieces_job("/in/a.mp4", alac, alac_plan, SmartCutEncoder::libopenh264, pieces_paths,
                                         true, ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(alac_sound);
  EXPECT_EQ(alac_sound->side_runs[0].args,
            (Args{"-ss", "0", "-i", "/in/a.mp4", "-ss", "0.42", "-t", "2.07", "-map", "0:1", "-c", "copy", "-f", "mov",
                  pieces_paths.audio.string()}));
  // The join keeps the sound that long too (the pieces hold no frame past the range).
  auto alac_join = smart_cut_concat(alac, alac_plan, smart_cut_temp_paths("/o/a.mp4"), "/o/a.mp4", true,
                                    ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(alac_join);
  const Args shown_length = {"-t", "2.02"};
  EXPECT_NE(std::search(alac_join->args.begin(), alac_join->args.end(), shown_length.begin(), shown_length.end()),
            alac_join->args.end());
  EXPECT_DOUBLE_EQ(*alac_join->duration_s, 1.98);
  // Cut on a key frame: the sound is read from a packet before it, and the
  // output seek still drops the sound the demuxer's seek brings from before that.
  SmartCutPlan on_key_frame = whole;
  on_key_frame.head_start = on_key_frame.cut_start;
  auto sound_on_key_frame = smart_cut_pieces_job("/in/a.mp4", info, on_key_frame, SmartCutEncoder::libopenh264,
                                                 pieces_paths, true, ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(sound_on_key_frame && sound_on_key_frame->side_runs.size() == 1);
  EXPECT_EQ(std::vector(sound_on_key_frame->side_runs[0].args.begin(), sound_on_key_frame->side_runs[0].args.begin() + 6),
            (Args{"-ss", "0.98", "-i", "/in/a.mp4", "-ss", "0"}));
  EXPECT_EQ(with_sound->output, pieces_paths.copy);
  EXPECT_DOUBLE_EQ(*with_sound->duration_s, 1.98);
  EXPECT_EQ(smart_cut_pieces_job("/in/a.mp4", silent, plan, SmartCutEncoder::libopenh264, pieces_paths, true,
                                 ffmpeg::kCurrentFfmpeg)->args,
            smart_cut_pieces_job("/in/a.mp4", silent, plan, SmartCutEncoder::libopenh264, pieces_paths, false,
                                 ffmpeg::kCurrentFfmpeg)->args);

  SmartCutPaths paths = smart_cut_temp_paths("/o/it's.mp4");
  paths.head = "/o/it's (2).brova-tmp.head.mp4";  // a free name the queue chose
  auto concat = smart_cut_concat(info, plan, paths, "/o/it's.mp4", true, ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(concat);
  EXPECT_EQ(concat->args, (Args{"-copyts", "-f", "concat", "-safe", "0", "-auto_convert", "0", "-i",
                                "/o/it's.brova-tmp.list.txt",
                                "-itsoffset", "-0.02", "-i", "/o/it's.brova-tmp.audio.mka", "-map", "0:v:0",
                                "-map", "1:a", "-t", "1.98",
                                "-c", "copy", "-video_track_timescale", "12800", "-movflags", "+faststart",
                                "/o/it's.mp4"}));
  ASSERT_EQ(concat->aux_files.size(), 1u);
  EXPECT_EQ(concat->aux_files[0].path, paths.list);
  EXPECT_EQ(concat->aux_files[0].contents,
            "ffconcat version 1.0\n"
            "file '/o/it'\\''s (2).brova-tmp.head.mp4'\nduration 0.48\n"
            "file '/o/it'\\''s.brova-tmp.copy.mp4'\nduration 1\n"
            "file '/o/it'\\''s.brova-tmp.tail.mp4'\n");
  EXPECT_DOUBLE_EQ(*concat->duration_s, 1.98);
  EXPECT_EQ(concat->output, "/o/it's.mp4");

  // ffmpeg reads a copied Opus back from Matroska earlier by its pre-skip
  // (here 312 samples, 6.5 ms): once for the sound piece, and once more
  // into a Matroska output. Its input is read that much later; a stream of
  // another shift gets an input of its own.
  MediaInfo opus = info;
  opus.streams[3].pre_skip = 312;
  auto sound_inputs = [&](const MediaInfo& source, const fs::path& output) {
    auto job = smart_cut_concat(source, plan, paths, output, true, ffmpeg::kCurrentFfmpeg);
    EXPECT_TRUE(job);
    if (!job) return Args{};
    auto from = std::find(job->args.begin(), job->args.end(), "/o/it's.brova-tmp.list.txt") + 1;
    auto to = std::find(from, job->args.end(), "-t");
    return Args(from, to);
  };
  EXPECT_EQ(sound_inputs(opus, "/o/it's.mkv"),
            (Args{"-itsoffset", "-0.02", "-i", "/o/it's.brova-tmp.audio.mka", "-itsoffset", "-0.007", "-i",
                  "/o/it's.brova-tmp.audio.mka", "-map", "0:v:0", "-map", "1:a:0", "-map", "2:a:1"}));
  MediaInfo opus_alone = opus;
  opus_alone.streams.erase(opus_alone.streams.begin() + 1);
  EXPECT_EQ(sound_inputs(opus_alone, "/o/it's.webm"),
            (Args{"-itsoffset", "-0.007", "-i", "/o/it's.brova-tmp.audio.mka", "-map", "0:v:0", "-map", "1:a"}));
  EXPECT_EQ(sound_inputs(opus_alone, "/o/it's.mp4"),
            (Args{"-itsoffset", "-0.0135", "-i", "/o/it's.brova-tmp.audio.mka", "-map", "0:v:0", "-map", "1:a"}));
  // Cut at the file's start, where the sound piece has no lead.
  SmartCutPlan from_zero = plan;
  from_zero.cut_start = 0;
  from_zero.head_start = 0;
  auto at_zero = smart_cut_concat(opus_alone, from_zero, paths, "/o/it's.mkv", true, ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(at_zero);
  const Args later = {"-itsoffset", "0.013", "-i"};
  EXPECT_NE(std::search(at_zero->args.begin(), at_zero->args.end(), later.begin(), later.end()), at_zero->args.end());

  // Starting on a key frame without a tail: the copy alone, no duration.
  plan.cut_start = 1.0;
  plan.has_tail = false;
  MediaInfo turned = info;
  turned.streams[0].video->rotation = 90;
  concat = smart_cut_concat(turned, plan, paths, "/o/it's.mkv", false, ffmpeg::kCurrentFfmpeg);
  EXPECT_EQ(concat->aux_files[0].contents, "ffconcat version 1.0\nfile '/o/it'\\''s.brova-tmp.copy.mp4'\n");
  EXPECT_EQ(concat->args, (Args{"-display_rotation:v:0", "-90", "-f", "concat", "-safe", "0", "-auto_convert", "0",
                                "-i", "/o/it's.brova-tmp.list.txt", "-map", "0:v:0", "-t", "1.5", "-c", "copy",
                                "/o/it's.mkv"}));
  // ffmpeg 5.1: the rotation becomes the stream's tag on the output.
  concat = smart_cut_concat(turned, plan, paths, "/o/x.mp4", false, kFfmpeg51);
  EXPECT_EQ(concat->args, (Args{"-f", "concat", "-safe", "0", "-auto_convert", "0", "-i",
                                "/o/it's.brova-tmp.list.txt",
                                "-map", "0:v:0", "-t", "1.5", "-c", "copy", "-metadata:s:v:0", "rotate=270",
                                "-video_track_timescale", "12800", "-movflags", "+faststart", "/o/x.mp4"}));
}

// The texts the check runs wrote (those that exist), taken away so that the
// next cut to the same output cannot meet them.
std::vector<std::string> check_texts(const SmartCutPaths& paths) {
  std::vector<std::string> texts;
  for (const auto& file : paths.checks) {
    if (!fs::exists(file)) continue;
    texts.push_back(testing::read_file(file));
    fs::remove(file);
  }
  return texts;
}

// Runs every job of one smart cut the way the runner does, with the software
// encoder, then the seam check; gives the check's verdict.
struct CutResult {
  bool made = false;
  bool verified = false;
};
CutResult run_smart_cut(const testing::MediaTools& tools, const fs::path& input, const MediaInfo& info,
                        const SmartCutPlan& plan, const fs::path& output) {
  SmartCutPaths paths = smart_cut_temp_paths(output);
  auto encoders = smart_cut_encoders(plan.codec_class, {VideoEncoder::open_h264}, tools.facts());
  if (encoders.empty()) return {};
  auto run = [&](const std::optional<queue::JobSpec>& job) { return job && tools.run_job(*job); };
  const bool sound = media::has_audio_stream(info);
  if (!run(smart_cut_pieces_job(input, info, plan, encoders[0], paths, sound, tools.facts()))) return {};
  if (!run(smart_cut_concat(info, plan, paths, output, sound, tools.facts()))) return {};
  auto check = smart_cut_check_job(output, plan, paths.checks, tools.facts());
  if (!run(check)) return {true, false};
  return {true, verify_framecrc(check_texts(paths), plan, output)};
}

// Decoded frame times of the output's picture, relative to its first.
std::vector<double> decoded_frames(const testing::MediaTools& tools, const fs::path& file) {
  std::string listing = tools.probe({"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                     "-of", "csv=p=0", file.string()});
  std::vector<double> times;
  for (auto line : text_lines(listing))
    if (auto time = parse_float(trim_white_space(split_at(line, ',')[0]))) times.push_back(*time);
  std::sort(times.begin(), times.end());
  for (std::size_t i = times.size(); i-- > 0;) times[i] -= times[0];
  return times;
}

// Makes the cut of `plan` into `output`: it passes the seam check and
// decodes to the planned frames.
void expect_planned_cut(const testing::MediaTools& tools, const fs::path& input, const MediaInfo& info,
                        const SmartCutPlan& plan, const fs::path& output) {
  auto result = run_smart_cut(tools, input, info, plan, output);
  ASSERT_TRUE(result.made);
  EXPECT_TRUE(result.verified);
  auto frames = decoded_frames(tools, output);
  ASSERT_EQ(frames.size(), plan.frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_NEAR(frames[i], plan.frames[i], 0.002) << i;
}

struct CutCase {
  const char* name;
  const char* file;
  double start, end;
  bool head, tail;
  const char* output = "cut.mp4";
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class SmartCutRun : public ::testing::TestWithParam<CutCase> {};

TEST_P(SmartCutRun, OutputHoldsThePlannedFramesAndPassesTheSeamCheck) {
  const CutCase& c = GetParam();
  testing::MediaTools tools;
  const fs::path input = testing::media_path(c.file);
  const MediaInfo info = tools.analyze(input);
  const StreamInfo* video = media::picture_stream(info);
  ASSERT_NE(video, nullptr);
  auto plan = plan_smart_cut(info, read_packets(tools.probe(probe_packets_args(testing::named_input(input), video->index))), c.start, c.end);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->has_head(), c.head);
  EXPECT_EQ(plan->has_tail, c.tail);
  const fs::path output = tools.path(c.output);
  expect_planned_cut(tools, input, info, *plan, output);
  // A long head holds a key frame of its own before its seam's window.
  if (auto key = head_check_key_frame(*plan)) {
    auto keys = keyframe_times(tools.probe(keyframe_probe_args(testing::named_input(output), 0)), 0);
    ASSERT_FALSE(keys.empty());
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [&](double k) { return std::abs(k - keys[0] - *key) < 0.002; }))
        << *key;
  }
  const MediaInfo made = tools.analyze(output);
  EXPECT_EQ(media::picture_stream(made)->video->rotation, video->video->rotation);
  EXPECT_EQ(media::has_audio_stream(made), media::has_audio_stream(info));
}

INSTANTIATE_TEST_SUITE_P(Cuts, SmartCutRun,
                         ::testing::Values(CutCase{"BframesHeadAndTail", "h264_aac.mp4", 0.5, 2.5, true, true},
                                           CutCase{"HeadWithAKeyFrameBeforeItsSeam", "h264_aac.mp4", 0.05, 2.5, true,
                                                   true},
                                           CutCase{"NoBframesHead", "h264_no_bframes.mp4", 0.5, 1.5, true, false},
                                           CutCase{"KeyFrameToKeyFrameCopyOnly", "h264_aac.mp4", 1.0, 2.0, false, false},
                                           CutCase{"TurnedPicture", "rotated.mp4", 0.3, 2.5, true, true},
                                           // A seek inside MPEG-TS lands between key frames.
                                           CutCase{"MpegTsOutput", "h264_aac.mp4", 0.5, 2.5, true, true, "cut.ts"}),
                         [](const auto& info) { return std::string(info.param.name); });

// x265 at its defaults: 10-bit, open groups of pictures whose CRA key
// frames (every 2 s) have leading pictures. A cut in MP4 and in Matroska
// copies from the CRA (its leading pictures in the head) and ends the copy
// between key frames, or before the next CRA's leading pictures; the output
// holds the planned frames and passes the seam check.
TEST(SmartCutOpenGop, CopiesFromAKeyFrameWithLeadingPictures) {
  testing::MediaTools tools;
  const fs::path mp4 = tools.make("open_gop.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=5",
                                                   "-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params",
                                                   "keyint=50:min-keyint=50:scenecut=0:log-level=error"});
  const fs::path mkv = tools.make("open_gop.mkv", {"-i", mp4.string(), "-c", "copy"});
  struct Range {
    double end;
    bool tail_at_key_frame;
  };
  for (const fs::path& input : {mp4, mkv}) {
    for (const Range range : {Range{3.7, false}, Range{4.5, true}}) {
      SCOPED_TRACE(input.filename().string() + " to " + std::to_string(range.end));
      const MediaInfo info = tools.analyze(input);
      auto plan = plan_smart_cut(info, read_packets(tools.probe(probe_packets_args(testing::named_input(input), 0))), 0.5, range.end);
      ASSERT_TRUE(plan);
      EXPECT_EQ(plan->codec_class, CodecClass::Hevc10);
      EXPECT_NEAR(plan->copy_start, 2.0, 0.002);
      EXPECT_GT(plan->copy_leading, 0u);
      EXPECT_TRUE(plan->has_tail);
      // Before the key frame at 4 s: its leading pictures open the tail.
      EXPECT_EQ(plan->copy_end < 4.0 - 0.002 && plan->copy_end > 3.7, range.tail_at_key_frame);
      expect_planned_cut(tools, input, info, *plan, tools.path("open_gop_cut" + input.extension().string()));
    }
  }
}

// Kept pieces are planned from the packets around them only: the plans are
// the ones the whole stream's listing gives, or the whole stream is listed.
TEST(RangeListing, PlansMatchTheWholeListing) {
  testing::MediaTools tools;
  // 20 s with B-frames and a key frame every 2 s, starting at 1.4 s.
  const fs::path long_file = tools.make("long.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=20",
                                                     "-c:v", "libx264", "-g", "50", "-bf", "2", "-pix_fmt", "yuv420p",
                                                     "-output_ts_offset", "1.4"});
  // The same in Matroska (its index seeks to key frames, its decode times
  // are derived) and in MPEG-TS (seeks land anywhere: listed from well
  // before each piece); in MPEG-TS with key frames further apart than that,
  // the listing lacks the key frame before a piece and is not used.
  const fs::path long_mkv = tools.make("long.mkv", {"-i", long_file.string(), "-c", "copy"});
  const fs::path long_ts = tools.make("long.ts", {"-i", long_file.string(), "-c", "copy"});
  const fs::path sparse_ts =
      tools.make("sparse.ts", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=40", "-c:v", "libx264",
                               "-g", "500", "-bf", "2", "-pix_fmt", "yuv420p"});
  struct Case {
    const char* name;
    fs::path file;
    std::vector<ListedRange> ranges;
    bool listed_around = true;
  };
  const std::vector<ListedRange> apart = {{12.3, 13.9}, {0.5, 2.7}, {6.1, 9.0}};
  const std::vector<Case> cases = {
      {"pieces apart, out of order", long_file, apart},
      {"pieces that share a span", long_file, {{3.1, 4.0}, {4.5, 5.2}}},
      {"a piece to the file's end", long_file, {{17.3, 20.0}}},
      {"a short fixture", testing::media_path("h264_aac.mp4"), {{0.5, 1.5}, {2.2, 3.0}}},
      {"no B-frames", testing::media_path("h264_no_bframes.mp4"), {{0.3, 2.4}}},
      {"Matroska, pieces apart", long_mkv, apart},
      {"Matroska, from a key frame", long_mkv, {{4.0, 7.3}, {14.0, 20.0}}},
      {"MPEG-TS, pieces apart", long_ts, apart},
      {"MPEG-TS, from a key frame to the end", long_ts, {{14.0, 20.0}}},
      {"MPEG-TS, key frames 20 s apart", sparse_ts, {{33.1, 35.0}}, false},
      {"WebM", testing::media_path("vp9_opus.webm"), {{0.5, 1.5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MediaInfo info = tools.analyze(c.file);
    const auto index = media::picture_stream(info)->index;
    const auto whole = read_packets(tools.probe(probe_packets_args(testing::named_input(c.file), index)));
    auto args = probe_range_packets_args(info, testing::named_input(c.file), index, c.ranges);
    ASSERT_TRUE(args);
    const auto listing = tools.probe(*args);
    auto around = read_range_packets(info, listing, c.ranges);
    ASSERT_EQ(around.has_value(), c.listed_around);
    if (!around) continue;
    if (c.file != testing::media_path("h264_aac.mp4") && c.file != testing::media_path("vp9_opus.webm") &&
        c.file != testing::media_path("h264_no_bframes.mp4")) {
      EXPECT_LT(around->size(), whole.size());
    }
    EXPECT_EQ(plan_smart_cut_ranges(info, *around, c.ranges), plan_smart_cut_ranges(info, whole, c.ranges));
  }

  // A listing without a key frame before a piece, or stopping before its end, is not used.
  const MediaInfo info = tools.analyze(long_file);
  const std::string whole = tools.probe(probe_packets_args(testing::named_input(long_file), 0));
  const std::vector<ListedRange> middle = {{6.1, 9.0}};
  const auto tb = parse_rational(media::picture_stream(info)->video->time_base.value_or(""));
  ASSERT_TRUE(tb);
  std::string no_key_before, stops_early;
  for (auto line : text_lines(whole)) {
    auto packet = parse_packet_line(line);
    if (!packet) continue;
    const double at = static_cast<double>(packet->pts * tb->first) / static_cast<double>(tb->second) - 1.4;
    if (at > 6.2) no_key_before += std::string(line) + "\n";
    if (at < 8.0) stops_early += std::string(line) + "\n";
  }
  EXPECT_FALSE(read_range_packets(info, no_key_before, middle));
  EXPECT_FALSE(read_range_packets(info, stops_early, middle));
}

// A fixture, its analysis and the plan of a cut of it (its picture is stream 0).
struct FixtureCut {
  fs::path input;
  MediaInfo info;
  std::optional<SmartCutPlan> plan;
};
FixtureCut fixture_cut(const testing::MediaTools& tools, const char* name, double start, double end) {
  FixtureCut cut{testing::media_path(name), {}, {}};
  cut.info = tools.analyze(cut.input);
  cut.plan = plan_smart_cut(cut.info, read_packets(tools.probe(probe_packets_args(testing::named_input(cut.input), 0))), start, end);
  return cut;
}

TEST(SmartCutCheckRun, AHeadMissingFramesFailsTheCheck) {
  testing::MediaTools tools;
  const auto [input, info, plan] = fixture_cut(tools, "h264_aac.mp4", 0.5, 2.0);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(plan->has_head());
  for (const char* name : {"broken.mp4", "broken.ts"}) {
    const fs::path output = tools.path(name);
    SmartCutPaths paths = smart_cut_temp_paths(output);
    // The head starts 0.2 s late: five frames before the seam are missing.
    const auto encoder = smart_cut_encoders(plan->codec_class, {VideoEncoder::open_h264}, tools.facts()).front();
    ASSERT_TRUE(tools.run_job(*reencode_segment(input, info, *plan, encoder, plan->head_start,
                                                plan->cut_start + 0.2, plan->copy_start, paths.head, tools.facts())));
    ASSERT_TRUE(tools.run_job(*copy_segment(input, info, *plan, paths.copy)));
    ASSERT_TRUE(tools.run_job(*smart_cut_concat(info, *plan, paths, output, false, tools.facts())));
    auto check = smart_cut_check_job(output, *plan, paths.checks, tools.facts());
    ASSERT_TRUE(check);
    ASSERT_TRUE(tools.run_job(*check));
    EXPECT_FALSE(verify_framecrc(check_texts(paths), *plan, output)) << name;
  }
}


// The check hears the sound: a cut whose sound starts where it should but
// holds the source's sound of 70 ms earlier (its timestamps all in order)
// fails, and so does one with the source's sound of 70 ms later; the true
// cut passes.
TEST(SmartCutCheckRun, SoundShiftedByContentFailsTheCheck) {
  testing::MediaTools tools;
  const auto [input, info, plan] = fixture_cut(tools, "sync_bframes.mp4", 4.5, 9.5);
  ASSERT_TRUE(plan);
  const fs::path output = tools.path("cut.mp4");
  SmartCutPaths paths = smart_cut_temp_paths(output);
  const auto encoder = smart_cut_encoders(plan->codec_class, {VideoEncoder::open_h264}, tools.facts()).front();
  ASSERT_TRUE(tools.run_job(*smart_cut_pieces_job(input, info, *plan, encoder, paths, true, tools.facts())));
  ASSERT_TRUE(tools.run_job(*smart_cut_concat(info, *plan, paths, output, true, tools.facts())));
  auto verdict = [&](const fs::path& cut) {
    auto check = smart_cut_check_job(cut, *plan, paths.checks, tools.facts(), SoundCheck{input, paths.sound_check});
    EXPECT_TRUE(check && tools.run_job(*check));
    const std::string samples = testing::read_file(paths.sound_check);
    fs::remove(paths.sound_check);
    return verify_framecrc(check_texts(paths), *plan, cut, true, samples);
  };
  EXPECT_TRUE(verdict(output));
  for (double shift : {-0.07, 0.07}) {
    const fs::path shifted = tools.make(fmt::format("shifted{}.mp4", shift > 0 ? "_late" : "_early"),
                                        {"-i", output.string(), "-ss", ffmpeg::format_arg_number(plan->cut_start + shift),
                                         "-t", ffmpeg::format_arg_number(plan->end - plan->cut_start), "-i", input.string(),
                                         "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac"});
    EXPECT_FALSE(verdict(shifted)) << shift;
  }
}

}  // namespace
}  // namespace brova::tasks
