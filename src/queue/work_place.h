#pragma once
// Where an output goes, and where the tools making it work. The destination
// is the folder the user chose, opened once: the result is placed relative
// to it, whatever becomes of its name meanwhile. The tools open every file
// of theirs by name, so they work only in folders no other user can change:
// beside the output where its drive keeps modes, else in the user's own
// private work folder, from which only the finished result crosses onto the
// drive, written through a file the program made there and holds open.
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.h"
#include "files/file_error.h"
#include "files/temp_folder.h"
#include "files/temp_list.h"
#include "files/temp_output.h"

namespace brova::queue {

// The key of a destination whose work has no private folder to happen in.
inline constexpr std::string_view kNoPrivateWorkKey = "task.error.no_private_work";

// `key` with the private work folder for its text's "{folder}".
std::string work_folder_key(std::string_view key);

struct WorkPlace {
  std::shared_ptr<const files::FolderHandle> folder;  // the destination
  std::shared_ptr<const files::FolderHandle> work;    // where private folders are made

  // The drive of the destination gives nobody privacy: the result crosses.
  bool works_elsewhere() const { return work != folder; }

  // The finished `result`, made in `work`, ready to be placed in `folder`:
  // itself, or where the work happened elsewhere a copy made on the
  // destination's drive exclusively and written through its own descriptor.
  Result<std::shared_ptr<files::TempOutput>, files::FileError> onto_destination(
      std::shared_ptr<files::TempOutput> result, const files::TempList& temps) const;
};

// Opens the folder of `output` and picks where the work happens: beside it
// when a private folder made there keeps its 0700, else the user's private
// work folder. Fails with a locale key: the folder cannot be opened or
// written, it is one of the program's own private folders, or no private
// work folder can be had (kNoPrivateWorkKey, with work_folder_key).
Result<WorkPlace> open_work_place(const std::filesystem::path& output, const files::TempList& temps);

}  // namespace brova::queue
