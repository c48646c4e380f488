#pragma once
// Why a file operation failed: a text for the log and, where the system
// said why, its errno, so that callers can tell the user (a read-only drive,
// a full one, a name the drive cannot hold).
#include <ostream>
#include <string>

namespace brova::files {

// Never read as a bare text: that would drop the errno on the way.
struct FileError {
  FileError(std::string text, int code = 0) : text(std::move(text)), code(code) {}  // NOLINT: from a text

  std::string text;
  int code = 0;  // 0: no errno applies
};

inline std::ostream& operator<<(std::ostream& out, const FileError& error) { return out << error.text; }

}  // namespace brova::files
