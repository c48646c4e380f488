#pragma once
// A private X server (Xvfb) for tests of the real window, and the few window
// queries they need: find a top-level window by title, is it mapped, who has
// the input focus.
#include <X11/Xlib.h>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "child.h"

namespace brova::testing {

class XServer {
 public:
  // Starts Xvfb on a free display number; `started()` tells whether it did.
  explicit XServer(const std::filesystem::path& out_dir);
  ~XServer();

  bool started() const { return display_ != nullptr; }
  const std::string& name() const { return name_; }  // ":N"

  // A top-level window whose title is `title`.
  std::optional<::Window> find_top_level(const std::string& title);
  bool viewable(::Window window);
  // Whether the input focus is on `window` or inside it.
  bool has_focus(::Window window);
  void unmap(::Window window);
  // Asks the window to close, as a window manager's close button does.
  void request_close(::Window window);
  // Maps a window of the test's own and gives it the input focus.
  void focus_other_window();

 private:
  pid_t server_pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
  ::Window other_ = 0;
};

}  // namespace brova::testing
