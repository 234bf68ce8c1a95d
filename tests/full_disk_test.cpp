// Each write of an import meets a full disk (a file-size limit on the run, so the write
// that would grow one chosen file past it fails): the intake's copy, the file list, the
// index database, the outgoing TIC and the flow file. The run says so, loses nothing, and
// a later run with room completes the work.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "robust_fixtures.h"

namespace {

struct Case {
  const char* what;
  size_t data_size;
  // Fills the chosen file up to the limit; returns the limit.
  std::function<long long(rb::Net&)> fill;
  const char* said;  // what the limited run's console must show
  bool copies;       // the area taken for another file system's: the file is copied
};

long long grow(rb::Net& net, const std::string& rel, const std::string& unit, size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += unit;
  fx::write_file(net.path(rel), text);
  return static_cast<long long>(text.size()) + 20;  // room for less than one more entry
}

const Case kCases[] = {
    {"intake copy", 200000, [](rb::Net&) { return 100000LL; }, "Copy Failed", true},
    {"file list", 1000,
     [](rb::Net& n) { return grow(n, n.areas[0].list, " continued description\r\n", 100000); },
     "File List", false},
    {"index database", 1000,
     [](rb::Net& n) {
       // Records of an earlier copy of the same file.
       std::string rec(128, '\0');
       rec.replace(0, 9, "F0000.ZIP");
       return grow(n, n.areas[0].fdb, rec, 100000);
     },
     "FDB", false},
    {"outgoing TIC", 10, [](rb::Net&) { return 150LL; }, "TK", false},
    {"flow file", 10,
     [](rb::Net& n) {
       grow(n, "outbound/00640003.HLO", "~areas\\a0\\SENT.ZIP\r\n", 100000);
       return grow(n, "outbound/00640002.FLO", "~areas\\a0\\SENT.ZIP\r\n", 100000);
     },
     "LO", false},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class FullDisk : public ::testing::TestWithParam<Case> {};

TEST_P(FullDisk, IsReportedLosesNothingAndALaterRunCompletes) {
  const Case& c = GetParam();
  rb::Net net(1);
  net.hatch_batch(1, false, 7);
  net.hatched[0].bytes.resize(c.data_size, 'x');
  fx::write_file(net.bbs.inbound() + net.hatched[0].file, net.hatched[0].bytes);
  // The TIC's CRC line must follow the new bytes.
  fx::Tic t;
  t.area = net.areas[0].tag;
  t.file = net.hatched[0].file;
  t.desc = "File number 0";
  t.pw = "UPPW";
  t.extra = {"Created by Hatch", "Seenby 1:100/1"};
  net.bbs.hatch(net.hatched[0].tic, t, net.hatched[0].bytes);

  long long limit = c.fill(net);
  fx::ScopedEnv no_link("ZELVIK_NO_LINK", c.copies ? "1" : nullptr);
  std::string console = rb::run_limited(net.root(), limit);
  EXPECT_NE(console.find(c.said), std::string::npos) << console;
  rb::Audit first = rb::audit(net);
  EXPECT_TRUE(first.faults.empty() || first.waiting == 1) << rb::describe(first);

  std::string second = rb::run(net.root());
  rb::Audit a = rb::audit(net);
  EXPECT_TRUE(a.faults.empty()) << rb::describe(a) << "\n--- limited run:\n"
                                << console << "\n--- later run:\n"
                                << second;
  EXPECT_EQ(a.imported, 1) << rb::describe(a);
  EXPECT_EQ(a.waiting, 0);
  EXPECT_EQ(a.stale, 0);
}

INSTANTIATE_TEST_SUITE_P(Writes, FullDisk, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.what;
  for (char& ch : n)
    if (ch == ' ') ch = '_';
  return n;
});

TEST(FullDisk, AFailedCopyLeavesTheTicAndItsFileAsTheyWereAndALinkNeedsNoRoom) {
  rb::Net net(1);
  net.hatch_batch(1, false, 3);
  net.hatched[0].bytes.resize(200000, 'y');
  fx::Tic t;
  t.area = net.areas[0].tag;
  t.file = net.hatched[0].file;
  t.desc = "File number 0";  // the line the audit looks for
  t.pw = "UPPW";
  t.extra = {"Created by Hatch", "Seenby 1:100/1"};
  net.bbs.hatch(net.hatched[0].tic, t, net.hatched[0].bytes);
  std::string tic = fx::read_file(net.bbs.inbound() + net.hatched[0].tic);

  {
    fx::ScopedEnv no_link("ZELVIK_NO_LINK", "1");  // the area on another file system
    rb::run_limited(net.root(), 100000);
  }
  EXPECT_EQ(fx::read_file(net.bbs.inbound() + net.hatched[0].tic), tic);
  EXPECT_EQ(fx::read_file(net.bbs.inbound() + net.hatched[0].file), net.hatched[0].bytes);
  EXPECT_TRUE(fx::list_dir(net.path(net.areas[0].dir)).empty());
  EXPECT_TRUE(fx::list_dir(net.bbs.outbound()).empty());

  // On the inbound's own file system no byte is written: the limit stops nothing.
  rb::run_limited(net.root(), 100000);
  rb::Audit a = rb::audit(net);
  EXPECT_TRUE(a.faults.empty()) << rb::describe(a);
  EXPECT_EQ(a.imported, 1) << rb::describe(a);
  EXPECT_EQ(fx::read_file(net.path(net.areas[0].dir) + net.hatched[0].file), net.hatched[0].bytes);
}

}  // namespace
