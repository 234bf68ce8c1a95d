// badtic_test.cpp — BADTIC: a TIC refused for good goes aside with its file and a .why
// text, logged once; one waiting for its file goes after the keyword's days; without
// the keyword refused TICs stay; zelvik-admin bad lists them and puts one back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform.h"

namespace {

using Names = std::vector<std::string>;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string admin(const std::vector<std::string>& args, const std::string& dir, int* status) {
  std::vector<std::string> argv{fx::admin_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return fx::run_child(argv, dir, status);
}

struct Node {
  fx::BbsTree bbs;
  std::string area;
  explicit Node(const std::string& badtic_line) {
    area = bbs.area_dir("test");
    fx::make_dirs(bbs.root() + "/bad");
    bbs.areas({fx::area(1, "Test files", area, area + "files.bbs")});
    bbs.control("NODE 1:100/10\nOUTBOUND outbound/\nINBOUND inbound/\nLOGFILE zelvik.log\n" +
                badtic_line + "\nAREA 1 TESTAREA\n1:100/1 SECRET *\n1:100/2 OTHER\n");
  }
  std::string bad() const { return bbs.root() + "/bad/"; }
  std::string log() const { return fx::read_file(bbs.root() + "/zelvik.log"); }
};

// Every refusal that no later run can cure: moved at once with its file, logged once.
TEST(BadTic, ARefusalNoRunCanCureIsMovedOnceWithItsFileAndItsReason) {
  struct Case {
    const char* what;
    fx::Tic tic;
    std::string raw;     // non-empty: the TIC's text as it stands (replaces tic)
    std::string reason;  // in the .why text
  };
  fx::Tic unknown, sender, password, longname;
  unknown.area = "NO.SUCH.AREA";
  sender.from = "1:100/2";  // a link that may not send
  sender.pw = "OTHER";
  password.pw = "WRONG";
  longname.extra = {"Lfile ../escape.zip"};  // a long name that points outside the area
  const Case cases[] = {
      {"unknown area", unknown, "", "Area NO.SUCH.AREA - Undefined!"},
      {"sender may not send", sender, "", "Can't Receive From 1:100/2"},
      {"wrong password", password, "", "Password Error"},
      {"a long name with a directory part", longname, "",
       "Refused: TEST.ZIP names a file a TIC may not bring"},
      {"incomplete TIC", fx::Tic{}, "Area TESTAREA\r\nFile TEST.ZIP\r\n", "Tic Incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node n("BADTIC bad/");
    n.bbs.hatch("A.TIC", c.tic, "zip bytes");
    if (!c.raw.empty()) fx::write_file(n.bbs.inbound() + "A.TIC", c.raw);

    std::string first = fx::run_in_process(n.bbs.root());
    EXPECT_TRUE(has(first, "Moved To Bad TICs: bad/A.TIC")) << first;
    EXPECT_TRUE(fx::list_dir(n.bbs.inbound()).empty()) << first;
    Names kept = fx::list_dir(n.bad());
    Names want{"A.TIC", "A.TIC.why", c.tic.file};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(kept, want) << first;
    std::string why = fx::read_file(n.bad() + "A.TIC.why");
    EXPECT_TRUE(has(why, "Reason: " + c.reason)) << why;
    EXPECT_TRUE(has(why, "Tic: A.TIC\r\n")) << why;
    EXPECT_EQ(fx::read_file(n.bad() + c.tic.file), "zip bytes");
    EXPECT_TRUE(has(n.log(), "Moved To Bad TICs: bad/A.TIC")) << n.log();

    // The next run meets nothing, and logs nothing.
    const std::string log = n.log();
    std::string second = fx::run_in_process(n.bbs.root());
    EXPECT_FALSE(has(second, "Processing Tic")) << second;
    EXPECT_EQ(n.log(), log);
  }
}

TEST(BadTic, WithoutTheKeywordARefusedTicStaysAsToday) {
  Node n("");
  fx::Tic tic;
  tic.pw = "WRONG";
  n.bbs.hatch("A.TIC", tic, "zip bytes");
  fx::run_in_process(n.bbs.root());
  std::string again = fx::run_in_process(n.bbs.root());
  EXPECT_TRUE(has(again, "Password Error")) << again;
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()), (Names{"A.TIC", "TEST.ZIP"}));
  EXPECT_TRUE(fx::list_dir(n.bad()).empty());
}

// A TIC whose file has not come, or whose file stays damaged, waits the keyword's days.
TEST(BadTic, ATicWaitingForItsFileIsMovedAfterTheDays) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "CRC failed" : "file missing");
    Node n("BADTIC bad/ 3");
    fx::Tic tic;
    if (damaged) tic.crc = "DEADBEEF";
    n.bbs.hatch("A.TIC", tic, "zip bytes");
    if (!damaged) std::remove((n.bbs.inbound() + "TEST.ZIP").c_str());
    const int64_t written = plat::file_arrived((n.bbs.inbound() + "A.TIC").c_str());
    ASSERT_GT(written, 0);
    {
      fx::DrivenClock clock(written + 3 * 86400 - 60);  // not yet three days
      std::string out = fx::run_in_process(n.bbs.root());
      EXPECT_FALSE(has(out, "Moved To Bad TICs")) << out;
      EXPECT_TRUE(fx::exists(n.bbs.inbound() + "A.TIC"));
    }
    fx::DrivenClock clock(written + 3 * 86400);
    std::string out = fx::run_in_process(n.bbs.root());
    EXPECT_TRUE(has(out, "Moved To Bad TICs: bad/A.TIC")) << out;
    const Names want =
        damaged ? Names{"A.TIC", "A.TIC.why", "TEST.ZIP"} : Names{"A.TIC", "A.TIC.why"};
    EXPECT_EQ(fx::list_dir(n.bad()), want);
    EXPECT_TRUE(has(fx::read_file(n.bad() + "A.TIC.why"),
                    damaged ? "Reason: CRC Failed!" : "Reason: File Non-Existant"));
  }
}

