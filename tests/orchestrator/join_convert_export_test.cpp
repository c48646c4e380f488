// Convert, extract and join exported end to end through the orchestrator and
// the real job builder on generated media, each output checked with ffprobe.
#include <gtest/gtest.h>

#include "json/parse.h"
#include "media/analyze.h"
#include "orchestrator/execute.h"
#include "orchestrator/output_naming.h"
#include "orchestrator/prepare.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "support/fixture_media.h"
#include "support/fuse_drive.h"
#include "task_harness.h"

namespace brova::orchestrator {
namespace {

namespace fs = std::filesystem;

struct ExportHarness : testing::TaskHarness {
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(t.app), std::chrono::seconds(30));

  fs::path copy_fixture(const std::string& name, const fs::path& as) {
    auto to = t.home.path() / as;
    fs::create_directories(to.parent_path());
    fs::copy_file(testing::media_path(name), to);
    return to;
  }

  // Prepares and registers the task as task_start does, with the software
  // encoder as the only candidate; the key of a refusal, else runs it here
  // and answers its last record.
  Result<json::Value, std::string> run(tasks::TaskRequest request, const fs::path& output) {
    auto prepared = prepare_task(t.app, std::move(request), output, false);
    if (!prepared) return err(tasks::task_error_key(prepared.error()));
    prepared->candidates = {VideoEncoder::open_h264};
    prepared->tool_facts = facts;
    auto id = tasks->register_task(*prepared);
    if (!id) return err(tasks::task_error_key(id.error()));
    run_task(std::move(*prepared), tasks, *id);
    auto events = t.shell->events_named("task://update");
    return json::parse(events.back().payload_json).value();
  }

  // The H.264 + AAC fixture remuxed into Matroska under `as`.
  fs::path mkv_fixture(const fs::path& as) {
    auto source = copy_fixture("h264_aac.mp4", "mkv source.mp4");
    const fs::path mkv = t.home.path() / as;
    const ffmpeg::ToolArgs remux = {"-v", "error", "-i", source.string(), "-c", "copy", mkv.string()};
    auto made = ffmpeg::run_process(
        ffmpeg::RunSpec{std::chrono::seconds(60), ffmpeg::ffmpeg_runner(t.app), "ffmpeg", remux});
    EXPECT_TRUE(made && made->exit_code == 0);
    fs::remove(source);
    return mkv;
  }

  // The output task_prepare proposes for the request.
  fs::path proposed(const tasks::TaskRequest& request, std::string_view suffix) {
    auto analyses = analyze_inputs(t.app, request);
    EXPECT_TRUE(analyses);
    auto output = default_output_path(request, *analyses, suffix, facts);
    EXPECT_TRUE(output);
    return output ? *output : fs::path();
  }

