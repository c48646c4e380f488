// The open file, the analysis cache, the preview folder, the audio rendition
// and the waveform, with the real tools on the fixture media.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/asset_scope.h"
#include "media/analyze.h"
#include "playback/audio_rendition.h"
#include "playback/light_copy.h"
#include "playback/media_open.h"
#include "playback/playback.h"
#include "playback/preview_folder.h"
#include "playback/waveform.h"
#include "support/fixture_media.h"
#include "support/scoped_env.h"
#include "support/test_app.h"

namespace brova::playback {
namespace {

using brova::testing::media_path;
using brova::testing::TestApp;
namespace fs = std::filesystem;

struct PlaybackApp : TestApp {
  std::shared_ptr<ffmpeg::ToolFolder> tools = app->state<ffmpeg::ToolFolder>();
  PlaybackApp() { init_playback(app); }
  // Any later ffprobe or ffmpeg run fails to start: a success proves none ran.
  void forbid_tool_runs() { tools->dir = home.path() / "no-tools"; }
  bool admitted(const fs::path& file) { return app->state<AssetScope>()->is_admitted(file); }
};

TEST(Playback, InitEmptiesThePreviewFolder) {
  PlaybackApp t;
  fs::create_directories(t.preview_dir());
  std::ofstream(t.preview_dir() / "preview-1-1.mp4") << "old";
  init_playback(t.app);
  EXPECT_FALSE(fs::exists(t.preview_dir()));
  shutdown_playback(t.app);  // without a folder: nothing to do, no failure
}

// The cache base in a shared 1777 folder (a RAM disk), where another user
// links "brova" to a folder of the user's: neither the start nor the exit
// empties the user's own "preview", and no copy is made there.
TEST(Playback, ALinkedCacheFolderLosesNothingOfTheUsers) {
  PlaybackApp t;
  const fs::path shared = t.home.path() / "shm";
  const fs::path mine = t.home.path() / "mine";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  fs::create_directories(mine / "preview" / "holiday");
  std::ofstream(mine / "preview" / "notes.txt") << "the user's";
  std::ofstream(mine / "preview" / "holiday" / "day1.mp4") << "the user's";
  fs::create_directory_symlink(mine, shared / "brova");
  brova::testing::ScopedEnv cache("XDG_CACHE_HOME", shared.c_str());

  init_playback(t.app);
  auto made = PreviewFolder::open();
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("es un enlace"), std::string::npos) << made.error();
  shutdown_playback(t.app);
  EXPECT_TRUE(fs::exists(mine / "preview" / "notes.txt"));
  EXPECT_TRUE(fs::exists(mine / "preview" / "holiday" / "day1.mp4"));
}

TEST(Playback, OpenFileIsReusedForTheSamePathWrittenDifferently) {
  PlaybackApp t;
  const std::string path = media_path("h264_aac.mp4");
  auto opened = media_open(t.app, path);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->plays_directly);
  EXPECT_TRUE(t.admitted(path));
  EXPECT_EQ(opened->tasks.size(), 9u);

  t.forbid_tool_runs();
  std::string doubled = path;
  doubled.replace(doubled.rfind('/'), 1, "//");
  for (const std::string& same : {path, doubled, std::string(path).replace(path.rfind('/'), 1, "\\")}) {
    auto cached = cached_analysis(t.app, same);
    ASSERT_TRUE(cached.ok()) << same;
    EXPECT_EQ(cached->info, opened->info);
  }
  // Only absolute paths reach a tool, whatever they name.
  std::string backslashed = path;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(cached_analysis(t.app, backslashed).error().kind, media::AnalysisErrorKind::not_file);

  // Another path, or the same after its release, needs ffprobe again.
  EXPECT_FALSE(cached_analysis(t.app, media_path("audio.mp3")).ok());
  release_playback(t.app, media_path("audio.mp3"));
  EXPECT_TRUE(cached_analysis(t.app, path).ok());
  release_playback(t.app, doubled);
  EXPECT_FALSE(cached_analysis(t.app, path).ok());
}

