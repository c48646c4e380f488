// The light copy: arguments, the copy's life in Playback, and real copies
// made by the real ffmpeg with their updates, journal record and admission.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/asset_scope.h"
#include "ffmpeg/args.h"
#include "json/parse.h"
#include "json/write.h"
#include "media/analyze.h"
#include "media_builders.h"
#include "playback/light_copy.h"
#include "playback/media_open.h"
#include "playback/playback.h"
#include "queue/encoders.h"
#include "report/journal.h"
#include "settings/settings_store.h"
#include "support/eventually.h"
#include "support/fixture_media.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "support/test_app.h"
#include "tools/fake_tools.h"
#include "support/tool_inputs.h"

namespace brova::playback {
namespace {

using namespace std::chrono_literals;
using brova::testing::eventually;
using brova::testing::media_path;
using brova::testing::TestApp;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// --- Arguments ----------------------------------------------------------------

TEST(LightCopySize, ShortSideAtMost540WithEvenSides) {
  struct Case {
    std::uint32_t width, height;
    std::uint16_t rotation;
    FrameSize size;
  };
  // The rotation is applied before the limit: 1920x1080 turned by 90 is shown as 1080x1920 and so
  // becomes 540x960. 1366x768 scales by 540/768 to 960.47, taken as 960. A short side under 540 is
  // not enlarged, but odd sides go up to even ones: 853 becomes 854, and 1x1 becomes 2x2.
  const Case cases[] = {
      {1920, 1080, 0, {960, 540}}, {1920, 1080, 90, {540, 960}}, {3840, 2160, 0, {960, 540}},
      {1366, 768, 0, {960, 540}},  {854, 480, 0, {854, 480}},    {853, 480, 0, {854, 480}},
      {640, 360, 0, {640, 360}},   {1, 1, 0, {2, 2}},            {1080, 1920, 270, {960, 540}},
  };
  for (const auto& c : cases) {
    media::VideoInfo v;
    v.width = c.width;
    v.height = c.height;
    v.rotation = c.rotation;
    EXPECT_EQ(light_copy_size(v), c.size) << c.width << "x" << c.height << " " << c.rotation;
  }
}

TEST(LightCopyArgs, PictureAndSound) {
  using namespace testing;
  // Of the two sound streams, the one built with the extra `true` is expected in the copy (0:2),
  // though 0:1 comes before it.
  auto info = media_of({video_stream(0, "h264"), audio_stream(1, "aac"), audio_stream(2, "aac", 2, true)});
  const Args args = light_copy_args(brova::testing::named_input("/v/a b.mkv"), info, VideoEncoder::open_h264,
                                    ffmpeg::kCurrentFfmpeg, brova::testing::named_output("/c/p.mp4"));
  Args expected{"-i", "/v/a b.mkv", "-map", "0:0", "-map", "0:2", "-vf", "scale=960:540,format=yuv420p"};
  // Taken from the same builder for the encoder's own options, so this test fixes where they stand
  // among the arguments and does not repeat them.
  const auto encoder = ffmpeg::video_encoder_args(VideoEncoder::open_h264, 1'500'000, ffmpeg::kCurrentFfmpeg);
  expected.insert(expected.end(), encoder.begin(), encoder.end());
  expected.insert(expected.end(), {"-g", "30", "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-movflags", "+faststart",
                                   "/c/p.mp4"});
  EXPECT_EQ(args, expected);
}

TEST(LightCopyArgs, FrameRateLimitAndHevcSkipping) {
  using namespace testing;
  auto hevc60 = media_of({video_stream(0, "hevc", "yuv420p", 640, 360)});
  // 60 frames a second is over the limit of 30; the variants below change one property each from
  // this base.
  hevc60.streams[0].video->fps = 60.0;
  const Args hevc_args = light_copy_args(brova::testing::named_input("/v/a.mp4"), hevc60, VideoEncoder::open_h264,
                                         ffmpeg::kCurrentFfmpeg, brova::testing::named_output("/c/p.mp4"));
  // `-skip_frame` is an option of the decoder, so it has to stand before the `-i` it applies to.
  EXPECT_EQ(Args(hevc_args.begin(), hevc_args.begin() + 4), (Args{"-skip_frame", "noref", "-i", "/v/a.mp4"}));
  // At 60 fps a frame lasts 1/60 s, and the shift of 0.008333 s is half of that. The time base is
  // set to microseconds first, so the shift is not lost to the rounding of a coarser one. The
  // index is 7 because the two skip arguments push the filter two places on from 5.
  EXPECT_EQ(hevc_args.at(7),
            "settb=AVTB,setpts=PTS-0.008333/TB,fps=30:round=up,settb=AVTB,scale=640:360,format=yuv420p");

  // At 30 fps nothing has to be dropped: neither the skipping nor the `fps` filter appears, and
  // the filter chain is back at index 5.
  auto hevc30 = hevc60;
  hevc30.streams[0].video->fps = 30.0;
  const Args slow = light_copy_args(brova::testing::named_input("/v/a.mp4"), hevc30, VideoEncoder::open_h264,
                                    ffmpeg::kCurrentFfmpeg, brova::testing::named_output("/c/p.mp4"));
  EXPECT_EQ(slow.at(0), "-i");
  EXPECT_EQ(slow.at(5), "scale=640:360,format=yuv420p");

  // The same 60 fps in H.264: the rate limit stays, but the decoder skips no frames, so skipping
  // depends on the codec as well as on the rate.
  auto h264_60 = hevc60;
  h264_60.streams[0].codec = "h264";
  const Args h264 = light_copy_args(brova::testing::named_input("/v/a.mp4"), h264_60, VideoEncoder::open_h264,
                                    ffmpeg::kCurrentFfmpeg, brova::testing::named_output("/c/p.mp4"));
  EXPECT_EQ(h264.at(0), "-i");
  EXPECT_EQ(h264.at(5), "settb=AVTB,setpts=PTS-0.008333/TB,fps=30:round=up,settb=AVTB,scale=640:360,format=yuv420p");
}

TEST(LightCopyArgs, SoundOnly) {
  using namespace testing;
  // A cover picture is a video stream to ffmpeg, yet it must not make this a video copy: just the
  // sound is mapped, and `-vn` keeps pictures out.
  auto mp3 = media_of({cover_stream(0), audio_stream(1, "mp3")}, "mp3");
  EXPECT_EQ(light_copy_args(brova::testing::named_input("/v/a.mp3"), mp3, VideoEncoder::open_h264,
                            ffmpeg::kCurrentFfmpeg, brova::testing::named_output("/c/p.m4a")),
            (Args{"-i", "/v/a.mp3", "-map", "0:1", "-vn", "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-movflags",
                  "+faststart", "/c/p.m4a"}));
}

TEST(EncoderCandidates, PreferredFirstWhenItWorks) {
  using enum VideoEncoder;
  using List = std::vector<VideoEncoder>;
  // A preferred encoder moves to the front if it is in the working list. One that is not there
  // (h264_qsv) is ignored and the order stays as it was; with an empty list, not even the
  // preferred one is tried.
  EXPECT_EQ(encoder_candidates({h264_nvenc, open_h264}, open_h264), (List{open_h264, h264_nvenc}));
  EXPECT_EQ(encoder_candidates({h264_nvenc, open_h264}, h264_qsv), (List{h264_nvenc, open_h264}));
  EXPECT_EQ(encoder_candidates({h264_nvenc, open_h264}, std::nullopt), (List{h264_nvenc, open_h264}));
  EXPECT_TRUE(encoder_candidates({}, open_h264).empty());
}

TEST(PlaybackStatusJson, MembersInOrderAndPathsChecked) {
  EXPECT_EQ(*playback_status_json({"/v/a.mkv", PlaybackState::preparing, 0.25, std::nullopt}),
            R"({"source":"/v/a.mkv","state":"preparing","progress":0.25,"file":null})");
  EXPECT_EQ(*playback_status_json({"/v/a.mkv", PlaybackState::ready, std::nullopt, fs::path("/c/p.mp4")}),
            R"({"source":"/v/a.mkv","state":"ready","progress":null,"file":"/c/p.mp4"})");
  // JSON has no way to write NaN, so such a progress comes out as null and the text stays valid.
  EXPECT_EQ(*playback_status_json({"/v/a", PlaybackState::failed, std::nan(""), std::nullopt}),
            R"({"source":"/v/a","state":"failed","progress":null,"file":null})");
  // The byte 0xFF occurs nowhere in UTF-8. The whole status is refused, since a replaced character
  // would name another file.
  auto bad = playback_status_json({"/v/\xff.mkv", PlaybackState::preparing, std::nullopt, std::nullopt});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

TEST(EmitPlaybackUpdate, OnlyTheCurrentCopyChangesAndIsReported) {
  TestApp t;
  init_playback(t.app);
  auto playback = t.app->state<Playback>();
  // The copy is put in place by hand, with token 2 and no task behind it, so the calls below are
  // the one source of updates.
  playback->light_copy =
      LightCopy{"/v/a.mkv", "/c/p.mp4", ffmpeg::new_child_slot(), 2, {}, PlaybackState::preparing, nullptr};

  // The task of a replaced copy (token 1) changes nothing and says nothing.
  emit_playback_update(t.app, 1, PlaybackState::failed, std::nullopt);
  EXPECT_EQ(playback->light_copy->state, PlaybackState::preparing);
  EXPECT_TRUE(t.shell->events_named("playback://update").empty());

  // The matching token both changes the stored state and sends an event.
  emit_playback_update(t.app, 2, PlaybackState::preparing, 0.5);
  emit_playback_update(t.app, 2, PlaybackState::ready, std::nullopt);
  EXPECT_EQ(playback->light_copy->state, PlaybackState::ready);
  const auto events = t.shell->events_named("playback://update");
  ASSERT_EQ(events.size(), 2u);
  // The copy has its path from the start, but `file` stays null until the state is ready, so the
  // page is not given an unfinished file.
  EXPECT_EQ(events[0].payload_json, R"({"source":"/v/a.mkv","state":"preparing","progress":0.5,"file":null})");
  EXPECT_EQ(events[1].payload_json, R"({"source":"/v/a.mkv","state":"ready","progress":null,"file":"/c/p.mp4"})");
}

// --- Real copies ----------------------------------------------------------------

// The usage journal is one per process: every test of this binary shares
// one, in a folder that lives as long as the process, and counts only the
// records written since it began.
void start_shared_journal(const AppHandle& app) {
  // Static, so that the folder outlasts the test that happens to start the journal; later tests
  // still write there.
  static brova::testing::ScratchDir folder;
  static std::once_flag once;
  std::call_once(once, [&] {
    // Set just around the start of the journal; the variable is put back when this block ends, and
    // the tests run with their own.
    brova::testing::ScopedEnv data_home("XDG_DATA_HOME", folder.path().string());
    report::start_journal(app, true);
  });
}

std::vector<report::PreviewEvent> all_preview_records() {
  std::vector<report::PreviewEvent> out;
  // The journal holds records of several types; the others are passed over, and the order is kept.
  for (const auto& e : report::read_journal())
    if (auto* p = std::get_if<report::PreviewEvent>(&e)) out.push_back(*p);
  return out;
}

// An app with what a light copy needs: a given list of working encoders in place of a probe,
// default settings, the shared journal and Playback. The helpers read what the copy sent to the
// shell and wrote to the journal, because the copy runs in a task of its own and its result is not
// returned by the call that starts it.
struct CopyApp : TestApp {
  std::shared_ptr<queue::Encoders> encoders = std::make_shared<queue::Encoders>();

  explicit CopyApp(std::vector<VideoEncoder> working = {VideoEncoder::open_h264}) {
    // The list of encoders is the test's choice, but the facts about ffmpeg come from the real
    // tool. This runs before a test can switch the tool folder to fakes.
    encoders->finish(std::move(working), ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(app), 30s));
    app->manage(encoders);
    app->manage(SettingsStore::load(std::nullopt));
    start_shared_journal(app);
    // Counted after the journal has started and before this app can make a copy. If earlier tests
    // left three records, the first one of this app is at index 3.
    records_before = all_preview_records().size();
    init_playback(app);
  }
  std::size_t records_before = 0;

  // Opens `source` with the real ffprobe (later analyses reuse it), then
  // runs every later tool from `tools`.
  bool open_then_use_tools(const std::string& source, const fs::path& tools) {
    // The order matters: the fakes must not be in place yet when the file is analysed.
    if (!media_open(app, source).ok()) return false;
    app->state<ffmpeg::ToolFolder>()->dir = tools;
    return true;
  }

  std::vector<json::Value> updates() const {
    std::vector<json::Value> out;
    for (const auto& e : shell->events_named("playback://update")) out.push_back(*json::parse(e.payload_json));
    return out;
  }
  // Takes the events as an argument so that it can be used inside a `wait_for` condition, which is
  // handed the list.
  static std::size_t count_state(const std::vector<RecordedEvent>& events, const std::string& state) {
    std::size_t n = 0;
    for (const auto& e : events)
      if (e.name == "playback://update") n += json::parse(e.payload_json)->find("state")->as_string() == state;
    return n;
  }
  // Waits for the final update ("ready" or "failed") of the copy of `source`.
  std::string wait_final_state(const std::string& source) {
    // Stays empty if the time runs out, so the caller's comparison fails. The search covers the
    // events from the start: for a second copy of the same source it would be met at once by the
    // first copy's final state. Tests that make a second copy therefore wait with `count_state`.
    std::string state;
    shell->wait_for(
        [&](const std::vector<RecordedEvent>& events) {
          for (const auto& e : events) {
            auto v = json::parse(e.payload_json);
            if (e.name != "playback://update" || !v || v->find("source")->as_string() != source) continue;
            const std::string s = v->find("state")->as_string();
            if (s != "preparing") state = s;
          }
          return !state.empty();
        },
        120s);
    return state;
  }
  std::vector<report::PreviewEvent> preview_records() const {
    auto all = all_preview_records();
    // The `min` keeps the start inside the list if the journal now reads back fewer records than
    // were counted before; the result is then empty.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(records_before, all.size())), all.end()};
  }
};

// Gives the answer in the JSON form the page gets. A refusal is noted as a test failure and
// returns a null value, so the caller does not read a status that is not there.
json::Value prepare(CopyApp& t, const std::string& path) {
  auto status = playback_prepare(t.app, path);
  EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error().detail);
  return status.ok() ? *json::parse(*playback_status_json(*status)) : json::Value();
}

TEST(LightCopy, NonPlayableFileBecomesAPlayableAdmittedCopy) {
  CopyApp t;
  const std::string source = media_path("hevc_aac.mp4");
  // Progress is null, not 0, since no ffmpeg has reported yet.
  auto first = prepare(t, source);
  EXPECT_EQ(json::to_compact(first), R"({"source":")" + source + R"(","state":"preparing","progress":null,"file":null})");

  // Asked again at once: the same copy (preparing, or ready if it was quick), no second ffmpeg.
  auto again = prepare(t, source);
  EXPECT_NE(again.find("state")->as_string(), "failed");

  ASSERT_EQ(t.wait_final_state(source), "ready");
  const auto updates = t.updates();
  ASSERT_GE(updates.size(), 2u);
  double last = 0;
  // Leaves out the last update, which is the ready one and has a null progress. From 0 on, each
  // step must be at least 0.01; the 1e-9 allows for floating-point error in the subtraction.
  for (std::size_t i = 0; i + 1 < updates.size(); ++i) {
    const double progress = updates[i].find("progress")->as_number().as_double();
    EXPECT_GE(progress - last, 0.01 - 1e-9);
    EXPECT_LE(progress, 1.0);
    last = progress;
  }
  const json::Value& ready = updates.back();
  const fs::path file = ready.find("file")->as_string();
  // The name is made of the process id and the number of the copy within this app, with .mp4 for a
  // picture and .m4a for sound alone.
  EXPECT_EQ(file, t.preview_dir() / ("preview-" + std::to_string(::getpid()) + "-1.mp4"));
  EXPECT_TRUE(t.app->state<AssetScope>()->is_admitted(file));

  // The file is analysed afresh and put to the same question that decides whether a source needs a
  // copy, so a copy that itself needed a copy would fail here.
  auto copy = media::analyze_media(t.app, file.string());
  ASSERT_TRUE(copy.ok());
  EXPECT_TRUE(can_play_directly(file.string(), *copy));
  EXPECT_EQ(copy->streams.at(0).codec, "h264");

  auto records = t.preview_records();
  // One record for two requests: the second one joined the running copy.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].ok);

  // Ready and unchanged: reused, answered as ready, with the first call's spelling.
  auto reused = prepare(t, std::string(source).replace(source.rfind('/'), 1, "//"));
  EXPECT_EQ(json::to_compact(reused),
            R"({"source":")" + source + R"(","state":"ready","progress":null,"file":")" + file.string() + R"("})");
  // Still one record, so the answer came from the existing copy.
  EXPECT_EQ(t.preview_records().size(), 1u);
}

// Uses `lstat`, so a symbolic link would be judged by itself and not by its target. The mask drops
// the file type and keeps the permission bits. A path that cannot be read gives 0, which equals
// neither mode expected below.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A copy of a private video is as private as the video.
TEST(LightCopy, TheCopyAndItsFolderArePrivate) {
  CopyApp t;
  const fs::path source = t.home / "private.mp3";
  fs::copy_file(media_path("audio.mp3"), source);
  // Set explicitly, since `copy_file` brings along the permissions of the shared media file.
  fs::permissions(source, fs::perms(0600));
  prepare(t, source.string());
  ASSERT_EQ(t.wait_final_state(source.string()), "ready");
  const fs::path file = t.updates().back().find("file")->as_string();
  EXPECT_EQ(mode_of(t.preview_dir()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
}

// A preview folder the page cannot be told about (not UTF-8) still ends the
// copy, as failed, and the journal records no success.
TEST(LightCopy, ACacheFolderThatIsNotUtf8EndsAsFailed) {
  CopyApp t;
  // 0xE9 opens a three-byte sequence in UTF-8, so alone at the end of the name it is invalid.
  brova::testing::ScopedEnv cache("XDG_CACHE_HOME", (t.home / "cach\xe9").string());
  const std::string source = media_path("audio.mp3");
  auto first = prepare(t, source);
  // The first answer carries no file, so the folder's name does no harm yet; it matters when the
  // finished copy has to be announced.
  EXPECT_EQ(first.find("state")->as_string(), "preparing");
  ASSERT_EQ(t.wait_final_state(source), "failed");
  auto records = t.preview_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].ok);
}

TEST(LightCopy, ChangedSourceGetsANewCopyAndTheOldOneIsDeleted) {
  CopyApp t;
  // A copy of its own, because the test changes the modification time and the shared media must
  // stay as it is.
  const fs::path source = t.home / "song.mp3";
  fs::copy_file(media_path("audio.mp3"), source);
  prepare(t, source.string());
  ASSERT_EQ(t.wait_final_state(source.string()), "ready");
  const fs::path first = t.preview_dir() / ("preview-" + std::to_string(::getpid()) + "-1.m4a");
  EXPECT_TRUE(fs::exists(first));

  // Same size, new modification time: the old picture must not be reused.
  fs::last_write_time(source, fs::last_write_time(source) + 5s);
  auto second = prepare(t, source.string());
  EXPECT_EQ(second.find("state")->as_string(), "preparing");
  // Checked with no wait: the old file is gone by the time the second request returns.
  EXPECT_FALSE(fs::exists(first));
  // Waits for a second ready, as the first copy's is already among the events.
  ASSERT_TRUE(t.shell->wait_for([&](const auto& events) { return CopyApp::count_state(events, "ready") == 2; }, 120s));
  EXPECT_EQ(t.updates().back().find("file")->as_string(),
            (t.preview_dir() / ("preview-" + std::to_string(::getpid()) + "-2.m4a")).string());
}

TEST(LightCopy, CopyThePageCannotLoadIsNoSuccess) {
  CopyApp t;
  // It shares the shell with `t`, which is why the updates of this app's copy can be awaited
  // through `t`.
  auto scopeless = std::make_shared<App>(t.shell);  // the same tools and managed state, but no asset scope
  scopeless->manage(t.app->state<ffmpeg::ToolFolder>());
  scopeless->manage(t.encoders);
  scopeless->manage(t.app->state<SettingsStore>());
  init_playback(scopeless);
  const std::string source = media_path("audio.mp3");
  ASSERT_TRUE(playback_prepare(scopeless, source).ok());
  ASSERT_EQ(t.wait_final_state(source), "failed");
  // Shut down before looking, so that the task has ended and its clean-up of the file is not still
  // under way.
  scopeless->runtime().shutdown();
  EXPECT_FALSE(fs::exists(t.preview_dir() / ("preview-" + std::to_string(::getpid()) + "-1.m4a")));
  auto records = t.preview_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].ok);
}

