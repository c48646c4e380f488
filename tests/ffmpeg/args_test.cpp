/*
 * Pins the exact option lists and filter strings built for ffmpeg, given an encoder, a rate, a
 * source's facts and an output name. Whole lists are compared, so the order of options counts as
 * much as their values. The tool facts are the shared input: kCurrentFfmpeg and kDebian51 go
 * through the same functions to show where the installed tool changes the answer. The later tests
 * cover what those facts come from, the version line and the encoder listing, and the number
 * formatting for arguments. Nothing here starts a process.
 */
#include "ffmpeg/args.h"
#include "ffmpeg/sound_placing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brova::ffmpeg {
namespace {

// An older tool whose facts make open_h264 resolve to libx264 and make the version-dependent
// options take their older forms.
const ToolFacts kDebian51{ToolVersion{5, 1}, false};

TEST(VideoEncoderArgs, EveryEncoderAtOneRate) {
  // Deliberately not a multiple of 1000, so the rounding shows. The rate is cut down to 1234k,
  // while its double is 2'469'134 and gives 2469k: the factor is applied before the division,
  // since doubling 1234k would give 2468k.
  constexpr std::uint64_t B = 1'234'567;
  EXPECT_EQ(video_encoder_args(VideoEncoder::h264_nvenc, B, kCurrentFfmpeg),
            (Args{"-c:v", "h264_nvenc", "-profile:v", "high", "-preset", "p5", "-tune", "hq", "-rc", "cbr",
                  "-rc-lookahead", "32", "-b:v", "1234k", "-bufsize", "2469k"}));
  // The ceiling is one and a half times the rate: 1'851'850 is cut to 1851k. The buffer equals the
  // rate itself, unlike the doubled buffer of h264_nvenc.
  EXPECT_EQ(video_encoder_args(VideoEncoder::h264_qsv, B, kCurrentFfmpeg),
            (Args{"-c:v", "h264_qsv", "-profile:v", "high", "-preset", "medium", "-b:v", "1234k", "-maxrate",
                  "1851k", "-bufsize", "1234k"}));
  EXPECT_EQ(video_encoder_args(VideoEncoder::h264_amf, B, kCurrentFfmpeg),
            (Args{"-c:v", "h264_amf", "-profile:v", "high", "-usage", "transcoding", "-quality", "quality",
                  "-rc", "vbr_peak", "-b:v", "1234k", "-maxrate", "1851k", "-bufsize", "1234k"}));
  EXPECT_EQ(video_encoder_args(VideoEncoder::h264_mf, B, kCurrentFfmpeg),
            (Args{"-c:v", "h264_mf", "-profile:v", "100", "-rate_control", "cbr", "-b:v", "1234k"}));
  EXPECT_EQ(video_encoder_args(VideoEncoder::open_h264, 1'500'000, kCurrentFfmpeg),
            (Args{"-c:v", "libopenh264", "-profile:v", "high", "-rc_mode", "bitrate", "-b:v", "1500k"}));
  // Rates below 1000 bits per second are cut to zero, not rounded up to 1k.
  EXPECT_EQ(video_encoder_args(VideoEncoder::open_h264, 999, kCurrentFfmpeg).back(), "0k");
  // Without libopenh264 the software encoder is libx264 at the same rate.
  EXPECT_EQ(video_encoder_args(VideoEncoder::open_h264, 1'500'000, kDebian51),
            (Args{"-c:v", "libx264", "-profile:v", "high", "-b:v", "1500k"}));
  // Held as a ceiling, libx264 gets a half-second limit at the rate; the other
  // encoders hold their rate already.
  EXPECT_EQ(video_encoder_args(VideoEncoder::open_h264, 1'500'000, kDebian51, true),
            (Args{"-c:v", "libx264", "-profile:v", "high", "-b:v", "1500k", "-maxrate", "1500k", "-bufsize", "750k"}));
  // With kCurrentFfmpeg the ceiling flag changes no list, open_h264 included, because it is
  // libopenh264 there and not libx264.
  for (auto encoder : {VideoEncoder::h264_nvenc, VideoEncoder::h264_qsv, VideoEncoder::h264_amf, VideoEncoder::h264_mf,
                       VideoEncoder::open_h264}) {
    EXPECT_EQ(video_encoder_args(encoder, B, kCurrentFfmpeg, true), video_encoder_args(encoder, B, kCurrentFfmpeg));
  }
  // A 10-bit picture kept: High 10 by libx264, Main 10 by libx265.
  EXPECT_EQ(video_encoder_args(VideoEncoder::open_h264, 1'500'000, kDebian51, false, PictureDepth::h264_ten),
            (Args{"-c:v", "libx264", "-profile:v", "high10", "-b:v", "1500k"}));
  // The picture depth outranks the encoder family asked for: open_h264 with an HEVC 10-bit picture
  // gives an HEVC encoder, with its own preset and its log level passed through the x265 options.
  EXPECT_EQ(video_encoder_args(VideoEncoder::open_h264, 1'500'000, kDebian51, false, PictureDepth::hevc_ten),
            (Args{"-c:v", "libx265", "-profile:v", "main10", "-preset", "veryfast", "-b:v", "1500k", "-x265-params",
                  "log-level=error"}));
  // The largest rate does not wrap.
  auto huge = video_encoder_args(VideoEncoder::h264_qsv, UINT64_MAX, kCurrentFfmpeg);
  // Index 9 is the value after -maxrate. One and a half times UINT64_MAX is about 2.77e19, which
  // no longer fits in 64 bits, so the product has to be formed without a plain 64-bit
  // multiplication.
  EXPECT_EQ(huge[9], "27670116110564327k");
}

TEST(VideoFilterChain, Parts) {
  // With no transfer, rate or size given, only the pixel format is left, and it stands last in the
  // longer chains too.
  EXPECT_EQ(video_filter_chain(std::nullopt, std::nullopt, std::nullopt), "format=yuv420p");
  EXPECT_EQ(video_filter_chain("bt709", std::nullopt, FrameSize{640, 360}, PictureDepth::hevc_ten),
            "scale=640:360,format=yuv420p10le");
  // Each output frame the source frame nearest its time: moved half a
  // source frame earlier, in microseconds, and rounded up onto the slots.
  EXPECT_EQ(video_filter_chain("bt709", RateReduction{60000.0 / 1001, 29.97003}, std::nullopt),
            "settb=AVTB,setpts=PTS-0.008342/TB,fps=30000/1001:round=up,settb=AVTB,format=yuv420p");
  // Half a source frame at 50 fps is 1 / (2 * 50) = 0.01 s. Trailing zeros are dropped, and a
  // whole rate is written as 25, not as a fraction.
  EXPECT_EQ(video_filter_chain({}, RateReduction{50, 25.0}, std::nullopt),
            "settb=AVTB,setpts=PTS-0.01/TB,fps=25:round=up,settb=AVTB,format=yuv420p");
  // Half a frame at 48 fps is 1/96 s, rounded to 0.010417. The rate 23.976 is written as the exact
  // fraction 24000/1001, so the output does not drift from it. Scaling comes after the rate
  // change, so dropped frames are not scaled.
  EXPECT_EQ(video_filter_chain({}, RateReduction{48, 24000.0 / 1001}, FrameSize{640, 360}),
            "settb=AVTB,setpts=PTS-0.010417/TB,fps=24000/1001:round=up,settb=AVTB,scale=640:360,format=yuv420p");
  // An HLG source is tone mapped down to BT.709. Scaling comes first, so the costly floating-point
  // steps work on the smaller picture, and setparams states the colours that the zscale steps then
  // convert from.
  EXPECT_EQ(video_filter_chain("arib-std-b67", std::nullopt, FrameSize{1280, 720}),
            "scale=1280:720,setparams=color_trc=arib-std-b67:color_primaries=bt2020:colorspace=bt2020nc,"
            "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=709,tonemap=tonemap=mobius:desat=0,"
            "zscale=t=709:m=709:r=tv,format=yuv420p");
  // The frame rate is reduced before tone mapping, so only frames that are kept pay for it. Half a
  // frame at 120 fps is 1/240 s, or 0.004167.
  EXPECT_TRUE(video_filter_chain("smpte2084", RateReduction{120, 60.0}, std::nullopt)
                  .starts_with("settb=AVTB,setpts=PTS-0.004167/TB,fps=60:round=up,settb=AVTB,"
                               "setparams=color_trc=smpte2084:"));
  // Transfer names are matched exactly as written: in capitals this one counts as not HDR, and no
  // tone mapping is added.
  EXPECT_EQ(video_filter_chain("SMPTE2084", std::nullopt, std::nullopt), "format=yuv420p");
}

TEST(EncodeBitrate, TargetCappedBySource) {
  // With nothing known about the source, the target alone decides: 1280 * 720 * 30 = 27'648'000
  // pixels per second, times 0.12 bits, gives 3'317'760.
  EXPECT_EQ(encode_bitrate({}, 1280, 720, 30), 3'317'760u);
  // The target here is 4000 * 1000 * 8.33 * 0.12 = 4'000'000, above both sources. An HEVC source
  // of 2'000'000 is weighted by 1.5, as H.264 needs more bits for the same picture, and so caps
  // the result at 3'000'000.
  EXPECT_EQ(encode_bitrate({2'000'000, "hevc", {}, {}}, 4000, 1000, 8.333333333333334), 3'000'000u);
  // An H.264 source has no such weight, so its own 2'000'000 is the cap.
  EXPECT_EQ(encode_bitrate({2'000'000, "h264", {}, {}}, 4000, 1000, 8.333333333333334), 2'000'000u);
  // Overall rate minus the audio that states a rate.
  EXPECT_EQ(encode_bitrate({{}, "h264", 1'000'000, {192'000, 8'000}}, 1280, 720, 30), 800'000u);
  // Audio larger than the whole: the source counts as 0, so the target is used.
  EXPECT_EQ(encode_bitrate({{}, "h264", 100'000, {192'000}}, 1280, 720, 30), 3'317'760u);
  // A stated rate of 0 counts as unknown. Taken as a cap it would bring the result down to 0.
  EXPECT_EQ(encode_bitrate({0, "vp9", {}, {}}, 1280, 720, 30), 3'317'760u);
  // A frame rate that is not a number gives 0, and a product too large for 64 bits stops at
  // UINT64_MAX. Both need handling before the conversion, because casting such a double to an
  // integer is undefined in C++.
  EXPECT_EQ(encode_bitrate({}, 1280, 720, std::nan("")), 0u);
  EXPECT_EQ(encode_bitrate({}, 4'000'000'000u, 4'000'000'000u, 1e30), UINT64_MAX);
}

TEST(AudioHelpers, CopyTableAndOptions) {
  // Codec names are compared case by case, while the extension of the output is matched in any
  // case, as the next two checks show.
  EXPECT_FALSE(audio_fits_container("AAC", "/o/x.mp4"));
  EXPECT_TRUE(audio_fits_container("aac", "/o/x.MP4"));
  EXPECT_TRUE(audio_fits_container("aac", "/o/x.Mp4"));
  EXPECT_TRUE(audio_fits_container("eac3", "/o/x.mov"));
  EXPECT_FALSE(audio_fits_container("eac3", "/o/x.m4a"));  // the iPod muxer takes AC-3 only
  EXPECT_TRUE(audio_fits_container("ac3", "/o/x.m4a"));
  EXPECT_TRUE(audio_fits_container("pcm_s16le", "/o/x.mkv"));
  EXPECT_TRUE(audio_fits_container("opus", "/o/x.webm"));
  EXPECT_FALSE(audio_fits_container("aac", "/o/x.webm"));
  EXPECT_FALSE(audio_fits_container("aac", "/o/x.ts"));
  EXPECT_FALSE(audio_fits_container("mp3", "/o/x.avi"));
  // An unknown codec is refused even for Matroska, which takes the PCM sound above.
  EXPECT_FALSE(audio_fits_container(std::nullopt, "/o/x.mkv"));
  // The one table decides every route: what the muxer takes is copied.
  for (std::string_view codec : {"mp2", "alac", "aac", "pcm_s16le", "opus", "flac"}) {
    for (std::string_view name : {"/o/x.mp4", "/o/x.mov", "/o/x.m4a"}) {
      // container_takes_copy expects the extension in lower case and without its dot, the form
      // lower_extension returns.
      EXPECT_EQ(audio_fits_container(codec, name),
                container_takes_copy(lower_extension(name), codec)) << codec << " " << name;
    }
  }
  EXPECT_TRUE(audio_fits_container("mp2", "/o/x.mp4"));
  EXPECT_TRUE(audio_fits_container("alac", "/o/x.mp4"));
  EXPECT_TRUE(audio_fits_container("pcm_s16le", "/o/x.mov"));
  EXPECT_TRUE(container_takes_copy("3gp", "amr_nb"));

  // After a "-c copy": each sound the MP4-family muxer refuses (or of no
  // known codec) becomes AAC, in its place among the sound streams, laid on
  // its timestamps (an encoder takes its samples back to back).
  const std::optional<std::string> sounds[] = {"opus", "aac", std::nullopt, "flac"};
  // The filter text is taken from the function that makes it, so these checks pin where it is
  // placed and not how it is written.
  const std::string placed = sound_by_time();
  // The number in -c:a:N is the position among the sounds, not among the re-encoded ones. The aac
  // at position 1 is skipped and keeps the copy, so the options go to 0, 2 and 3.
  EXPECT_EQ(uncopyable_sound_args(sounds, "/o/x.MOV"),
            (Args{"-c:a:0", "aac", "-b:a:0", "192k", "-filter:a:0", placed, "-c:a:2", "aac", "-b:a:2", "192k",
                  "-filter:a:2", placed, "-c:a:3", "aac", "-b:a:3", "192k", "-filter:a:3", placed}));
  // The same opus that .MOV refused above may be copied into .mp4, so the first two sounds need no
  // options.
  EXPECT_EQ(uncopyable_sound_args(std::span(sounds).first(2), "/o/x.mp4"), Args{});
  // Outside the MP4 family no options are added, not even for the sound without a known codec.
  EXPECT_EQ(uncopyable_sound_args(sounds, "/o/x.mkv"), Args{});

  // A copy keeps the six channels as they are: the stereo downmix belongs to re-encoding, as the
  // dts case shows.
  EXPECT_EQ(keep_audio_args("ac3", 6u, "/o/x.mp4"), (Args{"-c:a", "copy"}));
  EXPECT_EQ(keep_audio_args("dts", 6u, "/o/x.mp4"), (Args{"-c:a", "aac", "-b:a", "192k", "-af", placed, "-ac", "2"}));
  // Opus for WebM is laid one encoder delay later (the muxer would move the
  // picture instead), and a limit on the length reaches that much further.
  EXPECT_EQ(keep_audio_args("dts", 2u, "/o/x.webm"),
            (Args{"-c:a", "libopus", "-b:a", "128k", "-af", placed + ",asetpts=PTS+312/48000/TB"}));
  // The same delay as in the filter above, in seconds: 312 samples / 48000 per second = 0.0065.
  // The two must stay equal, or a length limit would cut the sound at the wrong place.
  EXPECT_DOUBLE_EQ(encoded_sound_delay("/o/x.webm"), 0.0065);
  EXPECT_DOUBLE_EQ(encoded_sound_delay("/o/x.mkv"), 0.0);
  EXPECT_EQ(default_audio_codec("/o/x.webm"), "opus");
  EXPECT_EQ(default_audio_codec("/o/x.mkv"), "aac");

  EXPECT_EQ(audio_only_extension("/o/x.FLAC"), "flac");
  // An extension without an audio-only form here falls back to m4a.
  EXPECT_EQ(audio_only_extension("/o/x.ogg"), "m4a");
  EXPECT_EQ(audio_output_args("/o/x.flac"), (Args{"-c:a", "flac"}));
  EXPECT_EQ(audio_output_args("/o/x.mp3"), (Args{"-c:a", "libmp3lame", "-q:a", "2", "-ac", "2"}));
  EXPECT_EQ(audio_output_args("/o/x.wav"), (Args{"-c:a", "pcm_s16le"}));
  EXPECT_EQ(audio_output_args("/o/x.m4a"), (Args{"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"}));
  // Without an extension the codec still falls back to AAC, but faststart is left out, as it is an
  // option of the MP4-family muxers.
  EXPECT_EQ(audio_output_args("/o/noext"), (Args{"-c:a", "aac", "-b:a", "192k"}));
}

TEST(OutputFormatArgs, Mp4FamilyOnly) {
  EXPECT_EQ(output_format_args("/o/x.MOV", false), (Args{"-movflags", "+faststart"}));
  // The hvc1 tag needs both the flag and an MP4-family name; the webm case has the flag and still
  // gets nothing.
  EXPECT_EQ(output_format_args("/o/x.mp4", true), (Args{"-tag:v", "hvc1", "-movflags", "+faststart"}));
  EXPECT_EQ(output_format_args("/o/x.webm", true), Args{});
  EXPECT_EQ(output_format_args("/o/x", false), Args{});
  EXPECT_TRUE(is_mp4_family("/o/x.m4v"));
  // A name that is only a dot and letters is a hidden file without an extension, following the
  // rule of std::filesystem::path.
  EXPECT_FALSE(is_mp4_family("/o/.mp4"));
  // Lowering covers accented letters as well, which a byte-wise ASCII conversion would leave as
  // they are.
  EXPECT_EQ(lower_extension("/o/CLIP.ÉTÉ"), "été");
}

TEST(FormatArgNumber, Table) {
  struct Case {
    double value;
    const char* text;
  };
  // Six decimals, rounded, then trailing zeros and a bare point removed: 0.0000006 rounds up to
  // 0.000001, while 0.0000001 becomes 0. A negative value that rounds to zero loses its sign, and
  // 1e20 is written out, since an exponent never appears.
  for (auto [value, text] : std::vector<Case>{{2.5, "2.5"}, {3.0, "3"}, {10.0, "10"}, {1.0 / 3, "0.333333"},
                                              {0.0000001, "0"}, {-0.0000001, "0"}, {-0.0, "0"},
                                              {-1.5, "-1.5"}, {1e20, "100000000000000000000"},
                                              {0.0000006, "0.000001"}, {123.4567894, "123.456789"}}) {
    EXPECT_EQ(format_arg_number(value), text) << value;
  }
}

TEST(VersionDependentArgs, CurrentAndFiveX) {
  // The first specifier names the stream in the input and the second the one in the output. Newer
  // tools take the rotation as an option before the input, so only the first is used.
  auto current = display_rotation_args("v:0", "v:0", "-90", kCurrentFfmpeg);
  EXPECT_EQ(current.before_input, (Args{"-display_rotation:v:0", "-90"}));
  EXPECT_TRUE(current.before_output.empty());
  auto old = display_rotation_args("3", "v:0", "-90", kDebian51);
  EXPECT_TRUE(old.before_input.empty());
  // The old form is a metadata tag on the output stream, so it uses the second specifier and goes
  // before the output. The tag holds degrees from 0 up to 360, so -90 becomes 270.
  EXPECT_EQ(old.before_output, (Args{"-metadata:s:v:0", "rotate=270"}));
  EXPECT_EQ(display_rotation_args("0", "v:0", "90", kDebian51).before_output[1], "rotate=90");
  // Version 6.0 already takes the newer form.
  EXPECT_EQ(display_rotation_args("0", "v:0", "180", ToolFacts{ToolVersion{6, 0}, true}).before_input[0],
            "-display_rotation:0");

  EXPECT_EQ(enc_time_base_args(EncTimeBase::filter, kCurrentFfmpeg), (Args{"-enc_time_base", "filter"}));
  EXPECT_EQ(enc_time_base_args(EncTimeBase::demux, ToolFacts{ToolVersion{7, 1}, true}),
            (Args{"-enc_time_base", "demux"}));
  // The named time bases are not used for 6.0 or 5.1: both fall back to -1, whether filter or
  // demux was asked for.
  EXPECT_EQ(enc_time_base_args(EncTimeBase::demux, ToolFacts{ToolVersion{6, 0}, true}),
            (Args{"-enc_time_base", "-1"}));
  EXPECT_EQ(enc_time_base_args(EncTimeBase::filter, kDebian51), (Args{"-enc_time_base", "-1"}));
}

TEST(ToolFactsParsing, VersionsAndEncoderListing) {
  // Only major and minor are kept. A leading n and trailing build text are skipped, but a build
  // named by revision, as below, has no version to read and gives none.
  EXPECT_EQ(parse_ffmpeg_version("ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026"), (ToolVersion{5, 1}));
  EXPECT_EQ(parse_ffmpeg_version("ffmpeg version n6.1.1 Copyright"), (ToolVersion{6, 1}));
  EXPECT_EQ(parse_ffmpeg_version("ffmpeg version 7.0-full_build"), (ToolVersion{7, 0}));
  EXPECT_FALSE(parse_ffmpeg_version("ffmpeg version N-112233-gabcdef"));
  EXPECT_FALSE(parse_ffmpeg_version("hello"));
  std::string listing =
      "Encoders:\n V..... = Video\n ------\n V....D libx264              libx264 H.264\n"
      " V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)\n";
  EXPECT_TRUE(lists_encoder(listing, "libx264"));
  EXPECT_TRUE(lists_encoder(listing, "h264_nvenc"));
  EXPECT_FALSE(lists_encoder(listing, "libopenh264"));
  // Only the name column counts. H.264 does appear in the descriptions, and a plain text search
  // would wrongly find it.
  EXPECT_FALSE(lists_encoder(listing, "H.264"));
  EXPECT_EQ(ffmpeg_encoder_name(VideoEncoder::open_h264, kDebian51), "libx264");
  EXPECT_EQ(ffmpeg_encoder_name(VideoEncoder::open_h264, kCurrentFfmpeg), "libopenh264");
  // Only the software choice depends on the tool facts; a hardware encoder keeps its name.
  EXPECT_EQ(ffmpeg_encoder_name(VideoEncoder::h264_mf, kDebian51), "h264_mf");
}

}  // namespace
}  // namespace brova::ffmpeg
