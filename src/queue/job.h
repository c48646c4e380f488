#pragma once
// One queued ffmpeg run and how it looks to the page: JobSpec, JobState,
// JobUpdate (the "queue://update" payload) and why a job failed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/temp_folder.h"
#include "files/temp_output.h"
#include "json/value.h"

namespace brova::queue {

// A file written verbatim before the run and deleted when the job ends.
struct AuxFile {
  std::filesystem::path path;  // absolute
  std::string contents;
};

// An ffmpeg run started beside a job's own, for work that gains from running
// at the same time: one ffmpeg run serves its outputs by turns. It writes its
// outputs straight to the paths in its arguments.
struct SideRun {
  std::vector<std::string> args;  // without the fixed prefix
  double duration_s = 0;          // its output's length, for the job's progress
};

// Where the worker hands a finished output it leaves unplaced, still in
// its private folder, to whoever built the job: a task checks its result
// there and places it itself; dropped unplaced, it goes with that folder.
struct FinishedOutput {
  std::shared_ptr<files::TempOutput> file;
};

struct JobSpec {
  std::optional<double> duration_s;  // expected output length; progress needs it > 0
  std::vector<std::string> args;     // without the fixed prefix; the last one is `output`
  std::vector<AuxFile> aux_files;
  std::filesystem::path output;      // requested, absolute
  bool recodes_video = false;
  // A 10-bit picture is written in 8 bits: task_prepare says so.
  bool lowers_picture_depth = false;
  // The folder of `output`, opened when the task started; the worker opens
  // it itself when none is given. The output is made and placed in it.
  std::shared_ptr<const files::FolderHandle> folder;
  // The user's files the output is made from: it grants nobody more than
  // they do. Empty: the run's "-i" inputs count.
  std::vector<std::filesystem::path> mode_from;
  // Started with the job's own run; the job ends once every run has ended,
  // fails when any of them fails, and is as far as its least advanced run.
  std::vector<SideRun> side_runs;
  // When given, the worker leaves the finished output unplaced and hands it
  // over here; otherwise it places the output itself.
  std::shared_ptr<FinishedOutput> finished;
};

enum class JobState { pending, running, done, failed, cancelled };

std::string_view job_state_name(JobState state);
bool is_ended(JobState state);

struct JobUpdate {
  std::uint64_t id = 0;
  JobState state = JobState::pending;
  std::filesystem::path output;
  std::optional<double> progress;
  std::optional<double> eta_s;
  std::optional<std::string> error;  // a "queue.error." key once failed
  bool stalled = false;
  bool recodes_video = false;
  bool operator==(const JobUpdate&) const = default;
};

// A number as a record carries it: null when absent or not finite.
json::Value finite_or_null(const std::optional<double>& number);

// The JSON record (keys in field order; absent or non-finite numbers as
// null). Nothing when the output path is not valid UTF-8: it cannot be
// written as JSON text.
std::optional<json::Value> job_update_json(const JobUpdate& update);

// Why a job failed. Texts stay on the native side; the page gets error_key().
struct JobError {
  enum class Kind {
    disk_full,
    cannot_write,
    input_unavailable,
    corrupt,
    encoder_init,
    other,
    stalled,
    bad_name,
    read_only,      // the drive takes no changes
    name_on_drive,  // the drive cannot hold a file of that name
    drive_gone,     // the drive stopped answering: unplugged, or failing
    input_changed,  // a file the run read by name was swapped while it ran
    invalid_job,  // carries a Spanish text
    not_started,  // carries the start failure's text
  };
  Kind kind;
  std::string text;
  bool operator==(const JobError&) const = default;
};
using JobErrorKind = JobError::Kind;

std::string_view error_key(JobErrorKind kind);

}  // namespace brova::queue
