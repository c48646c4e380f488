// The clip-saved card as a real window on a private X screen (see
// CMakeLists.txt): found through X11 by its role, it is undecorated, kept
// above, lets the pointer through, is replaced by a newer card and goes away.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After gtest: Xlib's macros (None, Bool) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actions/desktop/main_loop.h"
#include "desktop/overlay_cards.h"

namespace brova::desktop {
namespace {

using namespace std::chrono_literals;
using testing::iterate_until;

// A second connection, as another program would look at the screen.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // Mapped top-level windows with the card's role.
  std::vector<Window> cards() {
    std::vector<Window> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      auto role = property(children[i], "WM_WINDOW_ROLE", XA_STRING);
      if (std::string(role.begin(), role.end()) == kOverlayRole) found.push_back(children[i]);
    }
    if (children) XFree(children);
    return found;
  }

  std::vector<unsigned char> property(Window window, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> out;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1024, False, type, &actual,
                           &format, &items, &after, &data) == Success &&
        data) {
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      out.assign(data, data + items * unit);
      XFree(data);
    }
    return out;
  }

  std::vector<Atom> atoms(Window window, const char* name) {
    auto bytes = property(window, name, XA_ATOM);
    std::vector<Atom> out(bytes.size() / sizeof(long));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = reinterpret_cast<const long*>(bytes.data())[i];
    return out;
  }
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  int input_rectangles(Window window) {
    int count = -1, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display_, window, ShapeInput, &count, &ordering);
    if (rectangles) XFree(rectangles);
    return count;
  }

  XWindowAttributes attributes(Window window) {
    XWindowAttributes out{};
    XGetWindowAttributes(display_, window, &out);
    return out;
  }

 private:
  Display* display_;
};

bool contains(const std::vector<Atom>& atoms, Atom wanted) {
  return std::find(atoms.begin(), atoms.end(), wanted) != atoms.end();
}

TEST(OverlayCards, ACardIsUndecoratedAboveClickThroughAndGoesAway) {
  Screen screen;
  ASSERT_TRUE(screen.ok());
  auto cards = gtk_overlay_cards();
  // From another thread, as a save's feedback does.
  std::thread([&] { cards->show({"Clip saved", "The last 30 s", true}, {268, 32, 340, 64, 1.0f}); }).join();
  ASSERT_TRUE(iterate_until([&] { return screen.cards().size() == 1; }));
  const Window card = screen.cards()[0];

  // Decorations off through the Motif hints (flags, functions, decorations).
  auto motif = screen.property(card, "_MOTIF_WM_HINTS", screen.atom("_MOTIF_WM_HINTS"));
  ASSERT_GE(motif.size(), 3 * sizeof(long));
  const auto* hints = reinterpret_cast<const long*>(motif.data());
  EXPECT_TRUE(hints[0] & 2) << "decorations are set";
  EXPECT_EQ(hints[2], 0) << "no decorations";
  EXPECT_TRUE(contains(screen.atoms(card, "_NET_WM_STATE"), screen.atom("_NET_WM_STATE_ABOVE")));
  EXPECT_TRUE(contains(screen.atoms(card, "_NET_WM_STATE"), screen.atom("_NET_WM_STATE_SKIP_TASKBAR")));
  EXPECT_TRUE(contains(screen.atoms(card, "_NET_WM_WINDOW_TYPE"), screen.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION")));
  EXPECT_EQ(screen.input_rectangles(card), 0) << "the pointer passes through";
  // WM_HINTS input = False: it never takes the focus.
  auto wm_hints = screen.property(card, "WM_HINTS", XA_WM_HINTS);
  ASSERT_GE(wm_hints.size(), 2 * sizeof(long));
  const auto* wm = reinterpret_cast<const long*>(wm_hints.data());
  EXPECT_TRUE(wm[0] & InputHint);
  EXPECT_EQ(wm[1], 0);
  ASSERT_TRUE(iterate_until([&] {
    auto a = screen.attributes(card);
    return a.width == 340 && a.height == 64;
  }));

  // A newer card replaces it at once, and goes by itself after 2.5 s.
  cards->show({"The clip couldn't be saved", "Nothing recorded yet", false}, {268, 32, 340, 64, 1.0f});
  ASSERT_TRUE(iterate_until([&] {
    auto now = screen.cards();
    return now.size() == 1 && now[0] != card;
  }));
  const auto shown_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(iterate_until([&] { return screen.cards().empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - shown_at, 2s);
}

}  // namespace
}  // namespace brova::desktop
