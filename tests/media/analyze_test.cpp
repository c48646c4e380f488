// Analysis of real files with the real ffprobe: the MediaInfo of the
// fixtures, and every refusal before and after the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "media/analyze.h"
#include "media/file_checks.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "support/scratch_dir.h"
#include "support/traced_opens.h"
#include "support/test_app.h"
#include "tools/fake_tools.h"
#include "support/tool_inputs.h"

namespace brova::media {
namespace {

using brova::testing::media_path;
using brova::testing::TestApp;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

AnalysisErrorKind refusal(TestApp& t, const std::string& path) {
  auto result = analyze_media(t.app, path);
  EXPECT_FALSE(result.ok()) << path;
  return result.ok() ? AnalysisErrorKind::run_failed : result.error().kind;
}

TEST(AnalyzeMedia, Mp4WithPictureAndSound) {
  TestApp t;
  auto result = analyze_media(t.app, media_path("h264_aac.mp4"));
  ASSERT_TRUE(result.ok()) << result.error().detail;
  const MediaInfo& info = *result;
  EXPECT_EQ(info.container, "mov,mp4,m4a,3gp,3g2,mj2");
  ASSERT_TRUE(info.duration_s);
  EXPECT_NEAR(*info.duration_s, 3.0, 0.1);
  EXPECT_EQ(info.size_bytes, std::filesystem::file_size(media_path("h264_aac.mp4")));
  ASSERT_EQ(info.streams.size(), 2u);
  const StreamInfo& video = info.streams[0];
  EXPECT_EQ(video.kind, StreamKind::video);
  EXPECT_EQ(video.codec, "h264");
  ASSERT_TRUE(video.video);
  EXPECT_EQ(video.video->width, 320u);
  EXPECT_EQ(video.video->height, 240u);
  EXPECT_EQ(video.video->fps, 25.0);
  EXPECT_EQ(video.video->pix_fmt, "yuv420p");
  EXPECT_EQ(video.video->rotation, 0);
  const StreamInfo& audio = info.streams[1];
  EXPECT_EQ(audio.kind, StreamKind::audio);
  EXPECT_EQ(audio.codec, "aac");
  ASSERT_TRUE(audio.audio);
  EXPECT_EQ(audio.audio->channels, 2u);
  EXPECT_EQ(audio.audio->sample_rate, 48000u);
  // A successful run leaves nothing in the tool log.
  EXPECT_FALSE(std::filesystem::exists(t.tool_log_path()));
}

TEST(AnalyzeMedia, FixturesOfEveryKind) {
  TestApp t;
  auto rotated = analyze_media(t.app, media_path("rotated.mp4"));
  ASSERT_TRUE(rotated.ok());
  EXPECT_EQ(rotated->streams[0].video->rotation, 90);
  auto rotated_plus = analyze_media(t.app, media_path("rotated_plus90.mp4"));
  ASSERT_TRUE(rotated_plus.ok());
  EXPECT_EQ(rotated_plus->streams[0].video->rotation, 270);

  auto wav = analyze_media(t.app, media_path("audio.wav"));
  ASSERT_TRUE(wav.ok());
  EXPECT_EQ(wav->streams.at(0).codec, "pcm_s16le");

  auto flac = analyze_media(t.app, media_path("cover.flac"));
  ASSERT_TRUE(flac.ok());
  EXPECT_TRUE(flac->streams.at(1).is_cover);
  EXPECT_FALSE(flac->streams.at(1).video->fps);

  auto second = analyze_media(t.app, media_path("second_audio_default.mp4"));
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->streams.at(1).is_default);
  EXPECT_TRUE(second->streams.at(2).is_default);

