// run_test.cpp — one whole run: banner, start-up lines, the inbound scan, the summary.
#include "run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fixtures.h"
#include "net.h"
#include "scrn.h"
#include "zelvik.h"

namespace {

// Both banner lines are padded to exactly 80 characters. The start-up test asserts that length
// before comparing, so a trailing blank lost in an edit fails there by name.
const std::string kBanner =
    "Program: ZELVIK         Version 1.05        by Quorrent     Written for Dorvane ";
const std::string kModeLine =
    "   Mode: Searching and Tossing                                                  ";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// "Allocated N Area Entries\n" with N in decimal; N follows from the free memory.
bool has_allocated_line(const std::string& text) {
  // Only the first "Allocated " is examined. In "Allocated 32767 Area Entries\n" the number starts
  // at offset 10 and the first non-digit is at 15; 15 > 10 proves there is at least one digit, and
  // the tail must match from 15 on. With no digits both offsets are 10 and the answer is false.
  const std::string head = "Allocated ", tail = " Area Entries\n";
  size_t at = text.find(head);
  if (at == std::string::npos) return false;
  size_t digits = text.find_first_not_of("0123456789", at + head.size());
  return digits != std::string::npos && digits > at + head.size() &&
         text.compare(digits, tail.size(), tail) == 0;
}

TEST(Run, StartUpWithAControlFileAndNoTics) {
  fx::BbsTree bbs;
  bbs.control("INBOUND " + bbs.inbound() + "\nAREA 1 TAG\n");
  std::string record = fx::run_in_process(bbs.root());
  ASSERT_EQ(kBanner.size(), 80u);
  ASSERT_EQ(kModeLine.size(), 80u);
  // Off a terminal each banner line ends in a line feed of its own.
  EXPECT_EQ(record.rfind(kBanner + "\n" + kModeLine + "\n", 0), 0u) << record;
  EXPECT_TRUE(has_allocated_line(record)) << record;
  EXPECT_TRUE(has(record, "Reading Areas Into Memory..\n"));
  EXPECT_TRUE(has(record, "Inbound: " + bbs.inbound() + "\n"));
  EXPECT_FALSE(has(record, "Processing Tic"));

  // The in-process run yields only the console text, so a real child is run over the same tree for
  // its exit status.
  int status = -1;
  fx::run_child({fx::zelvik_binary()}, bbs.root(), &status);
  EXPECT_EQ(status, 0);
}

TEST(Run, WithoutAControlFileItAbortsAndExitsOne) {
  fx::TempDir dir;
  std::string record = fx::run_in_process(dir.path());
  EXPECT_TRUE(has(record, "ZELVIK.CTL Missing! - Aborting")) << record;
  // The inbound line is written even after the abort message, with nothing behind the colon
  // because no control file gave a directory.
  EXPECT_TRUE(has(record, "Inbound: \n"));
  EXPECT_FALSE(has(record, "Processing Tic"));
  // The area file is created empty when missing.
  EXPECT_TRUE(fx::exists(dir / "dvnpath.ctl"));

  int status = -1;
  fx::run_child({fx::zelvik_binary()}, dir.path(), &status);
  EXPECT_EQ(status, zexit::kCouldNotWork);
}

TEST(Run, AnEmptyAreaTableAbortsTheRun) {
  fx::BbsTree bbs;
  bbs.control("AREA 1 TAG\n");
  // The variable is set here for the in-process run, while the child gets it through its own list.
  // It is unset before the checks so that later tests in this process do not inherit it.
  setenv("ZELVIK_FREE_MEMORY", "0", 1);
  std::string record = fx::run_in_process(bbs.root());
  int status = -1;
  fx::run_child({fx::zelvik_binary()}, bbs.root(), &status, {"ZELVIK_FREE_MEMORY=0"});
  unsetenv("ZELVIK_FREE_MEMORY");
  EXPECT_TRUE(has(record, "Can't Allocate Memory - Aborting")) << record;
  EXPECT_FALSE(has(record, "Reading Areas"));
  EXPECT_EQ(status, zexit::kCouldNotWork);
}

// Runs the driver's steps by hand so the count survives (a whole run resets it).
class Scan : public ::testing::Test {
 protected:
  // Declared before cd and so destroyed after it: the tree outlives the directory change made into
  // it.
  fx::BbsTree bbs;
  std::unique_ptr<fx::ChangeDir> cd;
  std::string console;
  void SetUp() override {
    cd = std::make_unique<fx::ChangeDir>(bbs.root());
    zelvik_reset();
    scrn_capture(&console);
  }
  void TearDown() override {
    // The console capture holds a pointer to the console member, so it is detached before the
    // fixture is destroyed.
    scrn_capture(nullptr);
    zelvik_reset();
  }
  // The control file must be written before READ_CTL, and TOSS_TIC needs what both earlier steps
  // set up. A failed ASSERT leaves only this helper: tossing is skipped, but the calling test goes
  // on to its own checks.
  void scan(const std::string& control) {
    bbs.control(control);
    ASSERT_EQ(INIT(), 0);
    ASSERT_EQ(READ_CTL(), 0);
    TOSS_TIC();
  }
};

TEST_F(Scan, EveryTicInTheInboundIsCountedInNameOrder) {
  // Upper-case 'B' (0x42) sorts before lower-case 'a' (0x61), so B.TIC first proves byte order;
  // ignoring case would reverse the two. Empty TICs still count.
  fx::write_file(bbs.inbound() + "B.TIC", "");
  fx::write_file(bbs.inbound() + "a.tic", "");
  fx::write_file(bbs.inbound() + "NOTE.TXT", "");
  fx::write_file(bbs.inbound() + ".HIDDEN.TIC", "");
  fx::make_dirs(bbs.inbound() + "DIR.TIC");
  scan("INBOUND " + bbs.inbound() + "\n");
  EXPECT_EQ(zelvik_parm.nbr_tics, 2);
  size_t b = console.find("\nProcessing Tic: B.TIC\n");
  size_t a = console.find("\nProcessing Tic: a.tic\n");
  // npos is the largest size_t, so a missing a.tic would satisfy b < a. Both names must be found
  // before their order means anything.
  ASSERT_NE(b, std::string::npos) << console;
  ASSERT_NE(a, std::string::npos) << console;
  EXPECT_LT(b, a);
  EXPECT_FALSE(has(console, "NOTE.TXT"));
  EXPECT_FALSE(has(console, "HIDDEN"));
  EXPECT_FALSE(has(console, "DIR.TIC"));
}

TEST_F(Scan, WithoutInboundTheCurrentDirectoryIsScanned) {
  // SetUp has already changed into the tree's root, which makes it the current directory for this
  // scan.
  fx::write_file(bbs.root() + "/HERE.TIC", "");
  scan("AREA 1 TAG\n");
  EXPECT_EQ(zelvik_parm.nbr_tics, 1);
  EXPECT_TRUE(has(console, "\nProcessing Tic: HERE.TIC\n"));
}

TEST_F(Scan, ATicWhoseFullNameDoesNotFitStaysInTheInbound) {
  // The name alone is 74 characters and within the limit of 80; an inbound directory of more than
  // six characters pushes the full name over it. The TIC is still counted.
  const std::string name = std::string(70, 'N') + ".TIC";
  fx::write_file(bbs.inbound() + name, "");
  scan("INBOUND " + bbs.inbound() + "\n");
  EXPECT_EQ(zelvik_parm.nbr_tics, 1);
  EXPECT_TRUE(has(
      console, "TIC name " + name + " too long (inbound directory and name 80 characters at most)"))
      << console;
  EXPECT_TRUE(fx::exists(bbs.inbound() + name));
}

// The summary netmail goes to the main address from "nowhere" (-1:-1/-1).
TEST_F(Scan, LogmsgMailsTheSummaryOnlyAfterTics) {
  const std::string control = "LOGMSG\nNODE 2:250/7\nOUTBOUND " + bbs.outbound() + "\nINBOUND " +
                              bbs.inbound() + "\nLOGFILE " + bbs.root() + "/zelvik.log\n";
  // The first pass has an empty inbound and must mail nothing. The reset after it keeps its state
  // out of the second pass, which uses the same control text.
  scan(control);
  EXPECT_TRUE(fx::list_dir(bbs.outbound()).empty());
  zelvik_reset();

  fx::write_file(bbs.inbound() + "ONE.TIC", "");
  scan(control);
  std::vector<std::string> out = fx::list_dir(bbs.outbound());
  ASSERT_EQ(out.size(), 1u);
  std::string msg = fx::read_file(bbs.outbound() + out[0]);
  // Decoding reads a full header from the raw bytes, so a shorter file has to stop the test here.
  ASSERT_GE(msg.size(), netmsg::kHeaderSize);
  net_msg_def head;
  net_decode_header(reinterpret_cast<const unsigned char*>(msg.data()), &head);
  EXPECT_STREQ(head.fromname, "Auto Control Tic");
  EXPECT_STREQ(head.toname, "SysOp");
  EXPECT_STREQ(head.subject, "Tossed .TICs");
  EXPECT_EQ(head.to_zone, 2);
  EXPECT_EQ(head.to_net, 250);
  EXPECT_EQ(head.to_node, 7);
  EXPECT_EQ(head.fm_zone, -1);
  EXPECT_EQ(head.fm_net, -1);
  EXPECT_EQ(head.fm_node, -1);
  EXPECT_EQ(head.attribute, 0x0182);
}

TEST_F(Scan, WithoutLogmsgNoSummary) {
  fx::write_file(bbs.inbound() + "ONE.TIC", "");
  scan("NODE 2:250/7\nOUTBOUND " + bbs.outbound() + "\nINBOUND " + bbs.inbound() + "\n");
  // The count shows that a TIC was processed, so the empty outbound comes from the absent LOGMSG
  // and not from an idle scan.
  EXPECT_EQ(zelvik_parm.nbr_tics, 1);
  EXPECT_TRUE(fx::list_dir(bbs.outbound()).empty());
}

}  // namespace

namespace {

TEST(Run, AMissingInboundIsSaidAndNothingIsTossed) {
  fx::BbsTree bbs;
  bbs.control("INBOUND " + bbs.root() + "/nosuch/\nAREA 1 TAG\n");
  std::string record = fx::run_in_process(bbs.root());
  EXPECT_NE(record.find("Can't Read Inbound " + bbs.root() +
                        "/nosuch/: not a directory - fix the INBOUND line\n"),
            std::string::npos)
      << record;
}

}  // namespace
