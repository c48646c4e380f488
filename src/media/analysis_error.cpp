/*
 * Maps each kind of analysis failure to the locale key of its message; the overload for a whole
 * error passes on only its kind, so the detail text has no influence.
 */
#include "media/analysis_error.h"

namespace brova::media {

const char* analysis_error_key(AnalysisErrorKind kind) {
  switch (kind) {
    case AnalysisErrorKind::not_file: return "error.not_file";
    case AnalysisErrorKind::missing: return "error.missing";
    case AnalysisErrorKind::no_access: return "error.no_access";
    case AnalysisErrorKind::not_media: return "error.not_media";
    case AnalysisErrorKind::still_image: return "error.still_image";
    case AnalysisErrorKind::empty: return "error.empty";
    case AnalysisErrorKind::damaged: return "error.damaged";
    case AnalysisErrorKind::in_use: return "error.in_use";
    case AnalysisErrorKind::link_from_shared: return "error.link_from_shared";
    case AnalysisErrorKind::changed: return "task.error.input_changed";
    case AnalysisErrorKind::preview_folder: return "error.preview_folder";
    // These kinds share the general key below. With no default case, compilers that check switches
    // can warn when a new kind is left out.
    case AnalysisErrorKind::bad_output:
    case AnalysisErrorKind::exit_status:
    case AnalysisErrorKind::run_failed: break;
  }
  return "error.analysis_failed";
}

const char* analysis_error_key(const AnalysisError& error) { return analysis_error_key(error.kind); }

}  // namespace brova::media
