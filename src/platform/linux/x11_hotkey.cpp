// The global hotkey as passive key grabs on the X server's root window. The
// listener thread owns the event queue of a connection of its own; grabs are
// checked requests on the same connection, so a refusal (BadAccess: another
// client holds the combination) is known before grab() returns.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime.h"
#include "platform/global_hotkey.h"

namespace brova::platform {
namespace {

// Holds the keys whose names follow no pattern; x11_keysym() computes letters, digits and function
// keys itself. Built once, at the first call.
const std::map<std::string_view, std::uint32_t>& named_keysyms() {
  static const std::map<std::string_view, std::uint32_t> names = {
      {"Backquote", XK_grave},
      {"Backslash", XK_backslash},
      {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright},
      {"Comma", XK_comma},
      {"Equal", XK_equal},
      {"Minus", XK_minus},
      {"Period", XK_period},
      {"Quote", XK_apostrophe},
      {"Semicolon", XK_semicolon},
      {"Slash", XK_slash},
      {"IntlBackslash", XK_less},
      {"IntlYen", XK_yen},
      {"Backspace", XK_BackSpace},
      {"CapsLock", XK_Caps_Lock},
      {"ContextMenu", XK_Menu},
      {"Enter", XK_Return},
      {"Space", XK_space},
      {"Tab", XK_Tab},
      {"Delete", XK_Delete},
      {"End", XK_End},
      {"Help", XK_Help},
      {"Home", XK_Home},
      {"Insert", XK_Insert},
      {"PageDown", XK_Next},
      {"PageUp", XK_Prior},
      {"ArrowDown", XK_Down},
      {"ArrowLeft", XK_Left},
      {"ArrowRight", XK_Right},
      {"ArrowUp", XK_Up},
      {"NumLock", XK_Num_Lock},
      {"NumpadAdd", XK_KP_Add},
      {"NumpadComma", XK_KP_Separator},
      {"NumpadDecimal", XK_KP_Decimal},
      {"NumpadDivide", XK_KP_Divide},
      {"NumpadEnter", XK_KP_Enter},
      {"NumpadEqual", XK_KP_Equal},
      {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadSubtract", XK_KP_Subtract},
      {"Escape", XK_Escape},
      {"PrintScreen", XK_Print},
      {"ScrollLock", XK_Scroll_Lock},
      {"Pause", XK_Pause},
      {"AltLeft", XK_Alt_L},
      {"AltRight", XK_Alt_R},
      {"ControlLeft", XK_Control_L},
      {"ControlRight", XK_Control_R},
      {"ShiftLeft", XK_Shift_L},
      {"ShiftRight", XK_Shift_R},
      {"MetaLeft", XK_Super_L},
      {"MetaRight", XK_Super_R},
      {"AudioVolumeDown", XF86XK_AudioLowerVolume},
      {"AudioVolumeMute", XF86XK_AudioMute},
      {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
      {"MediaPlayPause", XF86XK_AudioPlay},
      {"MediaStop", XF86XK_AudioStop},
      {"MediaTrackNext", XF86XK_AudioNext},
      {"MediaTrackPrevious", XF86XK_AudioPrev},
      {"MediaSelect", XF86XK_AudioMedia},
      {"LaunchMail", XF86XK_Mail},
      {"LaunchApp1", XF86XK_MyComputer},
      {"LaunchApp2", XF86XK_Calculator},
      {"BrowserBack", XF86XK_Back},
      {"BrowserForward", XF86XK_Forward},
      {"BrowserHome", XF86XK_HomePage},
      {"BrowserRefresh", XF86XK_Refresh},
      {"BrowserSearch", XF86XK_Search},
      {"BrowserStop", XF86XK_Stop},
      {"BrowserFavorites", XF86XK_Favorites},
      {"Eject", XF86XK_Eject},
      {"Power", XF86XK_PowerOff},
      {"Sleep", XF86XK_Sleep},
      {"WakeUp", XF86XK_WakeUp},
      {"Convert", XK_Henkan},
      {"NonConvert", XK_Muhenkan},
      {"KanaMode", XK_Hiragana_Katakana},
      {"Lang1", XK_Hangul},
      {"Lang2", XK_Hangul_Hanja},
  };
  return names;
}

// Lets x11_keysym() refuse a name such as "F1x", which atoi alone would read as 1.
bool digits_only(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// XCB hands out replies, errors and events as malloc memory that the caller must free.
struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// The modifiers a chord can ask for. Caps Lock and Num Lock are left out, so listen() can mask
// them away before it compares.
constexpr std::uint16_t kChordModifierMask =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Alt counts as Mod1 and Super as Mod4, the usual X layout. Control with Alt gives 4 | 8 = 12.
std::uint16_t chord_modifiers(const HotkeyChord& chord) {
  std::uint16_t mask = 0;
  if (chord.shift) mask |= XCB_MOD_MASK_SHIFT;
  if (chord.control) mask |= XCB_MOD_MASK_CONTROL;
  if (chord.alt) mask |= XCB_MOD_MASK_1;
  if (chord.super) mask |= XCB_MOD_MASK_4;
  return mask;
}

// Owns the connection it is given. Callers grab and release while the listener thread waits for
// events, and the two sides meet in held_ and down_ under the mutex.
class X11Hotkey final : public GlobalHotkey {
 public:
  X11Hotkey(xcb_connection_t* connection, HotkeyListener listener)
      : connection_(connection), listener_(std::move(listener)) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    root_ = xcb_setup_roots_iterator(setup).data->root;
    min_keycode_ = setup->min_keycode;
    max_keycode_ = setup->max_keycode;
    // An unmapped window of ours: an event sent to it with no mask comes back
    // to this connection and wakes the listener when it must stop.
    wake_window_ = xcb_generate_id(connection_);
    // X requires depth 0 and no border for an input-only window.
    xcb_create_window(connection_, 0, wake_window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(connection_);
    // Started last, because listen() uses the members set up before it.
    thread_ = std::thread([this] { listen(); });
  }

  ~X11Hotkey() override {
    // Set before the wake event is sent, so the listener sees it when it wakes. The join comes
    // before the connection is closed, since the listener still waits on it; for the same reason
    // the object must not be destroyed from within the listener callback.
    stopping_ = true;
    xcb_client_message_event_t wake{};
    wake.response_type = XCB_CLIENT_MESSAGE;
    wake.format = 32;
    wake.window = wake_window_;
    wake.type = XCB_ATOM_NONE;
    xcb_send_event(connection_, 0, wake_window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
    // XCB buffers requests: without the flush the wake event might never leave and the join would
    // hang.
    xcb_flush(connection_);
    if (thread_.joinable()) thread_.join();
    release();
    xcb_destroy_window(connection_, wake_window_);
    xcb_disconnect(connection_);
  }

  // The new chord is grabbed before the old one is let go, so after a refusal the old hotkey still
  // works.
  Status<> grab(const HotkeyChord& chord) override {
    auto keysym = x11_keysym(chord.key);
    if (!keysym) return err("tecla desconocida: " + chord.key);
    std::lock_guard lock(mutex_);
    auto keycode = keycode_of(*keysym);
    if (!keycode) return err("la tecla no está en el teclado: " + chord.key);
    const Held next{*keycode, chord_modifiers(chord)};
    // The same chord again needs no requests.
    if (held_ == next) return ok_unit();

    // A passive grab matches the exact modifier state, so each lock state needs a grab of its own.
    // With Num Lock on Mod2, Control with Alt (12) is grabbed as 12, 14, 28 and 30.
    const auto variants = lock_variants();
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t variant : variants)
      cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, next.modifiers | variant, next.keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    // All requests were sent before the first check, so the server works on them together. The
    // loop goes on after a refusal so that each error is collected.
    for (auto cookie : cookies) {
      if (Reply<xcb_generic_error_t> error{xcb_request_check(connection_, cookie)}) refused = true;
    }
    if (refused) {
      // Ungrabbing touches only this client's own grabs.
      ungrab_locked(next, variants);
      return err("la combinación de teclas ya está en uso");
    }
    if (held_) ungrab_locked(*held_, variants);
    held_ = next;
    return ok_unit();
  }

  // Does nothing when no chord is held, so the destructor can call it in any case.
  void release() override {
    std::lock_guard lock(mutex_);
    if (!held_) return;
    ungrab_locked(*held_, lock_variants());
    held_.reset();
  }

 private:
  // A chord as the server knows it, without the lock bits, so that equality means the same hotkey.
  struct Held {
    xcb_keycode_t keycode = 0;
    std::uint16_t modifiers = 0;
    bool operator==(const Held&) const = default;
  };

  // Finds the lowest keycode that carries the keysym at any shift level. The layout is asked for
  // on each call, so a changed keyboard mapping counts from the next grab on.
  std::optional<xcb_keycode_t> keycode_of(std::uint32_t keysym) {
    const int count = max_keycode_ - min_keycode_ + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping{xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, min_keycode_, static_cast<std::uint8_t>(count)), nullptr)};
    if (!mapping) return std::nullopt;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int per_code = mapping->keysyms_per_keycode;
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    // The reply is one flat list with per_code keysyms for each keycode. With 7 per code and a
    // lowest keycode of 8, index 212 belongs to keycode 8 + 212 / 7 = 38.
    for (int i = 0; i < length; ++i)
      if (keysyms[i] == keysym && per_code > 0) return static_cast<xcb_keycode_t>(min_keycode_ + i / per_code);
    return std::nullopt;
  }

  // The modifier bit Num Lock sets (Mod2 on nearly every keyboard).
  std::uint16_t num_lock_mask() {
    // Used when the keyboard has no Num Lock key, the server gives no mapping, or no modifier
    // lists the key.
    std::uint16_t fallback = XCB_MOD_MASK_2;
    auto num_lock = keycode_of(XK_Num_Lock);
    if (!num_lock) return fallback;
    Reply<xcb_get_modifier_mapping_reply_t> mapping{
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr)};
    if (!mapping) return fallback;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int per_modifier = mapping->keycodes_per_modifier;
    // The list runs through the eight modifiers in bit order, from Shift and Lock to Mod5. With 4
    // keycodes each, a match at index 16 is modifier 4, so the mask is 1 << 4 = 16, which is Mod2.
    for (int modifier = 0; modifier < 8; ++modifier)
      for (int i = 0; i < per_modifier; ++i)
        if (codes[modifier * per_modifier + i] == *num_lock) return static_cast<std::uint16_t>(1u << modifier);
    return fallback;
  }

  // Every state of Caps Lock and Num Lock, as extra modifier bits.
  std::vector<std::uint16_t> lock_variants() {
    std::vector<std::uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
    const std::uint16_t num_lock = num_lock_mask();
    // If Num Lock shared a bit with a chord modifier or Caps Lock, adding it would grab a
    // different chord; then only the two Caps Lock states remain.
    if (!(num_lock & (kChordModifierMask | XCB_MOD_MASK_LOCK))) {
      variants.push_back(num_lock);
      variants.push_back(num_lock | XCB_MOD_MASK_LOCK);
    }
    return variants;
  }

  // Call with the mutex held. No reply is awaited, so the flush is what sends the requests.
  void ungrab_locked(const Held& held, const std::vector<std::uint16_t>& variants) {
    for (std::uint16_t variant : variants) xcb_ungrab_key(connection_, held.keycode, root_, held.modifiers | variant);
    xcb_flush(connection_);
  }

  void listen() {
    set_thread_name("brova-hotkey");
    // A broken connection returns null, which ends the loop and the thread.
    while (Reply<xcb_generic_event_t> event{xcb_wait_for_event(connection_)}) {
      if (stopping_) return;
      // The top bit marks events sent by a client rather than the server; it is masked off to
      // leave the plain event type.
      const std::uint8_t type = event->response_type & 0x7f;
      if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) continue;
      // Press and release events share one layout, so one cast serves both.
      const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
      const bool pressed = type == XCB_KEY_PRESS;
      // The event's state also carries lock and mouse button bits. With Num Lock on, Control with
      // Alt arrives as 28, and the mask leaves 12, which matches the held chord.
      bool ours = false;
      {
        std::lock_guard lock(mutex_);
        // The modifiers may be let go before the key: its release counts by
        // the key alone once its press was ours.
        ours = held_ && held_->keycode == key->detail &&
               (pressed ? held_->modifiers == (key->state & kChordModifierMask) : down_);
        // A release clears this, so another release without a new press is not reported.
        if (ours) down_ = pressed;
      }
      // Called on the listener thread without the lock, so the callback may call grab() or
      // release() itself.
      if (ours && listener_) listener_(pressed);
    }
  }

