// main.cpp — the program's entry: one run of the run driver.
#include "platform.h"
#include "zelvik.h"

int main(int argc, char** argv) {
  plat::install_signals();
  int status = zelvik_main(argc, argv);
  // The area file and the log stay open for the whole run; closing them here, with the
  // rest of the run's state, is what the normal program exit would do.
  zelvik_reset();
  // A run ended by a stop signal says so the shell's way: 128 + the signal's number.
  if (int sig = plat::stop_signal()) status = zexit::kSignalBase + sig;
  return status;
}