TEST(LightCopy, NoWorkingEncoderFailsAtOnce) {
  brova::testing::FakeTools fakes;
  // An empty list of working encoders leaves nothing to attempt.
  CopyApp t(std::vector<VideoEncoder>{});
  const std::string source = media_path("hevc_aac.mp4");
  ASSERT_TRUE(t.open_then_use_tools(source, fakes.dir()));
  // The request itself is still accepted; the failure arrives as an update.
  prepare(t, source);
  ASSERT_EQ(t.wait_final_state(source), "failed");
  // No ffmpeg was started, yet the failure is recorded in the journal like any other.
  EXPECT_TRUE(fakes.calls("ffmpeg").empty());
  auto records = t.preview_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].ok);
}

TEST(LightCopy, AttemptsHardwareFirstThenEachEncoderAndLogsEachFailure) {
  brova::testing::FakeTools fakes;
  // Given without a call number, this serves every ffmpeg call, so each attempt fails and the
  // whole sequence can be seen.
  fakes.set("ffmpeg", {{"EXIT", "1"}, {"STDERR", "Device creation failed\\n"}});
  CopyApp t({VideoEncoder::h264_nvenc, VideoEncoder::open_h264});
  const std::string source = media_path("hevc_aac.mp4");
  ASSERT_TRUE(t.open_then_use_tools(source, fakes.dir()));

  prepare(t, source);
  ASSERT_EQ(t.wait_final_state(source), "failed");
  const auto calls = fakes.calls("ffmpeg");
  // Two encoders make three attempts, not four: the first encoder is tried with hardware decoding
  // and then without, the second just without.
  ASSERT_EQ(calls.size(), 3u);
  auto has = [](const Args& args, const std::string& value) {
    return std::find(args.begin(), args.end(), value) != args.end();
  };
  EXPECT_TRUE(has(calls[0], "-hwaccel") && has(calls[0], "vaapi") && has(calls[0], "h264_nvenc"));
  EXPECT_TRUE(!has(calls[1], "-hwaccel") && has(calls[1], "h264_nvenc"));
  EXPECT_TRUE(!has(calls[2], "-hwaccel") && has(calls[2], "libx264"));
  // These stand before the copy's own arguments; `-progress pipe:1` sends the reports to standard
  // output, apart from the error text.
  EXPECT_EQ(Args(calls[0].begin(), calls[0].begin() + 8),
            (Args{"-hide_banner", "-nostdin", "-nostats", "-y", "-v", "error", "-progress", "pipe:1"}));

  // Every failed attempt must leave its own entry, with the arguments it was run with and ffmpeg's
  // error text, and not just the last one. The count goes by the label, moving one character on
  // after each find.
  const std::string log = t.tool_log();
  std::size_t entries = 0;
  for (auto at = log.find(" ffmpeg (copia ligera) "); at != std::string::npos; at = log.find(" ffmpeg (copia ligera) ", at + 1))
    ++entries;
  EXPECT_EQ(entries, 3u) << log;
  EXPECT_NE(log.find("ffmpeg (copia ligera) -hwaccel vaapi -i "), std::string::npos) << log;
  EXPECT_NE(log.find("Device creation failed"), std::string::npos);
  EXPECT_FALSE(fs::exists(t.preview_dir() / ("preview-" + std::to_string(::getpid()) + "-1.mp4")));
}

