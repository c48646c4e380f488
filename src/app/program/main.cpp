/*
 * Process entry point; run does the work and supplies the exit code.
 */
#include "run.h"

int main(int argc, char** argv) { return brova::program::run(argc, argv); }
