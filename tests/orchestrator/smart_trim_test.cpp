#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "media/analyze.h"
#include "folder_listing.h"
#include "orchestrator/execute.h"
#include "orchestrator/prepare.h"
#include "queue/worker.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/test_app.h"
#include "task_harness.h"
#include "tasks/smart_plan.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

struct SmartHarness : testing::TaskHarness {
  fs::path input = t.home.path() / "v.mp4";

  // Ten seconds of H.264 with B-frames and a key frame every second.
  static constexpr const char* kH264 = "-c:v libx264 -g 25 -bf 2";
  // The same as HEVC in closed groups of pictures.
  static constexpr const char* kHevc = "-c:v libx265 -x265-params keyint=25:min-keyint=25:open-gop=0:log-level=error";

  explicit SmartHarness(std::string_view video = kH264, std::string_view name = "v.mp4",
                        std::string_view pix_fmt = "yuv420p")
      : input(t.home.path() / name) {
    const auto command = fmt::format(
        "'{}/ffmpeg' -v error -f lavfi -i testsrc=d=10:s=320x240:r=25 -f lavfi -i sine=d=10 {} -pix_fmt {} "
        "-c:a aac -shortest '{}'",
        BROVA_BIN_DIR, video, pix_fmt, input.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  PreparedTask prepare(double start, double end, std::string_view output = "cut.mp4") {
    auto prepared = prepare_task(t.app, tasks::TrimRequest{input.string(), start, end, false},
                                 t.home.path() / output, false).value();
    prepared.candidates = {VideoEncoder::open_h264};
    prepared.tool_facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(t.app), std::chrono::seconds(30));
    return prepared;
  }

  // Runs a prepared task to its end: its record then.
  TaskRecord run(PreparedTask prepared) {
    auto id = tasks->register_task(prepared).value();
    run_task(std::move(prepared), tasks, id);
    return tasks->task_record(id).value();
  }

  std::vector<fs::path> folder() const { return testing::file_names(t.home.path()); }

  // The hashes of the decoded pictures, or with `packets` of the picture
  // packets (a copied key frame may gain parameter sets, the others stay as
  // they are).
  std::vector<std::string> hashes(const fs::path& file, bool packets = false) const {
    const auto list = t.home.path() / "hashes.txt";
    const auto command = fmt::format("'{}/ffmpeg' -v error -i '{}' -map 0:v:0 {} -f framemd5 -y '{}'", BROVA_BIN_DIR,
                                     file.string(), packets ? "-c copy" : "", list.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> found;
    std::istringstream lines(testing::read_file(list));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      found.push_back(line.substr(line.rfind(',') + 1));
    }
    fs::remove(list);
    return found;
  }

  // How many entries of `output` are also in `source`.
  static std::uint64_t shared(const std::vector<std::string>& source, const std::vector<std::string>& output) {
    return static_cast<std::uint64_t>(std::count_if(output.begin(), output.end(), [&](const auto& hash) {
      return std::find(source.begin(), source.end(), hash) != source.end();
    }));
  }
};

TEST(SmartTrim, CopiesTheMiddleUntouchedAndLeavesNoTemporaryFile) {
  SmartHarness h;
  auto prepared = h.prepare(2.3, 7.7);
  ASSERT_TRUE(prepared.smart_plan);
  const auto copied = prepared.smart_plan->copy_packets;
  auto record = h.run(std::move(prepared));
  EXPECT_EQ(record.state, TaskState::done);
  EXPECT_EQ(record.via, "smart");
  EXPECT_EQ(h.folder(), (std::vector<fs::path>{"cut.mp4", "v.mp4"}));
  auto info = media::analyze_media(h.t.app, (h.t.home.path() / "cut.mp4").string()).value();
  EXPECT_NEAR(info.duration_s.value_or(0), 5.4, 0.05);

  // Every picture of the copied middle is bit-identical to the source's.
  EXPECT_GE(SmartHarness::shared(h.hashes(h.input), h.hashes(h.t.home.path() / "cut.mp4")), copied);
  EXPECT_GE(copied, 100u);
}

// Where ffmpeg lacks libkvazaar, libx265 makes the head and tail of an HEVC
// cut, in the source's bit depth, and the middle keeps the source's packets.
TEST(SmartTrim, HevcCutKeepsTheSourcePackets) {
  struct Case {
    const char* pix_fmt;
    tasks::CodecClass codec_class;
  };
  for (const Case& c : {Case{"yuv420p", tasks::CodecClass::Hevc8}, Case{"yuv420p10le", tasks::CodecClass::Hevc10}}) {
    SCOPED_TRACE(c.pix_fmt);
    SmartHarness h(SmartHarness::kHevc, "v.mp4", c.pix_fmt);
    auto prepared = h.prepare(2.3, 7.7);
    ASSERT_TRUE(prepared.smart_plan);
    ASSERT_EQ(prepared.smart_plan->codec_class, c.codec_class);
    ASSERT_TRUE(prepared.smart_plan->has_head() && prepared.smart_plan->has_tail);
    const auto copied = prepared.smart_plan->copy_packets;
    auto record = h.run(std::move(prepared));
    EXPECT_EQ(record.state, TaskState::done);
    EXPECT_EQ(record.via, "smart");
    EXPECT_FALSE(record.recodes_video);
    EXPECT_EQ(record.encoder, "libx265");  // what made the head and tail, not the task's H.264 candidate
    EXPECT_EQ(h.folder(), (std::vector<fs::path>{"cut.mp4", "v.mp4"}));
    const auto cut = h.t.home.path() / "cut.mp4";
    auto info = media::analyze_media(h.t.app, cut.string()).value();
    EXPECT_NEAR(info.duration_s.value_or(0), 5.4, 0.05);
    EXPECT_EQ(tasks::smart_cut_codec_class(info), c.codec_class);
    // The copied middle holds one key frame a second.
    const std::uint64_t copied_keys = (copied + 24) / 25;
    EXPECT_GE(SmartHarness::shared(h.hashes(h.input, true), h.hashes(cut, true)), copied - copied_keys);
    EXPECT_GE(SmartHarness::shared(h.hashes(h.input), h.hashes(cut)), copied);
    EXPECT_GE(copied, 100u);
  }
}

// A 10-bit HEVC picture encoded anew keeps its depth as HEVC Main 10, made
// by libx265 whatever the task's H.264 candidate: the record names the
// encoder whose codec the result holds, on every route that encodes it.
TEST(SmartTrim, TenBitHevcEncodedAnewIsRecordedWithTheEncoderThatMadeIt) {
  SmartHarness h(SmartHarness::kHevc, "v.mp4", "yuv420p10le");
  const auto facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(h.t.app), std::chrono::seconds(30));
  const std::string in = h.input.string();
  const std::pair<const char*, tasks::TaskRequest> routes[] = {
      {"exact trim", tasks::TrimRequest{in, 2.3, 7.7, true}},
      {"exact pieces", tasks::TrimSegmentsRequest{in, {{1.0, 3.0}, {5.0, 7.5}}, true, false, std::nullopt}},
      {"rotation", tasks::RotateRequest{in, tasks::Turn::left90, true}},
  };
  const std::map<std::string, std::string> codec_of_encoder = {
      {"libx265", "hevc"}, {"libx264", "h264"}, {"libopenh264", "h264"}};
  int n = 0;
  for (const auto& [name, request] : routes) {
    SCOPED_TRACE(name);
    const fs::path output = h.t.home.path() / fmt::format("out{}.mp4", n++);
    const auto record = h.run_here(request, output, facts);
    ASSERT_EQ(record.state, TaskState::done);
    const auto info = media::analyze_media(h.t.app, output.string()).value();
    const auto* picture = media::picture_stream(info);
    ASSERT_TRUE(picture && record.encoder);
    EXPECT_EQ(picture->codec, "hevc");
    EXPECT_EQ(codec_of_encoder.at(*record.encoder), picture->codec) << *record.encoder;
  }
}

