/*
 * Drives tasks end to end through prepare_task, register_task and run_task with a real ffmpeg, and
 * checks the records sent to the page, the files left in the folder and the errors given. Harness
 * wires a queue, its worker and an Orchestrator to one test app; a small trim builder takes the
 * place of the real job builders, so the tests pick the encoder and the length of a job. A request
 * is prepared first, then registered to get an id, then run under that id. Later tests use the
 * registry without running a job, and the last ones decode preview pictures to measure and compare
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "ffmpeg/args.h"
#include "json/parse.h"
#include "json/write.h"
#include "media/analyze.h"
#include "folder_listing.h"
#include "orchestrator/execute.h"
#include "orchestrator/prepare.h"
#include "orchestrator/preview.h"
#include "queue/encoders.h"
#include "queue/worker.h"
#include "report/event_json.h"
#include "report/journal.h"
#include "support/eventually.h"
#include "support/fixture_media.h"
#include "support/scratch_dir.h"
#include "support/test_app.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;
using testing::eventually;

// Stands in for the editing builders: an exact trim re-encoded with the
// attempt's encoder; "slow" reads a minute of generated picture in real time.
Result<queue::JobSpec, tasks::CommandError> test_trim_builder(const tasks::TaskRequest& request,
                                                              const tasks::JobContext& context) {
  // Refuses in a fixed order: a request of another kind gets the generic error even when it also
  // lacks an encoder, which is how the registry test tells this refusal from no_encoder.
  const auto* trim = std::get_if<tasks::TrimRequest>(&request);
  if (!trim) return Err{tasks::generic_error("solo recortes")};
  if (!context.encoder) return Err{tasks::CommandError(tasks::CommandErrorKind::no_encoder)};
  // Only h264_nvenc keeps its own name; other choices, open_h264 among them, run as libx264.
  const std::string encoder = *context.encoder == VideoEncoder::h264_nvenc ? "h264_nvenc" : "libx264";
  queue::JobSpec spec;
  spec.output = context.output;
  spec.recodes_video = true;
  // Chosen by the input's name alone: the file is not read and the asked range is ignored. "-re"
  // paces the generated picture at its own frame rate, so the job lasts long enough to be
  // cancelled halfway.
  if (trim->input.ends_with("slow.mp4")) {
    spec.duration_s = 60;
    spec.args = {"-re", "-f", "lavfi", "-i", "testsrc=d=60:s=160x120", "-c:v", encoder, context.output.string()};
    return spec;
  }
  // ffmpeg gets a start and a length, not an end: a trim from 0.5 to 2.0 becomes "-ss 0.5" before
  // the input and "-t 1.5". The "?" in "0:a?" lets an input without sound pass.
  const double length = trim->end - trim->start;
  spec.duration_s = length;
  spec.args = {"-ss", ffmpeg::format_arg_number(trim->start), "-i", trim->input, "-t", ffmpeg::format_arg_number(length),
               "-map", "0:v:0", "-map", "0:a?", "-c:v", encoder, "-c:a", "aac", context.output.string()};
  return spec;
}

// One app with a queue, a worker and an orchestrator that share that queue. The members depend on
// their order: `queue` is initialised from `t.app`, so `t` must stay declared before it.
struct Harness {
  testing::TestApp t;
  std::shared_ptr<queue::Queue> queue = std::make_shared<queue::Queue>(queue::queue_update_emitter(t.app));
  std::shared_ptr<Orchestrator> tasks;

  Harness() {
    t.app->manage(queue);
    // The worker holds its own shared_ptr to the queue, so the queue outlives the harness member
    // for as long as the worker runs.
    t.app->runtime().spawn([q = queue, r = ffmpeg::ffmpeg_runner(t.app)] { queue::run_queue_job(q, r); });
    // The builder and the look at the finished file are passed in as functions;
    // CancelBeforeThePlacementLeavesNothing builds a second orchestrator to swap the latter.
    tasks = std::make_shared<Orchestrator>(queue, task_update_emitter(t.app), files::TempList{}, test_trim_builder,
                                           output_probe(t.app));
    t.app->manage(tasks);
  }
  // Runs before the members are destroyed, while the app and the queue still exist, so that a job
  // still encoding, such as the minute-long one, is told to stop.
  ~Harness() { queue->cancel_all_jobs(); }

  // Tests work on a copy, so overwriting cannot touch the shared fixtures and the folder holds
  // only what the test put there. copy_file throws if the name is already taken.
  fs::path copy_fixture(const std::string& name, const std::string& as) {
    auto to = t.home.path() / as;
    fs::copy_file(testing::media_path(name), to);
    return to;
  }

  // Does the program's own checks through prepare_task, then replaces the encoder candidates, so
  // the outcome does not hang on which encoders were found on this machine. Passing {} leaves a
  // task with no candidate at all.
  PreparedTask prepare(tasks::TaskRequest request, fs::path output, bool overwrite,
                       std::vector<VideoEncoder> candidates = {VideoEncoder::open_h264}) {
    auto prepared = prepare_task(t.app, std::move(request), std::move(output), overwrite);
    EXPECT_TRUE(prepared.ok()) << (prepared.ok() ? "" : tasks::task_error_key(prepared.error()));
    prepared->candidates = std::move(candidates);
    // As on this ffmpeg: open_h264 runs as libx264 (the test builder's choice too).
    prepared->tool_facts.has_libopenh264 = false;
    return std::move(*prepared);
  }

  // Runs the task on this thread; its records as the page received them.
  std::vector<json::Value> run(PreparedTask prepared) {
    // run_task works on the calling thread, so the task has ended when the updates are read. The
    // task is registered before it is moved away, since registration reads the same object.
    auto id = tasks->register_task(prepared);
    EXPECT_TRUE(id.ok());
    run_task(std::move(prepared), tasks, *id);
    return updates(*id);
  }

  // The shell keeps the updates of every task of the app together; filtering by id lets a test run
  // several tasks in one harness and still see one task's history in order.
  std::vector<json::Value> updates(std::uint64_t id) const {
    std::vector<json::Value> out;
    for (const auto& event : t.shell->events_named("task://update")) {
      auto value = json::parse(event.payload_json).value();
      if (value.find("id")->as_number().u == id) out.push_back(std::move(value));
    }
    return out;
  }

  std::vector<fs::path> folder() const { return testing::file_names(t.home.path()); }
};

// Gives -1 for a file that cannot be analysed and 0 for one without a known duration, so a
// comparison with a real length fails in both cases.
double duration_of(const AppHandle& app, const fs::path& file) {
  auto info = media::analyze_media(app, file.string());
  return info ? info->duration_s.value_or(0) : -1;
}

std::string state_of(const json::Value& record) { return record.find("state")->as_string(); }

TEST(TaskExecution, ExactTrimReportsEachStepAndWritesTheRange) {
  Harness h;
  auto input = h.copy_fixture("h264_aac.mp4", "v.mp4");
  auto output = h.t.home.path() / "v (recorte).mp4";
  auto records = h.run(h.prepare(tasks::TrimRequest{input.string(), 0.5, 2.0, true}, output, false));

  // The order of changes is part of what is checked: registration gives an active record with
  // neither job nor via, then via is set, then the job id, and the encoder's name is known by the
  // record before the final one.
  ASSERT_GE(records.size(), 5u);
  EXPECT_EQ(state_of(records[0]), "active");
  EXPECT_TRUE(records[0].find("job")->is_null());
  EXPECT_TRUE(records[0].find("via")->is_null());
  EXPECT_EQ(records[1].find("via")->as_string(), "exact");
  EXPECT_TRUE(records[1].find("encoder")->is_null());
  EXPECT_FALSE(records[2].find("job")->is_null());
  EXPECT_EQ(records[records.size() - 2].find("encoder")->as_string(), "libx264");
  const auto& last = records.back();
  EXPECT_EQ(state_of(last), "done");
  EXPECT_EQ(last.find("output")->as_string(), output.string());
  EXPECT_GT(last.find("output_bytes")->as_number().u, 0u);
  // The range 0.5 to 2.0 must give 1.5 s; the tolerance leaves room for frame and audio packet
  // boundaries.
  EXPECT_NEAR(duration_of(h.t.app, output), 1.5, 0.05);
  // Compares the whole folder, so a temporary file left beside the result would fail the test too.
  EXPECT_EQ(h.folder(), (std::vector<fs::path>{"v (recorte).mp4", "v.mp4"}));
}

TEST(TaskExecution, EncoderThatCannotOpenFallsBackToTheNext) {
  Harness h;
  auto input = h.copy_fixture("h264_aac.mp4", "v.mp4");
  auto output = h.t.home.path() / "out.mp4";
  // h264_nvenc comes first and is expected to fail to open here, which forces a second attempt
  // with open_h264.
  auto records = h.run(h.prepare(tasks::TrimRequest{input.string(), 0, 1, true}, output, false,
                                 {VideoEncoder::h264_nvenc, VideoEncoder::open_h264}));
  // Several records repeat the same job id, hence a set: two different ids mean one queue job for
  // each encoder tried.
  std::set<std::uint64_t> jobs;
  for (const auto& r : records) {
    if (!r.find("job")->is_null()) jobs.insert(r.find("job")->as_number().u);
  }
  EXPECT_EQ(jobs.size(), 2u);
  EXPECT_EQ(state_of(records.back()), "done");
  EXPECT_EQ(records.back().find("encoder")->as_string(), "libx264");
  EXPECT_TRUE(fs::exists(output));
}

TEST(TaskExecution, OverwriteReplacesTheFileAndKeepsThePath) {
  Harness h;
  auto input = h.copy_fixture("h264_aac.mp4", "v.mp4");
  auto output = h.t.home.path() / "out.mp4";
  testing::write_file(output, "old");
  auto records = h.run(h.prepare(tasks::TrimRequest{input.string(), 0, 1, true}, output, true));
  EXPECT_EQ(state_of(records.back()), "done");
  EXPECT_EQ(records.back().find("output")->as_string(), output.string());
  // "old" is no media file, so a duration of 1 s shows that the content was really replaced.
  EXPECT_NEAR(duration_of(h.t.app, output), 1.0, 0.05);
  EXPECT_EQ(h.folder(), (std::vector<fs::path>{"out.mp4", "v.mp4"}));

  // Without overwrite the old file stays and the result takes a free name.
  testing::write_file(output, "old");
  records = h.run(h.prepare(tasks::TrimRequest{input.string(), 0, 1, true}, output, false));
  // Numbering starts at 2: with out.mp4 taken, the record must name "out (2).mp4", the place where
  // the file really went, and not the name asked for.
  EXPECT_EQ(records.back().find("output")->as_string(), (h.t.home.path() / "out (2).mp4").string());
  EXPECT_EQ(testing::read_file(output), "old");
}

TEST(TaskExecution, CancelDuringTheJobLeavesNothing) {
  Harness h;
  // The name picks the slow branch of test_trim_builder; the range 0 to 1 asked for below has no
  // effect on the job.
  auto input = h.copy_fixture("h264_aac.mp4", "slow.mp4");
  auto output = h.t.home.path() / "out.mp4";
  auto prepared = h.prepare(tasks::TrimRequest{input.string(), 0, 1, true}, output, false);
  auto id = h.tasks->register_task(prepared).value();
  std::thread runner([&] { run_task(std::move(prepared), h.tasks, id); });
  // Waits for progress above zero, not just for a job id, so the cancel meets an ffmpeg already at
  // work and not a job still waiting in the queue.
  ASSERT_TRUE(eventually([&] {
    auto record = h.tasks->task_record(id);
    if (!record || !record->job) return false;
    auto jobs = h.queue->list_jobs();
    return std::any_of(jobs.begin(), jobs.end(), [&](const auto& j) {
      return j.id == *record->job && j.state == queue::JobState::running && j.progress.value_or(0) > 0;
    });
  }));
  EXPECT_TRUE(h.tasks->cancel_task(id));
  // run_task must have returned before the state and the folder are read, because cleaning up is
  // part of its work.
  runner.join();
  EXPECT_EQ(h.tasks->task_record(id)->state, TaskState::cancelled);
  // A task that has ended cannot be cancelled again, and the call says so by returning false.
  EXPECT_FALSE(h.tasks->cancel_task(id));
  EXPECT_EQ(h.folder(), (std::vector<fs::path>{"slow.mp4"}));
}

// A cancel that comes after the last job, while the result is looked at,
// still keeps it from the user's folder: nothing is placed, the old file
// of an overwrite stays, and the task ends cancelled.
TEST(TaskExecution, CancelBeforeThePlacementLeavesNothing) {
  Harness h;
  auto input = h.copy_fixture("h264_aac.mp4", "v.mp4");
  auto output = h.t.home.path() / "out.mp4";
  testing::write_file(output, "old");
  std::uint64_t id = 0;
  std::vector<std::uint64_t> cancelled;
  // Replaces the harness's orchestrator with one whose look at the result cancels the task first.
  // `id` is captured by reference because it is only known after registration, and `h.tasks` is
  // read at the time of the call, so it is this new orchestrator.
  h.tasks = std::make_shared<Orchestrator>(
      h.queue, task_update_emitter(h.t.app), files::TempList{}, test_trim_builder,
      [&h, &id, &cancelled, look = output_probe(h.t.app)](const fs::path& file) {
        if (h.tasks->cancel_task(id)) cancelled.push_back(id);
        return look(file);
      });
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "new name");
    auto prepared = h.prepare(tasks::TrimRequest{input.string(), 0, 1, true}, output, overwrite);
    id = h.tasks->register_task(prepared).value();
    run_task(std::move(prepared), h.tasks, id);
    // The list grows over both rounds: one entry after the new name, two after the overwrite.
    // Without this check, a task that never reached the look could pass for one cancelled there.
    ASSERT_EQ(cancelled.size(), overwrite ? 2u : 1u) << "the result was not looked at";
    EXPECT_EQ(h.tasks->task_record(id)->state, TaskState::cancelled);
    // The jobs list offers to start a cancelled task again, as it was asked.
    auto again = h.tasks->retry_source(id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->overwrite, overwrite);
    // The retry keeps the name that was asked for, not a numbered one, so names are chosen afresh
    // when it runs.
    EXPECT_EQ(again->output, output);
    EXPECT_EQ(testing::read_file(output), "old");
    // In the round without overwrite, a result placed despite the cancel would show up here as
    // "out (2).mp4".
    EXPECT_EQ(h.folder(), (std::vector<fs::path>{"out.mp4", "v.mp4"}));
  }
}

TEST(TaskExecution, FailedTaskIsRetriedUnderANewId) {
  Harness h;
  auto input = h.copy_fixture("h264_aac.mp4", "v.mp4");
  auto output = h.t.home.path() / "out.mp4";
  // Only an encoder that cannot open: the task fails with that key.
  auto records = h.run(h.prepare(tasks::TrimRequest{input.string(), 0, 1, true}, output, false,
                                 {VideoEncoder::h264_nvenc}));
  const auto failed_id = records.back().find("id")->as_number().u;
  EXPECT_EQ(state_of(records.back()), "failed");
  EXPECT_EQ(records.back().find("error")->as_string(), "queue.error.encoder_init");
  // Only a finished task has an output to offer; a failed one gives nothing.
  EXPECT_FALSE(h.tasks->finished_output(failed_id));

  auto source = h.tasks->retry_source(failed_id);
  ASSERT_TRUE(source);
  // The retry is prepared again from the stored request and gets the harness's default candidate,
  // open_h264, which is why it succeeds where the first run failed.
  auto again = h.prepare(source->request, source->output, source->overwrite);
  records = h.run(std::move(again));
  EXPECT_GT(records.back().find("id")->as_number().u, failed_id);
  EXPECT_EQ(state_of(records.back()), "done");
  // The failed record stays as it was beside the new one, and a task that is done offers no retry.
  EXPECT_EQ(h.tasks->task_record(failed_id)->state, TaskState::failed);
  EXPECT_FALSE(h.tasks->retry_source(records.back().find("id")->as_number().u));
}

TEST(TaskExecution, JournalLineHasItsKeysInOrder) {
  Harness h;
  // The journal has to be started before the task runs for its event to be recorded.
  report::start_journal(h.t.app, true);
  auto input = h.copy_fixture("h264_aac.mp4", "v.mp4");
  h.run(h.prepare(tasks::TrimRequest{input.string(), 0, 1, true}, h.t.home.path() / "out.mp4", false));
  auto events = report::read_journal();
  auto task = std::find_if(events.begin(), events.end(),
                           [](const auto& e) { return std::holds_alternative<report::Box<report::TaskEvent>>(e); });
  ASSERT_NE(task, events.end());
  const auto line = report::write_journal_event(*task);
  // Each search starts where the previous key was found, so a key that is present but out of order
  // is reported as missing. The output appears as a size class, "<10 MB", and not as a path.
  std::size_t at = 0;
  for (const char* key : {"\"e\":\"task\"", "\"at\":", "\"kind\":\"trim\"", "\"via\":\"exact\"", "\"result\":\"done\"",
                          "\"seconds\":", "\"input\":", "\"output\":\"<10 MB\"", "\"encoder\":\"libx264\"",
                          "\"stalled\":false"}) {
    auto found = line.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << line;
    at = found;
  }
}

TEST(TaskPreparation, OnlyRequestsThatMayEncodeWaitForTheEncoderTests) {
  Harness h;
  auto encoders = std::make_shared<queue::Encoders>();
  h.t.app->manage(encoders);
  const ffmpeg::ToolFacts five{ffmpeg::ToolVersion{5, 1}, false};
  // From here the facts about the tool are available while the list of encoders is still open; it
  // is closed by finish() below.
  encoders->learned(five);  // the tool is known, its encoders still being tried
  auto input = h.copy_fixture("h264_aac.mp4", "v.mp4");

  const tasks::TaskRequest no_encoder[] = {
      tasks::ExtractRequest{input.string(), tasks::ExtractFormat::m4a, std::nullopt},
      tasks::MuteRequest{input.string()}};
  // These run on the test's own thread, before finish() is called: if extracting or muting waited
  // for the encoders, the test would hang here.
  for (const auto& request : no_encoder) {
    auto prepared = prepare_task(h.t.app, request, h.t.home.path() / "o.mkv", false);
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(prepared->candidates.empty());
    EXPECT_EQ(prepared->tool_facts, five);
  }

  // The flag is atomic because it is read while the thread may still be running; `trim` is a plain
  // object and is read only after the join.
  std::atomic<bool> trim_prepared{false};
  std::optional<PreparedTask> trim;
  std::thread preparing([&] {
    auto prepared = prepare_task(h.t.app, tasks::TrimRequest{input.string(), 0, 1, true}, h.t.home.path() / "t.mp4",
                              false);
    if (prepared) trim = std::move(*prepared);
    trim_prepared = true;
  });
  EXPECT_FALSE(trim_prepared);  // it cannot have its candidates before the tests end
  // Ends the wait inside prepare_task and hands over the list that the trim must then carry as its
  // candidates.
  encoders->finish({VideoEncoder::open_h264}, five);
  preparing.join();
  ASSERT_TRUE(trim);
  EXPECT_EQ(trim->candidates, std::vector<VideoEncoder>{VideoEncoder::open_h264});
}

TEST(TaskPreparation, RefusalsBeforeAnyToolRuns) {
  Harness h;
  // Turns the result of prepare_task into one string, "ok" or the error key, so that accepted and
  // refused requests are compared alike.
  auto key = [&](tasks::TaskRequest request, fs::path output) {
    auto prepared = prepare_task(h.t.app, std::move(request), std::move(output), false);
    return prepared ? std::string("ok") : std::string(tasks::task_error_key(prepared.error()));
  };
  auto input = h.copy_fixture("h264_aac.mp4", "v.mp4");
  const auto out = h.t.home.path() / "o.mp4";
  // A relative input, a relative output and an absolute output with a ".." step are each refused
  // with the same generic key.
  EXPECT_EQ(key(tasks::TrimRequest{"v.mp4", 0, 1, true}, out), "queue.error.generic");
  EXPECT_EQ(key(tasks::TrimRequest{input.string(), 0, 1, true}, "o.mp4"), "queue.error.generic");
  EXPECT_EQ(key(tasks::TrimRequest{input.string(), 0, 1, true}, h.t.home.path() / ".." / "o.mp4"),
            "queue.error.generic");
  EXPECT_EQ(key(tasks::TrimRequest{(h.t.home.path() / "gone.mp4").string(), 0, 1, true}, out), "error.missing");
  // The second input is checked as well: the video is fine here, but the replacement audio is a
  // text file.
  EXPECT_EQ(key(tasks::ReplaceAudioRequest{input.string(), testing::media_path("text.txt"), {}}, out),
            "error.not_media");
  EXPECT_EQ(key(tasks::TrimRequest{input.string(), 0, 1, true}, out), "ok");
  EXPECT_TRUE(h.t.tool_log().find("ffprobe") != std::string::npos);
}

TEST(TaskRegistry, ChecksBeforeRegistering) {
  Harness h;
  auto input = h.copy_fixture("h264_aac.mp4", "v.mp4");
  // prepare_task accepts an output equal to the input; it is register_task that refuses to
  // overwrite the source.
  auto prepared = h.prepare(tasks::TrimRequest{input.string(), 0, 1, true}, input, true);
  EXPECT_EQ(tasks::task_error_key(h.tasks->register_task(prepared).error()), std::string("ui.error.same_as_input"));
  // With overwrite off, the same output is no longer a clash, since the result would take a free
  // name. That lets the next check, for missing candidates, be reached.
  prepared.overwrite = false;
  prepared.candidates.clear();
  EXPECT_EQ(tasks::task_error_key(h.tasks->register_task(prepared).error()), std::string("task.error.no_encoder"));
  // A dry-run refusal registers nothing.
  auto mute = h.prepare(tasks::MuteRequest{input.string()}, h.t.home.path() / "m.mp4", false, {});
  // Muting needs no encoder, so the empty candidate list is not the reason here: the test builder
  // refuses whatever is not a trim, and that refusal comes back from registration.
  EXPECT_EQ(tasks::task_error_key(h.tasks->register_task(mute).error()), std::string("queue.error.generic"));
  EXPECT_TRUE(h.tasks->list_tasks().empty());
  EXPECT_TRUE(h.t.shell->events_named("task://update").empty());

  prepared.candidates = {VideoEncoder::open_h264};
  // Ids start at 1, which shows that the three refusals above used none up. The same prepared task
  // may be registered twice and gets a new id each time.
  EXPECT_EQ(h.tasks->register_task(prepared).value(), 1u);
  EXPECT_EQ(h.tasks->register_task(prepared).value(), 2u);
  auto first = h.tasks->list_tasks().front();
  EXPECT_FALSE(first.target_bytes);
  EXPECT_EQ(first.kind, "trim");
  EXPECT_EQ(first.input, input);
  // The registration event carries the whole record, not an empty shell.
  const auto registered = h.t.shell->events_named("task://update").front().payload_json;
  EXPECT_EQ(registered, json::to_compact(task_record_json(first)));
  EXPECT_NE(registered.find("\"kind\":\"trim\""), std::string::npos);
  // Task 1 is registered but was never run: it is still active, so there is nothing to retry and
  // no output to hand out. Id 99 does not exist, and cancelling it returns false.
  EXPECT_FALSE(h.tasks->retry_source(1));
  EXPECT_FALSE(h.tasks->finished_output(1));
  EXPECT_FALSE(h.tasks->cancel_task(99));
}

// Records reach the page in the order in which they changed, also when
// several threads change one task at once.
TEST(TaskRegistry, UpdatesArePublishedInTheOrderOfTheirChanges) {
  // Guards `seen`, which is filled from whichever thread makes a change.
  std::mutex seen_mutex;
  std::vector<TaskRecord> seen;
  auto q = std::make_shared<queue::Queue>([](const queue::JobUpdate&) {});
  // No app and no worker here: the records go straight into `seen`, no job is run and the paths
  // need not exist. The yield gives other threads a chance to slip in between a change and its
  // publication, where a wrong order would arise.
  Orchestrator tasks(q, [&](const TaskRecord& r) {
    std::this_thread::yield();
    std::lock_guard lock(seen_mutex);
    seen.push_back(r);
  }, {}, [](const tasks::TaskRequest&, const tasks::JobContext&) -> Result<queue::JobSpec, tasks::CommandError> {
    return queue::JobSpec{};
  });
  PreparedTask prepared{tasks::ConvertRequest{"/v/a.mp4", false}, "/v/b.mp4", false, {media::MediaInfo{}}, {}, {}, {}, {}, {}, {}, {}, {}};
  const auto id = tasks.register_task(prepared).value();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // A job id encodes its thread: t * 1000 + n with n below 200, so dividing by 1000 gives the
      // thread back, as in 3007 / 1000 = 3.
      for (std::uint64_t n = 0; n < 200; ++n) tasks.set_task_job(id, static_cast<std::uint64_t>(t) * 1000 + n);
    });
  }
  for (auto& thread : threads) thread.join();
  tasks.set_task_failed(id, "queue.error.generic");
  std::lock_guard lock(seen_mutex);
  // One record for the registration, 1600 for the job changes and one for the failure: 1602, so no
  // change is merged or dropped.
  ASSERT_EQ(seen.size(), 1u + 8 * 200 + 1);
  // The failure is set after the threads have been joined, so the last record published must equal
  // the final state held by the registry.
  EXPECT_EQ(seen.back(), tasks.list_tasks().back());
  // Each thread's own jobs arrive in the order it set them.
  std::vector<std::optional<std::uint64_t>> last(8);
  for (const auto& record : seen) {
    // Skips the registration, which has no job, and the closing failed record, which could repeat
    // the last job id and break the strict comparison below.
    if (!record.job || record.state != TaskState::active) continue;
    auto& previous = last[*record.job / 1000];
    if (previous) {
      EXPECT_LT(*previous, *record.job);
    }
    previous = record.job;
  }
}

// Walks the JPEG's segments up to the frame header and reads one side of the picture from it; -1
// when the marker chain breaks or no such header is found. The walk starts at 2, after the
// start-of-image marker, and the loop's bound keeps the last byte of the width, at i + 8, within
// the data.
int jpeg_side(std::string_view jpeg, bool width) {
  for (std::size_t i = 2; i + 8 < jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[i]) != 0xFF) return -1;
    const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    const auto length = static_cast<unsigned char>(jpeg[i + 2]) << 8 | static_cast<unsigned char>(jpeg[i + 3]);
    // Frame headers of baseline, extended and progressive JPEGs. After marker, length and a
    // precision byte come the height at offset 5 and the width at 7, high byte first: 0x02 0x80 is
    // 2 * 256 + 128 = 640.
    if (marker >= 0xC0 && marker <= 0xC2) {
      const std::size_t at = i + (width ? 7 : 5);
      return static_cast<unsigned char>(jpeg[at]) << 8 | static_cast<unsigned char>(jpeg[at + 1]);
    }
    // The stored length counts its own two bytes but not the marker's two, hence the extra 2.
    i += 2 + static_cast<std::size_t>(length);
  }
  return -1;
}

// Collects 6 bits per character and puts out a byte once 8 are there. For "TW", 19 and 22 make
// 1238 with 12 bits; shifting right by 4 gives 77, 'M', and 4 bits stay for the next byte. Old
// bits falling off the top do no harm, as only the lowest ones are still needed. The text must
// hold nothing but the alphabet and padding.
std::string decode_base64(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<std::uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

TEST(PreviewImages, JpegDataUrlsOfTheRightSize) {
  testing::TestApp t;
  const auto path = testing::media_path("h264_aac.mp4");  // 320x240, 3 s
  auto info = media::analyze_media(t.app, path).value();
  // The sizes follow from 320x240. Side 100 gives 100x75, and the height becomes the even 74; side
  // 10 is raised to 64, giving 64x48; the preview mode gives 640x480 with a side of 0. Times at
  // the film's end (3 s) and far past it (50 s) must still yield a picture.
  const struct {
    PreviewMode mode;
    double at;
    std::uint32_t side;
    int width;
    int height;
  } cases[] = {
      {PreviewMode::thumbnail, 1, 100, 100, 74},
      {PreviewMode::thumbnail, 50, 10, 64, 48},
      {PreviewMode::preview, 0, 0, 640, 480},
      {PreviewMode::preview, 3, 0, 640, 480},
  };
  // A limit that leaves a loaded machine room; the program's own is 10 s.
  constexpr auto kRoomy = std::chrono::seconds(120);
  for (const auto& c : cases) {
    auto url = preview_image(t.app, media::MediaFile::open(path).value(), info, c.at, c.mode, c.side, kRoomy);
    ASSERT_TRUE(url.ok()) << c.at << " " << c.side;
    ASSERT_TRUE(url->starts_with("data:image/jpeg;base64,"));
    // 23 is the length of the "data:image/jpeg;base64," prefix checked just above.
    const auto jpeg = decode_base64(std::string_view(*url).substr(23));
    EXPECT_EQ(jpeg_side(jpeg, true), c.width) << c.at;
    EXPECT_EQ(jpeg_side(jpeg, false), c.height) << c.at;
  }
  // ffmpeg cannot read the file: the preview fails with its own key.
  auto bad = preview_image(t.app, media::MediaFile::open(testing::media_path("text.txt")).value(), info, 1, PreviewMode::preview, 0, kRoomy);
  // The info passed is still that of the real video, so the failure comes from reading the text
  // file and not from missing facts about it.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(tasks::task_error_key(bad.error()), std::string("ui.preview.failed"));
}

// A film strip's cells within one key-frame interval (8.3 s here, as a
// camera or a game recorder makes) each show the frame at their own time:
// a picture that changes every frame gives as many pictures as times.
TEST(PreviewImages, ThumbnailsWithinOneKeyFrameIntervalDiffer) {
  testing::TestApp t;
  testing::ScratchDir dir;
  const fs::path film = dir / "long gop.mp4";
  // At 30 frames a second, "-g 250" allows 250 / 30 = 8.3 s between key frames. The times below
  // stop at 8.0 s, so a preview that merely jumped to the nearest earlier key frame would show the
  // first picture each time.
  const std::string make = std::string(BROVA_BIN_DIR) +
                           "/ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30:duration=12 -c:v libx264 "
                           "-preset ultrafast -g 250 -pix_fmt yuv420p -y '" + film.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  auto info = media::analyze_media(t.app, film.string()).value();
  const auto file = media::MediaFile::open(film).value();
  std::set<std::string> pictures;
  const double times[] = {0.5, 2.5, 4.5, 6.5, 8.0};
  for (const double at : times) {
    auto url = preview_image(t.app, file, info, at, PreviewMode::thumbnail, 96, std::chrono::seconds(120));
    ASSERT_TRUE(url.ok()) << at;
    // The set keeps equal data URLs once, so five entries at the end mean that no two times gave
    // the same picture.
    pictures.insert(*url);
  }
  EXPECT_EQ(pictures.size(), std::size(times));
}

}  // namespace
}  // namespace brova::orchestrator
