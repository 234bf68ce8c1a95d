// quiet_run_test.cpp — a run that finds nothing to do, or only TICs that must wait,
// changes nothing a watcher sees: no write open, no file made, removed or renamed, no
// time stamp moved in the inbound, the work directory, the outbound or an area. A path
// unit that starts a run whenever the inbound changes, or a mailer watching its
// directories, would otherwise be started again by the run's own look.
#include <gtest/gtest.h>

#include "dir_watch.h"
#include "fixtures.h"

namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST(QuietRun, TicsThatWaitAndAnEmptyInboundChangeNothingAWatcherSees) {
  struct Case {
    const char* what;
    bool badtic;
    // Makes the inbound's TICs (none for an empty inbound).
    void (*fill)(fx::BbsTree&);
  };
  const Case cases[] = {
      {"an empty inbound", false, [](fx::BbsTree&) {}},
      {"a TIC whose file has not arrived", true,
       [](fx::BbsTree& t) {
         fx::Tic tic;
         tic.file = "LATE.ZIP";
         t.hatch("LATE.TIC", tic, "on its way");
         std::remove((t.inbound() + "LATE.ZIP").c_str());
       }},
      {"a TIC whose file fails its CRC, before its BADTIC days", true,
       [](fx::BbsTree& t) {
         fx::Tic tic;
         tic.file = "DAMAGED.ZIP";
         tic.crc = "12345678";
         t.hatch("DAMAGED.TIC", tic, "damaged bytes");
       }},
      {"a TIC refused for its password, without BADTIC", false,
       [](fx::BbsTree& t) {
         fx::Tic tic;
         tic.pw = "WRONG";
         t.hatch("WRONGPW.TIC", tic, "sent with the wrong password");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::BbsTree t;
    std::string area = t.area_dir("test"), logs = t.root() + "/logs/", bad = t.root() + "/bad/";
    fx::make_dirs(logs);
    fx::make_dirs(bad);
    fx::write_file(area + "files.bbs", "");
    t.areas({fx::area(1, "Test", area, area + "files.bbs", area + "files.idx")});
    t.control("NODE 1:100/2\nOUTBOUND " + t.outbound() + "\nINBOUND " + t.inbound() + "\nLOGFILE " +
              logs + "zelvik.log\nLOGDATE\nNOWAIT\n" + (c.badtic ? "BADTIC " + bad + "\n" : "") +
              "AREA 1 TESTAREA\n1:100/1 SECRET *&\n1:100/3 DOWNPW\n");
    c.fill(t);
    // The second run too: the first may only log what it met.
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      fx::DirWatch watch({t.inbound(), t.root(), t.outbound(), area, bad});
      fx::DirWatch log_watch({logs});
      int status = -1;
      std::string console = fx::run_child({fx::zelvik_binary()}, t.root(), &status);
      EXPECT_EQ(status, 0) << console;
      EXPECT_EQ(joined(watch.changes()), "") << console;
      // A run with nothing to say does not even open its log for writing.
      if (std::string(c.what) == "an empty inbound") {
        EXPECT_EQ(joined(log_watch.changes()), "");
      }
    }
    // What waited is still there, as it was.
    EXPECT_EQ(fx::list_dir(bad).size(), 0u);
  }
}

}  // namespace