  for (const char* name : {"vp9_opus.webm", "hevc_aac.mp4", "audio.mp3", "audio.m4a", "anim.gif"})
    EXPECT_TRUE(analyze_media(t.app, media_path(name)).ok()) << name;
}

// The run that also lists packets answers as the analysis alone, for files
// of every kind; its packets are those of the interval, of every stream.
TEST(AnalyzeMedia, WithPacketsTheSameAnalysis) {
  TestApp t;
  for (const char* name : {"h264_aac.mp4", "rotated.mp4", "audio.wav", "cover.flac", "vp9_opus.webm", "audio.mp3",
                           "second_audio_default.mp4", "anim.gif"}) {
    auto alone = analyze_media(t.app, media_path(name));
    auto with_packets = analyze_media_with_packets(t.app, media_path(name), "0.5%1.5");
    ASSERT_TRUE(alone.ok() && with_packets.ok()) << name;
    EXPECT_EQ(with_packets->info, *alone) << name;
    ASSERT_FALSE(with_packets->packets.empty()) << name;
    for (const auto& packet : with_packets->packets) EXPECT_LT(packet.stream_index, alone->streams.size()) << name;
  }
  auto both = analyze_media_with_packets(t.app, media_path("h264_aac.mp4"), "0.5%1.5");
  ASSERT_TRUE(both.ok());
  std::set<std::uint32_t> streams;
  for (const auto& packet : both->packets) streams.insert(packet.stream_index);
  EXPECT_EQ(streams, (std::set<std::uint32_t>{0, 1}));
  EXPECT_TRUE(std::any_of(both->packets.begin(), both->packets.end(),
                          [](const ListedPacket& p) { return p.stream_index == 0 && p.flags.starts_with("K"); }));
  // A refused file stays refused, with the same reason.
  EXPECT_EQ(analyze_media_with_packets(t.app, media_path("truncated.mp4"), "0%1").error().kind,
            AnalysisErrorKind::damaged);
}

TEST(AnalyzeMedia, RefusedFiles) {
  TestApp t;
  const auto& dir = t.home.path();
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  { std::ofstream(dir / "file") << "x"; }
  struct Case {
    std::string path;
    AnalysisErrorKind kind;
  };
  const Case cases[] = {
      {media_path("truncated.mp4"), AnalysisErrorKind::damaged},
      {media_path("text.txt"), AnalysisErrorKind::not_media},
      {media_path("empty.mp4"), AnalysisErrorKind::empty},
      {media_path("image.png"), AnalysisErrorKind::still_image},
      {dir.string(), AnalysisErrorKind::not_file},
      {(dir / "pipe").string(), AnalysisErrorKind::not_file},  // never opened: would block
      {"/dev/null", AnalysisErrorKind::not_file},
      {"relative/a.mp4", AnalysisErrorKind::not_file},
      {"", AnalysisErrorKind::not_file},
      {(dir / "missing.mp4").string(), AnalysisErrorKind::missing},
      {(dir / "no_folder" / "a.mp4").string(), AnalysisErrorKind::missing},
      {(dir / "file" / "a.mp4").string(), AnalysisErrorKind::missing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(t, c.path), c.kind) << c.path;
  }
  // The damaged and not-media verdicts come from a failed run, which is
  // logged; ffprobe read the file checked, through its descriptor.
  const std::string log = t.tool_log();
  EXPECT_NE(log.find(" ffprobe -v error -print_format json -show_format -show_streams /proc/"), std::string::npos)
      << log;
  EXPECT_EQ(analysis_error_key(AnalysisErrorKind::damaged), std::string("error.damaged"));
}

// Nothing but the look-up of the checks opens the name: the head read and
// ffprobe read the file found then, so whatever the name leads to later is
// never read (a WAV file, whose head decides ffprobe's arguments).
TEST(AnalyzeMedia, TheNameIsLookedUpOnceAndNeverReadByIt) {
  if (const char* path = std::getenv("BROVA_TRACED_ANALYSIS")) {
    TestApp t;
    auto result = analyze_media(t.app, path);
    ASSERT_TRUE(result.ok()) << result.error().detail;
    EXPECT_EQ(result->streams.at(0).codec, "pcm_s16le");
    return;
  }
  brova::testing::ScratchDir dir;
  const auto file = dir / "sound.wav";
  std::filesystem::copy_file(media_path("audio.wav"), file);
  const auto opens = brova::testing::traced_opens_of("AnalyzeMedia.TheNameIsLookedUpOnceAndNeverReadByIt",
                                                     "BROVA_TRACED_ANALYSIS='" + file.string() + "'", file);
  ASSERT_EQ(opens.size(), 1u) << ::testing::PrintToString(opens);
  EXPECT_NE(opens[0].find("O_PATH"), std::string::npos) << opens[0];
}

// The name is made to lead to a FIFO, or to /dev/zero, as ffprobe starts:
// ffprobe reads the file that was checked, neither waiting on the FIFO nor
// reading the device.
TEST(AnalyzeMedia, ANameSwappedAfterTheChecksIsNotWhatFfprobeReads) {
  for (const std::string swap : {"mkfifo \"$name\"", "ln -s /dev/zero \"$name\""}) {
    brova::testing::ScratchDir tools;
    brova::testing::ScratchDir dir;
    const auto file = dir / "film.mp4";
    std::filesystem::copy_file(media_path("h264_aac.mp4"), file);
    {
      std::ofstream script(tools / "ffprobe");
      script << "#!/bin/sh\nname='" << file.string() << "'\nmv \"$name\" \"$name.checked\" && " << swap
             << " || exit 99\nexec '" << BROVA_BIN_DIR << "/ffprobe' \"$@\"\n";
    }
    std::filesystem::permissions(tools / "ffprobe", std::filesystem::perms(0755));
    TestApp t(tools.path());
    auto result = analyze_media(t.app, file.string(), std::chrono::seconds(20));
    ASSERT_TRUE(result.ok()) << swap << ": " << result.error().detail << t.tool_log();
    EXPECT_TRUE(std::filesystem::exists(dir / "film.mp4.checked")) << swap;
    EXPECT_EQ(result->size_bytes, std::filesystem::file_size(dir / "film.mp4.checked")) << swap;
    EXPECT_EQ(result->streams.size(), 2u) << swap;
  }
}

TEST(AnalyzeMedia, ToolThatDoesNotAnswerInTime) {
  TestApp t(std::filesystem::path(BROVA_SOURCE_DIR) / "tests/media/fake_tools");
  auto result = analyze_media(t.app, media_path("h264_aac.mp4"), std::chrono::seconds(1));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), analysis_error(AnalysisErrorKind::run_failed, "tiempo agotado"));
  EXPECT_EQ(analysis_error_key(result.error()), std::string("error.analysis_failed"));
  const std::string log = t.tool_log();
  std::size_t entries = 0;
  for (auto at = log.find("--- "); at != std::string::npos; at = log.find("--- ", at + 1)) ++entries;
  EXPECT_EQ(entries, 1u) << log;
  EXPECT_NE(log.find(" ffprobe (tiempo agotado) -v error -print_format json"), std::string::npos) << log;
  EXPECT_NE(log.find("fake ffprobe: waiting"), std::string::npos) << log;
}

