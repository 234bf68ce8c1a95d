// What the console costs on a terminal: the bytes the real program writes to an 80 x 25
// terminal per line of its run text, against the plain record of the same run.
//
// A node with three areas and two downlinks per area tosses a batch of TICs (NOWAIT),
// once on a pseudo-terminal and once, on an identical tree, with its output to a pipe.
// The pipe's text is the plain record; its lines are the lines of run text. Each line
// scrolls the window once the first 23 are written, so the figure is the cost of a
// scroll and a line.
//
//   console_bench [TICS] [PROGRAM]   (defaults: 64 TICs, about 1,000 lines; the built zelvik)
//
// A second program (an older build) is measured on the same trees in the same run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "robust_fixtures.h"

namespace {

struct Figure {
  size_t terminal_bytes = 0, record_bytes = 0, lines = 0;
};

Figure measure(const std::string& program, int tics) {
  Figure f;
  int status = 0;
  {
    rb::Net net(3);
    net.hatch_batch(tics, false, 17);
    std::string record = fx::run_child({program}, net.root(), &status);
    f.record_bytes = record.size();
    for (char c : record) f.lines += c == '\n';
  }
  {
    rb::Net net(3);  // the same tree again: the same run
    net.hatch_batch(tics, false, 17);
    f.terminal_bytes =
        fx::run_on_terminal({program}, net.root(), 25, 80, &status, {"TERM=xterm-256color"}).size();
  }
  return f;
}

void report(const std::string& name, const Figure& f) {
  printf(
      "%-10s %6zu lines  record %8zu bytes (%5.1f per line)  terminal %9zu bytes "
      "(%7.1f per line, %5.2fx the record)\n",
      name.c_str(), f.lines, f.record_bytes, double(f.record_bytes) / double(f.lines),
      f.terminal_bytes, double(f.terminal_bytes) / double(f.lines),
      double(f.terminal_bytes) / double(f.record_bytes));
}

}  // namespace

int main(int argc, char** argv) {
  int tics = argc > 1 ? atoi(argv[1]) : 64;
  if (tics <= 0) tics = 64;
  Figure now = measure(fx::zelvik_binary(), tics);
  report("this build", now);
  if (argc > 2) report("other", measure(argv[2], tics));
  return 0;
}
