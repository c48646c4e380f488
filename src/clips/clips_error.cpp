/*
 * Turns a recorder error into what the page shows, using the code's number as an index.
 */
#include "clips/clips_error.h"

#include <array>

namespace brova::clips {

std::string clips_error_key(const ClipsError& error) {
  // Ordered by enum value: hotkey_taken = 7 reads the eighth entry, so a new code needs its key at
  // the matching place.
  static constexpr std::array<std::string_view, 12> kKeys = {
      "clips.error.disabled",         "clips.error.no_game",      "clips.error.nothing_yet",
      "clips.error.busy",             "clips.error.folder",       "",
      "clips.error.hotkey_invalid",   "clips.error.hotkey_taken", "clips.error.invalid_settings",
      "clips.error.start_failed",     "clips.error.hdr_unsupported", "clips.error.mic_silent",
  };
  if (error.code == ClipsErrorCode::text) return error.text;
  return std::string(kKeys[static_cast<std::size_t>(error.code)]);
}

}  // namespace brova::clips
