#pragma once
// Another user racing the names a tool could open in a folder of a drive
// that gives nobody privacy: at each attack point the names it watches are
// swapped for links to the user's files, or rewritten, the moment they
// appear.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "support/eventually.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::testing {

// Another user (uid 65534 when root, else the test's own) watching the
// drive's folder by inotify and swapping the names of `point` as soon as
// they appear or are written; stopped with the object.
class Swapper {
 public:
  Swapper(const std::filesystem::path& folder, const std::string& point, const std::filesystem::path& victim,
          const std::filesystem::path& private_film)
      : count_(dir_ / "swaps"), ready_(dir_ / "ready") {
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0777));
    const std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string command = fmt::format(
        "setsid {}sh -c {} swapper {} {} {} {} {} {} >/dev/null 2>&1 & echo $!", as,
        shell_quoted(kScript), shell_quoted(folder.string()), shell_quoted(point),
        shell_quoted(victim.string()), shell_quoted(private_film.string()),
        shell_quoted(count_.string()), shell_quoted(ready_.string()));
    FILE* out = ::popen(command.c_str(), "r");
    char line[64] = {};
    if (out && std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    if (out) ::pclose(out);
    EXPECT_GT(pid_, 0);
    EXPECT_TRUE(eventually([&] {
      return std::filesystem::exists(ready_) && read_file(ready_).find("established") != std::string::npos;
    })) << "the watch never started";
  }
  ~Swapper() {
    if (pid_ > 0) ::kill(-pid_, SIGTERM);  // its own process group, started by setsid
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

  std::uintmax_t swaps() const { return std::filesystem::exists(count_) ? std::filesystem::file_size(count_) : 0; }

 private:
  // $1 folder, $2 attack point, $3 the user's file, $4 their private video,
  // $5 one line per swap, $6 where the watch says it is ready.
  static constexpr const char* kScript = R"(
  inotifywait -m -r -e create -e close_write -e moved_to --format '%e %w%f' "$1" 2>"$6" |
  while read -r event path; do
    name=${path##*/}
    case "$name" in .brova-mark.*|*.swap) continue;; esac
    [ -L "$path" ] || [ -d "$path" ] && continue
    case "$2:$event:$name" in
      TempOutput:CREATE:*.brova-tmp.*)
        rm -f "$path" && ln -s "$3" "$path" && echo >> "$5";;
      Pieces:CREATE:*.head.mp4|Pieces:CREATE:*.copy.mp4|Pieces:CREATE:*.tail.mp4|Pieces:CREATE:*.cut.*)
        rm -f "$path" && ln -s "$3" "$path" && echo >> "$5";;
      List:CLOSE_WRITE*:*.list.txt)
        printf "file '%s'\n" "$4" > "$path.swap" && mv -f "$path.swap" "$path" && echo >> "$5";;
      Sound:CREATE:*.audio.*)
        rm -f "$path" && ln -s "$4" "$path" && echo >> "$5";;
    esac
  done)";

  ScratchDir dir_;
  std::filesystem::path count_;
  std::filesystem::path ready_;
  int pid_ = 0;
};

}  // namespace brova::testing
