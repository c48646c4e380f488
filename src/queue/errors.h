#pragma once
// Pure checks around a queue job: whether a JobSpec may run, the name of its
// temporary output, and the reduction of ffmpeg's error output to a kind.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "files/drive_kind.h"
#include "queue/job.h"

namespace brova::queue {

// Accepted, or bad_name / invalid_job (with its text). First failing check
// wins. The output's name is judged by what a drive of `drive` holds.
Status<JobError> validate_job(const JobSpec& spec, files::DriveKind drive);

// Whether ffmpeg can write `output` on a drive of `drive` without being told
// its muxer: a name the drive holds, ending in a media container's extension.
bool output_name_usable(const std::filesystem::path& output, files::DriveKind drive);

// "clip.mp4" -> "clip.brova-tmp.mp4" beside it; "clip" -> "clip.brova-tmp";
// the stem shortened where the name would not fit.
std::filesystem::path temp_output_path(const std::filesystem::path& output);

// The list with its last element replaced by the temporary path.
std::vector<std::string> replace_output_arg(std::vector<std::string> args,
                                            const std::filesystem::path& temp);

// Why an output could not be made or placed, from the errno the file
// system gave: read_only, disk_full (no room, or over the user's quota),
// name_on_drive (a name the drive cannot hold), drive_gone (the drive no
// longer answers, or fails), else cannot_write.
JobErrorKind write_error_kind(int code);

// One of disk_full, cannot_write, input_unavailable, corrupt, encoder_init, other.
JobErrorKind classify_ffmpeg_error(std::string_view error_output);

// ffmpeg 5.x reports a file it cannot open as "<path>: <reason>" without
// saying whether it was an input or the output; newer versions say so. Adds
// the newer wording for such lines, judged by the run's arguments (values
// of "-i" are inputs, the last argument is the output), so that the
// classification tells an unreadable input from an unwritable output.
std::string name_open_errors(std::string_view error_output, const std::vector<std::string>& args);

// One line with its paths replaced by "<path>", so that a folder's name
// ("corrupt", "truncated") cannot decide a classification.
std::string redact_error_paths(std::string_view line);

}  // namespace brova::queue
