#include "queue/work_place.h"

#include "files/private_work.h"
#include "locale/keyed_text.h"
#include "queue/drive_failure.h"
#include "queue/errors.h"

namespace brova::queue {
namespace fs = std::filesystem;

namespace {

std::string queue_key(JobErrorKind kind) { return std::string(error_key(kind)); }

// Whether a private folder made in `folder` keeps its 0700: the drive keeps
// modes there. A folder swapped for something not ours while it was made
// proves nothing, and counts as no privacy. Fails with the key of a folder
// nothing can be made in.
Result<bool> keeps_privacy(const std::shared_ptr<const files::FolderHandle>& folder, const fs::path& output,
                           const files::TempList& temps) {
  auto probe = files::TempFolder::create(folder, output.stem().string(), temps);
  if (probe) return probe->keeps_privacy();
  if (probe.error().swapped()) return false;
  return err(queue_key(write_failure_kind(probe.error().code, *folder, output.filename().string())));
}

}  // namespace

std::string work_folder_key(std::string_view key) {
  return keyed_text(key, {{"folder", files::private_work_folder_shown()}});
}

Result<std::shared_ptr<files::TempOutput>, files::FileError> WorkPlace::onto_destination(
    std::shared_ptr<files::TempOutput> result, const files::TempList& temps) const {
  if (!works_elsewhere()) return result;
  auto copy = files::TempOutput::copy_of(*result, folder, temps);
  if (!copy) return Err{copy.error()};
  return std::make_shared<files::TempOutput>(std::move(*copy));
}

Result<WorkPlace> open_work_place(const fs::path& output, const files::TempList& temps) {
  auto folder = files::FolderHandle::open(output.parent_path());
  if (!folder) return err(queue_key(write_error_kind(folder.error().code)));
  // A private folder of the program's, whatever it is named now, is removed
  // with what the program made there: nothing of the user's goes into it.
  if ((*folder)->is_private() || files::holds_folder_marker((*folder)->fd())) {
    return err(std::string("task.error.program_folder"));
  }
  auto private_there = keeps_privacy(*folder, output, temps);
  if (!private_there) return err(private_there.error());
  if (*private_there) return WorkPlace{*folder, *folder};
  auto work = files::open_private_work_folder();
  if (!work) return err(work_folder_key(kNoPrivateWorkKey));
  return WorkPlace{*folder, std::move(*work)};
}

}  // namespace brova::queue