  xcb_connection_t* connection_;
  HotkeyListener listener_;
  xcb_window_t root_ = 0;
  xcb_window_t wake_window_ = 0;
  xcb_keycode_t min_keycode_ = 8;
  xcb_keycode_t max_keycode_ = 255;
  std::mutex mutex_;  // held_ and the grab requests
  // Empty while no chord is grabbed.
  std::optional<Held> held_;
  bool down_ = false;  // the held chord's key is pressed
  // Atomic because the listener reads it without the mutex.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

// Turns a key name into a keysym, or nothing for an unknown name; case matters. Letters give the
// lower-case keysym, which the unshifted key carries: "KeyC" is XK_a + 2 = XK_c.
std::optional<std::uint32_t> x11_keysym(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<std::uint32_t>(XK_a + (code[3] - 'A'));
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return static_cast<std::uint32_t>(XK_0 + (code[5] - '0'));
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
    return static_cast<std::uint32_t>(XK_KP_0 + (code[6] - '0'));
  if (code.size() >= 2 && code[0] == 'F' && digits_only(code.substr(1))) {
    const int n = std::atoi(std::string(code.substr(1)).c_str());
    // The function keysyms are consecutive: "F12" is XK_F1 + 11. "F0" and "F36" are out of range
    // and give nothing.
    if (n >= 1 && n <= 35) return static_cast<std::uint32_t>(XK_F1 + (n - 1));
    return std::nullopt;
  }
  const auto& names = named_keysyms();
  if (auto it = names.find(code); it != names.end()) return it->second;
  return std::nullopt;
}

Result<std::unique_ptr<GlobalHotkey>> x11_global_hotkey(HotkeyListener listener) {
  // Connects to the display named by the DISPLAY variable. A failed connection still comes back as
  // an object that has to be disconnected.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    return err("sin pantalla X");
  }
  // From here on the hotkey object owns the connection and closes it.
  return std::unique_ptr<GlobalHotkey>(std::make_unique<X11Hotkey>(connection, std::move(listener)));
}

}  // namespace brova::platform
