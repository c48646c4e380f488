#pragma once
// A temporary output for a tool to write into, made by the program itself:
// a private folder (mkdtemp, 0700) beside the wanted output holding one file
// created exclusively (0600). The tool is handed the file through the
// folder's open descriptor, and the finished file leaves through it too, so
// nothing another user renames, removes or links in a shared folder changes
// where the tool writes or what gets placed.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "files/temp_list.h"
#include "platform/unique_fd.h"

namespace brova::files {

class TempOutput {
 public:
  // `temp` names the file, e.g. "/v/clip.brova-tmp.mp4"; the folder goes
  // beside it ("/v/clip.brova-tmp.XXXXXX"). Folder and file join `temps`
  // as soon as each exists.
  static Result<TempOutput> create(const std::filesystem::path& temp, TempList temps);

  TempOutput(TempOutput&& other) noexcept;
  TempOutput& operator=(TempOutput&&) = delete;
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  // Removes what is still there and drops it from the list.
  ~TempOutput();

  // What a tool is given: the file reached through the open folder
  // ("/proc/<pid>/fd/<n>/<name>"), or its plain path where /proc is missing.
  const std::filesystem::path& tool_path() const { return tool_path_; }
  // Where the file is, as listed for the start-up clean-up.
  std::filesystem::path path() const { return folder_ / name_; }

  // The file, open for reading and writing.
  int fd() const { return file_fd_.get(); }

  // Whether the tool wrote anything: the file starts empty.
  bool written() const;

  // Gives the finished file `mode` and moves it to a free name from `wanted`
  // (move_to_free_name_at). Result: where it now is.
  Result<std::filesystem::path> place(const std::filesystem::path& wanted, mode_t mode);

 private:
  TempOutput() = default;
  void remove_all();

  std::filesystem::path folder_;
  std::string name_;
  platform::UniqueFd folder_fd_;
  platform::UniqueFd file_fd_;
  std::filesystem::path tool_path_;
  TempList temps_;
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

// The same for the file `from_name` inside the open folder `from_folder`:
// the source is never looked up by its folder's name again.
Result<std::filesystem::path> move_to_free_name_at(int from_folder, const std::string& from_name,
                                                   const std::filesystem::path& wanted, const TempList& temps = {});

// For tests: pretends the file system has neither a no-replace rename nor
// hard links, and calls `on_step` at each step of a placement ("copying"
// after each piece copied, "copied", "placed"), where a test may end the
// process as a kill would. Production code never sets it.
struct PlacementSeam {
  bool atomic_moves = true;
  std::function<void(std::string_view step)> on_step;
};
void set_placement_seam(PlacementSeam seam);

}  // namespace brova::files