TEST(LightCopy, StalledAttemptIsKilledAndTheNextOneRuns) {
  std::string same_position;  // a minute of reports that never get further
  // 240 reports at 0.25 s make 60 s, ten times the limit of 6 s set below. The first stall goes
  // silent after one report; the second keeps reporting the same position, so reports alone must
  // not count as progress.
  for (int i = 0; i < 240; ++i) same_position += "100000 ";
  const std::map<std::string, std::string> stalls[] = {
      {{"PROGRESS", "100000"}, {"PROGRESS_END", "0"}, {"FOREVER", "1"}},
      {{"PROGRESS", same_position}, {"PROGRESS_INTERVAL", "0.25"}, {"PROGRESS_END", "0"}, {"EXIT", "1"}},
  };
  for (const auto& stall : stalls) {
    brova::testing::FakeTools fakes;
    // The stall is for the first call; the next setting serves the calls after it.
    fakes.set("ffmpeg", stall, 1);
    fakes.set("ffmpeg", {{"PROGRESS", "1000000 2000000"}, {"WRITE_OUTPUT", "16"}});
    CopyApp t;
    // Long enough for the second attempt to start and report on a loaded machine.
    t.app->manage(std::make_shared<LightCopyLimits>(LightCopyLimits{6s}));
    const std::string source = media_path("hevc_aac.mp4");
    ASSERT_TRUE(t.open_then_use_tools(source, fakes.dir()));

    prepare(t, source);
    ASSERT_EQ(t.wait_final_state(source), "ready");
    // With one encoder the second attempt is the same encoder without hardware decoding.
    EXPECT_EQ(fakes.calls("ffmpeg").size(), 2u);
    const std::string log = t.tool_log();
    EXPECT_NE(log.find("sin avance"), std::string::npos) << log;
    // Progress of the second attempt, from 0 again: 1 s and 2 s of a 2 s file.
    const auto updates = t.updates();
    // The last three updates are 0.5, 1.0 and ready. Positions are in microseconds, so 1000000 is
    // 1 s, and 1 s of 2 s is 0.5.
    ASSERT_GE(updates.size(), 3u);
    EXPECT_DOUBLE_EQ(updates[updates.size() - 3].find("progress")->as_number().as_double(), 0.5);
  }
}