TEST(Playback, FailedOpenKeepsThePreviousFileAndPeekStoresNothing) {
  PlaybackApp t;
  const std::string path = media_path("audio.mp3");
  ASSERT_TRUE(media_open(t.app, path).ok());
  auto failed = media_open(t.app, media_path("text.txt"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(media::analysis_error_key(failed.error()), std::string("error.not_media"));

  auto peeked = media_peek(t.app, media_path("vp9_opus.webm"));
  ASSERT_TRUE(peeked.ok());
  EXPECT_TRUE(peeked->plays_directly);
  EXPECT_TRUE(t.admitted(media_path("vp9_opus.webm")));
  auto not_playable = media_peek(t.app, media_path("hevc_aac.mp4"));
  ASSERT_TRUE(not_playable.ok());
  EXPECT_FALSE(not_playable->plays_directly);
  EXPECT_FALSE(t.admitted(media_path("hevc_aac.mp4")));

  t.forbid_tool_runs();
  EXPECT_TRUE(cached_analysis(t.app, path).ok());
}

// A NUL would cut the path at the system call and name another file: such a
// path names no file, for every command that takes one.
TEST(Playback, APathHoldingANulNamesNoFile) {
  PlaybackApp t;
  const std::string real = media_path("h264_aac.mp4");
  ASSERT_TRUE(media_open(t.app, real).ok());
  const std::string cut = real + std::string("\0.other", 7);
  const auto missing = media::AnalysisErrorKind::missing;
  EXPECT_EQ(media::analyze_media(t.app, cut).error().kind, missing);
  EXPECT_EQ(media_open(t.app, cut).error().kind, missing);
  EXPECT_EQ(playback_audio(t.app, cut).error().kind, missing);
  EXPECT_EQ(playback_prepare(t.app, cut).error().kind, missing);
  EXPECT_EQ(waveform_of(t.app, cut, std::nullopt, 100).error(),
            media::analysis_error_key(media::analysis_error(missing)));
}

// The open file's analysis does not vouch for what is at the path now: a
// FIFO put there is refused at each use, before any tool could block on it.
TEST(Playback, AFileReplacedByAFifoIsRefusedAtEachUse) {
  PlaybackApp t;
  const fs::path source = t.home / "clip.mp4";
  fs::copy_file(media_path("h264_aac.mp4"), source);
  ASSERT_TRUE(media_open(t.app, source.string()).ok());
  fs::remove(source);
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  const auto not_file = media::AnalysisErrorKind::not_file;
  EXPECT_EQ(playback_audio(t.app, source.string()).error().kind, not_file);
  EXPECT_EQ(playback_prepare(t.app, source.string()).error().kind, not_file);
  EXPECT_EQ(waveform_of(t.app, source.string(), std::nullopt, 100).error(),
            media::analysis_error_key(media::analysis_error(not_file)));
}

TEST(Playback, AdmissionRefusedMeansNoDirectPlay) {
  TestApp bare;  // an application whose shell has no asset scope
  auto scopeless = std::make_shared<App>(bare.shell);
  scopeless->manage(std::make_shared<ffmpeg::ToolFolder>(ffmpeg::ToolFolder{BROVA_BIN_DIR}));
  init_playback(scopeless);
  auto opened = media_open(scopeless, media_path("h264_aac.mp4"));
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(opened->plays_directly);
}

// An ffmpeg that first swaps `part` of the cache folder for a link to
// `decoy`, as another user may in a shared base that is not sticky, then
// runs the real tool: the program has opened its folder by then, and the
// tool has not yet opened its output.
fs::path swapping_tools(const fs::path& folder, const fs::path& part, const fs::path& decoy) {
  fs::create_directories(folder);
  const fs::path real = BROVA_BIN_DIR;
  fs::create_symlink(real / "ffprobe", folder / "ffprobe");
  std::ofstream(folder / "ffmpeg") << "#!/bin/sh\n"
                                   << "if [ ! -L '" << part.string() << "' ]; then\n"
                                   << "  mv '" << part.string() << "' '" << part.string() << ".moved'\n"
                                   << "  ln -s '" << decoy.string() << "' '" << part.string() << "'\n"
                                   << "fi\n"
                                   << "exec '" << (real / "ffmpeg").string() << "' \"$@\"\n";
  fs::permissions(folder / "ffmpeg", fs::perms(0755));
  return folder;
}

std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (!entry.is_directory()) found.push_back(entry.path());
  return found;
}

// The cache folder or the preview folder swapped for a link once the program
// opened it: the tool writes only into the folder opened, nothing where the
// link leads, and the page is told no name that leads there.
TEST(AudioRendition, APartSwappedForALinkAfterTheOpenLeadsNoToolElsewhere) {
  for (const std::string part : {"brova", "brova/preview"}) {
    SCOPED_TRACE(part);
    PlaybackApp t;
    const fs::path cache = t.home / "cache";
    const fs::path decoy = t.home / "decoy";
    fs::create_directories(decoy / "preview");
    const fs::path source = t.home / "clip.mp4";
    fs::copy_file(media_path("h264_aac.mp4"), source);
    ASSERT_TRUE(media_open(t.app, source.string()).ok());
    // The link leads to a folder shaped as the one it replaces.
    t.tools->dir = swapping_tools(t.home / "swapping", cache / part, part == "brova" ? decoy : decoy / "preview");

    auto made = playback_audio(t.app, source.string());
    ASSERT_TRUE(fs::is_symlink(cache / part)) << "the swap happened";
    EXPECT_EQ(files_below(decoy), std::vector<fs::path>{});
    EXPECT_FALSE(made.ok()) << *made;
    const fs::path opened = part == "brova" ? cache / "brova.moved" / "preview" : cache / "brova" / "preview.moved";
    const auto written = files_below(opened);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].filename().string().starts_with("audio-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(written[0].extension(), ".m4a");
  }
}

TEST(AudioRendition, MadeOnceAdmittedAndRenewedForANewFileVersion) {
  PlaybackApp t;
  const fs::path source = t.home / "clip.mp4";
  fs::copy_file(media_path("h264_aac.mp4"), source);
  ASSERT_TRUE(media_open(t.app, source.string()).ok());  // later analyses come from the open file

  auto first = playback_audio(t.app, source.string());
  ASSERT_TRUE(first.ok()) << first.error().detail;
  EXPECT_EQ(first->parent_path(), t.preview_dir());
  EXPECT_TRUE(first->filename().string().starts_with("audio-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(first->extension(), ".m4a");
  EXPECT_TRUE(t.admitted(*first));
  struct stat st {};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a copy of the user's sound is private";
  ASSERT_EQ(::stat(t.preview_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& entry : fs::directory_iterator(t.preview_dir()))
    EXPECT_EQ(entry.path(), *first) << "no temporary file is left";

  // The same version again: answered without any tool run.
  auto tools = t.tools->dir;
  t.forbid_tool_runs();
  auto again = playback_audio(t.app, (t.home.path().string() + "//clip.mp4"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);

  // A rewritten file (new modification time) gets a rendition of its own.
  t.tools->dir = tools;
  release_playback(t.app, source.string());
  fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));
  auto renewed = playback_audio(t.app, source.string());
  ASSERT_TRUE(renewed.ok());
  EXPECT_NE(*renewed, *first);
}

TEST(AudioRendition, ConcurrentCallsAgreeOnOneFile) {
  PlaybackApp t;
  const std::string path = media_path("audio.mp3");
  Result<fs::path, media::AnalysisError> a = Err{media::AnalysisError{}}, b = Err{media::AnalysisError{}};
  std::thread first([&] { a = playback_audio(t.app, path); });
  std::thread second([&] { b = playback_audio(t.app, path); });
  first.join();
  second.join();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(fs::exists(*a));
}

TEST(AudioRendition, FileWithoutSoundRunsNothing) {
  PlaybackApp t;
  auto result = playback_audio(t.app, media_path("h264_no_bframes.mp4"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), media::analysis_error(media::AnalysisErrorKind::run_failed, "sin audio"));
  EXPECT_EQ(media::analysis_error_key(result.error()), std::string("error.analysis_failed"));
}

// The program's own preview folder failing says so, never that the file
// could not be analysed: the file is fine.
TEST(PreviewFolderFailure, SaysSoNeverThatTheFileCouldNotBeAnalysed) {
  PlaybackApp t;
  fs::remove_all(t.preview_dir());
  fs::create_directories(t.preview_dir().parent_path());
  std::ofstream(t.preview_dir()) << "not a folder";
  auto result = playback_audio(t.app, media_path("audio.mp3"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(media::analysis_error_key(result.error()), std::string("error.preview_folder"));
  auto copy = playback_prepare(t.app, media_path("audio.mp3"), std::nullopt);
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(media::analysis_error_key(copy.error()), std::string("error.preview_folder"));
}

TEST(Waveform, PeaksOfRealSound) {
  PlaybackApp t;
  // A second of silence, and a second without any sound packets: the tone
  // after it stays at its time.
  for (const char* file : {"tone_silence_tone.wav", "tone_hole_tone.mkv"}) {
    auto result = waveform_of(t.app, media_path(file), std::nullopt, 30);
    ASSERT_TRUE(result.ok()) << file << ": " << result.error();
    EXPECT_NEAR(result->duration_s, 3.0, 0.05) << file;
    ASSERT_EQ(result->peaks.size(), 30u) << file;
    EXPECT_GT(result->peaks[2], 0.9f) << file;    // tone
    EXPECT_LT(result->peaks[15], 0.01f) << file;  // silence
    EXPECT_GT(result->peaks[21], 0.9f) << file;   // tone
    EXPECT_GT(result->peaks[27], 0.9f) << file;   // tone
  }

  // Bucket counts are clamped to 16..4000.
  EXPECT_EQ(waveform_of(t.app, media_path("tone_silence_tone.wav"), std::nullopt, 1)->peaks.size(), 16u);
}

TEST(Waveform, ChosenTrackAndFailures) {
  PlaybackApp t;
  const std::string two_tracks = media_path("second_audio_default.mp4");
  EXPECT_TRUE(waveform_of(t.app, two_tracks, 1, 64).ok());
  auto beyond = waveform_of(t.app, two_tracks, 2, 64);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error(), "ui.wave.failed");
  const std::string log = t.tool_log();
  // The file is read through the descriptor its look-up opened, never by its name.
  const std::string read = " -i /proc/" + std::to_string(::getpid()) + "/fd/";
  EXPECT_NE(log.find(" ffmpeg (vista previa) -hide_banner -nostdin -v error" + read), std::string::npos) << log;
  EXPECT_NE(log.find(" -map 0:a:2 "), std::string::npos) << log;
  EXPECT_EQ(log.find(two_tracks), std::string::npos) << log;
  auto silent = waveform_of(t.app, media_path("h264_no_bframes.mp4"), std::nullopt, 64);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "task.error.no_audio");
  auto missing = waveform_of(t.app, (t.home / "missing.wav").string(), std::nullopt, 64);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "error.missing");
}

}  // namespace
}  // namespace brova::playback
