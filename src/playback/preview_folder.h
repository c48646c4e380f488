#pragma once
// The preview folder ("preview" in the program's cache folder), held open.
// Its copies and renditions are written by tools, made private, renamed and
// removed only through the opened folder: a part of its name swapped for a
// link after it was opened leads no tool and no removal elsewhere. The page
// is told their names.
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.h"
#include "files/tool_input.h"
#include "platform/unique_fd.h"

namespace brova::playback {

class PreviewFolder {
 public:
  // Opens it part by part from the cache base, made 0700 where missing,
  // never through a link; a text on failure.
  static Result<std::shared_ptr<const PreviewFolder>> open();
  // Deletes it with all in it, reached from the cache folder opened part by
  // part: a "brova" or "preview" that leads elsewhere is not ours to empty.
  static void delete_all();

  PreviewFolder(platform::UniqueFd fd, std::filesystem::path shown) : fd_(std::move(fd)), shown_(std::move(shown)) {}

  // `name` as the page is told it.
  std::filesystem::path for_page(const std::string& name) const { return shown_ / name; }
  // `name` as a tool is handed it: through this process's descriptor of the folder.
  files::ToolOutput for_tools(const std::string& name) const { return files::ToolOutput::in_folder(fd_.get(), name); }

  // Whether `name` is a file in it (a link is none).
  bool holds(const std::string& name) const;
  // Whether the page's name of `name` still leads to that very file: a part
  // of the folder's name swapped for a link since it was opened leads elsewhere.
  bool page_reaches(const std::string& name) const;
  // Makes `name` the user's only (0600).
  void make_private(const std::string& name) const;
  // Renames `from` to `to`, replacing it; false on failure.
  bool rename(const std::string& from, const std::string& to) const;
  void remove(const std::string& name) const;

 private:
  platform::UniqueFd fd_;
  std::filesystem::path shown_;
};

}  // namespace brova::playback
