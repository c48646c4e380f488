#pragma once
// A temporary output for a tool to write into, made by the program itself:
// a private folder (TempFolder, 0700) beside the wanted output holding one
// file created exclusively (0600). The tool is handed the file through the
// folder's open descriptor, and the finished file leaves through it too, so
// nothing another user renames, removes or links in a shared folder changes
// where the tool writes or what gets placed.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "files/held_file.h"
#include "files/temp_folder.h"
#include "files/temp_list.h"
#include "platform/unique_fd.h"

namespace brova::files {

class TempOutput {
 public:
  // `name` names the file, e.g. "clip.brova-tmp.mp4"; it is made inside a
  // private folder in `parent` ("clip.brova-tmp.XXXXXX"), which joins
  // `temps` while it exists.
  static Result<TempOutput> create(std::shared_ptr<const FolderHandle> parent, const std::string& name,
                                   TempList temps);
  // The same in the folder of `temp` ("/v/clip.brova-tmp.mp4"), opened for it.
  static Result<TempOutput> create(const std::filesystem::path& temp, TempList temps);
  // A new private folder beside the placed file `file`, holding a second
  // name of that very file (linked through its descriptor, never by its
  // name; where the file system has no hard links, its name moved in and
  // checked to bring that very file), so that it can be placed again like a
  // new output.
  static Result<TempOutput> holding(const HeldFile& file, TempList temps);

  TempOutput(TempOutput&& other) noexcept = default;
  TempOutput& operator=(TempOutput&&) = delete;
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  // What is still there goes with the private folder.
  ~TempOutput() = default;

  // What a tool is given: the file reached through the open folder
  // ("/proc/<pid>/fd/<n>/<name>"), or its plain path where /proc is missing.
  std::filesystem::path tool_path() const { return folder_.handle()->path() / name_; }
  // Where the file is, as the folder is listed for the start-up clean-up.
  std::filesystem::path path() const { return folder_.listed_path() / name_; }

  // The file, open for reading and writing.
  int fd() const { return file_fd_.get(); }

  // Whether the tool wrote anything: the file starts empty.
  bool written() const;

  // Gives the finished file `mode` (on the open file) and moves it to a free
  // name from `wanted_name` in `target`, never replacing anything. Result:
  // the placed file, still held open.
  Result<HeldFile> place(std::shared_ptr<const FolderHandle> target, const std::string& wanted_name, mode_t mode);
  // The same into the folder the private folder was made in.
  Result<HeldFile> place(const std::filesystem::path& wanted, mode_t mode);
  // Gives the file `mode` and renames it over `name` in the folder the
  // private folder was made in, replacing what is there in one step.
  Result<HeldFile> replace(const std::string& name, mode_t mode);

 private:
  TempOutput(TempFolder folder, std::string name, platform::UniqueFd file)
      : folder_(std::move(folder)), name_(std::move(name)), file_fd_(std::move(file)) {}

  TempFolder folder_;
  std::string name_;
  platform::UniqueFd file_fd_;
};

// The mode a new output gets: the default for new files (0666 less the
// umask), granting nobody more than every one of `inputs` grants (regular
// files only; other inputs are ignored).
mode_t output_mode(const std::vector<std::filesystem::path>& inputs);

// Moves the file `from` to free_path(wanted), or to the next free numbered
// name when another writer takes that one first. Never replaces an existing
// file and never follows a link at the target. Across file systems the file
// is copied into a new temporary beside the target (kept in `temps` while
// it exists) and that one placed, so the final name only ever holds a whole
// file; the source is deleted afterwards. Result: where the file now is.
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& wanted, const TempList& temps = {});

// Moves the finished file `name` out of the private folder `from` to a free
// name from `wanted_name` in `target`, giving it `mode` first on the open
// file (never through its name). Result: the placed file, held open.
Result<HeldFile> place_file(const FolderHandle& from, const std::string& name,
                            std::shared_ptr<const FolderHandle> target, const std::string& wanted_name, mode_t mode);

// For tests: pretends the file system has neither a no-replace rename nor
// hard links (nor links through a descriptor), and calls `on_step` at each step of a placement ("copying"
// after each piece copied, "copied", "placed" once a file has its name),
// where a test may end the process as a kill would, or act as another user
// at that very moment. Production code never sets it.
struct PlacementSeam {
  bool atomic_moves = true;
  std::function<void(std::string_view step)> on_step;
};
void set_placement_seam(PlacementSeam seam);

}  // namespace brova::files
