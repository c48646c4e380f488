#pragma once
// The desktop's file dialogs, owned by the main window when it exists. The
// desktop shell implements them; each call blocks its thread until the user
// closes the dialog, so callers run it on the run time's blocking pool.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brova::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenFilesDialog {
  std::string title;
  FileFilter filter;
  bool multiple = false;
  std::optional<std::filesystem::path> folder;  // where it starts
};

struct SaveFileDialog {
  std::string title;
  std::optional<std::filesystem::path> folder;  // where it starts
  std::optional<std::string> file_name;         // the proposed name
  std::optional<FileFilter> filter;
  // The accept button's words where choosing the name saves nothing yet
  // (the system's "Save" otherwise).
  std::optional<std::string> accept;
};

struct FolderDialog {
  std::optional<std::filesystem::path> folder;  // where it starts
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen local files in the dialog's order; empty when cancelled.
  virtual std::vector<std::filesystem::path> pick_files(const OpenFilesDialog& dialog) = 0;
  // The chosen local path; nothing when cancelled.
  virtual std::optional<std::filesystem::path> pick_save(const SaveFileDialog& dialog) = 0;
  // The chosen local folder; nothing when cancelled.
  virtual std::optional<std::filesystem::path> pick_folder(const FolderDialog& dialog) = 0;
};

// A file-name pattern for one extension in any letter case: "mp4" gives
// "*.[mM][pP]4", since names on this system are case-sensitive.
std::string extension_pattern(std::string_view extension);

}  // namespace brova::platform
