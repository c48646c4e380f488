#pragma once
// Saving the support report to the file the user chose.
#include <filesystem>
#include <string_view>

#include "core/app.h"
#include "core/result.h"

namespace brova::support_report {

inline constexpr std::string_view kCannotWrite = "queue.error.cannot_write";

// Makes `text` the whole content of `path`: written beside it under a
// temporary name, then renamed over it, so a failed write leaves an earlier
// file whole, a link at `path` is replaced rather than followed, and no
// other file is touched. Fails with the reason (an internal text).
Status<> write_report_file(const std::filesystem::path& path, std::string_view text);

// The body of report_save: an absolute path only; the report is built in
// full before the file is touched. Fails with "queue.error.cannot_write".
Status<> report_save(const AppHandle& app, std::string_view path);

}  // namespace brova::support_report
