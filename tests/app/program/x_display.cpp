/*
 * Runs a private Xvfb and answers questions about its windows through one Xlib connection. The
 * constructor forks the server, reads the display number it picked from a pipe and connects to it;
 * the destructor undoes this in reverse. The window methods use that connection unchecked, so they
 * may be called only when started() is true. Requests that change something end with XSync, so the
 * server has processed them when the method returns.
 */
#include "x_display.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace brova::testing {

namespace {

// Reads the display number Xvfb writes to -displayfd.
std::optional<std::string> read_display_number(int fd) {
  // Collects partial reads: "10" followed by "4\n" is display 104, and only the newline shows that
  // the number is complete.
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // End of file means Xvfb ended without a number. It can be seen only because the constructor
    // closes its own write end before reading.
    if (n <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.find('\n') != std::string::npos) return text.substr(0, text.find('\n'));
  }
  return std::nullopt;
}

// Windows come and go while the test looks at them: a query about one that
// has just gone is an answer ("not there"), not a reason to end the test.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XServer::XServer(const std::filesystem::path& out_dir) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  // The write end is handed to Xvfb as fd 3 (its -displayfd); posix_spawn in
  // Child does not pass extra descriptors, so start the server by hand.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 3);
    const int out = ::open((out_dir / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  // Stored before anything else can fail, so the destructor also ends a server that never became
  // usable.
  server_pid_ = pid;
  auto number = read_display_number(fds[0]);
  ::close(fds[0]);
  if (!number) return;
  name_ = ":" + *number;
  // Xlib's default handler ends the whole process on a protocol error. This setting is
  // process-wide, not per connection.
  XSetErrorHandler(ignore_x_errors);
  display_ = XOpenDisplay(name_.c_str());
}

XServer::~XServer() {
  if (display_) XCloseDisplay(display_);
  if (server_pid_ > 0) {
    ::kill(server_pid_, SIGTERM);
    int status = 0;
    ::waitpid(server_pid_, &status, 0);
  }
}

// Looks only at direct children of the root, which is where program windows sit when no window
// manager reparents them. The title must match exactly; a window that vanishes during the search
// is passed over.
std::optional<::Window> XServer::find_top_level(const std::string& title) {
  ::Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
  unsigned count = 0;
  std::optional<::Window> found;
  if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

bool XServer::viewable(::Window window) {
  XWindowAttributes attributes;
  // IsViewable also requires mapped ancestors; a window that is gone counts as not viewable.
  return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

bool XServer::has_focus(::Window window) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  const ::Window root = DefaultRootWindow(display_);
  // Climbs from the focused window to the root, so focus on a child of `window` counts. None and
  // PointerRoot are not windows and must not be queried.
  while (focus != 0 && focus != PointerRoot && focus != root) {
    if (focus == window) return true;
    ::Window parent = 0, *children = nullptr, found_root = 0;
    unsigned count = 0;
    if (!XQueryTree(display_, focus, &found_root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    focus = parent;
  }
  return false;
}

void XServer::unmap(::Window window) {
  XUnmapWindow(display_, window);
  XSync(display_, False);
}

void XServer::request_close(::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
}

void XServer::focus_other_window() {
  if (other_ == 0) {
    other_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
    XMapWindow(display_, other_);
    XSync(display_, False);
    // X refuses the focus to a window that is not viewable, and the error handler would hide that
    // refusal.
    eventually([&] { return viewable(other_); }, std::chrono::seconds(10));
  }
  XSetInputFocus(display_, other_, RevertToParent, CurrentTime);
  XSync(display_, False);
}

}  // namespace brova::testing
