// What a finished export is worth: an output without any stream or much
// shorter than asked never counts as done, and a graph of a thousand kept
// pieces still starts. Real queue, real ffmpeg, media made here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "files/pending_temps.h"
#include "folder_listing.h"
#include "json/parse.h"
#include "media/analyze.h"
#include "media/summarize.h"
#include "orchestrator/execute.h"
#include "orchestrator/prepare.h"
#include "orchestrator/result_check.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "task_harness.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

struct ResultHarness : testing::TaskHarness {
  // Graph scripts land in this test's own private folder.
  testing::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", (t.home / "run").string()};
  ffmpeg::ToolFacts facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(t.app), std::chrono::seconds(30));

  ResultHarness() { fs::create_directories(t.home / "run"); }

  fs::path media_folder() const { return t.home / "media"; }

  // Tiny picture and sound of `seconds`, the index at the front (as a
  // download or a phone writes it), a key frame every second.
  fs::path film(double seconds, const std::string& name, bool sound = true) const {
    fs::create_directories(media_folder());
    const fs::path file = media_folder() / name;
    const auto command = fmt::format(
        "'{0}/ffmpeg' -v error -f lavfi -i testsrc2=d={1}:s=64x48:r=25 {3} "
        "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -movflags +faststart '{2}'",
        BROVA_BIN_DIR, seconds, file.string(),
        sound ? fmt::format("-f lavfi -i sine=r=8000:d={} -c:a aac -b:a 16k", seconds) : "");
    EXPECT_EQ(std::system(command.c_str()), 0);
    return file;
  }

  TaskRecord run(tasks::TaskRequest request, const std::string& output_name) {
    return run_here(std::move(request), media_folder() / output_name, facts);
  }
};

// A range that ends before its first frame gives a file without streams.
TEST(TaskResults, RangeShorterThanAFrameIsAnEmptyResult) {
  ResultHarness h;
  const auto input = h.film(10, "ten.mp4");
  for (const bool exact : {true, false}) {
    auto record = h.run(tasks::TrimRequest{input.string(), 9.999, 10.5, exact}, "cut.mp4");
    EXPECT_EQ(record.state, TaskState::failed) << exact;
    EXPECT_EQ(record.error, "task.error.nothing_left") << exact;
    EXPECT_FALSE(record.output_bytes);
    EXPECT_EQ(testing::file_names(h.media_folder()), (std::vector<fs::path>{"ten.mp4"})) << exact;
  }
}

