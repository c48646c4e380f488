#pragma once
// Files the program keeps open once it has them, so that nothing another
// user does to their names afterwards changes which file is read, judged,
// judged or delivered. A `HeldFile` is an output the program placed: tools
// read it through its descriptor; once placed it is the user's, and the
// program never deletes it. An `OpenedInput` is a user's file opened once
// for reading: its identity and mode come from the open file, and tools
// read that same file.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "files/file_identity.h"
#include "files/file_stamp.h"
#include "files/temp_folder.h"
#include "platform/unique_fd.h"

namespace brova::files {

// How tools reach an open file: "/proc/<pid>/fd/<n>" when /proc shows that
// very file there, else `fallback`.
std::filesystem::path read_path_of(int fd, const std::filesystem::path& fallback);

// What tells a placed file from any other once its drive is mounted anew
// (new device and inode numbers): its size and a digest of its first and
// last bytes, taken when it was placed. (Not its time: some drives keep
// coarser times than they show while mounted.)
struct PlacedStamp {
  std::uint64_t size = 0;
  std::uint64_t digest = 0;
  bool operator==(const PlacedStamp&) const = default;
};

class HeldFile {
 public:
  // Takes the stamp of the file just placed. `placed_from`, the private
  // folder it left, goes only once the file is let go: ntfs-3g keeps a name
  // unlinked while its file is open (".fuse_hidden…", ".ghost-ntfs-3g-…")
  // until the file is closed, and the folder cannot go before.
  HeldFile(std::shared_ptr<const FolderHandle> folder, std::string name, platform::UniqueFd fd,
           std::unique_ptr<TempFolder> placed_from = nullptr);

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // The path the user is shown: the folder's path and the file's name.
  std::filesystem::path shown_path() const { return folder_->path() / name_; }
  // Its size now; 0 when it cannot be read.
  std::uint64_t size() const;
  // Whether the shown path still leads to it, as the user would open it:
  // the very file, or, where the drive it was placed on has been taken out
  // of the file tree and mounted again (a bind mount made anew, a FUSE
  // drive whose daemon restarted), the file with its stamp.
  bool reached_by_shown_path() const;
  // Whether the drive it is on was taken out of the file tree while the
  // program held it (a lazy unmount, a drive ejected meanwhile) and the
  // shown path does not lead to it: the file is whole on that drive, which
  // shows it again once it is mounted again.
  bool drive_detached() const;

 private:
  bool mount_gone() const;

  std::unique_ptr<TempFolder> placed_from_;  // before fd_: removed after it is closed
  std::shared_ptr<const FolderHandle> folder_;
  std::string name_;
  platform::UniqueFd fd_;
  std::optional<PlacedStamp> stamp_;
};

class OpenedInput {
 public:
  // Opens `path` for reading, following a final link as the user's own
  // name does. The name is first opened without reading anything (opening
  // a device or a pipe for reading may act on it); only a regular file is
  // then opened for reading, through that very descriptor. A link others
  // may have put that leads to a private file is refused (look_up_input).
  static Result<OpenedInput> open(const std::filesystem::path& path);

  int fd() const { return fd_.get(); }
  const std::filesystem::path& name() const { return name_; }
  FileIdentity identity() const { return identity_; }
  // What tools are given to read it; its mode is read through this path too.
  std::filesystem::path read_path() const { return read_path_of(fd(), name_); }
  // Whether the user's name still leads to the file opened.
  bool still_named() const;
  // Whether the file holds what it held when opened: the same size,
  // modification and change time. A file rewritten in place keeps its
  // name and inode, not its times.
  bool as_opened() const;

 private:
  OpenedInput(platform::UniqueFd fd, std::filesystem::path name, FileIdentity identity, FileStamp opened)
      : fd_(std::move(fd)), name_(std::move(name)), identity_(identity), opened_(opened) {}

  platform::UniqueFd fd_;
  std::filesystem::path name_;
  FileIdentity identity_;
  FileStamp opened_;
};

}  // namespace brova::files