TEST(LightCopy, ProgressInStepsOfAHundredthAndNoneWithoutADuration) {
  using namespace testing;
  brova::testing::FakeTools fakes;
  fakes.set("ffmpeg", {{"PROGRESS", "500000 1000000 1500000 2000000"}, {"WRITE_OUTPUT", "16"}});
  CopyApp t;
  // The fakes can be set at once here: the analysis is planted by hand below, so no file has to be
  // opened with ffprobe.
  t.app->state<ffmpeg::ToolFolder>()->dir = fakes.dir();
  auto open = [&](const std::string& path, std::optional<double> duration) {
    auto info = media_of({audio_stream(0, "mp3")}, "mp3");
    // The fraction is worked out from this duration and not from the media's real length, which
    // lets the test choose the scale.
    info.duration_s = duration;
    // Of that very file: the open file's analysis serves only the file it describes.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    info.identity = files::stamp_of(st);
    auto playback = t.app->state<Playback>();
    // Playback is shared with the copy's task, so its open file is replaced under the lock.
    std::lock_guard lock(playback->mutex);
    playback->open_file = OpenFile{path, info};
  };
  auto progress_of = [&](const std::string& source) {
    std::vector<double> sent;
    // Updates without a progress, such as the ready one, are left out.
    for (const auto& u : t.updates())
      if (u.find("source")->as_string() == source && !u.find("progress")->is_null())
        sent.push_back(u.find("progress")->as_number().as_double());
    return sent;
  };

  // 100 s: 0.5 s sends nothing, 1.0 s 0.01, 1.5 s nothing, 2.0 s 0.02.
  const std::string hundred_seconds = media_path("audio.mp3");
  open(hundred_seconds, 100.0);
  prepare(t, hundred_seconds);
  ASSERT_EQ(t.wait_final_state(hundred_seconds), "ready");
  EXPECT_EQ(progress_of(hundred_seconds), (std::vector<double>{0.01, 0.02}));

  const std::string unknown = media_path("audio.m4a");
  open(unknown, std::nullopt);
  prepare(t, unknown);
  ASSERT_EQ(t.wait_final_state(unknown), "ready");
  // Without a duration there is nothing to divide by, so the reports send no update; the end of
  // the copy is still announced.
  EXPECT_TRUE(progress_of(unknown).empty());
}

