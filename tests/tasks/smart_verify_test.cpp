// Smart-cut verification: the seams and windows of a plan, the check run's
// arguments, and verdicts on framecrc texts.
#include "tasks/smart_verify.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace brova::tasks {
namespace {

using Args = std::vector<std::string>;
constexpr ffmpeg::ToolFacts kFfmpeg51{.version = ffmpeg::ToolVersion{5, 1}, .has_libopenh264 = false};
const std::filesystem::path kMp4 = "/o/cut.mp4";
const std::filesystem::path kTs = "/o/cut.ts";

// 25 frames per second from 0 to `length`, head up to `seam`.
SmartCutPlan plan_with_head(double seam, double length) {
  SmartCutPlan plan;
  plan.tb_num = 1;
  plan.tb_den = 12800;
  plan.cut_start = 1.0;
  plan.end = 1.0 + length;
  plan.copy_start = 1.0 + seam;
  plan.copy_end = 1.0 + length;
  plan.codec_class = CodecClass::H264;
  for (int i = 0; i * 0.04 < length - 1e-9; ++i) plan.frames.push_back(i * 0.04);
  return plan;
}

// The framecrc texts of a check: the first 0.2 s, then the given times of
// each window, in ticks of 1/12800 (frame lines after their "#tb" line).
std::vector<std::string> framecrc(const std::vector<std::vector<double>>& windows, const char* eol = "\n") {
  std::vector<std::vector<double>> streams = {{0, 0.04, 0.08, 0.12, 0.16}};
  streams.insert(streams.end(), windows.begin(), windows.end());
  std::vector<std::string> texts;
  for (const auto& times : streams) {
    std::string text = fmt::format("#software: Lavf59.27.100{0}#tb 0: 1/12800{0}#media_type 0: video{0}", eol);
    for (double t : times)
      text += fmt::format("0,{},{},1,115200,0x1234abcd{}", std::llround(t * 12800) - 1024, std::llround(t * 12800), eol);
    texts.push_back(std::move(text));
  }
  return texts;
}

// One stream's frame lines at `times` (seconds from `from`).
std::string frame_lines(const std::vector<double>& times, double from = 0) {
  std::string lines;
  for (double t : times) lines += fmt::format("0,0,{},1,1,0x0\n", std::llround((t + from) * 12800));
  return lines;
}

std::vector<double> run_of(double from, double to) {
  std::vector<double> times;
  for (int i = static_cast<int>(std::lround(from / 0.04)); i * 0.04 < to - 1e-9; ++i) times.push_back(i * 0.04);
  return times;
}

TEST(SmartCutCheck, SeamsAndWindows) {
  SmartCutPlan plan = plan_with_head(0.3, 3.0);
  EXPECT_EQ(check_windows(plan), (std::vector<CheckWindow>{{0, 0.8, 0}}));
  plan = plan_with_head(10.0, 12.0);
  plan.has_tail = true;
  plan.copy_end = 1.0 + 11.2;
  EXPECT_EQ(check_seams(plan), (std::vector<double>{10.0, 11.2}));
  ASSERT_EQ(check_windows(plan).size(), 2u);
  EXPECT_EQ(check_windows(plan)[0], (CheckWindow{9.5, 1.0, 9.5}));
  EXPECT_NEAR(check_windows(plan)[1].start, 10.7, 1e-9);
  EXPECT_NEAR(check_windows(plan)[1].length, 1.0, 1e-9);

  // Where a seek may land between key frames, each window is decoded from
  // the output's start and judged from its own.
  const auto from_start = check_windows(plan, true);
  ASSERT_EQ(from_start.size(), 2u);
  EXPECT_EQ(from_start[0], (CheckWindow{0, 10.5, 9.5}));
  EXPECT_NEAR(from_start[1].length, 11.7, 1e-9);
  EXPECT_NEAR(from_start[1].judged, 10.7, 1e-9);
  EXPECT_TRUE(seeks_between_key_frames(kTs));
  EXPECT_TRUE(seeks_between_key_frames("/o/cut.M2TS"));
  for (const char* indexed : {"/o/a.mp4", "/o/a.MOV", "/o/a.mkv"}) EXPECT_FALSE(seeks_between_key_frames(indexed));

  // Copied whole: checked at its start and at its last frame all the same.
  plan = plan_with_head(0.0, 2.0);
  ASSERT_EQ(check_seams(plan).size(), 2u);
  EXPECT_EQ(check_seams(plan)[0], 0.0);
  EXPECT_NEAR(check_seams(plan)[1], 1.96, 1e-9);
  plan.frames = {0.0};
  EXPECT_EQ(check_seams(plan), (std::vector<double>{0.0}));
}

// The head's own key frame: the last planned frame at or before its seam's
// window, where the check's seek lands; none for a head the window covers.
TEST(SmartCutCheck, HeadKeyFrameBeforeTheSeamWindow) {
  const auto at = head_check_key_frame(plan_with_head(10.0, 12.0));  // window from 9.5
  ASSERT_TRUE(at);
  EXPECT_NEAR(*at, 9.48, 1e-9);
  SmartCutPlan plan = plan_with_head(1.02, 3.0);  // window from 0.52: the frame at 0.52 is too close to trust
  EXPECT_NEAR(head_check_key_frame(plan).value_or(0), 0.48, 1e-9);
  EXPECT_FALSE(head_check_key_frame(plan_with_head(0.3, 3.0)));
  EXPECT_FALSE(head_check_key_frame(plan_with_head(0.53, 3.0)));  // window from 0.03, no frame before
  EXPECT_FALSE(head_check_key_frame(plan_with_head(0.0, 3.0)));   // no head
}

TEST(SmartCutCheck, CheckRunArguments) {
  SmartCutPlan plan = plan_with_head(0.3, 3.0);
  plan.has_tail = true;
  plan.copy_end = 3.0;
  const std::vector<std::filesystem::path> files = {"/o/cut.brova-tmp.check.txt", "/o/cut.brova-tmp.check1.txt",
                                                     "/o/cut.brova-tmp.check2.txt"};
  auto job = smart_cut_check_job("/o/cut (2).mp4", plan, files, ffmpeg::kCurrentFfmpeg);
  ASSERT_TRUE(job);
  // The start is the job's own run, each window a side run.
  const auto decoding = [](Args part, const std::string& file) {
    Args args = {"-xerror", "-copyts", "-skip_loop_filter", "all", "-threads", "4"};
    args.insert(args.end(), part.begin(), part.end());
    args.insert(args.end(), {"-i", "/o/cut (2).mp4", "-map", "0:v:0", "-fps_mode", "passthrough", "-enc_time_base",
                             "demux", "-c:v", "wrapped_avframe", "-f", "framecrc", file});
    return args;
  };
  EXPECT_EQ(job->args, decoding({"-t", "0.2"}, files[0]));
  ASSERT_EQ(job->side_runs.size(), 2u);
  EXPECT_EQ(job->side_runs[0].args, decoding({"-ss", "0", "-t", "0.8"}, files[1]));
  EXPECT_EQ(job->side_runs[1].args, decoding({"-ss", "1.5", "-t", "1"}, files[2]));
  EXPECT_DOUBLE_EQ(job->side_runs[1].duration_s, 1.0);
  EXPECT_FALSE(job->duration_s);
  EXPECT_FALSE(job->recodes_video);
  EXPECT_TRUE(job->aux_files.empty());
  EXPECT_EQ(job->output, files[0]);
  EXPECT_FALSE(smart_cut_check_job("/o/c.mp4", plan, {files[0], files[1]}, kFfmpeg51));  // a window without a file
  job = smart_cut_check_job("/o/c.mp4", plan, files, kFfmpeg51);
  EXPECT_EQ(std::find(job->args.begin(), job->args.end(), "-enc_time_base")[1], "-1");

  // With the sound: the output's first and last second, and the source's
  // around the cut's start (1 s) and its last second (3 s of it), with a
  // quarter second either side to look for the output's sound in, in the
  // start run; their samples go to a file of their own.
  job = smart_cut_check_job("/o/cut (2).mp4", plan, files, ffmpeg::kCurrentFfmpeg,
                            SoundCheck{"/in/a.mp4", "/o/cut.brova-tmp.check.pcm"});
  ASSERT_TRUE(job);
  const Args inputs = {"-xerror", "-copyts", "-skip_loop_filter", "all", "-threads", "4", "-t", "0.2", "-i",
                       "/o/cut (2).mp4", "-t", "1", "-i", "/o/cut (2).mp4", "-sseof", "-1", "-i",
                       "/o/cut (2).mp4", "-ss", "0.75", "-t", "1.5", "-i", "/in/a.mp4", "-ss", "2.75", "-t", "1.75",
                       "-i", "/in/a.mp4", "-filter_complex"};
  ASSERT_GT(job->args.size(), inputs.size() + 1);
  EXPECT_EQ(Args(job->args.begin(), job->args.begin() + static_cast<std::ptrdiff_t>(inputs.size())), inputs);
  // Each window at its fixed length (16 kHz), its samples laid by their
  // times, one after the other.
  const std::string& graph = job->args[inputs.size()];
  for (const char* part : {"[1:a:0]asetpts=PTS-STARTPTS,aresample=16000:async=1:min_hard_comp=0.02:first_pts=0,",
                           "whole_len=16000", "whole_len=24000", "whole_len=28000",
                           "[w1][w2][w3][w4]concat=n=4:v=0:a=1[samples]"}) {
    EXPECT_NE(graph.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(Args(job->args.begin() + static_cast<std::ptrdiff_t>(inputs.size()) + 1, job->args.end()),
            (Args{"-map", "[samples]", "-c:a", "pcm_s16le", "-f", "s16le", "/o/cut.brova-tmp.check.pcm", "-map",
                  "0:v:0", "-fps_mode", "passthrough", "-enc_time_base", "demux", "-c:v", "wrapped_avframe", "-map",
                  "1:a:0", "-map", "2:a:0", "-map", "3:a:0", "-map", "4:a:0", "-c:a", "pcm_s16le", "-f", "framecrc",
                  files[0]}));
  EXPECT_EQ(job->side_runs[0].args, decoding({"-ss", "0", "-t", "0.8"}, files[1]));
}

TEST(SmartCutCheck, Verdicts) {
  const SmartCutPlan plan = plan_with_head(1.0, 3.0);  // seam at 1.0, window [0.5, 1.5)
  const auto window = run_of(0.52, 2.0);
  EXPECT_TRUE(verify_framecrc(framecrc({window}), plan, kMp4));
  EXPECT_TRUE(verify_framecrc(framecrc({window}, "\r\n"), plan, kMp4));

  auto gap = window;
  gap.erase(gap.begin() + 12);  // 1.0, at the seam
  EXPECT_FALSE(verify_framecrc(framecrc({gap}), plan, kMp4));
  auto doubled = window;
  doubled.insert(doubled.begin() + 12, 1.0);
  EXPECT_FALSE(verify_framecrc(framecrc({doubled}), plan, kMp4));
  // The run must start at least 0.0995 s before the seam and reach 0.1 s after it.
  EXPECT_TRUE(verify_framecrc(framecrc({run_of(0.88, 1.16)}), plan, kMp4));
  EXPECT_FALSE(verify_framecrc(framecrc({run_of(0.92, 1.2)}), plan, kMp4));
  EXPECT_FALSE(verify_framecrc(framecrc({run_of(0.8, 1.08)}), plan, kMp4));
  // Frames not on the planned grid.
  auto shifted = window;
  for (double& t : shifted) t += 0.01;
  EXPECT_FALSE(verify_framecrc(framecrc({shifted}), plan, kMp4));

  // Nothing decoded at the start, nothing in the window, a text missing.
  const std::string tb = "#tb 0: 1/12800\n";
  EXPECT_FALSE(verify_framecrc({tb, tb + frame_lines(window)}, plan, kMp4));
  EXPECT_FALSE(verify_framecrc(framecrc({{}}), plan, kMp4));
  EXPECT_FALSE(verify_framecrc({framecrc({window})[0]}, plan, kMp4));

  // Frame lines before their stream's "#tb" line are ignored; junk lines and
  // other streams' lines too.
  const std::string start = tb + frame_lines({0});
  EXPECT_FALSE(verify_framecrc({start, frame_lines(window) + tb + "not,a\n0,x,y\n"}, plan, kMp4));
  std::string other_stream = frame_lines(window);
  for (std::size_t at = 0; (at = other_stream.find("0,0,", at)) != std::string::npos; at += 4) other_stream[at] = '1';
  EXPECT_FALSE(verify_framecrc({start, tb + other_stream}, plan, kMp4));

  // The start's base is subtracted: an output that starts at 5 s.
  EXPECT_TRUE(verify_framecrc({tb + frame_lines({5}), tb + frame_lines(window, 5)}, plan, kMp4));
}

TEST(SmartCutCheck, MpegTsWindowsAreJudgedFromTheirOwnStart) {
  SmartCutPlan plan = plan_with_head(1.0, 3.0);  // seam at 1.0
  plan.has_tail = true;
  plan.copy_end = 1.0 + 2.6;  // seam at 2.6, window from 2.1
  ASSERT_EQ(check_seams(plan), (std::vector<double>{1.0, 2.6}));
  // Decoded from the start: what lies before the window is not judged.
  EXPECT_TRUE(verify_framecrc(framecrc({run_of(0, 2.0), run_of(0, 3.0)}), plan, kTs));
  auto early_gap = run_of(0, 3.0);
  early_gap.erase(early_gap.begin() + 10);
  EXPECT_TRUE(verify_framecrc(framecrc({run_of(0, 2.0), early_gap}), plan, kTs));
  // Within the window a gap still fails.
  auto gap = run_of(0, 3.0);
  gap.erase(gap.begin() + 65);  // 2.6, at the seam
  EXPECT_FALSE(verify_framecrc(framecrc({run_of(0, 2.0), gap}), plan, kTs));
}

// Sound frames of 1024 samples at 48 kHz as framecrc lines of `stream`,
// from `from` until `to` seconds.
std::string sound_lines(int stream, double from, double to) {
  std::string lines = fmt::format("#tb {}: 1/48000\n", stream);
  for (double t = from; t < to - 1e-9; t += 1024.0 / 48000)
    lines += fmt::format("{},{},{},1024,4096,0x0\n", stream, std::llround(t * 48000), std::llround(t * 48000));
  return lines;
}

// The start run's text with the sound: the output's picture from 0, its
// sound from `start` (its first frame) and its last second until `end`; the
// source's sound from `source_start` and its last second until `source_end`
// (file times: the cut starts at 1 s of the source).
std::string with_sound(double start, double end, double source_start, double source_end) {
  std::string text = framecrc({})[0];
  if (start >= 0) text += sound_lines(1, start, start + 0.03);
  if (end >= 0) text += sound_lines(2, end - 1.0, end);
  if (source_start >= 0) text += sound_lines(3, source_start, source_start + 0.03);
  if (source_end >= 0) text += sound_lines(4, source_end - 1.0, source_end);
  return text;
}

TEST(SmartCutCheck, SoundVerdicts) {
  const SmartCutPlan plan = plan_with_head(1.0, 3.0);  // the source's 1 s to 4 s
  const std::string window = framecrc({run_of(0.52, 2.0)})[1];
  auto verdict = [&](const std::string& start) { return verify_framecrc({start, window}, plan, kMp4, true); };
  EXPECT_TRUE(verdict(with_sound(0, 3.0, 1.0, 4.5)));
  EXPECT_TRUE(verdict(with_sound(0.02, 3.02, 1.0, 4.5)));  // within a frame, within 0.05 s
  // Short by the second the cut read too early (the sound began at the
  // head's key frame and stopped that much early), or a little more than
  // 0.05 s short.
  EXPECT_FALSE(verdict(with_sound(0, 2.0, 1.0, 4.5)));
  EXPECT_FALSE(verdict(with_sound(0, 2.9, 1.0, 4.5)));
  EXPECT_FALSE(verdict(with_sound(0.05, 3.0, 1.0, 4.5)));  // late by more than a frame
  EXPECT_FALSE(verdict(with_sound(-1, -1, 1.0, 4.5)));     // no sound at all
  // The source's sound begins 0.5 s into the cut and ends 0.5 s before it:
  // so must the output's.
  EXPECT_TRUE(verdict(with_sound(0.5, 2.5, 1.5, 3.5)));
  EXPECT_FALSE(verdict(with_sound(0, 3.0, 1.5, 4.5)));
  EXPECT_FALSE(verdict(with_sound(0.5, 3.0, 1.5, 3.5)));
  // Frames of 1024 samples at 8 kHz: a copy starts and ends within one,
  // also where its first frame is cut short by the file's edit list (the
  // packet holding the cut start, kept from the cut on); not later.
  auto coarse = [](int first_samples, int end_from) {
    std::string text = framecrc({})[0] +
                       fmt::format("#tb 1: 1/8000\n1,0,0,{0},2048,0x0\n1,0,{0},1024,2048,0x0\n", first_samples) +
                       "#tb 2: 1/8000\n";
    for (int n = 0; n < 9; ++n) text += fmt::format("2,0,{},1024,2048,0x0\n", end_from + n * 1024);
    return text + "#tb 3: 1/8000\n3,0,8000,1024,2048,0x0\n#tb 4: 1/8000\n4,0,32000,1024,2048,0x0\n";  // 4.128
  };
  EXPECT_TRUE(verdict(coarse(1024, 15800)));  // until 3.127
  EXPECT_TRUE(verdict(coarse(176, 15800)));
  EXPECT_FALSE(verdict(coarse(176, 16600)));  // until 3.227
  // A source without sound over the cut is not judged; a check without the
  // sound ignores its lines.
  EXPECT_TRUE(verdict(with_sound(-1, -1, -1, -1)));
  EXPECT_TRUE(verify_framecrc({with_sound(0, 2.0, 1.0, 4.5), window}, plan, kMp4));
}

// The sound's content near the output's start and end is compared with the
// source's: the source's own samples pass, a shift fails, and so does
// silence where the source has sound (sound that dropped out), while
// silence where the source is silent too passes.
TEST(SmartCutCheck, SoundContentVerdicts) {
  const SmartCutPlan plan = plan_with_head(1.0, 3.0);  // the source's 1 s to 4 s
  const std::string window = framecrc({run_of(0.52, 2.0)})[1];
  const std::string text = with_sound(0, 3.0, 1.0, 4.5);
  // Noise at 16 kHz, silent from 3.3 s to 4.5 s of the source when asked.
  auto source = [](bool silent_end) {
    std::vector<float> samples(16000 * 5);
    std::uint32_t state = 11;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      const bool silent = silent_end && i >= 16000 * 33 / 10;
      samples[i] = silent ? 0.0f : static_cast<float>(static_cast<std::int32_t>(state >> 16) - 32768) / 131072.0f;
    }
    return samples;
  };
  // The check's samples: the output's first and last second, the source's
  // from the cut start (1.5 s) and from 3.5 s (1.75 s), as 16-bit.
  auto samples = [](const std::vector<float>& out, const std::vector<float>& src, double start_shift,
                    bool end_silent) {
    std::string bytes;
    auto put = [&](const std::vector<float>& from_file, double from, double length, bool silent) {
      for (std::size_t i = 0; i < static_cast<std::size_t>(length * 16000); ++i) {
        const auto at = static_cast<std::size_t>(std::lround(from * 16000)) + i;
        const float v = silent || at >= from_file.size() ? 0.0f : from_file[at];
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
        bytes.push_back(static_cast<char>(s & 0xff));
        bytes.push_back(static_cast<char>((s >> 8) & 0xff));
      }
    };
    put(out, 1.0 - start_shift, 1.0, false);
    put(out, 3.0, 1.0, end_silent);
    put(src, 1.0, 1.5, false);
    put(src, 3.5, 1.75, false);
    return bytes;
  };
  auto verdict = [&](const std::string& bytes) { return verify_framecrc({text, window}, plan, kMp4, true, bytes); };
  const auto sounding = source(false);
  const auto silent_end = source(true);
  EXPECT_TRUE(verdict(samples(sounding, sounding, 0, false)));
  EXPECT_FALSE(verdict(samples(sounding, sounding, 0.04, false)));  // 40 ms late
  EXPECT_FALSE(verdict(samples(sounding, sounding, 0, true)));      // silent at the end where the source sounds
  EXPECT_TRUE(verdict(samples(silent_end, silent_end, 0, false)));  // silent where the source is silent
  EXPECT_FALSE(verdict(samples(sounding, silent_end, 0, false)));   // sound where the source is silent
}

TEST(SmartCutCheck, CopiedWholeIsVerifiedToo) {
  const SmartCutPlan plan = plan_with_head(0.0, 2.0);  // seams 0 and 1.96
  EXPECT_TRUE(verify_framecrc(framecrc({run_of(0, 1.5), run_of(1.48, 2.0)}), plan, kMp4));
  // The last frame is missing.
  EXPECT_FALSE(verify_framecrc(framecrc({run_of(0, 1.5), run_of(1.48, 1.96)}), plan, kMp4));
  // The first frame is missing.
  EXPECT_FALSE(verify_framecrc(framecrc({run_of(0.04, 1.5), run_of(1.48, 2.0)}), plan, kMp4));
}

}  // namespace
}  // namespace brova::tasks
