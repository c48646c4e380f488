/*
 * Checks the decisions made around an ffmpeg run: whether a job is accepted, where its temporary
 * output goes, and what a failure is called. Error text goes through name_open_errors and
 * classify_ffmpeg_error, an errno through write_error_kind; both give a JobErrorKind, which
 * error_key turns into a text key. Most tests are tables, so a new rule usually means a new row.
 * Paths such as "/v/clip.mp4" are only text here; the captured ffmpeg outputs are read from the
 * source tree.
 */
#include "queue/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "queue/drive_failure.h"

#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::queue {
namespace {

using K = JobErrorKind;

// Builds a job that passes the argument check, which wants the output itself as the last argument.
// Tests that need a broken job change one part of it afterwards.
JobSpec spec_for(const std::string& output) {
  JobSpec spec;
  spec.output = output;
  spec.args = {"-i", "/in.mp4", output};
  return spec;
}

// Turns the result around, so that nothing means accepted and a test can compare the outcome with
// the error it expects.
std::optional<JobError> rejection(const JobSpec& spec) {
  auto result = validate_job_on_its_drive(spec);
  if (result) return std::nullopt;
  return result.error();
}

// The name rules themselves are the drive's (drive_kind_test); here, that
// the output's drive decides, after the path checks and with the muxer's.
TEST(ValidateJob, NamesAndPaths) {
  // A refused name is expected with an empty detail, unlike the two path errors below, which carry
  // a text.
  const JobError bad{K::bad_name, {}};
  struct Case {
    std::string output;
    std::optional<JobError> on_linux_drive;
    std::optional<JobError> on_fat_drive;
  };
  // Path errors come first on either drive: "clip: final?.mp4" also has characters that the FAT
  // drive refuses, yet it is reported as relative.
  const JobError relative{K::invalid_job, "la salida no es una ruta absoluta"};
  const JobError nameless{K::invalid_job, "la salida no tiene nombre de archivo"};
  std::vector<Case> cases = {
      {"/v/clip.mp4", std::nullopt, std::nullopt},
      {"clip: final?.mp4", relative, relative},
      {"/v/", nameless, nameless},
      {"/v/..", nameless, nameless},
      {"/", nameless, nameless},
      {"/v/clip: final?.mp4", std::nullopt, bad},
      {"/v/aux.mp4", std::nullopt, bad},
      {"/v/a\\b.mp4", std::nullopt, bad},
      {"/v/tab\there.mp4", std::nullopt, bad},
      {"/v/clip.mp4.", bad, bad},  // no media extension either
      {"/v/" + std::string(251, 'a') + ".mp4", std::nullopt, std::nullopt},
      {"/v/" + std::string(252, 'a') + ".mp4", bad, bad},
      // ffmpeg picks the muxer by the extension: only media containers.
      {"/v/x.txt", bad, bad},
      {"/v/x", bad, bad},
      {"/v/x.m3u8", bad, bad},
      {"/v/X.MKV", std::nullopt, std::nullopt},
      {"/v/x.wav", std::nullopt, std::nullopt},
  };
  // Each output is judged twice, once per drive kind, so the table does not depend on the disk of
  // the machine that runs it. The two long names sit on either side of the limit: 251 letters plus
  // ".mp4" make 255 and pass, 252 make 256 and fail on both drives.
  for (const auto& c : cases) {
    auto on = [&](files::DriveKind drive) -> std::optional<JobError> {
      auto result = validate_job(spec_for(c.output), drive);
      if (result) return std::nullopt;
      return result.error();
    };
    EXPECT_EQ(on(files::DriveKind::posix), c.on_linux_drive) << c.output;
    EXPECT_EQ(on(files::DriveKind::fat_family), c.on_fat_drive) << c.output;
  }
  // Without a drive given, the output folder's own: a folder here is a Linux one.
  testing::ScratchDir dir;
  // The table refuses these same characters on a FAT drive, so acceptance here shows that the
  // drive kind came from the folder.
  EXPECT_EQ(rejection(spec_for((dir / "clip: final?.mp4").string())), std::nullopt);
}

TEST(ValidateJob, ArgumentsAndAuxiliaryFiles) {
  JobSpec spec = spec_for("/v/out.mp4");
  spec.args.back() = "/v/other.mp4";
  EXPECT_EQ(rejection(spec), (JobError{K::invalid_job, "el último argumento no es la salida"}));
  // An empty list has no last argument to look at, and must give the same error as a wrong one.
  spec.args.clear();
  EXPECT_EQ(rejection(spec), (JobError{K::invalid_job, "el último argumento no es la salida"}));

  spec = spec_for("/v/out.mp4");
  // This list has two faults, and the relative path is the one reported. The next list drops it so
  // that the clash with the output shows: "/v//./out.mp4" is "/v/out.mp4" once normalised, so
  // comparing the raw text would miss it.
  spec.aux_files = {{"/v/list.txt", "x"}, {"rel.txt", ""}, {"/v//./out.mp4", ""}};
  EXPECT_EQ(rejection(spec), (JobError{K::invalid_job, "un archivo auxiliar no es una ruta absoluta"}));
  spec.aux_files = {{"/v/list.txt", "x"}, {"/v//./out.mp4", ""}};
  EXPECT_EQ(rejection(spec), (JobError{K::invalid_job, "un archivo auxiliar coincide con la salida"}));
  // Differs from the output only in the case of the folder, which on this drive makes it another
  // file.
  spec.aux_files = {{"/v/list.txt", "x"}, {"/V/out.mp4", ""}};
  EXPECT_EQ(rejection(spec), std::nullopt);

  // A job that names its muxer may write any extension.
  spec = spec_for("/v/check.txt");
  // The counterpart of the next check: without "-f" the extension decides, and ".txt" is refused.
  EXPECT_EQ(rejection(spec), (JobError{K::bad_name, {}}));
  spec.args = {"-i", "/in.mp4", "-f", "framecrc", "/v/check.txt"};
  EXPECT_EQ(rejection(spec), std::nullopt);

  // A name that is not UTF-8 is passed as its bytes.
  spec = spec_for("/v/caf\xe9/bad\xff.mp4");
  EXPECT_EQ(rejection(spec), std::nullopt);
}

// The marker goes before the last extension, because ffmpeg picks the muxer by it and the
// temporary must get the same container. The leading dot of ".hidden" starts no extension, so
// there the marker goes at the end. For the longest name, 241 letters, the 10 characters of
// ".brova-tmp" and the 4 of ".mp4" make 255 again.
TEST(TempOutputPath, BesideTheOutput) {
  EXPECT_EQ(temp_output_path("/v/clip.mp4"), "/v/clip.brova-tmp.mp4");
  EXPECT_EQ(temp_output_path("/v/clip"), "/v/clip.brova-tmp");
  EXPECT_EQ(temp_output_path("/v/.hidden"), "/v/.hidden.brova-tmp");
  EXPECT_EQ(temp_output_path("/v/a.tar.gz"), "/v/a.tar.brova-tmp.gz");
  // The longest name's temporary still fits: its stem gives way.
  EXPECT_EQ(temp_output_path("/v/" + std::string(251, 'a') + ".mp4"), "/v/" + std::string(241, 'a') + ".brova-tmp.mp4");
  // The old output is not passed in: the call relies on the rule, kept by validation, that the
  // output is the last argument. An empty list stays empty.
  EXPECT_EQ(replace_output_arg({"-i", "a", "/v/clip.mp4"}, "/v/clip.brova-tmp.mp4"),
            (std::vector<std::string>{"-i", "a", "/v/clip.brova-tmp.mp4"}));
  EXPECT_TRUE(replace_output_arg({}, "/t").empty());
  EXPECT_EQ(replace_output_arg({"/caf\xe9/a.mp4"}, "/caf\xe9/a.brova-tmp.mp4"),
            (std::vector<std::string>{"/caf\xe9/a.brova-tmp.mp4"}));
}

TEST(ClassifyFfmpegError, Table) {
  struct Case {
    std::string text;
    K expected;
  };
  // Without a line that says which side failed to open, "Permission denied" counts as a write
  // error and "No such file or directory" as a missing input; a line naming the side overrides
  // that. A full disk wins over an encoder failure, and an encoder failure over an input that did
  // not open. Folders called "corrupt" or "truncated" check that words inside a path are not taken
  // for the error.
  std::vector<Case> cases = {
      {"Error opening input file x.\nError opening input files: No such file or directory", K::input_unavailable},
      {"Error opening output file y.\nPermission denied", K::cannot_write},
      {"Permission denied", K::cannot_write},
      {"No such file or directory", K::input_unavailable},
      {"Error opening input: Permission denied", K::input_unavailable},
      {"Error opening output file: No such file or directory", K::cannot_write},
      {"Invalid data found when processing input", K::corrupt},
      {"nothing we know", K::other},
      {"", K::other},
      {"av_interleaved_write_frame(): NO SPACE LEFT ON DEVICE", K::disk_full},
      {"Error while opening encoder ... No space left on device", K::disk_full},
      {"[h264_nvenc] OpenEncodeSessionEx failed: out of memory\r\nError opening input", K::encoder_init},
      {"C:\\Videos\\corrupt\\in.mp4: No such file or directory\nError opening input file", K::input_unavailable},
      {"C:\\Videos\\corrupt\\in.mp4: No such file or directory", K::input_unavailable},
      {"/home/u/corrupt/in.mp4: No such file or directory", K::input_unavailable},
      {"/home/u/truncated/out.mp4: Permission denied", K::cannot_write},
      {"\\\\server\\share\\corrupt.mp4: whatever", K::other},
      {"error while decoding MB 3 4", K::corrupt},
      {"Error opening output files: Invalid argument", K::cannot_write},
      {"Error opening input files: Invalid argument", K::input_unavailable},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_ffmpeg_error(c.text), c.expected) << c.text;
}

// What the file system said when an output could not be made or placed
// becomes the reason the user is told.
TEST(WriteErrorKind, Table) {
  EXPECT_EQ(write_error_kind(EROFS), JobErrorKind::read_only);
  EXPECT_EQ(write_error_kind(ENOSPC), JobErrorKind::disk_full);
  EXPECT_EQ(write_error_kind(EDQUOT), JobErrorKind::disk_full);
  EXPECT_EQ(write_error_kind(ENAMETOOLONG), JobErrorKind::name_on_drive);
  // A file system may answer EINVAL for a name it cannot hold, so it counts as a naming problem
  // just like a name that is too long.
  EXPECT_EQ(write_error_kind(EINVAL), JobErrorKind::name_on_drive);
  EXPECT_EQ(write_error_kind(EACCES), JobErrorKind::cannot_write);
  // Zero carries no reason, so it gets the general write error.
  EXPECT_EQ(write_error_kind(0), JobErrorKind::cannot_write);
  // Errors seen when the device or share behind a path goes away, for example ESTALE for a lost
  // network file handle.
  for (const int gone : {ENOTCONN, EIO, ENODEV, ENXIO, ESTALE}) {
    EXPECT_EQ(write_error_kind(gone), JobErrorKind::drive_gone) << gone;
  }
  EXPECT_EQ(error_key(JobErrorKind::read_only), "queue.error.read_only");
  EXPECT_EQ(error_key(JobErrorKind::name_on_drive), "queue.error.name_on_drive");
  EXPECT_EQ(error_key(JobErrorKind::drive_gone), "queue.error.drive_gone");
}

TEST(RedactErrorPaths, Table) {
  struct Case {
    std::string line, expected;
  };
  // A path starts at a single drive letter with colon and slash, at a double backslash, or at a
  // slash that begins a word. That is why "kb/s", "N/A", "1/25" and "ab:\x" stay as they are. It
  // runs up to the next colon and space or to the end of the line, so spaces, a closing quote and
  // a final dot inside that stretch go with it.
  std::vector<Case> cases = {
      {"C:\\Users\\u\\corrupt\\in.mp4: No such file", "<path>: No such file"},
      {"open c:/x/y.mp4", "open <path>"},
      {"\\\\server\\share\\a.mp4: denied", "<path>: denied"},
      {"\\\\\\x: one start", "<path>: one start"},
      {"ab:\\x", "ab:\\x"},
      {"/home/u/truncated/x.mp4: Invalid data", "<path>: Invalid data"},
      {"Error opening output file /v/corrupt/o.mp4.", "Error opening output file <path>"},
      {"bitrate: 1000 kb/s N/A 1/25", "bitrate: 1000 kb/s N/A 1/25"},
      {"'/a b/c.mp4': x", "'<path>: x"},
      {"C:", "C:"},
      {"ok", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_error_paths(c.line), c.expected) << c.line;
}

// Real error output of ffmpeg 5.1 (captured, see ffmpeg51/README.md), read
// with the arguments of each run.
TEST(ClassifyFfmpegError, CapturedFfmpeg51Output) {
  const std::string dir = std::string(BROVA_SOURCE_DIR) + "/tests/queue/ffmpeg51/";
  // The folder used when the outputs were captured. The arguments below must keep those paths to
  // match the saved runs; the test itself opens nothing there.
  const std::string cap = "/tmp/brova-cap/";
  using Args = std::vector<std::string>;
  struct Case {
    const char* file;
    Args args;
    K expected;
  };
  // The arguments show which side a path belongs to, the input after "-i" or the output at the
  // end. The unwritable output lies in a folder named "corrupt" and must still be a write error.
  std::vector<Case> cases = {
      {"missing_input", {"-i", cap + "corrupt/missing.mp4", "-c", "copy", cap + "out.brova-tmp.mkv"}, K::input_unavailable},
      {"unreadable_input", {"-i", cap + "truncated/locked.mp4", "-c", "copy", "/tmp/out.brova-tmp.mkv"}, K::input_unavailable},
      {"unwritable_output", {"-i", cap + "truncated/in.mp4", "-c", "copy", cap + "corrupt/out.brova-tmp.mkv"}, K::cannot_write},
      {"read_only_output", {"-i", cap + "truncated/in.mp4", "-c", "copy", cap + "readonly/out.brova-tmp.mkv"}, K::cannot_write},
      {"missing_output_folder", {"-i", cap + "truncated/in.mp4", "-c", "copy", cap + "truncated/gone/out.brova-tmp.mkv"}, K::cannot_write},
      {"not_media", {"-i", cap + "truncated/text.mp4", cap + "out.brova-tmp.mkv"}, K::corrupt},
      {"cut_file", {"-i", cap + "truncated/cut.mp4", cap + "out.brova-tmp.mkv"}, K::corrupt},
      {"disk_full", {"-i", cap + "truncated/in.mp4", "-c", "copy", "-f", "matroska", "/dev/full"}, K::disk_full},
      {"nvenc", {"-f", "lavfi", "-i", "color=c=black", "-c:v", "h264_nvenc", "-f", "null", "-"}, K::encoder_init},
      {"qsv", {"-f", "lavfi", "-i", "color=c=black", "-c:v", "h264_qsv", "-f", "null", "-"}, K::encoder_init},
      {"missing_encoder", {"-f", "lavfi", "-i", "color=c=black", "-c:v", "libkvazaar", "-f", "null", "-"}, K::encoder_init},
  };
  for (const auto& c : cases) {
    std::string text = testing::read_file(dir + c.file + ".txt");
    // An empty capture would be classified as other and look like a wrong rule, so the test stops
    // here and names the file.
    ASSERT_FALSE(text.empty()) << c.file;
    EXPECT_EQ(classify_ffmpeg_error(name_open_errors(text, c.args)), c.expected) << c.file;
  }
}

TEST(ErrorKey, PageKeys) {
  EXPECT_EQ(error_key(K::disk_full), "queue.error.disk_full");
  EXPECT_EQ(error_key(K::cannot_write), "queue.error.cannot_write");
  EXPECT_EQ(error_key(K::input_unavailable), "queue.error.input_unavailable");
  EXPECT_EQ(error_key(K::corrupt), "queue.error.corrupt");
  EXPECT_EQ(error_key(K::encoder_init), "queue.error.encoder_init");
  EXPECT_EQ(error_key(K::stalled), "queue.error.stalled");
  EXPECT_EQ(error_key(K::bad_name), "queue.error.bad_name");
  // These kinds share one general key; the detail text of an invalid job does not reach it.
  for (auto k : {K::other, K::invalid_job, K::not_started}) EXPECT_EQ(error_key(k), "queue.error.generic");
}

}  // namespace
}  // namespace brova::queue