// What ffprobe printed and how it ended decide the outcome; only a failed
// run whose output is unusable is logged and classified from its error text.
TEST(AnalyzeMedia, OutcomeOfTheRunAndItsLogEntry) {
  const std::string report =
      R"({"streams":[{"index":0,"codec_type":"audio","codec_name":"aac","channels":2,"sample_rate":"48000"}],)"
      R"("format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","size":"1000"}})";
  const std::string picture =
      R"({"streams":[{"index":0,"codec_type":"video","width":8,"height":8}],"format":{"format_name":"png_pipe","size":"9"}})";
  struct Case {
    const char* name;
    std::map<std::string, std::string> controls;
    std::optional<AnalysisError> error;  // none: analysed
    bool logged;
  };
  const Case cases[] = {
      {"no format, exit 0", {{"STDOUT", R"({"streams":[]})"}}, analysis_error(AnalysisErrorKind::not_media), false},
      {"usable output, exit 1", {{"STDOUT", report}, {"EXIT", "1"}}, std::nullopt, false},
      {"still image, exit 1", {{"STDOUT", picture}, {"EXIT", "1"}}, analysis_error(AnalysisErrorKind::still_image),
       false},
      {"no output, odd error, exit 1",
       {{"STDERR", "something odd\\n"}, {"EXIT", "1"}},
       analysis_error(AnalysisErrorKind::exit_status, "código de salida Some(1)"),
       true},
      {"no format, input not opened, exit 1",
       {{"STDOUT", "{}"}, {"STDERR", "Error opening input: Permission denied\\n"}, {"EXIT", "1"}},
       analysis_error(AnalysisErrorKind::in_use),
       true},
      {"no output, killed", {{"SIGNAL", "KILL"}}, analysis_error(AnalysisErrorKind::exit_status, "código de salida None"),
       true},
  };
  for (const auto& c : cases) {
    brova::testing::FakeTools fakes;
    fakes.set("ffprobe", c.controls);
    TestApp t(fakes.dir());
    auto result = analyze_media(t.app, media_path("h264_aac.mp4"));
    if (c.error) {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result.ok()) << c.name;
    }
    EXPECT_EQ(std::filesystem::exists(t.tool_log_path()), c.logged) << c.name;
    if (c.logged) {
      EXPECT_NE(t.tool_log().find(" ffprobe -v error -print_format json"), std::string::npos) << c.name;
    }
  }
  // Unreadable output of a run that succeeded keeps the reader's message.
  brova::testing::FakeTools fakes;
  fakes.set("ffprobe", {{"STDOUT", "nope"}});
  TestApp t(fakes.dir());
  auto unreadable = analyze_media(t.app, media_path("h264_aac.mp4"));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().kind, AnalysisErrorKind::bad_output);
  EXPECT_FALSE(unreadable.error().detail.empty());
  EXPECT_FALSE(std::filesystem::exists(t.tool_log_path()));
}