TEST(LightCopy, AFailedCopyIsMadeAgain) {
  brova::testing::FakeTools fakes;
  // Calls 1 and 2 are the two attempts of the first copy, so that copy fails as a whole; from call
  // 3 on ffmpeg succeeds.
  fakes.set("ffmpeg", {{"EXIT", "1"}}, 1);
  fakes.set("ffmpeg", {{"EXIT", "1"}}, 2);
  fakes.set("ffmpeg", {{"WRITE_OUTPUT", "16"}});
  CopyApp t;
  const std::string source = media_path("audio.mp3");
  ASSERT_TRUE(t.open_then_use_tools(source, fakes.dir()));
  prepare(t, source);
  ASSERT_EQ(t.wait_final_state(source), "failed");
  EXPECT_EQ(fakes.calls("ffmpeg").size(), 2u);  // with and without hardware decoding

  // The source has not changed, but a failed copy is not reused as a ready one is.
  EXPECT_EQ(prepare(t, source).find("state")->as_string(), "preparing");
  // Counts ready updates, because `wait_final_state` would return the earlier "failed" at once.
  ASSERT_TRUE(t.shell->wait_for([&](const auto& events) { return CopyApp::count_state(events, "ready") == 1; }, 120s));
  // Number 2: the failed copy used up number 1, so the new file does not take its name.
  EXPECT_EQ(t.updates().back().find("file")->as_string(),
            (t.preview_dir() / ("preview-" + std::to_string(::getpid()) + "-2.m4a")).string());
}

