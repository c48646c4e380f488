#pragma once
// Which file an open descriptor or a looked-up name really is: its device
// and inode. Two names or descriptors are the same file when both match.
#include <sys/stat.h>

namespace brova::files {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

}  // namespace brova::files
