/*
 * Each fake stores the argument of a call first and then answers from something the test set: a
 * callback for tasks, public fields for the clipboard and dialogs. The task fake guards what it
 * records with a mutex, so a test may read it while a task runs on another thread. The clipboard
 * and dialog fakes hold no lock, so their fields are to be read and set only between calls.
 */
#pragma once
// Platform fakes for the action tests: a notifier that records what it shows,
// a clipboard and dialogs that record what they were asked, and task services
// whose outcome the test chooses.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "actions/shell_actions.h"
#include "platform/clipboard.h"
#include "platform/file_dialogs.h"
#include "support/eventually.h"
#include "support/recording_notifier.h"

namespace brova::testing {

class FakeActionTasks final : public actions::ActionTasks {
 public:
  using Work = std::function<actions::ActionOutcome(const actions::ActionTaskInput&)>;
  // Without a work, run_task throws std::bad_function_call, so the default suits tests that start
  // no task.
  explicit FakeActionTasks(Work work = {}) : work_(std::move(work)) {}

  void set_open_request(const AppHandle&, std::filesystem::path path) override {
    std::lock_guard lock(mutex_);
    open_request_ = std::move(path);
  }
  actions::ActionOutcome run_task(const AppHandle&, const actions::ActionTaskInput& input) override {
    {
      // The lock ends before the work runs, so a work that blocks, or itself reads inputs(), can't
      // hold up or deadlock the getters.
      std::lock_guard lock(mutex_);
      inputs_.push_back(input.path);
    }
    return work_(input);
  }
  std::optional<std::filesystem::path> open_request() const {
    std::lock_guard lock(mutex_);
    return open_request_;
  }
  std::vector<std::filesystem::path> inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
  }

 private:
  Work work_;
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> open_request_;
  std::vector<std::filesystem::path> inputs_;
};

class RecordingClipboard final : public platform::Clipboard {
 public:
  Status<> put_file(const std::filesystem::path& file) override {
    files.push_back(file);
    // The file is recorded before this check, so a refused put still counts as asked.
    if (fail) return err("refused");
    return ok_unit();
  }
  std::vector<std::filesystem::path> files;
  bool fail = false;
};

class ScriptedDialogs final : public platform::FileDialogs {
 public:
  std::vector<std::filesystem::path> pick_files(const platform::OpenFilesDialog& dialog) override {
    opened.push_back(dialog);
    return files;
  }
  std::optional<std::filesystem::path> pick_save(const platform::SaveFileDialog& dialog) override {
    saved.push_back(dialog);
    return save;
  }
  std::optional<std::filesystem::path> pick_folder(const platform::FolderDialog& dialog) override {
    folders.push_back(dialog);
    return folder;
  }
  std::vector<platform::OpenFilesDialog> opened;
  std::vector<platform::SaveFileDialog> saved;
  std::vector<std::filesystem::path> files;
  std::optional<std::filesystem::path> save;
  std::vector<platform::FolderDialog> folders;
  std::optional<std::filesystem::path> folder;
};

}  // namespace brova::testing
