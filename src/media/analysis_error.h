#pragma once
// Why a file cannot be analysed. Only the kind's locale key reaches the page;
// the detail text of the last three kinds stays on the native side.
#include <string>

namespace brova::media {

enum class AnalysisErrorKind {
  not_file,
  missing,
  no_access,
  not_media,
  still_image,
  empty,
  damaged,
  in_use,
  bad_output,
  exit_status,
  run_failed,
  changed,           // the name now leads to another file than the page was shown
  link_from_shared,  // a link others may have put leads to a private file of the user's
  preview_folder,    // the program's own preview folder failed, not the file
};

struct AnalysisError {
  AnalysisErrorKind kind = AnalysisErrorKind::run_failed;
  std::string detail;  // only for bad_output, exit_status and run_failed

  bool operator==(const AnalysisError&) const = default;
};

inline AnalysisError analysis_error(AnalysisErrorKind kind, std::string detail = {}) {
  return {kind, std::move(detail)};
}

// "error.not_file" … "error.in_use", "error.link_from_shared"; "error.analysis_failed"
// for the three kinds with a detail text; "task.error.input_changed" for a file
// changed since the page was shown it; "error.preview_folder" where the preview
// folder could not be used.
const char* analysis_error_key(const AnalysisError& error);
const char* analysis_error_key(AnalysisErrorKind kind);

}  // namespace brova::media
