#pragma once
// A temporary output for a tool to write into, made by the program itself:
// a private folder (TempFolder) beside the wanted output holding one file
// created exclusively (0600). The tool is handed the file through the
// folder's open descriptor, and the finished file leaves through it too, so
// nothing another user renames, removes or links in a shared folder changes
// where the tool writes or what gets placed. Until it is placed, the file is
// the program's alone; dropping the TempOutput removes it with its folder.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "files/file_error.h"
#include "files/held_file.h"
#include "files/temp_folder.h"
#include "files/temp_list.h"
#include "platform/unique_fd.h"

namespace brova::files {

class TempOutput {
 public:
  // `name` names the file, e.g. "clip.brova-tmp.mp4"; it is made inside a
  // private folder in `parent` (".clip.brova-tmp.XXXXXX"), which joins
  // `temps` while it exists.
  static Result<TempOutput, FileError> create(std::shared_ptr<const FolderHandle> parent, const std::string& name,
                                              TempList temps);
  // The same in the folder of `temp` ("/v/clip.brova-tmp.mp4"), opened for it.
  static Result<TempOutput, FileError> create(const std::filesystem::path& temp, TempList temps);
  // The finished file `name` that a tool wrote inside the private folder
  // `folder` (a regular file of ours, never reached through a link), to be
  // placed like a new output; everything else in the folder goes with it.
  static Result<TempOutput, FileError> adopt(TempFolder folder, const std::string& name);
  // A copy of the finished `file` made in `parent` (usually on another
  // drive): created there exclusively, never through a link, and written
  // through its own descriptor alone, to be placed like `file`. Nothing is
  // opened by name in `parent` but that exclusive creation, so it may be a
  // folder other users can change; its placement fails without an errno
  // where another user wrote into the copy meanwhile (it reads back
  // otherwise than `file`).
  static Result<TempOutput, FileError> copy_of(const TempOutput& file, std::shared_ptr<const FolderHandle> parent,
                                               TempList temps);

  TempOutput(TempOutput&& other) noexcept = default;
  TempOutput& operator=(TempOutput&&) = delete;
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  // What is still there goes with the private folder.
  ~TempOutput() = default;

  // What a tool is given: the file reached through the open folder
  // ("/proc/<pid>/fd/<n>/<name>"), or its plain path where /proc is missing.
  // The tool opens it by name: only a folder that keeps its privacy holds
  // it safe (keeps_privacy).
  std::filesystem::path tool_path() const { return folder_.handle()->path() / name_; }
  // Where the file is, as the folder is listed for the start-up clean-up.
  std::filesystem::path path() const { return folder_.listed_path() / name_; }

  // The file, open for reading and writing.
  int fd() const { return file_fd_.get(); }

  // Whether its folder gives privacy (TempFolder::keeps_privacy).
  bool keeps_privacy() const { return folder_.keeps_privacy(); }

  // Whether the tool wrote anything: the file starts empty.
  bool written() const;
  // Its size now; 0 when it cannot be read.
  std::uint64_t size() const;

  // Gives the finished file `mode` (on the open file) and moves it to a free
  // name from `wanted_name` in `target`, never replacing anything. Result:
  // the placed file, still held open, which takes the private folder
  // along (it goes once the file is let go): this TempOutput is then spent.
  // On failure the file stays here.
  Result<HeldFile, FileError> place(std::shared_ptr<const FolderHandle> target, const std::string& wanted_name,
                                    mode_t mode);
  // The same into the folder the private folder was made in.
  Result<HeldFile, FileError> place(const std::filesystem::path& wanted, mode_t mode);
  // Gives the file `mode` and renames it over `name` in the folder the
  // private folder was made in, replacing what is there in one step; spent
  // as after `place`. On failure the file stays here.
  Result<HeldFile, FileError> replace(const std::string& name, mode_t mode);

 private:
  // Whether its name in its folder still leads to the open file: where the
  // folder gives no privacy, another user may have put something else there
  // (a placement then fails without an errno).
  bool named_in_folder() const;
  // Whether `name` in the open folder `folder` leads to the open file.
  bool named_at(int folder, const std::string& name) const;
  // Gives the file `mode` and checks that it can move: why not, or nothing.
  std::optional<FileError> refused_move(mode_t mode) const;
  // The error of a move that failed with `error`.
  FileError move_failure(const char* what, int error) const;
  // The file moved to `name` in `target`, held; a failure where the move
  // took something else there.
  Result<HeldFile, FileError> moved_to(std::shared_ptr<const FolderHandle> target, std::string name);
  // Whether a copy still reads as the file it was made from (a drive's
  // stamps may be coarse or come late). Anything else is true.
  bool unchanged_since_copied() const;
  // The private folder, handed to the placed file.
  std::unique_ptr<TempFolder> spent_folder();

  TempOutput(TempFolder folder, std::string name, platform::UniqueFd file)
      : folder_(std::move(folder)), name_(std::move(name)), file_fd_(std::move(file)) {}

  TempFolder folder_;
  std::string name_;
  platform::UniqueFd file_fd_;
  // For a copy, the file it was made from.
  platform::UniqueFd copied_from_;
};

// The mode a new output gets: the default for new files (0666 less the
// umask), granting nobody more than every one of `inputs` grants (regular
// files only; other inputs, and the program's own voice takes, are ignored).
// Where the drive's modes come from its mount, the placed file keeps those.
mode_t output_mode(const std::vector<std::filesystem::path>& inputs);

// For tests: pretends the file system has neither a no-replace rename nor
// hard links, and calls `on_step` at each step of a placement ("placing"
// before the file is checked and moved to its name, "moving" between those
// checks and the move, "placed" once it has it; "copied"
// once a copy onto another drive is written), where a test may end the
// process as a kill would, or act as another user at that very moment.
// Production code never sets it.
struct PlacementSeam {
  bool atomic_moves = true;
  std::function<void(std::string_view step)> on_step;
};
void set_placement_seam(PlacementSeam seam);

}  // namespace brova::files
