#pragma once
// Why the clip recorder could not record or save, each shown to the page as
// one locale key (or, for `text`, as the text it carries).
#include <cstdint>
#include <string>
#include <string_view>

namespace brova::clips {

enum class ClipsErrorCode : std::uint8_t {
  disabled = 0,
  no_game = 1,
  nothing_yet = 2,
  busy = 3,
  folder = 4,
  text = 5,
  hotkey_invalid = 6,
  hotkey_taken = 7,
  invalid_settings = 8,
  start_failed = 9,
  hdr_unsupported = 10,
  mic_silent = 11,
};

struct ClipsError {
  ClipsErrorCode code = ClipsErrorCode::disabled;
  std::string text;  // `text` only

  ClipsError() = default;
  ClipsError(ClipsErrorCode c) : code(c) {}  // NOLINT: a code is an error
  static ClipsError with_text(std::string carried) {
    ClipsError error(ClipsErrorCode::text);
    error.text = std::move(carried);
    return error;
  }
  bool operator==(const ClipsError&) const = default;
};

// "clips.error.disabled" and so on; the carried text for `text`.
std::string clips_error_key(const ClipsError& error);

}  // namespace brova::clips