TEST(LightCopy, DiscardedWhileRunningEndsQuietly) {
  brova::testing::FakeTools fakes;
  fakes.set("ffmpeg", {{"PROGRESS", "100000"}, {"PROGRESS_END", "0"}, {"FOREVER", "1"}});
  CopyApp t;
  const std::string source = media_path("hevc_aac.mp4");
  ASSERT_TRUE(t.open_then_use_tools(source, fakes.dir()));
  prepare(t, source);
  // The discard must meet a running ffmpeg, so the test waits until the fake has been called.
  ASSERT_TRUE(eventually([&] { return fakes.calls("ffmpeg").size() == 1; }));

  // Opening another file discards the copy: its ffmpeg is killed.
  t.app->state<ffmpeg::ToolFolder>()->dir = BROVA_BIN_DIR;
  ASSERT_TRUE(media_open(t.app, media_path("audio.mp3")).ok());
  t.app->runtime().shutdown();  // the copy's task has ended
  // Neither "ready" nor "failed" may be sent for a copy that nobody waits for any more.
  for (const auto& update : t.updates()) EXPECT_EQ(update.find("state")->as_string(), "preparing");
  EXPECT_TRUE(t.preview_records().empty());
  // A killed attempt must not be taken for a failed one, or the next attempt would start for a
  // discarded copy.
  EXPECT_EQ(fakes.calls("ffmpeg").size(), 1u);
}

TEST(LightCopy, ExitStopsTheCopyAndRemovesThePreviewFolder) {
  brova::testing::FakeTools fakes;
  fakes.set("ffmpeg", {{"FOREVER", "1"}});
  CopyApp t;
  const std::string source = media_path("audio.mp3");
  ASSERT_TRUE(t.open_then_use_tools(source, fakes.dir()));
  prepare(t, source);
  ASSERT_TRUE(eventually([&] { return fakes.calls("ffmpeg").size() == 1; }));
  // This ffmpeg never ends by itself, so the copy has to be stopped here. The runtime is shut down
  // next, and the checks then look at the folder and the journal once the task can no longer write
  // to them.
  shutdown_playback(t.app);
  t.app->runtime().shutdown();
  EXPECT_FALSE(fs::exists(t.preview_dir()));
  EXPECT_TRUE(t.preview_records().empty());
}

}  // namespace
}  // namespace brova::playback