TEST(AnalyzeMedia, MissingToolFailsToStartWithoutLogEntry) {
  TestApp t(std::filesystem::path(BROVA_SOURCE_DIR) / "tests/media/no_such_folder");
  auto result = analyze_media(t.app, media_path("h264_aac.mp4"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, AnalysisErrorKind::run_failed);
  EXPECT_FALSE(std::filesystem::exists(t.tool_log_path()));
}

// Root passes every permission check, so the unreadable file is tried by the
// same test re-run as an unprivileged user.
TEST(AnalyzeMedia, UnreadableFileAsUnprivilegedUser) {
  if (const char* path = std::getenv("BROVA_UNREADABLE_FILE")) {
    TestApp t;
    EXPECT_EQ(refusal(t, path), AnalysisErrorKind::no_access);
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  brova::testing::ScratchDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));  // the other user reaches the files
  for (const char* name : {"secret.mp4", "secret_empty.mp4"}) {
    const auto file = dir / name;
    if (std::string(name) == "secret.mp4") std::filesystem::copy_file(media_path("h264_aac.mp4"), file);
    else std::ofstream{file};
    std::filesystem::permissions(file, std::filesystem::perms::none);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "BROVA_UNREADABLE_FILE='" + file.string() +
                                "' setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                                "' --gtest_filter=AnalyzeMedia.UnreadableFileAsUnprivilegedUser >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << name;
  }
}

TEST(ProbeArgs, WavHintOnlyForRiffWave) {
  using Args = std::vector<std::string>;
  const Args plain{"-v", "error", "-print_format", "json", "-show_format", "-show_streams", "/a"};
  const Args wav{"-v", "error", "-f", "wav", "-print_format", "json", "-show_format", "-show_streams", "/a"};
  EXPECT_EQ(probe_args(testing::named_input("/a"), bytes_of(std::string("RIFF\x24\0\0\0WAVE", 12))).args(), wav);
  EXPECT_EQ(probe_args(testing::named_input("/a"), bytes_of(std::string("RIFF\x24\0\0\0AVI ", 12))).args(), plain);
  EXPECT_EQ(probe_args(testing::named_input("/a"), bytes_of(std::string("RIFF\x24\0\0\0WAV", 11))).args(), plain);
  EXPECT_EQ(probe_args(testing::named_input("/a"), bytes_of("")).args(), plain);
}

