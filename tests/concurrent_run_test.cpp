// Two runs started at the same moment on the same inbound: every TIC is imported by one
// of them, and the other leaves it alone or finds it gone; no file is imported twice and
// no file list, index database or flow file is torn by the two writers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "robust_fixtures.h"

namespace {

TEST(ConcurrentRuns, TwoRunsOnOneInboundImportEachTicOnce) {
  // Several rounds: the runs meet at different TICs each time.
  for (unsigned round = 0; round < 4; ++round) {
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
    EXPECT_NE(consoles.find("Waiting for"), std::string::npos) << "the runs never met";

    rb::Audit au = rb::audit(net);
    EXPECT_TRUE(au.faults.empty()) << rb::describe(au);
    EXPECT_TRUE(au.repeats.empty()) << "round " << round << ": " << rb::describe(au);
    EXPECT_EQ(au.waiting, 0) << rb::describe(au);
    EXPECT_EQ(au.stale, 0) << rb::describe(au);
    if (HasFailure()) {
      ADD_FAILURE() << consoles.substr(0, 20000);
      break;
    }
  }
}

}  // namespace
