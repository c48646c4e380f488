#pragma once

namespace brova::program {

// The program from its entry point to its end: single instance, the
// application context, the shell with the dispatcher, setup and the event
// loop. Returns the exit code.
int run(int argc, char** argv);

}  // namespace brova::program
