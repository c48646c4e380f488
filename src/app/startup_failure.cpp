/*
 * Builds the localized texts for a start that failed, shows them and ends the process. One path
 * takes a presenter for the error box; the other, for a missing display, writes a single line.
 */
#include "app/startup_failure.h"

#include <cstdio>
#include <cstdlib>

namespace brova::app {

StartupFailureTexts startup_failure_texts(LocaleLanguage language, std::string_view detail) {
  return {tr_or_key(language, "startup.failed_title"),
          tr_or_key(language, "startup.failed_body", {{"detail", detail}})};
}

void print_startup_failure(const StartupFailureTexts& texts) {
  std::fprintf(stderr, "%s\n\n%s\n", texts.title.c_str(), texts.body.c_str());
  std::fflush(stderr);
}

void show_startup_failure(std::string_view detail, const FailurePresenter& present) {
  const auto texts = startup_failure_texts(native_language(), detail);
  // An empty presenter is allowed and falls back to standard error. The exit happens only after
  // the presenter has returned.
  if (present)
    present(texts);
  else
    print_startup_failure(texts);
  std::exit(kStartupFailureExitCode);
}

std::string no_display_line(LocaleLanguage language) { return tr_or_key(language, "startup.no_display"); }

void end_without_display() {
  std::fprintf(stderr, "%s\n", no_display_line(native_language()).c_str());
  std::fflush(stderr);
  std::exit(kStartupFailureExitCode);
}

}  // namespace brova::app