// The first part of a file whose index sits at the front (a download that
// stopped) analyses at the length that plays, and its tasks make that part:
// ffmpeg copies what is there and exits with success, and the result is
// judged against the part, not against the length the index states.
TEST(TaskResults, TruncatedInputGivesThePartThatIsThere) {
  ResultHarness h;
  const auto whole = h.film(20, "whole.mp4");
  const auto cut_off = h.media_folder() / "cut off.mp4";
  const std::string bytes = testing::read_file(whole);
  testing::write_file(cut_off, bytes.substr(0, bytes.size() * 2 / 5));
  fs::remove(whole);
  auto info = media::analyze_media(h.t.app, cut_off.string());
  ASSERT_TRUE(info);
  const double playable = info->duration_s.value_or(0);
  EXPECT_GT(playable, 2);
  EXPECT_LT(playable, 14);

  auto record = h.run(tasks::ConvertRequest{cut_off.string(), false}, "converted.mp4");
  EXPECT_EQ(record.state, TaskState::done) << record.error.value_or("");
  auto converted = media::analyze_media(h.t.app, (h.media_folder() / "converted.mp4").string());
  ASSERT_TRUE(converted);
  EXPECT_NEAR(converted->duration_s.value_or(0), playable, 0.1);

  // So does a compress of a half-downloaded clip of a size worth compressing.
  const auto download = h.media_folder() / "download.mp4";
  const auto command = fmt::format(
      "'{0}/ffmpeg' -v error -f lavfi -i testsrc2=d=30:s=320x240:r=25 -f lavfi -i sine=r=48000:d=30 "
      "-c:v libx264 -preset ultrafast -b:v 1500k -g 25 -pix_fmt yuv420p -c:a aac -movflags +faststart '{1}'",
      BROVA_BIN_DIR, download.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string downloaded = testing::read_file(download);
  testing::write_file(download, downloaded.substr(0, downloaded.size() * 44 / 100));
  record = h.run(tasks::CompressRequest{download.string(), downloaded.size() / 4, std::nullopt}, "small.mp4");
  EXPECT_EQ(record.state, TaskState::done) << record.error.value_or("");
  EXPECT_TRUE(fs::exists(h.media_folder() / "small.mp4"));
}

TEST(TaskResults, JudgingAnOutput) {
  auto with = [](std::optional<double> duration, bool streams = true, std::optional<double> picture = {}) {
    media::MediaInfo info;
    info.duration_s = duration;
    if (streams) info.streams.resize(1);
    if (picture) {
      info.streams[0].kind = media::StreamKind::video;
      info.streams[0].video.emplace();
    }
    return OutputLook{info, {picture, std::nullopt}};
  };
  auto error = [](media::AnalysisErrorKind kind) {
    return OutputLook{Err{media::analysis_error(kind, "x")}, {}};
  };
  using media::AnalysisErrorKind;
  struct Case {
    OutputLook output;
    AskedLengths asked;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {with(120), {120, {}, {}}, std::nullopt},
      {with(119.2), {120, {}, {}}, std::nullopt},       // within a second
      {with(117), {120, {}, {}}, std::nullopt},         // within 3 %
      {with(7.5), {120, {}, {}}, "queue.error.corrupt"},
      {with(8.5), {10, {}, {}}, "queue.error.corrupt"},  // past a second on a short range
      {with(9.2), {10, {}, {}}, std::nullopt},
      {with(12), {10, {}, {}}, std::nullopt},           // longer is not judged
      {with(std::nullopt), {10, {}, {}}, std::nullopt},
      {with(3), {}, std::nullopt},
      // The sound carries the file to its length, the picture stops early.
      {with(30, true, 13.2), {30, 30, {}}, "queue.error.corrupt"},
      {with(30, true, 29.5), {30, 30, {}}, std::nullopt},
      {with(30, true, 13.2), {30, {}, {}}, std::nullopt},  // no picture asked
      {with(0, false), {0.001, {}, {}}, "task.error.nothing_left"},
      // A picture asked for that holds no frame, only a sliver of sound.
      {with(0.13), {0.001, 0.001, {}}, "task.error.nothing_left"},
      {with(0.13), {0.001, {}, {}}, std::nullopt},  // no picture asked
      {error(AnalysisErrorKind::not_media), {1, {}, {}}, "task.error.nothing_left"},
      {error(AnalysisErrorKind::empty), {1, {}, {}}, "task.error.nothing_left"},
      {error(AnalysisErrorKind::damaged), {1, {}, {}}, "queue.error.corrupt"},
      {error(AnalysisErrorKind::still_image), {0.04, {}, {}}, std::nullopt},
      {error(AnalysisErrorKind::run_failed), {1, {}, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_problem(c.output, c.asked), c.problem) << c.asked.whole_s.value_or(-1);
  }
}

// A result without a stream the task keeps is broken whatever its length:
// a rotation that came out as sound alone, a trim that lost its sound.
TEST(TaskResults, AResultLackingAKeptStreamIsRefused) {
  auto with = [](bool picture, bool sound) {
    media::MediaInfo info;
    info.duration_s = 10;
    if (picture) {
      media::StreamInfo video;
      video.kind = media::StreamKind::video;
      video.video.emplace();
      info.streams.push_back(video);
    }
    if (sound) {
      media::StreamInfo audio;
      audio.kind = media::StreamKind::audio;
      audio.audio.emplace();
      info.streams.push_back(audio);
    }
    return OutputLook{info, {picture ? std::optional(10.0) : std::nullopt, sound ? std::optional(10.0) : std::nullopt}};
  };
  const StreamLengths input{10.0, 10.0};
  const std::vector<KeptSpan> whole{{0, 10}};
  const AskedLengths both = asked_lengths(whole, input, KeptStreams::picture_and_sound);
  EXPECT_EQ(both.sound_s, 10.0);
  EXPECT_EQ(output_problem(with(true, true), both), std::nullopt);
  EXPECT_EQ(output_problem(with(false, true), both), "queue.error.corrupt");
  EXPECT_EQ(output_problem(with(true, false), both), "queue.error.corrupt");
  // What the task does not keep is not missed.
  EXPECT_EQ(output_problem(with(true, false), asked_lengths(whole, input, KeptStreams::picture)), std::nullopt);
  EXPECT_EQ(output_problem(with(false, true), asked_lengths(whole, input, KeptStreams::sound)), std::nullopt);
  EXPECT_EQ(output_problem(with(true, false), asked_lengths(whole, {10.0, std::nullopt}, KeptStreams::picture_and_sound)),
            std::nullopt);  // an input without sound
}

// What a result must reach is what the task keeps of its input: a sound
// that ends early shortens an extract, one that outlasts the picture
// neither a mute nor the picture asked; a range past a stream's end is kept
// only up to it.
TEST(TaskResults, AskedLengthsFollowTheKeptStreams) {
  const StreamLengths sound_short{40.0, 25.0};
  const StreamLengths sound_long{25.0, 40.0};
  const std::vector<KeptSpan> whole{{0, 40}};
  struct Case {
    std::vector<KeptSpan> spans;
    StreamLengths input;
    KeptStreams kept;
    AskedLengths asked;
  };
  const Case cases[] = {
      {whole, sound_short, KeptStreams::sound, {25, {}, {}}},
      {whole, sound_short, KeptStreams::picture_and_sound, {40, 40, {}}},
      {whole, sound_long, KeptStreams::picture, {25, 25, {}}},
      {whole, sound_long, KeptStreams::picture_and_sound, {40, 25, {}}},
      {{{20, 35}}, sound_long, KeptStreams::picture_and_sound, {15, 5, {}}},
      {{{2, 4}, {30, 38}}, sound_short, KeptStreams::sound, {2, {}, {}}},
      {whole, {}, KeptStreams::picture_and_sound, {40, {}, {}}},  // nothing known of the streams
      {{}, sound_short, KeptStreams::sound, {}},
  };
  for (const auto& c : cases) {
    const AskedLengths asked = asked_lengths(c.spans, c.input, c.kept);
    EXPECT_EQ(asked.whole_s, c.asked.whole_s);
    EXPECT_EQ(asked.picture_s, c.asked.picture_s);
  }
}

// The lengths of the picture and the preferred sound, from durations or
// Matroska's end-time tag; a sound much shorter than its picture fails the
// result where the input's sound runs whole.
TEST(TaskResults, JudgingTheSound) {
  auto lengths = [](std::string_view streams) {
    auto info = media::summarize_media(fmt::format(R"({{"streams": {}, "format": {{"format_name": "x", "size": "1"}}}})",
                                                   streams));
    EXPECT_TRUE(info) << streams;
    return info ? stream_lengths(*info) : StreamLengths{};
  };
  EXPECT_EQ(lengths(R"([{"index": 0, "codec_type": "video", "width": 2, "height": 2, "start_time": "0.000000", "duration": "20.000000"},
                        {"index": 1, "codec_type": "audio", "channels": 1, "sample_rate": "8000", "start_time": "0.013000", "duration": "19.989167"}])"),
            (StreamLengths{20.0, 19.989167}));
  // Matroska: no stream durations, each stream's end time in its tag.
  EXPECT_EQ(lengths(R"([
      {"index": 0, "codec_type": "video", "width": 2, "height": 2, "start_time": "0.250000", "tags": {"DURATION": "00:00:30.250000000"}},
      {"index": 1, "codec_type": "audio", "channels": 1, "sample_rate": "8000", "start_time": "0.500000", "tags": {"DURATION": "00:00:09.500000000"}},
      {"index": 2, "codec_type": "subtitle", "start_time": "0.000000"},
      {"index": 3, "codec_type": "audio", "channels": 1, "sample_rate": "8000", "start_time": "0.000000", "duration": "5.000000"}])"),
            (StreamLengths{30.0, 9.0}));
  EXPECT_EQ(lengths(R"([{"index": 0, "codec_type": "video", "width": 2, "height": 2, "start_time": "0.000000"}])"),
            (StreamLengths{}));

  const StreamLengths whole{30.0, 30.0};
  EXPECT_EQ(sound_problem({20.0, 17.09}, whole), "queue.error.corrupt");  // a smart trim that lost 3 s of sound
  EXPECT_EQ(sound_problem({20.0, 19.5}, whole), std::nullopt);
  EXPECT_EQ(sound_problem({20.0, std::nullopt}, whole), std::nullopt);   // no sound: not judged here
  EXPECT_EQ(sound_problem({20.0, 17.09}, {30.0, 12.0}), std::nullopt);  // the input's sound stops early too
  EXPECT_EQ(sound_problem({20.0, 17.09}, {}), std::nullopt);
}

