// The mailer's busy flag around a flow-file append: its name, the wait while another
// process holds it, the warning when it never goes away, and that only our own flag is
// ever removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "busyflag.h"
#include "fixtures.h"
#include "forward_fixtures.h"
#include "scrn.h"
#include "zelvik.h"

namespace {

using Lines = std::vector<std::string>;
using std::chrono::steady_clock;

// Forwarding's own clock is driven (its per-TIC wait for the next second is not under
// test); the busy wait runs on real time.
constexpr int64_t kT = 1700003600;

Lines head7() {
  return {"Area NODELIST",    "Origin 2:2/0", "From 2:250/10",         "File NODELIST.Z45",
          "Desc Weekly list", "Crc 1A2B3C4D", "Created by HTick 1.4.0"};
}

long ms_since(steady_clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - t0).count());
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Sets ZELVIK_SHARE_WAIT for the scope and puts the old value back.
class ShareWait {
 public:
  explicit ShareWait(const char* secs) {
    if (const char* old = getenv("ZELVIK_SHARE_WAIT")) old_ = old, had_ = true;
    setenv("ZELVIK_SHARE_WAIT", secs, 1);
  }
  ~ShareWait() {
    if (had_)
      setenv("ZELVIK_SHARE_WAIT", old_.c_str(), 1);
    else
      unsetenv("ZELVIK_SHARE_WAIT");
  }

 private:
  std::string old_;
  bool had_ = false;
};

// The downlink 2:250/20 of the scene: its flow file and its flag, as binkd names them.
const char* const kFlow = "out/00FA0014.FLO";
const char* const kFlag = "out/00fa0014.bsy";

// The two lines one forward appends to a new flow file: an empty first line, the file,
// the TIC to delete once sent.
void expect_queued(const fwd::Scene& s) {
  Lines flow = fwd::lines_of(s.file(kFlow));
  ASSERT_EQ(flow.size(), 3u) << s.file(kFlow);
  EXPECT_EQ(flow[1], "area\\NODELIST.Z45");
  EXPECT_EQ(flow[2].rfind("^out\\TK", 0), 0u) << flow[2];
}

TEST(BusyFlag, TakenUnderTheLowerCaseNameAndOnlyOurOwnRemoved) {
  struct Case {
    int16_t net, node;
    const char* name;
  };
  for (const Case& c : {Case{250, 20, "00fa0014.bsy"}, Case{-1, 0x1ABC, "ffff1abc.bsy"}}) {
    SCOPED_TRACE(c.name);
    fx::TempDir d;
    const std::string outbound = d.path() + "/";
    ASSERT_TRUE(BUSY_ACQUIRE(outbound.c_str(), 2, c.net, c.node));
    EXPECT_EQ(fx::list_dir(d.path()), Lines{c.name});
    BUSY_RELEASE();
    EXPECT_TRUE(fx::list_dir(d.path()).empty());

    // The mailer takes the node next; a release with nothing held leaves its flag alone.
    fx::write_file(d / c.name, "mailer");
    BUSY_RELEASE();
    EXPECT_EQ(fx::read_file(d / c.name), "mailer");
  }
}

// One outbound named in two ways (the control file's OUTBOUND lines may spell it relative
// and absolute, or reach it through a symbolic link) holds one flag of ours per link,
// known under either spelling: never waited out as if a mailer held it. Another directory
// gets a flag of its own.
TEST(BusyFlag, OneOutboundUnderTwoSpellingsIsOneFlagOfOurs) {
  struct Case {
    const char* what;
    const char* second;  // the second spelling, in the node's directory
    Lines flags_in_other;
  };
  for (const Case& c :
       {Case{"relative and absolute", "", {}}, Case{"through a symbolic link", "link/", {}},
        Case{"another directory", "other/", {"00fa0014.bsy"}}}) {
    SCOPED_TRACE(c.what);
    ShareWait wait("0.3");
    fx::TempDir d;
    fx::ChangeDir cd(d.path());
    fx::make_dirs(d / "out");
    fx::make_dirs(d / "other");
    ASSERT_EQ(symlink("out", (d / "link").c_str()), 0);
    const std::string second = *c.second ? c.second : d.path() + "/out/";
    std::string console;
    scrn_capture(&console);
    ASSERT_TRUE(BUSY_ACQUIRE("out/", 2, 250, 20));
    auto t0 = steady_clock::now();
    EXPECT_TRUE(BUSY_ACQUIRE(second.c_str(), 2, 250, 20));
    EXPECT_LT(ms_since(t0), 250);
    EXPECT_EQ(fx::list_dir(d / "out"), Lines{"00fa0014.bsy"});
    EXPECT_EQ(fx::list_dir(d / "other"), c.flags_in_other);
    BUSY_RELEASE();
    scrn_capture(nullptr);
    EXPECT_FALSE(has(console, "busy")) << console;
    EXPECT_TRUE(fx::list_dir(d / "out").empty());
    EXPECT_TRUE(fx::list_dir(d / "other").empty());
  }
}

TEST(BusyFlag, NormalAppendLeavesNoFlag) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.link("2:250/20", "DOWN");
  s.put("area/NODELIST.Z45", "data");
  s.forward(head7());
  expect_queued(s);
  EXPECT_FALSE(s.has(kFlag));
  EXPECT_FALSE(has(s.console, "busy")) << s.console;
}