TEST(BadTic, ASecondTicOfTheSameNameIsKeptBesideTheFirst) {
  Node n("BADTIC bad/");
  fx::Tic tic;
  tic.pw = "WRONG";
  for (int i = 0; i < 2; ++i) {
    n.bbs.hatch("A.TIC", tic, "zip bytes " + std::to_string(i));
    fx::run_in_process(n.bbs.root());
  }
  EXPECT_EQ(fx::list_dir(n.bad()),
            (Names{"A.TIC", "A.TIC.1", "A.TIC.1.why", "A.TIC.why", "TEST.ZIP", "TEST.ZIP.1"}));
  std::string why = fx::read_file(n.bad() + "A.TIC.1.why");
  EXPECT_TRUE(has(why, "Tic Kept As: A.TIC.1\r\n")) << why;
  EXPECT_TRUE(has(why, "File Kept As: TEST.ZIP.1\r\n")) << why;
}

TEST(BadTic, AdminListsThemAndPutsOneBackForTheNextRun) {
  Node n("BADTIC bad/");
  fx::Tic tic;
  tic.pw = "WRONG";
  n.bbs.hatch("A.TIC", tic, "zip bytes");
  fx::run_in_process(n.bbs.root());

  int status = -1;
  std::string out = admin({"bad", "list"}, n.bbs.root(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(has(out, "A.TIC  Password Error")) << out;
  EXPECT_TRUE(has(out, "file TEST.ZIP")) << out;

  out = admin({"bad", "retry", "NOPE.TIC"}, n.bbs.root(), &status);
  EXPECT_EQ(status, 1);

  // The SysOp mends the password the link uses; the TIC goes back and is imported.
  out = admin({"bad", "retry", "A.TIC", n.bbs.root()}, "/", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(fx::list_dir(n.bad()).empty());
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()), (Names{"A.TIC", "TEST.ZIP"}));
  n.bbs.control(
      "NODE 1:100/10\nOUTBOUND outbound/\nINBOUND inbound/\nBADTIC bad/\n"
      "AREA 1 TESTAREA\n1:100/1 WRONG *\n");
  std::string run = fx::run_in_process(n.bbs.root());
  EXPECT_EQ(fx::read_file(n.area + "TEST.ZIP"), "zip bytes") << run;

  out = admin({"bad", "list"}, n.bbs.root(), &status);
  EXPECT_TRUE(has(out, "no bad TICs")) << out;
}

}  // namespace

namespace {

// A move is renames only: a BADTIC directory on another file system leaves the TIC and
// its file where they were, and says why.
TEST(BadTic, ADirectoryOnAnotherFileSystemLeavesTheTicAndSaysSo) {
  char tmpl[] = "/dev/shm/zvbad.XXXXXX";
  if (!mkdtemp(tmpl)) GTEST_SKIP() << "no /dev/shm";
  const std::string other = tmpl;
  Node n("BADTIC " + other + "/");
  if (plat::same_filesystem(other.c_str(), n.bbs.inbound().c_str())) {
    rmdir(other.c_str());
    GTEST_SKIP() << "/dev/shm lies on the inbound's file system here";
  }
  fx::Tic tic;
  tic.pw = "WRONG";
  n.bbs.hatch("A.TIC", tic, "zip bytes");
  std::string out = fx::run_in_process(n.bbs.root());
  rmdir(other.c_str());  // empty: nothing was moved into it
  EXPECT_TRUE(has(out, "Can't Move To Bad TICs " + other +
                           "/: not on the inbound's file system - the TIC stays"))
      << out;
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()), (Names{"A.TIC", "TEST.ZIP"}));
}

}  // namespace
