#pragma once
// Folders the program creates and places files in, reached through open
// descriptors. A `FolderHandle` is a folder opened once: what is created or
// placed in it lands in that very folder, whatever happens to its name or to
// the folders above it meanwhile. A `TempFolder` is a folder of the
// program's own, 0700 where the drive keeps modes: there no other user can
// create, rename or link anything inside it, so tools may open their pieces
// there by name, through the folder's descriptor. On a drive whose modes
// come from its mount it keeps the mount's, and gives nobody privacy.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "files/file_error.h"
#include "files/file_identity.h"
#include "files/file_stamp.h"
#include "files/temp_list.h"
#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace brova::files {

class FolderHandle {
 public:
  // Opens `folder` (its name followed once, as the user gave it). One of
  // the program's live private folders, reached by any name, is known as
  // private by its identity.
  static Result<std::shared_ptr<const FolderHandle>, FileError> open(const std::filesystem::path& folder);

  FolderHandle(platform::OpenedFolder folder, bool is_private) : folder_(std::move(folder)), private_(is_private) {}

  int fd() const { return folder_.fd.get(); }
  // How files in it are named for tools and callers: the name it was opened
  // by, or for a private folder the path through its descriptor.
  const std::filesystem::path& path() const { return folder_.path; }
  // One of the program's own private folders: nobody else changes it, and
  // it is listed for the start-up clean-up as a whole.
  bool is_private() const { return private_; }

 private:
  platform::OpenedFolder folder_;
  bool private_ = false;
};

// The start of the marker file's name in a listed private folder.
inline constexpr std::string_view kFolderMarkerPrefix = ".brova-mark.";

class TempFolder {
 public:
  // Makes ".<stem>.brova-tmp.XXXXXX" in `parent` (0700, owned by us; the
  // stem shortened where the name would not fit; hidden, as a work folder
  // is no file of the user's). Those of older versions, named without the
  // dot, are still the program's own (is_own_temp). Unless `parent` is itself
  // private, puts a marker file of random name in it and lists it with its
  // identity and that marker in `temps`.
  static Result<TempFolder, FileError> create(std::shared_ptr<const FolderHandle> parent, std::string_view stem, TempList temps);

  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Removes everything in it, then the folder, and drops it from the list;
  // a folder that could not be removed stays listed for a later start.
  ~TempFolder();

  // The folder itself, for creating and placing in it.
  const std::shared_ptr<const FolderHandle>& handle() const;
  const std::shared_ptr<const FolderHandle>& parent() const;
  // Where it is, as listed for the start-up clean-up.
  std::filesystem::path listed_path() const;
  // Whether only this user can change what is in it (0700, owned by us,
  // and the drive kept that mode): only then may a tool open anything in
  // it by name.
  bool keeps_privacy() const;
  // Lists `relative` (a path inside it), which the program made there and
  // which has the stamp `made` now, for the start-up clean-up: only what is
  // listed so goes.
  void note_made(const std::filesystem::path& relative, const FileStamp& made) const;

  struct State;

 private:
  TempFolder() = default;
  std::shared_ptr<State> state_;
};

// Lists `name`, which the program made in `folder` and which has the stamp
// `made` now, for the start-up clean-up, when `folder` is one of its live
// private folders.
void note_made_in(const FolderHandle& folder, const std::string& name, const FileStamp& made);
// The same for the file open at `fd`, just made at `path`.
void note_made_at(const std::filesystem::path& path, int fd);

// Removes every private folder that still exists, as the orderly exit does:
// a run cut short by it leaves nothing behind.
void remove_temp_folders_now();

// The names in the open folder `folder_fd`, without "." and "..".
std::vector<std::string> folder_entry_names(int folder_fd);

// Which entries of a folder found again later are the program's, by their
// path inside it and their status (never followed); anything else was put
// there by someone else. Empty: a folder in use by this very run, whose
// contents are all the run's.
using OwnEntries = std::function<bool(const std::filesystem::path& relative, const struct stat& status)>;

// Empties the open folder `folder_fd` (files, and folders with their files),
// never following a link; the entry `keep` stays.
void remove_folder_contents(int folder_fd, const std::string& keep = {}, const OwnEntries& ours = {});

enum class FolderRemoval {
  removed,
  elsewhere,  // the name no longer holds that folder (renamed away, or gone)
  failed,     // still there: something in it or the folder itself stayed
};

// Empties the open folder `folder_fd`, then removes the entry `name` of the
// open folder `parent_fd` only while that entry is this very folder. The
// folder's marker file `marker` goes last, once nothing else is left, and
// is put back when the folder then still cannot go: a folder that stays
// can always be told for ours later.
FolderRemoval remove_open_folder(int parent_fd, const std::string& name, int folder_fd,
                                 const std::string& marker = {}, const OwnEntries& ours = {});

// Whether the open folder holds the marker file `marker`: a file of ours
// that only the program that made the folder knew the name of.
bool holds_marker(int folder_fd, const std::string& marker);

// Whether the open folder holds any marker file of ours: a private folder of
// the program's, listed for removal, whatever it is named now.
bool holds_folder_marker(int folder_fd);

// For tests: called once a private folder is made, before it is opened,
// with its parent and name, where a test may act as another user at that
// very moment. Production code never sets it.
void set_folder_made_seam(std::function<void(int parent_fd, const std::string& name)> on_made);

// The folder as reached through its descriptor ("/proc/<pid>/fd/<n>"), when
// /proc shows it to be that very folder.
std::optional<std::filesystem::path> descriptor_path(int folder_fd);

}  // namespace brova::files