TEST(BusyFlag, AppendWaitsWhileAnotherProcessHoldsTheFlag) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.link("2:250/20", "DOWN");
  s.put("area/NODELIST.Z45", "data");
  const std::string flag = s.dir / kFlag, flow = s.dir / kFlow;

  // The other process: takes the flag, holds it for 300 ms, and reports through its exit
  // status whether the flow file appeared while it held the flag.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(flag.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    char c = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(3);
    if (fd < 0) _exit(2);
    close(fd);
    usleep(300 * 1000);
    bool early = access(flow.c_str(), F_OK) == 0;
    unlink(flag.c_str());
    _exit(early ? 1 : 0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y');

  auto t0 = steady_clock::now();
  s.forward(head7());
  long waited = ms_since(t0);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the flow file was written while the flag was held";
  EXPECT_GE(waited, 250);
  expect_queued(s);
  EXPECT_FALSE(s.has(kFlag));
  EXPECT_FALSE(has(s.console, "still busy")) << s.console;
}

TEST(BusyFlag, StaleFlagIsWaitedOutThenReportedAndLeftInPlace) {
  // The flag as binkd writes it, and as a mailer that writes upper-case names would.
  for (const char* stale : {kFlag, "out/00FA0014.BSY"}) {
    SCOPED_TRACE(stale);
    ShareWait wait("0.3");
    fwd::Scene s;
    fx::DrivenClock clock(kT);
    s.link("2:250/20", "DOWN");
    s.put("area/NODELIST.Z45", "data");
    s.put(stale, "left by a mailer that died");

    auto t0 = steady_clock::now();
    s.forward(head7());
    EXPECT_GE(ms_since(t0), 300);
    EXPECT_TRUE(has(s.console, "Node 2:250/20 still busy")) << s.console;
    expect_queued(s);
    EXPECT_EQ(s.file(stale), "left by a mailer that died");
  }
}

// binkd keeps a point's busy flag beside the point's flow files, in the boss node's point
// directory: a session with the boss does not hold its points, nor the other way round.
TEST(BusyFlag, APointsFlagLiesInThePointDirectoryAndHoldsThePointAlone) {
  {
    fx::TempDir d;
    const std::string outbound = d.path() + "/";
    ASSERT_TRUE(BUSY_ACQUIRE(outbound.c_str(), 2, 250, 30, 26));
    EXPECT_EQ(fx::list_dir(d.path()), Lines{"00fa001e.pnt"});
    EXPECT_EQ(fx::list_dir(d / "00fa001e.pnt"), Lines{"0000001a.bsy"});
    BUSY_RELEASE();
    EXPECT_TRUE(fx::list_dir(d / "00fa001e.pnt").empty());
  }
  struct Case {
    const char* flag;  // the mailer's, left in place
    const char* busy;  // the link that waits
    const char* free;  // the link that does not
  };
  for (const Case& c : {Case{"out/00fa001e.bsy", "2:250/30 ", "2:250/30.1 "},
                        Case{"out/00fa001e.pnt/00000001.bsy", "2:250/30.1 ", "2:250/30 "}}) {
    SCOPED_TRACE(c.flag);
    ShareWait wait("0.3");
    fwd::Scene s;
    fx::DrivenClock clock(kT);
    s.link("2:250/30", "BOSS");
    s.link("2:250/30.1", "POINT");
    s.put("area/NODELIST.Z45", "data");
    fx::make_dirs(s.dir / "out/00fa001e.pnt");
    s.put(c.flag, "mailer");
    s.forward(head7());
    EXPECT_TRUE(has(s.console, std::string("Node ") + c.busy + "still busy")) << s.console;
    EXPECT_FALSE(has(s.console, std::string("Node ") + c.free)) << s.console;
    EXPECT_EQ(fwd::lines_of(s.file("out/00FA001E.FLO")).size(), 3u);
    EXPECT_EQ(fwd::lines_of(s.file("out/00fa001e.pnt/00000001.FLO")).size(), 3u);
    EXPECT_EQ(s.file(c.flag), "mailer");
  }
}

// Marks that killed runs left: one that still names its flag takes the flag with it; one
// emptied after its flag was removed leaves a flag of that name alone (a mailer's now).
TEST(BusyFlag, MarksOfKilledRunsAreClearedAtTheScansStart) {
  fx::TempDir dir;
  fx::ChangeDir cd(dir.path());
  fx::make_dirs(dir / "out");
  fx::write_file(dir / "out/00640002.bsy", "");
  fx::write_file(dir / ".zvown.out_00640002.bsy", "out/00640002.bsy");
  fx::write_file(dir / "out/00640003.bsy", "");
  fx::write_file(dir / ".zvown.out_00640003.bsy", "");
  BUSY_CLEAR_ABANDONED();
  EXPECT_EQ(fx::list_dir(dir.path()), std::vector<std::string>{"out"});
  EXPECT_EQ(fx::list_dir(dir / "out"), std::vector<std::string>{"00640003.bsy"});
}

// A hub's batch over 200 downlinks takes each flag once and keeps it to the batch's end:
// none is let go and made again between two forwards (the usual open-file limit of 1,024
// allows 256 held at once).
TEST(BusyFlag, AHubsBatchHoldsTheFlagsOfTwoHundredLinksOnce) {
  fx::TempDir d;
  const std::string outbound = d.path() + "/";
  auto flags = [&] {
    size_t n = 0;
    for (const std::string& f : fx::list_dir(d.path()))
      n += f.size() > 4 && f.compare(f.size() - 4, 4, ".bsy") == 0;
    return n;
  };
  for (int round = 0; round < 2; ++round)
    for (int16_t node = 1; node <= 200; ++node)
      ASSERT_TRUE(BUSY_ACQUIRE(outbound.c_str(), 2, 250, node)) << node;
  EXPECT_EQ(flags(), 200u);
  BUSY_RELEASE();
  EXPECT_TRUE(fx::list_dir(d.path()).empty());
}

}  // namespace
