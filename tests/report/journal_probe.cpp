// A stand-in for the program around the journal: starts it as start-up does,
// then follows one instruction. The tests start it, kill it, and read what
// it left in the log folder.
//   journal_probe wait [off]  print "ready", then on "exit" end cleanly
//                             (on end of input: end without the clean exit)
//   journal_probe fatal       end by a fatal error
//   journal_probe throw       end by an uncaught exception
//   journal_probe throw-other end by an uncaught exception that carries no text
//   journal_probe clear       clear the journal, print the answer, end cleanly
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/app.h"
#include "core/recording_shell.h"
#include "report/journal.h"
#include "report/panic.h"

namespace {

[[noreturn]] void fail_deep_inside() {
  throw std::runtime_error("no se pudo leer \"/home/probe/video secreto.mp4\" de probe-user");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "wait";
  const bool enabled = !(argc > 2 && std::string(argv[2]) == "off");
  auto app = std::make_shared<brova::App>(std::make_shared<brova::RecordingShell>());
  brova::report::start_journal(app, enabled);

  if (mode == "fatal") brova::report::fatal_error("estado imposible en /home/probe/clips/partida.mp4");
  if (mode == "throw") fail_deep_inside();
  if (mode == "throw-other") throw 42;
  if (mode == "clear") {
    std::cout << (brova::report::report_clear() ? "true" : "false") << std::endl;
    brova::report::remove_crash_marker();
    return 0;
  }

  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "exit") {
      brova::report::remove_crash_marker();
      return 0;
    }
  }
  return 0;
}
