// main.cpp — the program's entry: one run of the run driver.
#include "platform.h"
#include "zelvik.h"

int main(int argc, char** argv) {
  plat::install_signals();
  int status = zelvik_main(argc, argv);
  // The area file and the log stay open for the whole run; closing them here, with the
  // rest of the run's state, is what the normal program exit would do.
  zelvik_reset();
  // A run ended by a stop signal ends by that signal, as a shell expects of a program
  // it interrupted: the shell's status is zexit::kSignalBase + the signal's number, and a
  // script or loop that ran it stops too.
  if (int sig = plat::stop_signal()) plat::end_by_signal(sig);
  return status;
}
