// badtic_test.cpp — BADTIC: a TIC refused for good goes aside with its file and a .why
// text, logged once; one waiting for its file goes after the keyword's days; without
// the keyword refused TICs stay; zelvik-admin bad lists them and puts one back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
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
  // `inbound` as the INBOUND line gives it; "" takes the TICs from the work directory.
  explicit Node(const std::string& badtic_line, const std::string& inbound = "inbound/") {
    area = bbs.area_dir("test");
    fx::make_dirs(bbs.root() + "/bad");
    bbs.areas({fx::area(1, "Test files", area, area + "files.bbs")});
    bbs.control("NODE 1:100/10\nOUTBOUND outbound/\n" +
                (inbound.empty() ? std::string() : "INBOUND " + inbound + "\n") +
                "LOGFILE zelvik.log\n" + badtic_line +
                "\nAREA 1 TESTAREA\n1:100/1 SECRET *\n1:100/2 OTHER\n");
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
      // Its Crc line vouches for the file it names, so the file goes with it.
      {"incomplete TIC", fx::Tic{},
       "Area TESTAREA\r\nFile TEST.ZIP\r\nCrc " + fx::hex(fx::reference_crc("zip bytes")) + "\r\n",
       "Tic Incomplete"},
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

namespace {

// A refused TIC takes into the bad directory only itself and a file the checks would have
// accepted as its file. Each case names, in a TIC for an unknown area (refused before any
// password is looked at), a file that must stay exactly where it is.
TEST(BadTic, ARefusedTicNeverTakesAFileItDoesNotOwn) {
  struct Case {
    const char* what;
    bool in_work_dir;  // the inbound is the work directory
    std::string name;  // the File (or Lfile) the hostile TIC gives
    bool lfile;
    // Makes the victim (path relative to the inbound) and says what its bytes are.
    std::function<std::string(Node&, const std::string& in)> make;
  };
  auto plain = [](const std::string& bytes) {
    return [bytes](Node&, const std::string& in) {
      fx::write_file(in, bytes);
      return bytes;
    };
  };
  // A TIC of a known area that waits for a good copy of its file (it stays in the inbound).
  auto waiting = [](const std::string& tic) {
    return [tic](Node& n, const std::string&) {
      fx::Tic t;
      t.crc = "DEADBEEF";
      n.bbs.hatch(tic, t, "zip bytes");
      return fx::read_file(n.bbs.inbound() + tic);
    };
  };
  const Case cases[] = {
      {"the control file", true, "zelvik.ctl", false,
       [](Node& n, const std::string&) { return fx::read_file(n.bbs.root() + "/zelvik.ctl"); }},
      {"the area file", true, "dvnpath.ctl", false,
       [](Node& n, const std::string&) { return fx::read_file(n.bbs.root() + "/dvnpath.ctl"); }},
      {"the log", true, "zelvik.log", true, plain("an earlier run's log\r\n")},
      {"another TIC", false, "B.TIC", false, waiting("B.TIC")},
      {"a progress record", false, "B.TIC.zvstep", false,
       [&](Node& n, const std::string& in) {
         waiting("B.TIC")(n, in);
         fx::write_file(in, "file TEST.ZIP\n");
         return std::string("file TEST.ZIP\n");
       }},
      {"a name with an escape sequence", false, "\x1b[2J.ZIP", false, plain("zip bytes")},
      {"a hidden file", false, ".profile", true, plain("zip bytes")},
      {"a symbolic link", false, "LINK.ZIP", false,
       [](Node& n, const std::string& in) {
         EXPECT_EQ(symlink((n.bbs.root() + "/zelvik.ctl").c_str(), in.c_str()), 0);
         return fx::read_file(n.bbs.root() + "/zelvik.ctl");
       }},
      {"a second name of the control file", false, "HARD.ZIP", false,
       [](Node& n, const std::string& in) {
         EXPECT_EQ(link((n.bbs.root() + "/zelvik.ctl").c_str(), in.c_str()), 0);
         return fx::read_file(n.bbs.root() + "/zelvik.ctl");
       }},
      {"a file of another TIC", false, "VICTIM.ZIP", true,
       [](Node& n, const std::string& in) {
         fx::Tic good;  // waits for a good copy of its file
         good.file = "VICTIM.ZIP";
         good.crc = "DEADBEEF";
         n.bbs.hatch("Z.TIC", good, "victim bytes");
         return fx::read_file(in);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node n("BADTIC bad/", c.in_work_dir ? "" : "inbound/");
    const std::string in = c.in_work_dir ? n.bbs.root() + "/" : n.bbs.inbound();
    const std::string bytes = c.make(n, in + c.name);
    fx::Tic hostile;
    hostile.area = "NO.SUCH.AREA";
    if (c.lfile) {
      hostile.file = "NOTHERE.ZIP";
      hostile.extra = {"Lfile " + c.name};
    } else {
      hostile.file = c.name;
    }
    hostile.crc = fx::hex(fx::reference_crc(bytes));  // the sender knows the bytes
    fx::write_file(in + "A.TIC", hostile.to_text());

    std::string out = fx::run_in_process(n.bbs.root());
    EXPECT_TRUE(has(out, "Moved To Bad TICs: bad/A.TIC")) << out;
    EXPECT_EQ(fx::list_dir(n.bad()), (Names{"A.TIC", "A.TIC.why"})) << out;
    // (The log has this run's lines after its own.)
    EXPECT_EQ(fx::read_file(in + c.name).substr(0, bytes.size()), bytes);
    EXPECT_TRUE(has(fx::read_file(n.bad() + "A.TIC.why"), "File: (not in the inbound)"));
    // The node still runs.
    out = fx::run_in_process(n.bbs.root());
    EXPECT_FALSE(has(out, "Missing")) << out;
  }
}

// A file whose bytes are not the ones the TIC's Crc line states is not its file.
TEST(BadTic, AFileWhoseCrcIsNotTheTicsStays) {
  Node n("BADTIC bad/");
  fx::Tic tic;
  tic.area = "NO.SUCH.AREA";
  tic.crc = "DEADBEEF";
  n.bbs.hatch("A.TIC", tic, "someone else's bytes");
  fx::run_in_process(n.bbs.root());
  EXPECT_EQ(fx::list_dir(n.bad()), (Names{"A.TIC", "A.TIC.why"}));
  EXPECT_EQ(fx::read_file(n.bbs.inbound() + "TEST.ZIP"), "someone else's bytes");
}

// Neither the .why, nor the names kept, nor bad list show a sender's control characters;
// bad retry takes no name outside the bad directory.
TEST(BadTic, NamesFromASenderAreShownSafelyAndRetryStaysInTheBadDirectory) {
  Node n("BADTIC bad/");
  fx::Tic tic;
  tic.area = "EVIL\x1b]0;owned\x07";
  tic.pw = "WRONG";
  const std::string evil = "A\r\nReason: forged\x1b[2J.TIC";
  n.bbs.hatch(evil, tic, "zip bytes");
  std::string out = fx::run_in_process(n.bbs.root());
  const std::string kept = "A__Reason: forged_[2J.TIC";
  EXPECT_EQ(fx::list_dir(n.bad()), (Names{kept, kept + ".why", "TEST.ZIP"})) << out;
  const std::string why = fx::read_file(n.bad() + kept + ".why");
  EXPECT_EQ(why.find('\x1b'), std::string::npos) << why;
  EXPECT_EQ(why.find("\r\nReason: forged"), std::string::npos) << why;
  EXPECT_FALSE(has(why, "Tic: A^M\r\nReason")) << why;
  EXPECT_TRUE(has(why, "Tic: A^M^JReason: forged^[[2J.TIC\r\n")) << why;

  int status = -1;
  out = admin({"bad", "list"}, n.bbs.root(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;

  // A .why shipped into the inbound by a sender is never followed.
  fx::write_file(n.bbs.inbound() + "EVIL.why", "Tic: ../zelvik.ctl\r\nFile: ../dvnpath.ctl\r\n");
  out = admin({"bad", "retry", "../inbound/EVIL"}, n.bbs.root(), &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(fx::exists(n.bbs.root() + "/zelvik.ctl"));
  EXPECT_TRUE(fx::exists(n.bbs.root() + "/dvnpath.ctl"));
  // Nor one written into the bad directory by hand that points out of it.
  fx::write_file(n.bad() + "HAND.why", "Tic: HAND.TIC\r\nTic Kept As: ../zelvik.ctl\r\n");
  for (const char* verb : {"retry", "delete"}) {
    out = admin({"bad", verb, "HAND"}, n.bbs.root(), &status);
    EXPECT_EQ(status, 1) << out;
    out = admin({"bad", verb, "../inbound/EVIL"}, n.bbs.root(), &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(fx::exists(n.bbs.root() + "/zelvik.ctl")) << verb;
    EXPECT_TRUE(fx::exists(n.bbs.root() + "/dvnpath.ctl")) << verb;
  }
}

// A run killed in the middle of a move leaves a pending .why; the next run finishes the
// move whose TIC arrived and undoes the one whose TIC did not, so that the TIC, the file
// and a .why naming them are always together, and the TIC is moved whole.
TEST(BadTic, AMoveAKillInterruptedIsFinishedOrUndoneByTheNextRun) {
  enum class Cut { after_why, after_file, after_tic };
  for (Cut cut : {Cut::after_why, Cut::after_file, Cut::after_tic}) {
    SCOPED_TRACE(static_cast<int>(cut));
    Node n("BADTIC bad/");
    fx::Tic tic;
    tic.pw = "WRONG";
    n.bbs.hatch("A.TIC", tic, "zip bytes");
    // What the move writes first, as a killed run leaves it.
    fx::write_file(n.bad() + "A.TIC.why.part",
                   "Reason: Password Error\r\nTic: A.TIC\r\nFile: TEST.ZIP\r\n");
    fx::write_file(n.bad() + ".A.TIC.why.part.zvtmp0", "Reason: half");
    if (cut != Cut::after_why) {
      ASSERT_EQ(rename((n.bbs.inbound() + "TEST.ZIP").c_str(), (n.bad() + "TEST.ZIP").c_str()), 0);
    }
    if (cut == Cut::after_tic) {
      ASSERT_EQ(rename((n.bbs.inbound() + "A.TIC").c_str(), (n.bad() + "A.TIC").c_str()), 0);
    }

    std::string out = fx::run_in_process(n.bbs.root());
    EXPECT_EQ(fx::list_dir(n.bad()), (Names{"A.TIC", "A.TIC.why", "TEST.ZIP"})) << out;
    EXPECT_TRUE(fx::list_dir(n.bbs.inbound()).empty()) << out;
    EXPECT_EQ(fx::read_file(n.bad() + "TEST.ZIP"), "zip bytes");
    EXPECT_TRUE(has(fx::read_file(n.bad() + "A.TIC.why"), "File: TEST.ZIP\r\n"));
  }
}

}  // namespace
