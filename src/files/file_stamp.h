#pragma once
// Which file, in which state: device and inode, size, modification time
// and change time. The change time is the one a copy keeping times
// (`cp -p`, `touch -r`) or a file rewritten in place cannot set back, where
// the rest can match another file: inode numbers reused on FAT and exFAT,
// their 2-second times.
//
// The page is shown the stamp of every file it opens (as text) and sends it
// back with each command on that file: a name that has come to lead to
// another file, or to the same file changed, is refused before anything
// reads it.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_identity.h"

namespace brova::files {

struct FileStamp {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& st);
// Of an open file.
std::optional<FileStamp> stamp_of_fd(int fd);

// "device:inode:size:modified:changed", in decimal: exact, where a JSON
// number would round the nanoseconds.
std::string stamp_text(const FileStamp& stamp);
// None for a text that is not one.
std::optional<FileStamp> read_stamp_text(std::string_view text);

// The stamps the page was shown, by the path it opened.
using ShownStamps = std::map<std::string, FileStamp, std::less<>>;

// The stamp the page was shown `path` with; none when it sent none.
std::optional<FileStamp> shown_stamp(const ShownStamps& shown, std::string_view path);

// Whether a file with stamp `now` is the one shown at `path`; a path shown
// without a stamp (an older caller) is taken as it is now.
bool is_shown_file(const ShownStamps& shown, std::string_view path, const FileStamp& now);

}  // namespace brova::files
