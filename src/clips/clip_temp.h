#pragma once
// The file a clip save writes before it becomes the clip: made by the save
// itself, beside the clip, under a name nobody could have chosen before
// ("<stem>.brova-tmp.<random>.<ext>"), exclusively and without following a
// link, readable by the user alone. It remembers which file it made, so
// that only that very file is ever put in place or deleted.
#include <sys/types.h>

#include <filesystem>

#include "core/result.h"

namespace brova::clips {

class ClipTemp {
 public:
  // Creates the file beside `wanted` (O_CREAT|O_EXCL|O_NOFOLLOW, 0600).
  static Result<ClipTemp> create(const std::filesystem::path& wanted);

  const std::filesystem::path& path() const { return path_; }
  // The name still holds the regular file made by create(), not a link or
  // another file put there since.
  bool still_ours() const;
  // Deletes the file when it is still ours.
  void remove() const;

 private:
  ClipTemp(std::filesystem::path path, dev_t device, ino_t inode)
      : path_(std::move(path)), device_(device), inode_(inode) {}
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace brova::clips