TEST(LooksLikeMedia, Signatures) {
  struct Case {
    std::string head;
    bool media;
  };
  const Case cases[] = {
      {std::string("\0\0\0\x20" "ftypisom", 12), true},
      {std::string("\0\0\0\x20" "ftyp", 8), true},
      {std::string("\0\0\0\x20" "fty", 7), false},
      {"RIFF", true},
      {"OggS", true},
      {"fLaC", true},
      {"\x1A\x45\xDF\xA3", true},
      {"ID3", true},
      {"ID", false},
      {"%PDF-1.7", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_media(bytes_of(c.head)), c.media) << c.head;
}

TEST(ClassifyProbeError, ByErrorTextAndHead) {
  const std::string mp4_head("\0\0\0\x20" "ftypisom", 12);
  const std::string pdf_head = "%PDF-1.7\n%\xe2\xe3";
  struct Case {
    std::string text;
    std::string head;
    std::optional<int> code;
    AnalysisError error;
  };
  const Case cases[] = {
      {"/v/a.mp4: Invalid data found when processing input", mp4_head, 1, analysis_error(AnalysisErrorKind::damaged)},
      {"INVALID DATA FOUND WHEN PROCESSING INPUT", "ID3\x04", 1, analysis_error(AnalysisErrorKind::damaged)},
      {"/v/a.pdf: Invalid data found when processing input", pdf_head, 1, analysis_error(AnalysisErrorKind::not_media)},
      {"Error opening input: Permission denied", mp4_head, 1, analysis_error(AnalysisErrorKind::in_use)},
      {"something odd", mp4_head, 1, analysis_error(AnalysisErrorKind::exit_status, "código de salida Some(1)")},
      {"something odd", mp4_head, std::nullopt, analysis_error(AnalysisErrorKind::exit_status, "código de salida None")},
      {"", mp4_head, -11, analysis_error(AnalysisErrorKind::exit_status, "código de salida Some(-11)")},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_probe_error(c.text, bytes_of(c.head), c.code), c.error) << c.text;
}

TEST(ClassifyFileMetadata, ErrorsAndTypes) {
  using std::filesystem::file_type;
  auto failed = [](int code) { return MetadataResult(Err{std::error_code(code, std::generic_category())}); };
  EXPECT_EQ(classify_file_metadata(failed(ENOENT)), AnalysisErrorKind::missing);
  EXPECT_EQ(classify_file_metadata(failed(EACCES)), AnalysisErrorKind::no_access);
  EXPECT_EQ(classify_file_metadata(failed(ELOOP)), AnalysisErrorKind::not_file);
  EXPECT_EQ(classify_file_metadata(MetadataResult(FileMetadata{file_type::directory, 0})), AnalysisErrorKind::not_file);
  EXPECT_EQ(classify_file_metadata(MetadataResult(FileMetadata{file_type::fifo, 0})), AnalysisErrorKind::not_file);
  EXPECT_FALSE(classify_file_metadata(MetadataResult(FileMetadata{file_type::regular, 0})));
}

// An FLV stores no stream's length: each stream lasts to the end of its last
// packet, read from the file's last seconds.
TEST(AnalyzeMedia, AnFlvsStreamsLastToTheEndOfTheirLastPackets) {
  brova::testing::ScratchDir dir;
  const auto flv = dir / "film.flv";
  const auto command = fmt::format(
      "'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=3:s=160x90:r=25 -f lavfi -i sine=d=3:r=48000 -c:v flv1 -c:a aac "
      "-y '{}'",
      BROVA_BIN_DIR, flv.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  TestApp t;
  auto info = analyze_media(t.app, flv.string());
  ASSERT_TRUE(info.ok()) << info.error().detail;
  const StreamInfo* picture = picture_stream(*info);
  const StreamInfo* sound = preferred_audio_stream(*info);
  ASSERT_TRUE(picture && sound);
  ASSERT_TRUE(picture->duration_s && sound->duration_s);
  // 75 frames of 40 ms; 142 AAC frames of 1024 samples (with the encoder's
  // priming, which an FLV keeps), to the millisecond the file counts.
  EXPECT_NEAR(*picture->duration_s, 3.0, 0.0005);
  EXPECT_NEAR(*sound->duration_s, 142 * 1024 / 48000.0, 0.0015);
  EXPECT_GE(*info->duration_s, 3.0 - 0.0005);
}

// An AVI's header may state a sound longer than its packets hold (ffmpeg's
// muxer counts MP3 frames it never wrote behind a picture with B-frames) or
// no length at all (PCM): each stream lasts to the end of its last packet,
// also where the sound stops long before the picture, and the file as long
// as its longest stream. A picture with B-frames starts late by its reorder
// delay, as ffmpeg plays it.
TEST(AnalyzeMedia, AnAvisStreamsLastToTheEndOfTheirLastPackets) {
  struct Case {
    const char* name;
    const char* options;
    double picture_s;
    double sound_s;     // how long the sound given to the encoder runs
    double shown_late;  // the picture's reorder delay, as ffmpeg plays it
  };
  const Case cases[] = {
      {"h264_mp3", "-c:v libx264 -preset veryfast -bf 2 -c:a libmp3lame -b:a 160k", 3, 3, 0.08},
      {"mpeg4_mp3", "-c:v mpeg4 -bf 2 -c:a libmp3lame -b:a 160k", 3, 3, 0.04},
      {"sound_stops_early", "-c:v libx264 -preset veryfast -bf 2 -g 50 -c:a libmp3lame -b:a 160k", 10, 3, 0.08},
      {"pcm", "-c:v mpeg4 -c:a pcm_s16le", 3, 3, 0},
  };
  brova::testing::ScratchDir dir;
  TestApp t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto avi = dir / fmt::format("{}.avi", c.name);
    const auto counted = dir / fmt::format("{}.txt", c.name);
    const auto make = fmt::format(
        "'{0}/ffmpeg' -v error -f lavfi -i testsrc2=d={2}:s=160x90:r=25 -f lavfi -i sine=d={3}:r=48000 {4} -y '{1}'"
        " && '{0}/ffprobe' -v error -select_streams a -show_entries packet=pts_time,duration_time -of csv=p=0 '{1}'"
        " | tail -n 1 > '{5}'",
        BROVA_BIN_DIR, avi.string(), c.picture_s, c.sound_s, c.options, counted.string());
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // The sound's last packet, listed from the file's start.
    double last_at = 0, last_length = 0;
    ASSERT_EQ(std::sscanf(brova::testing::read_file(counted).c_str(), "%lf,%lf", &last_at, &last_length), 2);
    ASSERT_NEAR(last_at + last_length, c.sound_s, 0.05);

    auto info = analyze_media(t.app, avi.string());
    ASSERT_TRUE(info.ok()) << info.error().detail;
    const StreamInfo* picture = picture_stream(*info);
    const StreamInfo* sound = preferred_audio_stream(*info);
    ASSERT_TRUE(picture && sound);
    ASSERT_TRUE(picture->duration_s && sound->duration_s && info->duration_s);
    EXPECT_NEAR(*picture->duration_s, c.picture_s, 0.0005);
    ASSERT_TRUE(picture->start_time_s);
    EXPECT_NEAR(*picture->start_time_s, c.shown_late, 0.0005);
    EXPECT_NEAR(*sound->duration_s, last_at + last_length, 0.0005);
    EXPECT_NEAR(*info->duration_s, std::max(c.shown_late + c.picture_s, last_at + last_length), 0.0005);
  }
}

// A Matroska file that states no length (WebM written live to a pipe, as
// browsers and recorders write it, without an index) or a length that stops
// before its last frame ends (GStreamer's muxer at 29.97) lasts until its
// last frame ends: a piece that ends there is within the file.
TEST(AnalyzeMedia, AMatroskasLengthCoversItsLastFrame) {
  struct Case {
    std::filesystem::path file;
    std::string make;
    double picture_end;
  };
  brova::testing::ScratchDir dir;
  TestApp t;
  const auto live = dir / "live.webm";
  const auto gst = dir / "gst.mkv";
  const Case cases[] = {
      {live, fmt::format("'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=2:s=160x90:r=30 -f lavfi -i sine=d=2:r=48000"
                           " -c:v libvpx -deadline realtime -cpu-used 8 -c:a libopus -f webm -live 1"
                           " -cluster_time_limit 500 - > '{}'",
                           BROVA_BIN_DIR, live.string()),
       2.0},
      {gst, fmt::format("gst-launch-1.0 -q videotestsrc num-buffers=60 ! video/x-raw,width=160,height=90,"
                          "framerate=30000/1001 ! x264enc speed-preset=veryfast bframes=2 ! h264parse ! matroskamux"
                          " ! filesink location='{}' > /dev/null",
                          gst.string()),
       60 * 1001 / 30000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    ASSERT_EQ(std::system(c.make.c_str()), 0) << c.make;
    auto info = analyze_media(t.app, c.file.string());
    ASSERT_TRUE(info.ok()) << info.error().detail;
    ASSERT_TRUE(info->duration_s);
    EXPECT_GE(*info->duration_s + 1e-9, c.picture_end);
    EXPECT_LT(*info->duration_s, c.picture_end + 0.05);
    const StreamInfo* picture = picture_stream(*info);
    ASSERT_TRUE(picture && picture->duration_s);
    EXPECT_NEAR(*picture->duration_s, c.picture_end, 0.0015);
  }
}

}  // namespace
}  // namespace brova::media