// A smart cut whose encoder cannot start goes the exact way, and the record
// then says the picture was encoded anew, whatever task_prepare foresaw.
TEST(SmartTrim, ACutThatFallsBackIsRecordedAsReencoded) {
  SmartHarness h(SmartHarness::kHevc);
  auto prepared = h.prepare(2.3, 7.7);
  ASSERT_TRUE(prepared.smart_plan);
  // An encoder this ffmpeg lacks makes the head and tail.
  prepared.tool_facts.has_libkvazaar = true;
  auto record = h.run(std::move(prepared));
  EXPECT_EQ(record.state, TaskState::done);
  EXPECT_EQ(record.via, "exact");
  EXPECT_TRUE(record.recodes_video);
}

// MPEG-TS in, MPEG-TS out (its proposed name): the seam check seeks in a
// file without an index, and a good cut is kept all the same.
TEST(SmartTrim, MpegTsCutIsKept) {
  for (const char* video : {SmartHarness::kH264}) {
    SmartHarness h(video, "v.ts");
    auto prepared = h.prepare(2.3, 7.7, "cut.ts");
    ASSERT_TRUE(prepared.smart_plan) << video;
    ASSERT_TRUE(prepared.smart_plan->has_head() && prepared.smart_plan->has_tail) << video;
    auto id = h.tasks->register_task(prepared).value();
    run_task(std::move(prepared), h.tasks, id);
    auto record = h.tasks->task_record(id).value();
    EXPECT_EQ(record.state, TaskState::done) << video;
    EXPECT_EQ(record.via, "smart") << video;
    EXPECT_EQ(h.folder(), (std::vector<fs::path>{"cut.ts", "v.ts"})) << video;
  }
}