  media::MediaInfo probe(const fs::path& file) {
    auto info = media::analyze_media(t.app, file.string());
    EXPECT_TRUE(info) << file;
    return info ? *info : media::MediaInfo{};
  }
};

std::string field(const json::Value& record, std::string_view key) {
  const auto* value = record.find(key);
  return value && value->is_string() ? value->as_string() : "";
}

// "h264 320x240 r0 + aac": the codecs in stream order, with the picture's size and rotation.
std::string streams_of(const media::MediaInfo& info) {
  std::string text;
  for (const auto& stream : info.streams) {
    if (!text.empty()) text += " + ";
    text += stream.codec.value_or("?");
    if (stream.video) {
      text += " " + std::to_string(stream.video->width) + "x" + std::to_string(stream.video->height) + " r" +
              std::to_string(stream.video->rotation);
    }
  }
  return text;
}

TEST(ConvertExport, RemuxAndReencode) {
  ExportHarness h;
  // An H.264 + AAC Matroska file remuxes into MP4 without re-encoding.
  const fs::path mkv = h.mkv_fixture("film.mkv");
  auto record = h.run(tasks::ConvertRequest{mkv.string(), false}, h.t.home.path() / "film.mp4");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(field(*record, "state"), "done");
  EXPECT_EQ(field(*record, "via"), "copy");
  auto out = h.probe(h.t.home.path() / "film.mp4");
  EXPECT_EQ(out.container.substr(0, 3), "mov");
  EXPECT_EQ(streams_of(out), "h264 320x240 r0 + aac");
  EXPECT_NEAR(out.duration_s.value_or(0), 3, 0.1);

  // VP9 + Opus cannot be remuxed; with maximum compatibility it becomes H.264 + AAC.
  auto webm = h.copy_fixture("vp9_opus.webm", "clip.webm");
  EXPECT_EQ(h.run(tasks::ConvertRequest{webm.string(), false}, h.t.home.path() / "clip.mp4").error(),
            "task.convert.error.cannot_remux");
  record = h.run(tasks::ConvertRequest{webm.string(), true}, h.t.home.path() / "clip.mp4");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(field(*record, "state"), "done") << field(*record, "error");
  out = h.probe(h.t.home.path() / "clip.mp4");
  EXPECT_EQ(streams_of(out), "h264 320x240 r0 + aac");
  EXPECT_NEAR(out.duration_s.value_or(0), 2, 0.1);

  // A portrait phone video comes out upright at its displayed size.
  auto phone = h.copy_fixture("rotated.mp4", "phone.mp4");
  record = h.run(tasks::ConvertRequest{phone.string(), true}, h.t.home.path() / "phone (h264).mp4");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(field(*record, "state"), "done") << field(*record, "error");
  EXPECT_EQ(streams_of(h.probe(h.t.home.path() / "phone (h264).mp4")), "h264 240x320 r0 + aac");
}

TEST(RotateExport, CopyOfAnMkvUnderItsProposedNameIsTurned) {
  ExportHarness h;
  const fs::path mkv = h.mkv_fixture("film.mkv");
  const tasks::RotateRequest rotate{mkv.string(), tasks::Turn::right90, false};
  const fs::path output = h.proposed(rotate, "girado");
  // Only ffmpeg 6 and later turn a Matroska file by metadata.
  EXPECT_EQ(output.filename(), h.facts.has_display_rotation() ? "film (girado).mkv" : "film (girado).mp4");
  auto record = h.run(rotate, output);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(field(*record, "state"), "done") << field(*record, "error");
  EXPECT_EQ(field(*record, "via"), "copy");
  EXPECT_EQ(streams_of(h.probe(output)), "h264 320x240 r90 + aac");
}

TEST(Exports, NamesThatAreNotUtf8ReachTheTools) {
  ExportHarness h;
  const fs::path mkv = h.mkv_fixture("caf\xe9.mkv");
  const fs::path music = h.copy_fixture("audio.mp3", "m\xfasica.mp3");
  struct Case {
    tasks::TaskRequest request;
    const char* suffix;
    const char* streams;
  };
  const Case cases[] = {
      {tasks::ConvertRequest{mkv.string(), false}, "", "h264 320x240 r0 + aac"},
      {tasks::ExtractRequest{mkv.string(), tasks::ExtractFormat::m4a, std::nullopt}, "", "aac"},
      {tasks::MuteRequest{mkv.string()}, "mudo", "h264 320x240 r0"},
      {tasks::TrimRequest{mkv.string(), 0.5, 2, true}, "recorte", "h264 320x240 r0 + aac"},
      {tasks::AddMusicRequest{mkv.string(), {{music.string(), 0.5, 0, 0, std::nullopt}}, 1, {}}, "con música",
       "h264 320x240 r0 + aac"},
  };
  for (const auto& c : cases) {
    const fs::path output = h.proposed(c.request, c.suffix);
    auto record = h.run(c.request, output);
    ASSERT_TRUE(record) << output << ": " << record.error();
    EXPECT_EQ(field(*record, "state"), "done") << output << ": " << field(*record, "error");
    EXPECT_EQ(field(*record, "input"), h.t.home.path().string() + "/caf\uFFFD.mkv");  // shown lossily
    EXPECT_EQ(streams_of(h.probe(output)), c.streams) << output;
  }
  // A concat list holds such a name as its bytes, as the smart cut's lists do: the join by copy runs.
  auto joined = h.run(tasks::JoinRequest{{mkv.string(), mkv.string()}}, h.t.home.path() / "j\xe9.mkv");
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(field(*joined, "state"), "done") << field(*joined, "error");
  EXPECT_EQ(field(*joined, "via"), "copy");
  EXPECT_EQ(streams_of(h.probe(h.t.home.path() / "j\xe9.mkv")), "h264 320x240 r0 + aac");
}

// A name the task cannot write is refused when the task is asked for,
// before any task is registered: no failed task, nothing written.
TEST(Exports, AnOutputThatIsNoMediaFileNameIsRefusedBeforeItStarts) {
  ExportHarness h;
  auto input = h.copy_fixture("h264_aac.mp4", "media/v.mp4");
  for (const char* name : {"x.txt", "x", "x.m3u8"}) {
    auto record = h.run(tasks::ExtractRequest{input.string(), tasks::ExtractFormat::m4a, std::nullopt},
                        h.t.home.path() / "media" / name);
    ASSERT_FALSE(record) << name;
    EXPECT_EQ(record.error(), "queue.error.bad_name") << name;
  }
  EXPECT_TRUE(h.t.shell->events_named("task://update").empty());
  // Nothing written beside the input: no output, temporary or playlist segment.
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(h.t.home.path() / "media")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<fs::path>{"v.mp4"});
}

