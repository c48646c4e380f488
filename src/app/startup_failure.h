#pragma once
// The failure box shown when the application cannot be built: a title and a
// body with the error's text for support, in the native language.
#include <functional>
#include <string>
#include <string_view>

#include "locale/locale.h"

namespace brova::app {

struct StartupFailureTexts {
  std::string title;
  std::string body;
};

StartupFailureTexts startup_failure_texts(LocaleLanguage language, std::string_view detail);

// How the texts reach the user: a message dialog where a display exists,
// standard error otherwise. Returns when the user has dismissed it.
using FailurePresenter = std::function<void(const StartupFailureTexts&)>;

// Writes "title\n\nbody\n" to standard error.
void print_startup_failure(const StartupFailureTexts& texts);

// Shows the failure in the native language chosen now and ends the process
// with exit code 1.
[[noreturn]] void show_startup_failure(std::string_view detail, const FailurePresenter& present);

inline constexpr int kStartupFailureExitCode = 1;

// Without a display there is nowhere to show a window or the failure box:
// one line on standard error in the native language, and exit code 1.
std::string no_display_line(LocaleLanguage language);
[[noreturn]] void end_without_display();

}  // namespace brova::app
