#pragma once
// Why a file operation failed: a text for the log and, where the system
// said why, its errno, so that callers can tell the user (a read-only drive,
// a full one, a name the drive cannot hold).
#include <cstring>
#include <ostream>
#include <string>

namespace brova::files {

// Never read as a bare text: that would drop the errno on the way.
struct FileError {
  FileError(std::string text, int code = 0) : text(std::move(text)), code(code) {}  // NOLINT: from a text

  // Failed where the system said nothing: what the program made or opened
  // was no longer what it found at its name (another user swapped it, or it
  // was moved), or it was never the program's own.
  bool swapped() const { return code == 0; }

  std::string text;
  int code = 0;  // 0: no errno applies
};

// `what` failed with the errno `error`: the text says both.
inline FileError failure(const char* what, int error) { return {std::string(what) + ": " + std::strerror(error), error}; }

inline std::ostream& operator<<(std::ostream& out, const FileError& error) { return out << error.text; }

}  // namespace brova::files