// A name is refused only where the drive cannot hold it: "clip: final?"
// is written on this machine's own file system, and refused up front on an
// exFAT or FAT stick, where a plain name passes.
TEST(Exports, ANameIsRefusedOnlyWhereTheDriveCannotHoldIt) {
  ExportHarness h;
  auto input = h.copy_fixture("h264_aac.mp4", "v.mp4");
  const tasks::TaskRequest extract = tasks::ExtractRequest{input.string(), tasks::ExtractFormat::m4a, std::nullopt};
  auto here = h.run(extract, h.t.home.path() / "clip: final?.m4a");
  ASSERT_TRUE(here) << here.error();
  EXPECT_EQ(field(*here, "state"), "done") << field(*here, "error");
  EXPECT_EQ(streams_of(h.probe(h.t.home.path() / "clip: final?.m4a")), "aac");

  int mounted = 0;
  for (auto format : {testing::FuseDrive::Format::exfat, testing::FuseDrive::Format::fat}) {
    testing::FuseDrive stick(format);
    if (!stick.mounted()) continue;
    ++mounted;
    const auto tasks_before = h.t.shell->events_named("task://update").size();
    for (const char* name : {"clip: final?.m4a", "clip.m4a.", "aux.m4a"}) {
      auto refused = h.run(extract, stick.path() / name);
      ASSERT_FALSE(refused) << name;
      EXPECT_EQ(refused.error(), "queue.error.bad_name") << name;
    }
    EXPECT_EQ(h.t.shell->events_named("task://update").size(), tasks_before);
    EXPECT_TRUE(fs::is_empty(stick.path()));
    // A plain name passes the check (the write onto such a stick is the placement's business).
    EXPECT_TRUE(check_output_path(stick.path() / "clip final.m4a"));
  }
  if (mounted == 0) GTEST_SKIP() << "no FUSE, loop device or FAT tools here";
}

TEST(ExtractExport, EachFormat) {
  ExportHarness h;
  auto input = h.copy_fixture("h264_aac.mp4", "v.mp4");
  struct Case {
    tasks::ExtractFormat format;
    const char* name;
    const char* codec;
  };
  const Case cases[] = {{tasks::ExtractFormat::m4a, "v.m4a", "aac"},
                        {tasks::ExtractFormat::mp3, "v.mp3", "mp3"},
                        {tasks::ExtractFormat::wav, "v.wav", "pcm_s16le"}};
  for (const auto& c : cases) {
    auto record = h.run(tasks::ExtractRequest{input.string(), c.format, std::nullopt}, h.t.home.path() / c.name);
    ASSERT_TRUE(record) << c.name << ": " << record.error();
    EXPECT_EQ(field(*record, "state"), "done") << c.name << ": " << field(*record, "error");
    auto out = h.probe(h.t.home.path() / c.name);
    EXPECT_EQ(streams_of(out), c.codec) << c.name;
    EXPECT_NEAR(out.duration_s.value_or(0), 3, 0.1) << c.name;
    EXPECT_EQ(out.streams.at(0).audio->channels, 2u) << c.name;
  }
  EXPECT_EQ(h.run(tasks::ExtractRequest{input.string(), tasks::ExtractFormat::wav, 0}, h.t.home.path() / "x.wav")
                .error(),
            "task.error.stream_not_found");
}