// A name the user chose whose container cannot hold the picture is refused
// when the task starts, before any job.
TEST(SmartTrim, AContainerThatCannotHoldThePictureIsRefusedAtTheStart) {
  SmartHarness h;
  auto prepared = h.prepare(2.3, 7.7, "cut.webm");
  auto id = h.tasks->register_task(prepared);
  ASSERT_FALSE(id);
  EXPECT_STREQ(tasks::command_error_key(id.error()), "task.error.wrong_container");
  EXPECT_TRUE(h.tasks->list_tasks().empty());
}

TEST(SmartTrim, CancelledWhilePiecesAreMadeLeavesNothing) {
  SmartHarness h;
  auto prepared = h.prepare(2.3, 7.7);
  ASSERT_TRUE(prepared.smart_plan);
  auto id = h.tasks->register_task(prepared).value();
  std::thread runner([&] { run_task(std::move(prepared), h.tasks, id); });
  ASSERT_TRUE(testing::eventually([&] { return h.tasks->task_record(id)->job.value_or(0) >= 2; }));
  EXPECT_TRUE(h.tasks->cancel_task(id));
  runner.join();
  EXPECT_EQ(h.tasks->task_record(id)->state, TaskState::cancelled);
  EXPECT_EQ(h.folder(), (std::vector<fs::path>{"v.mp4"}));
}

