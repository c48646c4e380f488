#pragma once
// One system-wide key combination that reaches this program whichever window
// has the focus. On X11 it is a passive grab of the key on the root window,
// taken once for every combination of the lock keys (Caps Lock, Num Lock), so
// the combination works whatever their state.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace brova::platform {

struct HotkeyChord {
  bool alt = false;
  bool control = false;
  bool shift = false;
  bool super = false;
  std::string key;  // the W3C UI Events code name: "F9", "KeyA", "ArrowUp"

  bool operator==(const HotkeyChord&) const = default;
};

class GlobalHotkey {
 public:
  virtual ~GlobalHotkey() = default;
  // Takes `chord` in place of the chord held now. When the system refuses it
  // (another program holds it, or the key is not on the keyboard), the chord
  // held before stays held and the refusal is returned.
  virtual Status<> grab(const HotkeyChord& chord) = 0;
  // Lets go of the held chord, if any; never fails.
  virtual void release() = 0;
};

// Called for each press (true) and release (false) of the held chord, on the
// listener's own thread.
using HotkeyListener = std::function<void(bool pressed)>;

// The X server's keyboard on $DISPLAY, listened to by a thread
// "brova-hotkey" until the object is destroyed. Fails without a display.
Result<std::unique_ptr<GlobalHotkey>> x11_global_hotkey(HotkeyListener listener);

// The X keysym of a W3C code name (case as the names are written); none for
// a name it does not know.
std::optional<std::uint32_t> x11_keysym(std::string_view code);

}  // namespace brova::platform
