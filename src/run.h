// run.h — the program as a whole: its version, its exit statuses, the command line and
// one run, and the reset that lets a process run twice.
#pragma once

#include "zelvik.h"

// The program's version, as the banner, --version and the LOGDATE line show it.
constexpr const char kZelvikVersion[] = "1.05";

// The exit status, the one thing a scheduler (binkd's exec, cron, systemd) reads of a
// run. Every status the program can end with is named here.
namespace zexit {
constexpr int kWorked = 0;        // the run did its work; refused TICs are normal work
constexpr int kCouldNotWork = 1;  // no control file, an unusable inbound, area file or
                                  // work directory, no memory: nothing was tossed
constexpr int kUsage = 2;         // a bad command line: nothing was done
constexpr int kSignalBase = 128;  // stopped by signal N at a safe point: 128 + N
}  // namespace zexit

// The whole program: the command line, then one run. Returns the exit status.
int zelvik_main(int nbr_args, char** args);

// Frees and clears every module's run state, so a process can run twice (tests).
void zelvik_reset();