// A user's files at the names the pieces would get are never used, listed or
// deleted: they survive the cut and the next start's clean-up.
TEST(SmartTrim, AUsersFilesAtThePieceNamesSurviveTheCutAndARestart) {
  SmartHarness h;
  const std::vector<fs::path> users{"cut.brova-tmp.audio.mka", "cut.brova-tmp.check.txt", "cut.brova-tmp.check1.txt",
                                    "cut.brova-tmp.check2.txt", "cut.brova-tmp.copy.mp4", "cut.brova-tmp.head.mp4",
                                    "cut.brova-tmp.list.txt",   "cut.brova-tmp.mp4",      "cut.brova-tmp.tail.mp4"};
  for (const auto& name : users) testing::write_file(h.t.home.path() / name, "user's " + name.string());
  auto prepared = h.prepare(2.3, 7.7);
  ASSERT_TRUE(prepared.smart_plan);
  auto id = h.tasks->register_task(prepared).value();
  run_task(std::move(prepared), h.tasks, id);
  auto record = h.tasks->task_record(id).value();
  EXPECT_EQ(record.state, TaskState::done);
  EXPECT_EQ(record.via, "smart");
  EXPECT_EQ(h.pending_list(), "");  // every piece placed or removed left the list

  h.restart();
  for (const auto& name : users) EXPECT_EQ(testing::read_file(h.t.home.path() / name), "user's " + name.string());
  auto expected = users;
  expected.insert(expected.end(), {"cut.mp4", "v.mp4"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(h.folder(), expected);
}

// The program proposes "holiday.brova-tmp.mp4" for an input named so; the
// finished file is the user's and a restart keeps it.
TEST(SmartTrim, AFinishedOutputNamedLikeATemporarySurvivesARestart) {
  SmartHarness h;
  auto prepared = h.prepare(2.3, 7.7, "holiday.brova-tmp.mp4");
  ASSERT_TRUE(prepared.smart_plan);
  auto id = h.tasks->register_task(prepared).value();
  run_task(std::move(prepared), h.tasks, id);
  ASSERT_EQ(h.tasks->task_record(id)->state, TaskState::done);
  EXPECT_EQ(h.pending_list(), "");
  h.restart();
  EXPECT_EQ(h.folder(), (std::vector<fs::path>{"holiday.brova-tmp.mp4", "v.mp4"}));
}


// Every kept stream keeps its language and title on the trim routes: a
// smart cut whose first piece is re-encoded, an exact trim and smart kept
// pieces.
TEST(SmartTrim, KeptStreamsKeepLanguageAndTitle) {
  SmartHarness h;
  const fs::path tagged = h.t.home.path() / "tagged.mkv";  // MP4 holds no stream titles
  const auto command = fmt::format(
      "'{}/ffmpeg' -v error -i '{}' -c copy -metadata:s:v:0 language=fra -metadata:s:v:0 title=Picture "
      "-metadata:s:a:0 language=deu -metadata:s:a:0 title=Voice '{}'",
      BROVA_BIN_DIR, h.input.string(), tagged.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(h.t.app), std::chrono::seconds(30));
  struct Route {
    const char* output;
    tasks::TaskRequest request;
    const char* via;
  };
  const std::vector<Route> routes = {
      {"smart.mkv", tasks::TrimRequest{tagged.string(), 2.3, 7.7, false}, "smart"},
      {"exact.mkv", tasks::TrimRequest{tagged.string(), 2.3, 7.7, true}, "exact"},
      {"pieces.mkv",
       tasks::TrimSegmentsRequest{tagged.string(), {{0.5, 3.5}, {5.2, 9.5}}, false, false, std::nullopt}, "smart"},
  };
  for (const auto& route : routes) {
    const auto record = h.run_here(route.request, h.t.home.path() / route.output, facts);
    ASSERT_EQ(record.state, TaskState::done) << route.output;
    EXPECT_EQ(record.via, route.via) << route.output;
    auto info = media::analyze_media(h.t.app, (h.t.home.path() / route.output).string()).value();
    ASSERT_EQ(info.streams.size(), 2u) << route.output;
    for (const auto& [stream, language, title] :
         {std::tuple{&info.streams[0], "fra", "Picture"}, std::tuple{&info.streams[1], "deu", "Voice"}}) {
      EXPECT_EQ(stream->language.value_or(""), language) << route.output;
      EXPECT_EQ(stream->title.value_or(""), title) << route.output;
    }
  }
}

}  // namespace
}  // namespace brova::orchestrator
