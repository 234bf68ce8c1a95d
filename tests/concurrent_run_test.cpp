// Two runs started at the same moment on the same inbound: every TIC is imported by one
// of them, and the other leaves it alone or finds it gone; no file is imported twice and
// no file list, index database or flow file is torn by the two writers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform.h"
#include "robust_fixtures.h"

namespace {

// The place of `file`'s line in `list` (CR LF lines), -1 when it has none.
long line_of(const std::string& list, const std::string& file) {
  std::string head = file + " ";
  long n = 0;
  for (size_t at = 0; at < list.size(); ++n) {
    size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    if (list.compare(at, head.size(), head) == 0) return n;
    at = end + 1;
  }
  return -1;
}

// Two runs hand out the TICs between them, so a TIC may be handled before one named
// earlier: the outcome must be that of the TICs handled one after the other in some
// order, not necessarily in name order. A file that a later-named TIC replaces is then
// rightly still in its area when the replacing TIC was handled first: its Replaces found
// nothing to remove, and the old file came after it. Its list line then follows the
// replacing file's line (each is appended as its TIC ends, after the Replaces). Such a
// fault is taken out; one whose old file was listed first is kept. Everything else the
// audit checks about the file (its bytes, its one line, its record, its forwards) stays.
void drop_replaced_out_of_name_order(const rb::Net& net, rb::Audit* au) {
  const std::string tag = "replaced file still in its area: ";
  std::vector<std::string> kept;
  for (const std::string& f : au->faults) {
    bool in_order_of_handling = false;
    if (f.rfind(tag, 0) == 0) {
      std::string old = f.substr(tag.size());
      for (const rb::Hatched& h : net.hatched) {
        if (h.replaces != old) continue;
        std::string list = fx::read_file(net.path(net.areas[h.area].list));
        long old_line = line_of(list, old), new_line = line_of(list, h.file);
        in_order_of_handling = new_line >= 0 && old_line > new_line;
      }
    }
    if (!in_order_of_handling) kept.push_back(f);
  }
  au->faults = kept;
}

TEST(ConcurrentRuns, TwoRunsOnOneInboundImportEachTicOnce) {
  // Several rounds: the runs meet at different TICs each time. Whether two runs meet at
  // all is the scheduler's choice (on a loaded machine one may be done before the other
  // starts), so a round where they did not is still audited but proves no meeting; the
  // rounds go on, up to a bound, until at least one did.
  int met = 0;
  for (unsigned round = 0; round < 4 || (met == 0 && round < 16); ++round) {
    rb::Net net(2, "", false);  // a shared log would take turns for them
    net.hatch_batch(50, true, 100 + round);
    std::string c1 = net.path("run1.txt"), c2 = net.path("run2.txt");
    pid_t a = rb::start(net.root(), c1);
    pid_t b = rb::start(net.root(), c2);
    EXPECT_TRUE(rb::finished(a));
    EXPECT_TRUE(rb::finished(b));
    std::string consoles = fx::read_file(c1) + fx::read_file(c2);
    remove(c1.c_str());
    remove(c2.c_str());
    if (consoles.find("Waiting for") != std::string::npos) ++met;

    rb::Audit au = rb::audit(net);
    drop_replaced_out_of_name_order(net, &au);
    EXPECT_TRUE(au.faults.empty()) << rb::describe(au);
    EXPECT_TRUE(au.repeats.empty()) << "round " << round << ": " << rb::describe(au);
    EXPECT_EQ(au.waiting, 0) << rb::describe(au);
    EXPECT_EQ(au.stale, 0) << rb::describe(au);
    if (HasFailure()) {
      ADD_FAILURE() << consoles.substr(0, 20000);
      break;
    }
  }
  EXPECT_GT(met, 0) << "the runs never met";
}

}  // namespace

namespace {

// A TIC that another run is handling (its handling mark, under either hold: read deny
// write, or deny read and write where the file system has no lock for the first) is
// skipped at once; one that some other program holds for writing is waited for, as any
// open is. A reader that denies nothing keeps no run waiting.
TEST(ConcurrentRuns, ATicAnotherRunHandlesIsSkippedAndOneAnotherProgramHoldsIsWaitedFor) {
  struct Case {
    const char* name;
    int access, share;  // the holder's open
    bool handling;      // the holder is a run handling the TIC
    const char* wait;   // ZELVIK_SHARE_WAIT, seconds
    const char* shown;  // what the console says of the TIC
    long least_ms, most_ms;
  };
  const int text_read = plat::kText | plat::kRead;
  for (const Case& c : {Case{"a run", text_read, plat::kDenyWrite, true, "3",
                             "Handled By Another Run - skipped", 0, 2000},
                        Case{"a run without the whole-file lock", text_read, plat::kDenyReadWrite,
                             true, "3", "Handled By Another Run - skipped", 0, 2000},
                        Case{"a writer", plat::kBinary | plat::kWrite, plat::kDenyNone, false,
                             "0.3", "Gave up waiting for", 300, 5000}}) {
    SCOPED_TRACE(c.name);
    setenv("ZELVIK_SHARE_WAIT", c.wait, 1);
    rb::Net net(1);
    net.hatch_batch(1, false, 15);
    const std::string tic = net.bbs.inbound() + "T0000.TIC";
    plat::OpenResult r;
    FILE* held = plat::open_stream(tic.c_str(), c.access, c.share, &r);
    ASSERT_NE(held, nullptr);
    if (c.handling) {
      ASSERT_EQ(plat::mark_handling(held), plat::OpenResult::ok);
    }
    const auto t0 = std::chrono::steady_clock::now();
    const std::string console = fx::run_in_process(net.root());
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count());
    fclose(held);
    unsetenv("ZELVIK_SHARE_WAIT");
    EXPECT_NE(console.find(c.shown), std::string::npos) << console;
    EXPECT_GE(ms, c.least_ms);
    EXPECT_LE(ms, c.most_ms);
    // Nothing was imported, and the TIC waits with its file for the next run.
    EXPECT_EQ(rb::audit(net).waiting, 1);
  }
}

}  // namespace
