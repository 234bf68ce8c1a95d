// main.cpp — the program's entry: one run of the run driver.
#include "zelvik.h"

int main(int argc, char** argv) {
  int status = zelvik_main(argc, argv);
  // The area file and the log stay open for the whole run; closing them here, with the
  // rest of the run's state, is what the normal program exit would do.
  zelvik_reset();
  return status;
}