TEST(JoinExport, CopyWhenTheFilesMatch) {
  ExportHarness h;
  auto a = h.copy_fixture("h264_aac.mp4", "it's one.mp4");
  auto b = h.copy_fixture("h264_aac.mp4", "two.mp4");
  auto record = h.run(tasks::JoinRequest{{a.string(), b.string()}}, h.t.home.path() / "joined.mp4");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(field(*record, "state"), "done") << field(*record, "error");
  EXPECT_EQ(field(*record, "via"), "copy");
  auto out = h.probe(h.t.home.path() / "joined.mp4");
  EXPECT_EQ(streams_of(out), "h264 320x240 r0 + aac");
  EXPECT_NEAR(out.duration_s.value_or(0), 6, 0.1);
  // The concat list went with the job.
  EXPECT_FALSE(fs::exists(join_list_path(record->find("id")->as_number().u)));
}

TEST(JoinExport, ReencodeToTheFirstFilesShape) {
  ExportHarness h;
  // A portrait file first: the landscape one and the silent one get black bands.
  auto portrait = h.copy_fixture("rotated.mp4", "portrait.mp4");
  auto landscape = h.copy_fixture("h264_aac.mp4", "landscape.mp4");
  auto silent = h.copy_fixture("h264_no_bframes.mp4", "silent.mp4");
  auto record = h.run(tasks::JoinRequest{{portrait.string(), landscape.string(), silent.string()}},
                      h.t.home.path() / "joined.mp4");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(field(*record, "state"), "done") << field(*record, "error");
  EXPECT_EQ(field(*record, "via"), "recode");
  auto out = h.probe(h.t.home.path() / "joined.mp4");
  EXPECT_EQ(streams_of(out), "h264 240x320 r0 + aac");
  EXPECT_NEAR(out.duration_s.value_or(0), 9, 0.15);

  // Two identical GIFs cannot be copied through the concat demuxer: re-encoded.
  auto gif_a = h.copy_fixture("anim.gif", "a.gif");
  auto gif_b = h.copy_fixture("anim.gif", "b.gif");
  record = h.run(tasks::JoinRequest{{gif_a.string(), gif_b.string()}}, h.t.home.path() / "anim.mp4");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(field(*record, "state"), "done") << field(*record, "error");
  out = h.probe(h.t.home.path() / "anim.mp4");
  EXPECT_EQ(streams_of(out), "h264 160x120 r0");
  EXPECT_NEAR(out.duration_s.value_or(0), 4, 0.15);
}

TEST(JoinExport, SoundOnlyAndPathsAListCannotHold) {
  ExportHarness h;
  auto mp3 = h.copy_fixture("audio.mp3", "a.mp3");
  auto wav = h.copy_fixture("audio.wav", "b.wav");
  auto record = h.run(tasks::JoinRequest{{mp3.string(), wav.string()}}, h.t.home.path() / "both.mp3");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(field(*record, "state"), "done") << field(*record, "error");
  auto out = h.probe(h.t.home.path() / "both.mp3");
  EXPECT_EQ(streams_of(out), "mp3");
  EXPECT_NEAR(out.duration_s.value_or(0), 6, 0.15);

  // A folder whose name holds a line break: refused before any list is written.
  auto a = h.copy_fixture("h264_aac.mp4", "odd\nfolder/a.mp4");
  auto b = h.copy_fixture("h264_aac.mp4", "odd\nfolder/b.mp4");
  EXPECT_EQ(h.run(tasks::JoinRequest{{a.string(), b.string()}}, h.t.home.path() / "j.mp4").error(),
            "task.join.error.list_path");
  EXPECT_FALSE(fs::exists(h.t.home.path() / "j.mp4"));
}

}  // namespace
}  // namespace brova::orchestrator
