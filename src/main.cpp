// main.cpp — the program's entry: one run of the run driver.
#include <cstdio>
#include <exception>
#include <new>

#include "platform.h"
#include "run.h"
#include "scrn.h"
#include "zelvik.h"

namespace {

// No exception leaves the program: expected failures are results, so one that reaches
// here is a fault of ours. It is said plainly, on the error output (the console may be a
// painted terminal), and the run ends as one that could not do its work; what it did not
// finish stays in the inbound for the next run.
int run(int argc, char** argv) {
  try {
    return zelvik_main(argc, argv);
  } catch (const std::bad_alloc&) {
    scrn_finish();
    fputs("zelvik: out of memory - stopped; the TICs not yet handled stay in the inbound\n",
          stderr);
  } catch (const std::exception& e) {
    scrn_finish();
    fprintf(stderr,
            "zelvik: stopped by an internal fault (%s) - the TICs not yet handled stay in the "
            "inbound; please report it with the log\n",
            e.what());
  }
  return zexit::kCouldNotWork;
}

}  // namespace

int main(int argc, char** argv) {
  plat::install_signals();
  int status = run(argc, argv);
  // The area file and the log stay open for the whole run; closing them here, with the
  // rest of the run's state, is what the normal program exit would do.
  zelvik_reset();
  // A run ended by a stop signal ends by that signal, as a shell expects of a program
  // it interrupted: the shell's status is zexit::kSignalBase + the signal's number, and a
  // script or loop that ran it stops too.
  if (int sig = plat::stop_signal()) plat::end_by_signal(sig);
  return status;
}
