/*
 * Checks the texts of the startup failure box in both languages, and that showing it ends the
 * process with code 1.
 */
#include "app/startup_failure.h"

#include <gtest/gtest.h>

namespace brova::app {
namespace {

TEST(StartupFailureTexts, SpanishAndEnglishCarryTheDetail) {
  auto es = startup_failure_texts(LocaleLanguage::spanish, "sin pantalla");
  EXPECT_EQ(es.title, "Brova no ha podido arrancar");
  EXPECT_NE(es.body.find("Detalle para soporte: sin pantalla"), std::string::npos) << es.body;
  auto en = startup_failure_texts(LocaleLanguage::english, "no display");
  EXPECT_EQ(en.title, "Brova could not start");
  EXPECT_NE(en.body.find("Detail for support: no display"), std::string::npos) << en.body;
}

// EXPECT_EXIT runs the call in a child process, so its exit does not end the tests. The callback
// replaces the box and prints the body to stderr, where the pattern finds "boom".
TEST(StartupFailure, ShowsThenExitsWithCodeOne) {
  EXPECT_EXIT(show_startup_failure("boom",
                                   [](const StartupFailureTexts& texts) {
                                     std::fprintf(stderr, "shown: %s", texts.body.c_str());
                                   }),
              testing::ExitedWithCode(1), "shown: .*boom");
}

}  // namespace
}  // namespace brova::app