// A thousand kept pieces: the graph goes through a script file, the export
// ends done with every piece, and the script is gone afterwards. The picture
// alone makes a graph long enough and keeps the run short.
TEST(TaskResults, ThousandKeptPiecesExport) {
  ResultHarness h;
  const auto input = h.film(121, "long.mp4", false);
  std::vector<tasks::Segment> keep;
  for (int n = 0; n < 1000; ++n) keep.push_back({n * 0.12, n * 0.12 + 0.1});
  auto record = h.run(tasks::TrimSegmentsRequest{input.string(), keep, true, false, std::nullopt}, "pieces.mp4");
  ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
  auto out = media::analyze_media(h.t.app, (h.media_folder() / "pieces.mp4").string());
  ASSERT_TRUE(out);
  // As long as the pieces asked: a thousand of 0.1 s.
  EXPECT_NEAR(out->duration_s.value_or(0), 100, 1);
  EXPECT_TRUE(testing::file_names(h.t.home / "run" / "brova").empty());
}

// Kept pieces cut smartly: the joined result is looked at once, no piece on
// its own (each look is an ffprobe run).
TEST(TaskResults, SmartPiecesAreLookedAtOnceJoined) {
  ResultHarness h;
  std::mutex mutex;
  std::vector<fs::path> looked;
  auto counting = std::make_shared<Orchestrator>(
      h.queue, task_update_emitter(h.t.app), files::pending_temp_list(h.t.app), tasks::build_task_job,
      [&, probe = output_probe(h.t.app)](const fs::path& path) {
        {
          std::lock_guard lock(mutex);
          looked.push_back(path);
        }
        return probe(path);
      });
  const auto input = h.film(10, "ten.mp4");
  const std::vector<tasks::Segment> keep = {{0.5, 2.5}, {3.3, 5.1}, {6.2, 8.7}};
  auto prepared = prepare_task(h.t.app, tasks::TrimSegmentsRequest{input.string(), keep, false, false, std::nullopt},
                               h.media_folder() / "pieces.mp4", false);
  ASSERT_TRUE(prepared);
  prepared->candidates = {VideoEncoder::open_h264};
  prepared->tool_facts = h.facts;
  auto id = counting->register_task(*prepared);
  ASSERT_TRUE(id);
  run_task(std::move(*prepared), counting, *id);
  const auto record = counting->task_record(*id).value();
  ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
  EXPECT_EQ(record.via, "smart");
  std::lock_guard lock(mutex);
  EXPECT_EQ(looked.size(), 1u);
}

