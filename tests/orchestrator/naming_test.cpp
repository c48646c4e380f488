#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "orchestrator/editing_seams.h"
#include "orchestrator/execute.h"
#include "orchestrator/output_naming.h"
#include "orchestrator/preview.h"
#include "tasks/media_records.h"
#include "support/tool_inputs.h"

namespace brova::orchestrator {
namespace {

// The current ffmpeg, which turns any container by metadata.
constexpr const ffmpeg::ToolFacts& kNow = ffmpeg::kCurrentFfmpeg;

using testing::audio_stream;

media::StreamInfo video_stream(std::uint32_t index, std::string codec) {
  return testing::video_stream(index, std::move(codec), 320, 240);
}

media::MediaInfo media_of(std::vector<media::StreamInfo> streams, double duration = 10) {
  return testing::media_of(std::move(streams), duration);
}

TEST(OutputNaming, FileNamesBesideTheInput) {
  EXPECT_EQ(output_file_name("/v/clip.avi", "", "mp4"), "/v/clip.mp4");
  EXPECT_EQ(output_file_name("/v/clip.mp4", "  convertido ", ".mp4"), "/v/clip (convertido).mp4");
  EXPECT_EQ(output_file_name("/v/clip.mp4", "   ", "mp4"), "/v/clip.mp4");
  EXPECT_EQ(output_file_name("/v/.hidden", "x", "mkv"), "/v/.hidden (x).mkv");
  EXPECT_EQ(output_file_name("/v/", "x", "mp4"), "/v/video (x).mp4");
  // The longest input's proposal still fits a file name: its stem gives way.
  EXPECT_EQ(output_file_name("/v/" + std::string(251, '\xe9') + ".mkv", "recorte", "mp4"),
            "/v/" + std::string(241, '\xe9') + " (recorte).mp4");

  const auto h264 = media_of({video_stream(0, "h264"), audio_stream(1, "aac")});
  // A convert whose plain name is the input itself gets the suffix.
  tasks::TaskRequest convert = tasks::ConvertRequest{"/v/clip.mp4", false};
  EXPECT_EQ(default_output_path(convert, {h264}, "convertido", kNow).value(), "/v/clip (convertido).mp4");
  convert = tasks::ConvertRequest{"/v/clip.avi", false};
  EXPECT_EQ(default_output_path(convert, {h264}, "convertido", kNow).value(), "/v/clip.mp4");
  // Compress names the target in megabytes, whatever the page's suffix.
  tasks::TaskRequest compress = tasks::CompressRequest{"/v/holiday.mov", 9'500'000, std::nullopt};
  EXPECT_EQ(default_output_path(compress, {h264}, "ignored", kNow).value(), "/v/holiday (9.5 MB).mp4");
  compress = tasks::CompressRequest{"/v/holiday.mov", 10'000'000, std::nullopt};
  EXPECT_EQ(default_output_path(compress, {h264}, "", kNow).value(), "/v/holiday (10 MB).mp4");
  // No analysis: the generic error.
  EXPECT_EQ(tasks::task_error_key(default_output_path(compress, {}, "", kNow).error()),
            std::string("queue.error.generic"));
}

TEST(OutputNaming, ContainersByKind) {
  const auto mkv_h264 = media_of({video_stream(0, "h264"), audio_stream(1, "aac")});
  const auto audio_only = media_of({audio_stream(0, "mp3")});
  const auto wma = media_of({audio_stream(0, "wmav2")});
  EXPECT_EQ(output_extension(tasks::TrimRequest{"/v/a.mkv", 0, 1, false}, {mkv_h264}, kNow).value(), "mp4");
  EXPECT_EQ(output_extension(tasks::TrimRequest{"/v/a.mp3", 0, 1, false}, {audio_only}, kNow).value(), "mp3");
  EXPECT_EQ(output_extension(tasks::TrimRequest{"/v/a.wma", 0, 1, false}, {wma}, kNow).value(), "mka");
  EXPECT_EQ(output_extension(tasks::TrimRequest{"/v/a.mp3", 0, 1, true}, {audio_only}, kNow).value(), "mp4");
  const auto webm = media_of({video_stream(0, "vp9"), audio_stream(1, "opus")});
  EXPECT_EQ(output_extension(tasks::RotateRequest{"/v/a.webm", tasks::Turn::half, false}, {webm}, kNow).value(), "mkv");
  const auto mov = media_of({video_stream(0, "h264"), audio_stream(1, "aac")});
  EXPECT_EQ(output_extension(tasks::RotateRequest{"/v/a.mov", tasks::Turn::half, false}, {mov}, kNow).value(), "mov");
  // A copy keeps the input's container wherever it takes every stream (the
  // one table of what each container takes): a MOV of PCM sound, a 3GP of
  // AMR sound.
  const auto mov_pcm = media_of({video_stream(0, "h264"), audio_stream(1, "pcm_s16le")});
  EXPECT_EQ(output_extension(tasks::RotateRequest{"/v/a.mov", tasks::Turn::half, false}, {mov_pcm}, kNow).value(),
            "mov");
  const tasks::JoinRequest movs{{"/v/a.mov", "/v/b.mov"}};
  EXPECT_EQ(output_extension(movs, {mov_pcm, mov_pcm}, kNow).value(), "mov");
  const auto amr = media_of({video_stream(0, "h264"), audio_stream(1, "amr_nb")});
  const tasks::JoinRequest phones{{"/v/a.3gp", "/v/b.3gp"}};
  EXPECT_EQ(output_extension(phones, {amr, amr}, kNow).value(), "3gp");
  // Before ffmpeg 6 only the MP4 family keeps a rotation by metadata.
  ffmpeg::ToolFacts five = ffmpeg::kCurrentFfmpeg;
  five.version = ffmpeg::ToolVersion{5, 1};
  const auto mkv_pcm = media_of({video_stream(0, "h264"), audio_stream(1, "pcm_s16le")});
  const auto prores = media_of({video_stream(0, "prores"), audio_stream(1, "pcm_s16le")});
  const auto mpeg2_ts = media_of({video_stream(0, "mpeg2video"), audio_stream(1, "mp2")});
  auto mpeg2_ps = mpeg2_ts;
  mpeg2_ps.container = "mpeg";
  const auto theora = media_of({video_stream(0, "theora"), audio_stream(1, "vorbis")});
  struct Case {
    const char* input;
    media::MediaInfo info;
    const char* current;
    const char* before_six;
  };
  const Case rotations[] = {
      {"/v/a.mkv", mkv_h264, "mkv", "mp4"},
      {"/v/a.webm", webm, "mkv", "mp4"},
      {"/v/a.mov", mov, "mov", "mov"},
      {"/v/a.mkv", mkv_pcm, "mkv", "mov"},  // QuickTime holds PCM
      {"/v/a.mov", prores, "mov", "mov"},  // its own container holds ProRes and PCM
      {"/v/a.ts", mpeg2_ts, "mkv", "mp4"},
      {"/v/a.vob", mpeg2_ps, "mp4", "mp4"},
      {"/v/a.ogv", theora, "mkv", "mkv"},  // no MP4 or MOV holds it: the rotation is refused
      // A sound neither copies (FLAC into MP4 is an experiment, into MOV
      // refused) is encoded: the picture chooses.
      {"/v/a.mkv", media_of({video_stream(0, "h264"), audio_stream(1, "flac")}), "mkv", "mp4"},
      {"/v/a.mkv", media_of({video_stream(0, "prores"), audio_stream(1, "flac")}), "mkv", "mov"},
  };
  for (const auto& c : rotations) {
    const tasks::RotateRequest rotate{c.input, tasks::Turn::right90, false};
    EXPECT_EQ(output_extension(rotate, {c.info}, ffmpeg::kCurrentFfmpeg).value(), c.current) << c.input;
    EXPECT_EQ(output_extension(rotate, {c.info}, five).value(), c.before_six) << c.input;
  }
  // A copied picture out of AVI or a program stream, whose packets may lack
  // the times Matroska needs, goes into the MP4 family where one holds it.
  auto avi = media_of({video_stream(0, "mpeg4"), audio_stream(1, "mp3")});
  avi.container = "avi";
  auto avi_vp8 = media_of({video_stream(0, "vp8"), audio_stream(1, "mp3")});
  avi_vp8.container = "avi";
  const auto lame = media_of({audio_stream(0, "mp3")});
  const auto flac = media_of({audio_stream(0, "flac")});
  const tasks::MixTrack music{"/v/m.flac", 1.0, 0.0, 0.0, std::nullopt};
  EXPECT_EQ(output_extension(tasks::MuteRequest{"/v/a.avi"}, {avi}, kNow).value(), "mp4");
  EXPECT_EQ(output_extension(tasks::MuteRequest{"/v/a.vob"}, {mpeg2_ps}, kNow).value(), "mp4");
  EXPECT_EQ(output_extension(tasks::MuteRequest{"/v/a.avi"}, {avi_vp8}, kNow).value(), "mkv");
  EXPECT_EQ(output_extension(tasks::ReplaceAudioRequest{"/v/a.avi", "/v/m.mp3", {}}, {avi, lame}, kNow).value(),
            "mp4");
  EXPECT_EQ(output_extension(tasks::AddMusicRequest{"/v/a.vob", {music}, 0.0, {}}, {mpeg2_ps, flac}, kNow).value(),
            "mp4");
  EXPECT_EQ(output_extension(tasks::JoinRequest{{"/v/a.avi", "/v/b.avi"}}, {avi, avi}, kNow).value(), "mp4");
  // The same streams in a transport stream keep its container.
  EXPECT_EQ(output_extension(tasks::MuteRequest{"/v/a.ts"}, {mpeg2_ts}, kNow).value(), "ts");

  // replace_audio: a sound that does not fit mp4 counts as the container's default.
  const auto opus = media_of({audio_stream(0, "opus")});
  const auto wav = media_of({audio_stream(0, "pcm_s16le")});
  EXPECT_EQ(output_extension(tasks::ReplaceAudioRequest{"/v/a.mp4", "/v/m.wav", {}}, {mov, wav}, kNow).value(), "mp4");
  EXPECT_EQ(output_extension(tasks::ReplaceAudioRequest{"/v/a.mkv", "/v/m.opus", {}}, {mov, opus}, kNow).value(),
            "mkv");
  auto no_video = output_extension(tasks::ReplaceAudioRequest{"/v/a.mp3", "/v/m.opus", {}}, {audio_only, opus}, kNow);
  EXPECT_EQ(tasks::task_error_key(no_video.error()), std::string("task.error.no_video"));
  const auto m4a = media_of({audio_stream(0, "aac")});
  EXPECT_EQ(output_extension(tasks::JoinRequest{{"/v/a.m4a", "/v/b.m4a"}}, {m4a, m4a}, kNow).value(), "m4a");
  auto one = output_extension(tasks::JoinRequest{{"/v/a.mp4"}}, {mov}, kNow);
  EXPECT_EQ(tasks::task_error_key(one.error()), std::string("task.join.error.too_few"));
}

TEST(OutputNaming, SmallDecisions) {
  using M = AudioEditMode;
  auto edit = [](double gain, bool moved, bool mute_original = false) {
    tasks::AudioEdit e;
    e.gain = gain;
    e.mute_original = mute_original;
    if (moved) e.moved.push_back({0, 1, 2});
    return std::optional<tasks::AudioEdit>(e);
  };
  EXPECT_EQ(audio_edit_mode(true, std::nullopt), M::mute);
  EXPECT_EQ(audio_edit_mode(false, std::nullopt), M::keep);
  EXPECT_EQ(audio_edit_mode(false, edit(0, false)), M::mute);
  EXPECT_EQ(audio_edit_mode(false, edit(0, true)), M::mix);
  EXPECT_EQ(audio_edit_mode(false, edit(1.0000005, false)), M::keep);
  EXPECT_EQ(audio_edit_mode(false, edit(5, false)), M::mix);
  EXPECT_EQ(audio_edit_mode(false, edit(std::nan(""), false)), M::keep);
  EXPECT_EQ(audio_edit_mode(false, edit(1, false, true)), M::mute);

  const std::vector<VideoEncoder> detected{VideoEncoder::h264_nvenc, VideoEncoder::h264_mf};
  EXPECT_EQ(encoder_candidates(detected, VideoEncoder::h264_mf),
            (std::vector<VideoEncoder>{VideoEncoder::h264_mf, VideoEncoder::h264_nvenc}));
  EXPECT_EQ(encoder_candidates(detected, VideoEncoder::open_h264), detected);
  EXPECT_TRUE(encoder_candidates({}, VideoEncoder::open_h264).empty());

  // This file system tells letter case apart and compares by components.
  EXPECT_FALSE(same_path("/A/b.mp4", "/a/B.MP4"));
  EXPECT_TRUE(same_path("/a//b/./c.mp4", "/a/b/c.mp4"));

  auto presets = builtin_presets();
  auto discord = request_from_action("compress:discord", "/v/a.mp4", media_of({}), presets, DiscordTier::nitro);
  ASSERT_TRUE(discord.ok());
  EXPECT_EQ(std::get<tasks::CompressRequest>(*discord).target_bytes, *discord_preset(presets, DiscordTier::nitro)->size_bytes);
  auto unknown = request_from_action("compress:foo", "/v/a.mp4", media_of({}), presets, DiscordTier::free);
  EXPECT_EQ(unknown.error().detail, "destino desconocido: foo");
  EXPECT_EQ(request_from_action("trim", "/v/a.mp4", media_of({}), presets, DiscordTier::free).error().kind,
            tasks::CommandErrorKind::generic);
}

// A trim to a name the user chose is refused at once where its container
// cannot hold the picture the trim writes (the copied one, or H.264).
TEST(OutputNaming, ContainerRefusals) {
  auto h264 = media_of({video_stream(0, "h264"), audio_stream(1, "aac")});
  h264.streams[0].profile = "High";
  const auto vp9 = media_of({video_stream(0, "vp9"), audio_stream(1, "opus")});
  const auto sound = media_of({audio_stream(0, "aac")});
  const Analyses h264s{h264};
  auto trim = [](bool exact) { return tasks::TaskRequest(tasks::TrimRequest{"/v/a.mp4", 1, 2, exact}); };
  const tasks::TaskRequest pieces = tasks::TrimSegmentsRequest{"/v/a.mp4", {{1, 2}}, false, false, std::nullopt};
  auto refused = [](const tasks::TaskRequest& request, const Analyses& analyses, const char* output) {
    auto refusal = container_refusal(request, analyses, output);
    return refusal ? std::string(tasks::task_error_key(*refusal)) : std::string();
  };
  EXPECT_EQ(refused(trim(false), h264s, "/v/a.webm"), "task.error.wrong_container");
  EXPECT_EQ(refused(trim(true), h264s, "/v/a.WEBM"), "task.error.wrong_container");
  EXPECT_EQ(refused(pieces, h264s, "/v/a.webm"), "task.error.wrong_container");
  EXPECT_EQ(refused(trim(false), h264s, "/v/a.mp3"), "task.error.wrong_container");
  EXPECT_EQ(refused(trim(false), h264s, "/v/a.mkv"), "");
  EXPECT_EQ(refused(trim(false), h264s, "/v/a.ts"), "");
  EXPECT_EQ(refused(trim(false), h264s, "/v/a.avi"), "");  // not known here: ffmpeg decides
  EXPECT_EQ(refused(trim(false), {vp9}, "/v/a.webm"), "task.error.wrong_container");  // a fallback writes H.264
  EXPECT_EQ(refused(trim(false), {sound}, "/v/a.webm"), "");
  EXPECT_EQ(refused(tasks::ConvertRequest{"/v/a.mp4", true}, h264s, "/v/a.webm"), "");
  // The MP4-family muxers refuse some codecs: MOV takes no VP9, AV1, Opus or
  // FLAC, the iPod one of .m4v no HEVC. A quick trim of HEVC copies it; an
  // exact one, and every trim of VP9, writes H.264.
  const auto hevc_mp4 = media_of({video_stream(0, "hevc"), audio_stream(1, "aac")});
  EXPECT_EQ(refused(trim(false), {hevc_mp4}, "/v/a.m4v"), "task.error.wrong_container");
  EXPECT_EQ(refused(trim(true), {hevc_mp4}, "/v/a.m4v"), "");
  EXPECT_EQ(refused(trim(false), {hevc_mp4}, "/v/a.mov"), "");
  EXPECT_EQ(refused(trim(false), {vp9}, "/v/a.mov"), "");
  // Every other kind that copies the picture is refused where the muxer
  // cannot take it, and only there.
  const tasks::TaskRequest mute = tasks::MuteRequest{"/v/a.webm"};
  EXPECT_EQ(refused(mute, {vp9}, "/v/a.mov"), "task.error.wrong_container");
  EXPECT_EQ(refused(mute, {vp9}, "/v/a.MOV"), "task.error.wrong_container");
  EXPECT_EQ(refused(mute, {vp9}, "/v/a.mp4"), "");
  EXPECT_EQ(refused(mute, {vp9}, "/v/a.mkv"), "");
  EXPECT_EQ(refused(mute, h264s, "/v/a.mov"), "");
  EXPECT_EQ(refused(tasks::JoinRequest{{"/v/a.webm", "/v/b.webm"}}, {vp9, vp9}, "/v/a.mov"),
            "task.error.wrong_container");
  EXPECT_EQ(refused(tasks::RotateRequest{"/v/a.webm", tasks::Turn::half, false}, {vp9}, "/v/a.mov"),
            "task.error.wrong_container");
  EXPECT_EQ(refused(tasks::RotateRequest{"/v/a.webm", tasks::Turn::half, true}, {vp9}, "/v/a.mov"), "");
  EXPECT_EQ(refused(tasks::ConvertRequest{"/v/a.mp4", false}, {hevc_mp4}, "/v/a.m4v"), "task.error.wrong_container");
  // A picture the remux cannot copy at all (ProRes) is left to the convert's
  // own refusal, whatever the name.
  const auto prores = media_of({video_stream(0, "prores"), audio_stream(1, "pcm_s16le")});
  EXPECT_EQ(refused(tasks::ConvertRequest{"/v/a.mov", false}, {prores}, "/v/a.m4v"), "");
  EXPECT_EQ(refused(tasks::ConvertRequest{"/v/a.mov", false}, {prores}, "/v/a.mp4"), "");

  // MPEG-TS joins no re-encoded HEVC to copied HEVC: such a trim says at
  // once that it re-encodes; H.264 there, and HEVC elsewhere, are cut at key
  // frames.
  const auto hevc = media_of({video_stream(0, "hevc"), audio_stream(1, "aac")});
  auto announced = [](const char* input, const media::MediaInfo& info) {
    return recodes_video(tasks::TrimRequest{input, 1, 2, false}, {info}).value();
  };
  EXPECT_TRUE(announced("/v/a.ts", hevc));
  EXPECT_FALSE(announced("/v/a.mkv", hevc));
  EXPECT_FALSE(announced("/v/a.ts", h264));
  EXPECT_FALSE(smart_cut_fits_output(hevc, "/v/cut.m2ts"));
  EXPECT_TRUE(smart_cut_fits_output(hevc, "/v/cut.mp4"));

  // An AVI whose H.264 picture has B-frames: a copied stretch would show
  // late, so it is never cut at key frames. Its quick trim and kept pieces
  // encode the picture anew, say so, and may go into Matroska; so may an
  // MPEG-4 AVI's, which has no cut at key frames.
  auto avi = h264;
  avi.container = "avi";
  avi.streams[0].reorder_frames = 2;
  avi.streams[0].video->fps = 25;
  auto mpeg4_avi = avi;
  mpeg4_avi.streams[0].codec = "mpeg4";
  const tasks::TaskRequest avi_trim = tasks::TrimRequest{"/v/a.avi", 1, 2, false};
  const tasks::TaskRequest avi_pieces = tasks::TrimSegmentsRequest{"/v/a.avi", {{1, 2}}, false, false, std::nullopt};
  EXPECT_FALSE(smart_cut_fits_output(avi, "/v/cut.mp4"));
  EXPECT_TRUE(announced("/v/a.avi", avi));
  for (const auto& file : {avi, mpeg4_avi}) {
    EXPECT_EQ(refused(avi_trim, {file}, "/v/a.mkv"), "");
    EXPECT_EQ(refused(avi_pieces, {file}, "/v/a.mkv"), "");
  }
  // Without B-frames its copy keeps its order: cut at key frames.
  avi.streams[0].reorder_frames = 0;
  EXPECT_TRUE(smart_cut_fits_output(avi, "/v/cut.mp4"));
  EXPECT_FALSE(announced("/v/a.avi", avi));
}

TEST(PreviewArgs, SeekClampsBoxesAndToneMapping) {
  auto info = media_of({video_stream(3, "h264")}, 10);
  auto seek_of = [&](double t) {
    auto args = preview_args(testing::named_input("/v/a.mp4"), info, t, PreviewMode::preview, 0).value();
    return *(std::find(args.begin(), args.end(), "-ss") + 1);
  };
  EXPECT_EQ(seek_of(-3), "0");
  EXPECT_EQ(seek_of(std::nan("")), "0");
  EXPECT_EQ(seek_of(12.5), "9.75");
  EXPECT_EQ(seek_of(4), "4");

  auto chain_of = [&](PreviewMode mode, std::uint32_t side) {
    auto args = preview_args(testing::named_input("/v/a.mp4"), info, 1, mode, side).value();
    return *(std::find(args.begin(), args.end(), "-vf") + 1);
  };
  EXPECT_EQ(chain_of(PreviewMode::thumbnail, 10),
            "scale=64:64:force_original_aspect_ratio=decrease:force_divisible_by=2,format=yuvj420p");
  EXPECT_TRUE(chain_of(PreviewMode::thumbnail, 2000).starts_with("scale=960:960:"));
  EXPECT_TRUE(chain_of(PreviewMode::preview, 2000).starts_with("scale=640:640:"));
  info.streams[0].video->color_transfer = "arib-std-b67";
  EXPECT_NE(chain_of(PreviewMode::preview, 0).find("setparams=color_trc=arib-std-b67:"), std::string::npos);

  // A small thumbnail decodes quickly; a large one, as a preview, in full.
  auto thumb = preview_args(testing::named_input("/v/a.mp4"), info, 1, PreviewMode::thumbnail, 100).value();
  const std::vector<std::string> head(thumb.begin(), thumb.begin() + 10);
  EXPECT_EQ(head, (std::vector<std::string>{"-hide_banner", "-nostdin", "-v", "error", "-flags2", "+fast",
                                            "-skip_loop_filter", "all", "-ss", "1"}));
  EXPECT_EQ(*(std::find(thumb.begin(), thumb.end(), "-map") + 1), "0:3");
  auto large = preview_args(testing::named_input("/v/a.mp4"), info, 1, PreviewMode::thumbnail, 960).value();
  EXPECT_EQ(std::vector<std::string>(large.begin() + 4, large.begin() + 6), (std::vector<std::string>{"-ss", "1"}));

  auto cover = media_of({audio_stream(0, "flac")});
  EXPECT_EQ(tasks::task_error_key(
                preview_args(testing::named_input("/v/a.flac"), cover, 0, PreviewMode::preview, 0).error()),
            std::string("task.error.no_video"));

  EXPECT_EQ(encode_base64("hello"), "aGVsbG8=");
  EXPECT_EQ(encode_base64("hi"), "aGk=");
  EXPECT_EQ(encode_base64("abc"), "YWJj");
  EXPECT_EQ(encode_base64(""), "");
}

}  // namespace
}  // namespace brova::orchestrator
