/*
 * Decides from a window snapshot whether it shows a game to record, and from a display's colour
 * data whether HDR is on. The window test is a chain of refusals: ownership and visibility first,
 * then size against the monitor, then the lists of desktop programs and window classes. Both
 * answers depend on the arguments alone.
 */
#include "clips/game_window.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace brova::clips {
namespace {

// The program itself and the desktop's own full-screen surfaces.
constexpr std::array<std::string_view, 10> kExcludedExecutables = {
    "brova",         "brova.exe",        "lockapp.exe",         "explorer.exe",
    "searchapp.exe", "searchhost.exe",   "textinputhost.exe",   "screenclippinghost.exe",
    "shellexperiencehost.exe", "startmenuexperiencehost.exe"};
// Compared with case intact, unlike the executables above, whose entries must be lower case to
// match.
constexpr std::array<std::string_view, 4> kExcludedClasses = {"Shell_TrayWnd", "Shell_SecondaryTrayWnd", "Progman",
                                                              "WorkerW"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

bool is_game_window(const platform::WindowSnapshot& window, std::uint32_t own_pid) {
  if (window.pid == own_pid) return false;
  if (!window.visible || window.minimised || window.cloaked) return false;
  // A maximised window with a caption is refused even if it fills the monitor; one without a
  // caption goes on to the size test.
  if (window.has_caption && window.maximised) return false;
  const auto& m = window.monitor;
  // Without this, a monitor rectangle of all zeros would count as covered by any window around
  // that point.
  if (m.right - m.left <= 0) return false;
  // Overhang is allowed: a window from -8 to 1928 covers a monitor from 0 to 1920.
  bool covers = window.window.left <= m.left && window.window.top <= m.top && window.window.right >= m.right &&
                window.window.bottom >= m.bottom;
  if (!covers && !window.fullscreen) return false;
  if (listed(kExcludedExecutables, ascii_lower(window.executable))) return false;
  if (listed(kExcludedClasses, window.class_name) || window.desktop_shell) return false;
  return true;
}

bool hdr_active(const platform::ColorInfo& color) {
  using Kind = platform::ColorInfo::Kind;
  switch (color.kind) {
    // Flags 3 answer true, flags 6 false: the bit of value 4 overrules the bit of value 2.
    case Kind::flags_only: return (color.flags & 2u) != 0 && (color.flags & 4u) == 0;
    case Kind::flags_and_mode: return color.active_color_mode == 2;
    case Kind::nothing: return false;
  }
  return false;
}

}  // namespace brova::clips