// A smart trim runs its pieces (head, middle, tail and sound in one run),
// joining and check; the page sees one bar that only moves forward over all
// of them.
TEST(TaskResults, SmartTrimProgressIsOneBar) {
  ResultHarness h;
  const auto input = h.film(10, "ten.mp4");
  auto record = h.run(tasks::TrimRequest{input.string(), 2.55, 7.45, false}, "cut.mp4");
  ASSERT_EQ(record.state, TaskState::done) << record.error.value_or("");
  EXPECT_EQ(record.via, "smart");

  std::set<std::uint64_t> jobs;
  std::optional<double> last;
  for (const auto& event : h.t.shell->events_named("task://update")) {
    auto value = json::parse(event.payload_json).value();
    if (!value.find("job")->is_null()) jobs.insert(value.find("job")->as_number().u);
    const auto* progress = value.find("progress");
    ASSERT_NE(progress, nullptr);
    if (progress->is_null()) {
      EXPECT_FALSE(last) << "the bar went back to unknown";
      continue;
    }
    const double now = progress->as_number().as_double();
    if (last) {
      EXPECT_GE(now, *last);
    }
    last = now;
  }
  EXPECT_GE(jobs.size(), 3u);
  EXPECT_EQ(last, 1.0);
}

}  // namespace
}  // namespace brova::orchestrator
