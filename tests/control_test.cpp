// control_test.cpp — zelvik.ctl read into the data model, as a run reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "run.h"
#include "scrn.h"
#include "zelvik.h"

namespace {

// Tests here write a zelvik.ctl into a temporary directory, run INIT and then READ_CTL on it, and
// compare the global zelvik_parm and the captured console text with what is expected. The fixture
// makes the directory current, because the control file is opened by its bare name, and clears the
// global state before and after each test so that nothing carries over. Checks go through
// areas_in_use, area and links, which read zelvik_parm directly, so they mean something only after
// load has run.
class Control : public ::testing::Test {
 protected:
  // Declared before cd, so it is destroyed after it: members go in reverse order, and cd is
  // released while its directory still exists.
  fx::TempDir dir;
  std::unique_ptr<fx::ChangeDir> cd;
  // The capture holds the address of this string, so TearDown detaches it before the string is
  // destroyed.
  std::string console;

  void SetUp() override {
    cd = std::make_unique<fx::ChangeDir>(dir.path());
    zelvik_reset();
    scrn_capture(&console);
  }
  void TearDown() override {
    scrn_capture(nullptr);
    zelvik_reset();
    // Cleared here rather than in the one test that sets it, so a test that stops at a failed
    // ASSERT cannot leave the limit to the next one.
    unsetenv("ZELVIK_FREE_MEMORY");
  }

  // Writes `text` as zelvik.ctl (CR LF) and reads it the way a run does.
  void load(const std::string& text) {
    fx::write_file("zelvik.ctl", fx::crlf(text));
    // A failed ASSERT in a helper returns from the helper only: the calling test goes on with a
    // half-read configuration, and its later failures then follow from this one.
    ASSERT_EQ(INIT(), 0);
    ASSERT_EQ(READ_CTL(), 0);
  }

  // nbr_areas is the index of the last area, not a count. With no area it is 0xFFFFFFFF, and
  // adding 1 wraps to 0; with one area it is 0 and the result is 1.
  static uint32_t areas_in_use() { return zelvik_parm.nbr_areas + 1u; }
  static zelvik_area_def& area(uint32_t i) { return zelvik_parm.areas[i]; }
  // Follows the chain from the area's first link, so the result is in chain order. The pointers
  // lead to the live records, not to copies.
  static std::vector<zelvik_node_def*> links(uint32_t i) {
    std::vector<zelvik_node_def*> out;
    for (zelvik_node_def* n = area(i).node; n; n = n->next) out.push_back(n);
    return out;
  }
};

TEST_F(Control, DefaultsWithoutSwitches) {
  load("");
  // No area yet: the last index stands one below 0, as an unsigned number.
  EXPECT_EQ(zelvik_parm.nbr_areas, 0xFFFFFFFFu);
  EXPECT_EQ(zelvik_parm.kill, '^');
  EXPECT_EQ(zelvik_parm.msg, 1);
  EXPECT_EQ(zelvik_parm.msglog, 1);
  // The field runs against its keyword: 1 without a TICAKA line, 0 once there is one. MSG and
  // LOGMSG work the same way, while NOWAIT goes from 0 to 1.
  EXPECT_EQ(zelvik_parm.ticaka, 1);
  EXPECT_EQ(zelvik_parm.nowait, 0);
  EXPECT_STREQ(zelvik_parm.inbound, "");
  EXPECT_STREQ(zelvik_parm.log, "");
}

// Each switch is given once in mixed case and must leave its default. AREAX, NODEX and INBOUNDS
// begin with a real keyword, so a match on the first letters alone would add an area, an address
// and a directory.
TEST_F(Control, KeywordsInAnyCaseAndLongerWordsIgnored) {
  load(
      "nokill\n"
      "Msg\n"
      "LogMsg\n"
      "ticaka\n"
      "NoWait\n"
      "AREAX 1 WRONG\n"
      "NODEX 9:9/9\n"
      "INBOUNDS wrong\n"
      "area 1 RIGHT\n"
      "Node 2:250/1\n");
  EXPECT_EQ(zelvik_parm.kill, '#');
  EXPECT_EQ(zelvik_parm.msg, 0);
  EXPECT_EQ(zelvik_parm.msglog, 0);
  EXPECT_EQ(zelvik_parm.ticaka, 0);
  EXPECT_EQ(zelvik_parm.nowait, 1);
  ASSERT_EQ(areas_in_use(), 1u);
  EXPECT_STREQ(area(0).tag, "RIGHT");
  ASSERT_EQ(zelvik_parm.nbr_aka, 1);
  EXPECT_STREQ(zelvik_parm.akas[0], "2:250/1");
  EXPECT_STREQ(zelvik_parm.inbound, "");
  EXPECT_EQ(console.find("WRONG"), std::string::npos);
}

// The area number picks the record, the control file line gives the tag. 65543 - 65536 = 7, so the
// third line finds the record of area 7 again.
TEST_F(Control, AreaTakesItsRecordFromTheAreaFile) {
  fx::write_area_file("dvnpath.ctl",
                      {fx::area(1, "First", "C:\\FILES\\ONE\\", "ONE.LIS"),
                       fx::area(7, "Seventh", "/srv/seven/", "seven.lis", "seven.fdb")});
  load(
      "AREA\n"  // keyword alone: nothing changes
      "AREA 7 SEVEN\n"
      "AREA 65543 WRAPPED\n"  // cut to 16 bits: area 7 again
      "AREA 99 MISSING\n"     // not in the area file: exists, empty fields
      "AREA 1\n");            // no tag
  // The bare AREA line adds no entry, while the repeated area 7 gets one of its own instead of
  // being merged with the first: 7, 7, 99 and 1 make four.
  ASSERT_EQ(areas_in_use(), 4u);
  EXPECT_EQ(area(0).area, 7);
  EXPECT_STREQ(area(0).tag, "SEVEN");
  EXPECT_STREQ(area(0).name, "Seventh");
  EXPECT_STREQ(area(0).path, "/srv/seven/");
  EXPECT_STREQ(area(0).fbbs, "seven.lis");
  EXPECT_STREQ(area(0).fdb, "seven.fdb");
  EXPECT_EQ(area(1).area, 7);
  EXPECT_STREQ(area(1).name, "Seventh");
  EXPECT_EQ(area(2).area, 99);
  EXPECT_STREQ(area(2).tag, "MISSING");
  EXPECT_STREQ(area(2).name, "");
  EXPECT_STREQ(area(2).path, "");
  EXPECT_STREQ(area(3).tag, "");
  EXPECT_STREQ(area(3).path, "C:\\FILES\\ONE\\");
  EXPECT_EQ(zelvik_parm.cur_area, &area(3));
}

// What one link line must become. recv is 1 unless the flags hold *, mode is the flavour letter or
// 0 when the link is sent nothing, and from is the number after flag A.
struct LinkCase {
  const char* line;
  int zone, net, node;
  char recv, mode;
  int from;
  const char* pwd;
};

TEST_F(Control, LinkLinesFlagsAndPasswords) {
  // The second word is the password and the third the flags, so flags cannot be given without a
  // password. An address without a zone gets zone 0. In *a5h the star clears recv, a5 sets from to
  // 5 and h sets mode to H, whatever their order or case.
  const LinkCase cases[] = {
      {"1:2/3", 1, 2, 3, 1, 'N', 0, ""},
      {"250/7 SeCrEt", 0, 250, 7, 1, 'N', 0, "SeCrEt"},  // password keeps its case
      {"1:2/4 *H", 1, 2, 4, 1, 'N', 0, "*H"},            // one token: a password, no flags
      {"1:2/5 pw *", 1, 2, 5, 0, 'N', 0, "pw"},          // sends and is sent files
      {"1:2/6 pw *&", 1, 2, 6, 0, 0, 0, "pw"},           // only sends
      {"1:2/7 pw h&", 1, 2, 7, 1, 'H', 0, "pw"},         // lower case; H wins over &
      {"1:2/8 pw hc", 1, 2, 8, 1, 'C', 0, "pw"},
      {"1:2/9 pw &c", 1, 2, 9, 1, 'C', 0, "pw"},
      {"1:2/10 pw a", 1, 2, 10, 1, 'N', 0, "pw"},  // no digits after A
      {"1:2/11 pw *a5h", 1, 2, 11, 0, 'H', 5, "pw"},
  };
  std::string text = "AREA 1 TAG\n";
  for (const auto& c : cases) text += std::string(c.line) + "\n";
  load(text);
  std::vector<zelvik_node_def*> got = links(0);
  // An ASSERT, because the loop below uses the same index for both lists.
  ASSERT_EQ(got.size(), std::size(cases));  // one link per line, in file order
  for (size_t i = 0; i < got.size(); ++i) {
    const LinkCase& c = cases[i];
    SCOPED_TRACE(c.line);
    EXPECT_EQ(got[i]->zone, c.zone);
    EXPECT_EQ(got[i]->net, c.net);
    EXPECT_EQ(got[i]->node, c.node);
    EXPECT_EQ(got[i]->recv, c.recv);
    EXPECT_EQ(got[i]->mode, c.mode);
    EXPECT_EQ(got[i]->from, c.from);
    EXPECT_STREQ(got[i]->pwd, c.pwd);
  }
}

// With the TICAKA line, the number after A is looked up among the zones of the own addresses, and
// from gets the index of the match: a2 finds 2:200/1, which is akas[1].
TEST_F(Control, FlagAIsAZoneWithTicaka) {
  load(
      "TICAKA\n"
      "NODE 1:100/1\n"
      "NODE 2:200/1\n"
      "AREA 1 TAG\n"
      "1:2/1 pw a2\n"    // zone 2 is own address 1
      "1:2/2 pw a3\n");  // no own address in zone 3: the number stays
  std::vector<zelvik_node_def*> got = links(0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->from, 1);
  EXPECT_EQ(got[1]->from, 3);
}

TEST_F(Control, FlagAIsAnIndexWithoutTicaka) {
  load(
      "NODE 1:100/1\n"
      "NODE 2:200/1\n"
      "AREA 1 TAG\n"
      "1:2/1 pw a2\n");
  ASSERT_EQ(links(0).size(), 1u);
  // Taken as it stands, although the two addresses fill only slots 0 and 1: the number is not
  // compared with how many NODE lines there are.
  EXPECT_EQ(links(0)[0]->from, 2);
}

// The range check comes after the zone lookup and covers the 20 slots, used or not. So a19 passes
// with a single NODE line, and a20 is the first number refused.
TEST_F(Control, LinkNamingNoOwnAddressSlotIsRefused) {
  load(
      "TICAKA\n"
      "NODE 200:1/1\n"  // zone above 127: the 8-bit flag number never matches it
      "AREA 1 TAG\n"
      "1:2/1 pw a200\n"
      "1:2/2 pw a20\n"
      "1:2/3 pw a19\n");
  ASSERT_EQ(links(0).size(), 1u);
  EXPECT_EQ(links(0)[0]->node, 3);
  // As a signed 8-bit number 200 is 200 - 256 = -56, and the message shows that value.
  EXPECT_NE(console.find(
                "Flag A on link 1:2/1 (flags A200) names own address -56 (0 to 19 allowed) - link "
                "ignored\n"),
            std::string::npos);
  EXPECT_NE(
      console.find("Flag A on link 1:2/2 (flags A20) names own address 20 (0 to 19 allowed) - link "
                   "ignored\n"),
      std::string::npos);
}

TEST_F(Control, LinksBeforeTheFirstAreaTakeNoPart) {
  load(
      "1:2/3 pw\n"
      "AREA 1 TAG\n"
      "1:2/4 pw\n");
  ASSERT_EQ(areas_in_use(), 1u);
  ASSERT_EQ(links(0).size(), 1u);
  EXPECT_EQ(links(0)[0]->node, 4);
}

TEST_F(Control, FullTableIgnoresFurtherAreasAndDropsTheirLinks) {
  // Makes INIT work out a small area table, so that the test can fill it with a short text.
  setenv("ZELVIK_FREE_MEMORY", "20000", 1);
  fx::write_file("zelvik.ctl", "");
  ASSERT_EQ(INIT(), 0);
  // This first INIT only serves to learn the capacity. load runs INIT again under the same memory
  // setting, so the text built from max fills the table exactly.
  const uint32_t max = zelvik_parm.max_areas;
  ASSERT_GT(max, 0u);
  zelvik_reset();
  scrn_capture(&console);

  std::string text;
  for (uint32_t i = 1; i <= max; ++i) text += "AREA " + std::to_string(i) + " TAG\n";
  text += "1:2/1 kept\n";
  text += "AREA 999 OVER\n";
  text += "1:2/2 dropped\n";
  text += "NODE 1:1/1\n";  // other lines still count
  load(text);
  // The last index of a full table: AREA 999 was not counted.
  EXPECT_EQ(zelvik_parm.nbr_areas, max - 1);
  std::vector<zelvik_node_def*> last = links(max - 1);
  // The link below AREA 999 must not fall to the last area that did fit, which would send that
  // area's files to a node never meant to have them.
  ASSERT_EQ(last.size(), 1u);
  EXPECT_STREQ(last[0]->pwd, "kept");
  EXPECT_EQ(zelvik_parm.nbr_aka, 1);
}

// A point is a link of its own beside its boss node; a 5D domain is read and dropped; a
// link whose address cannot be read is refused rather than taken for another node.
TEST_F(Control, PointsAndDomainsInLinkAndNodeLines) {
  // The second NODE value has 24 characters, over the limit of 19, but only 8 once the domain is
  // gone, so the length must be checked after the cut.
  load(
      "NODE 2:250/100.5@fidonet\n"
      "NODE 21:1/100@fidonet.example\n"  // longer than the field until the domain goes
      "AREA 1 TAG\n"
      "2:250/30 BOSS\n"
      "2:250/30.1 POINT1 *\n"
      "2:250/30.2@fidonet POINT2 H\n"
      "2:250/30.0 NODE0\n"  // point 0 is the node itself
      "2:250/30x JUNK\n"
      "2:250/30.1.1 JUNK\n");
  struct Want {
    int16_t zone, net, node, point;
    const char* pwd;
  };
  const Want want[] = {{2, 250, 30, 0, "BOSS"},
                       {2, 250, 30, 1, "POINT1"},
                       {2, 250, 30, 2, "POINT2"},
                       {2, 250, 30, 0, "NODE0"}};
  std::vector<zelvik_node_def*> got = links(0);
  // Four of the six links: the two JUNK lines are refused. BOSS and NODE0 have the same address
  // and still make two entries, as duplicates are not merged.
  ASSERT_EQ(got.size(), std::size(want)) << console;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].pwd);
    EXPECT_EQ(got[i]->zone, want[i].zone);
    EXPECT_EQ(got[i]->net, want[i].net);
    EXPECT_EQ(got[i]->node, want[i].node);
    EXPECT_EQ(got[i]->point, want[i].point);
    EXPECT_STREQ(got[i]->pwd, want[i].pwd);
  }
  EXPECT_EQ(got[1]->recv, 0);
  EXPECT_EQ(got[2]->mode, 'H');
  for (const char* bad : {"2:250/30x", "2:250/30.1.1"})
    EXPECT_NE(console.find(std::string("Link address ") + bad +
                           " cannot be read (zone:net/node, zone:net/node.point, @domain "
                           "allowed) - link ignored\n"),
              std::string::npos)
        << console;
  ASSERT_EQ(zelvik_parm.nbr_aka, 2);
  EXPECT_STREQ(zelvik_parm.akas[0], "2:250/100.5");
  EXPECT_STREQ(zelvik_parm.akas[1], "21:1/100");
}

TEST_F(Control, CommentsAndLongLines) {
  // The x's fill one piece of 499 characters exactly, so NODE starts the next piece and is read as
  // a keyword at the start of a line.
  load(std::string(499, 'x') +
       "NODE 5:5/5\n"  // the part past 499 characters is a line
       "; NODE 9:9/9\n"
       "NODE 1:2/3 ; main address\n"
       "NODE 1:2/4;other\n");
  ASSERT_EQ(zelvik_parm.nbr_aka, 3);
  EXPECT_STREQ(zelvik_parm.akas[0], "5:5/5");
  EXPECT_STREQ(zelvik_parm.akas[1], "1:2/3");
  // A semicolon ends the value even with no blank before it.
  EXPECT_STREQ(zelvik_parm.akas[2], "1:2/4");
}

TEST_F(Control, DirectoriesGetTheirSeparator) {
  load(
      "INBOUND first\n"
      "INBOUND in\n"  // the second wins
      "OUTBOUND out\n"
      "OUTBOUND out2/\n"
      "OUTBOUND C:\n"
      "OUTBOUND D:\\OUT\\\n");
  EXPECT_STREQ(zelvik_parm.inbound, "in/");
  ASSERT_EQ(zelvik_parm.nbr_out, 4);
  EXPECT_STREQ(zelvik_parm.outbound[0], "out/");
  EXPECT_STREQ(zelvik_parm.outbound[1], "out2/");
  EXPECT_STREQ(zelvik_parm.outbound[2], "C:");
  EXPECT_STREQ(zelvik_parm.outbound[3], "D:\\OUT\\");
}

TEST_F(Control, LogfileOpensTheLogAndKeepsItsName) {
  // LOGFILE stands first so that the log is open when the nine-character password, one over the
  // limit, is refused.
  load("LOGFILE zelvik.log\nAREA 1 TAG\n1:2/3 " + std::string(9, 'p') + "\n");
  EXPECT_STREQ(zelvik_parm.log, "zelvik.log");
  // A refused line is written to the log as well as to the console.
  scrn_log_flush();
  EXPECT_NE(fx::read_file("zelvik.log").find("Password too long"), std::string::npos);
}

struct TooLong {
  std::string line;
  std::string message;
};

TEST_F(Control, OverLongValuesAreRefusedWithTheirLimit) {
  // The closing separator counts: 60 characters and the added / make 61 and are refused, 59 and
  // the / make 60 and just fit.
  const std::string dir60(60, 'd'), dir59(59, 'd');
  const TooLong cases[] = {
      {"AREA 1 " + std::string(81, 't'),
       "Area tag too long (80 characters at most) on AREA 1 - area and its links ignored\n"},
      {"LOGFILE " + std::string(81, 'l'),
       "Log file name too long (80 characters at most) on LOGFILE " + std::string(81, 'l') +
           " - line ignored\n"},
      {"INBOUND " + dir60,
       "Inbound directory too long (60 characters at most, the closing '/' "
       "included) on INBOUND " +
           dir60 + " - line ignored\n"},
      {"OUTBOUND " + dir60,
       "Outbound directory too long (60 characters at most, the closing '/' "
       "included) on OUTBOUND " +
           dir60 + " - line ignored\n"},
      {"NODE 11:23456/78901.23456",
       "Own address too long (19 characters at most) on NODE "
       "11:23456/78901.23456 - line ignored\n"},
  };
  std::string text;
  for (const auto& c : cases) text += c.line + "\n";
  // Other refused lines stand between the AREA line and this link, so the dropping of links must
  // last until the next good AREA line.
  text += "1:2/9 pw\n";  // follows the refused AREA line: dropped with it
  text += "AREA 2 " + std::string(80, 't') + "\n";
  text += "1:2/3 " + std::string(9, 'p') + "\n";
  text += "1:2/4 " + std::string(8, 'p') + "\n";
  text += "INBOUND " + dir59 + "\n";
  // The / is typed here, so none is added and the length stays at 60.
  text += "OUTBOUND " + dir59 + "/\n";
  // One digit less in the zone than the refused address: 19 characters against 20.
  text += "NODE 1:23456/78901.23456\n";
  load(text);
  for (const auto& c : cases) EXPECT_NE(console.find(c.message), std::string::npos) << c.message;
  EXPECT_NE(console.find("Password too long (8 characters at most) on link 1:2/3 - link "
                         "ignored\n"),
            std::string::npos);
  // A refused line leaves its field as it was, here empty.
  EXPECT_STREQ(zelvik_parm.log, "");
  ASSERT_EQ(areas_in_use(), 1u);
  EXPECT_EQ(area(0).area, 2);
  EXPECT_EQ(std::string(area(0).tag), std::string(80, 't'));
  ASSERT_EQ(links(0).size(), 1u);
  // Of the three links only 1:2/4 is left: 1:2/9 went with its area and 1:2/3 for its password.
  EXPECT_EQ(links(0)[0]->node, 4);
  EXPECT_EQ(std::string(zelvik_parm.inbound), dir59 + "/");
  ASSERT_EQ(zelvik_parm.nbr_out, 1);
  EXPECT_EQ(std::string(zelvik_parm.outbound[0]), dir59 + "/");
  ASSERT_EQ(zelvik_parm.nbr_aka, 1);
  EXPECT_STREQ(zelvik_parm.akas[0], "1:23456/78901.23456");
}

TEST_F(Control, TwentyFirstNodeAndOutboundRefused) {
  std::string text;
  for (int i = 1; i <= 21; ++i) {
    text += "NODE 1:1/" + std::to_string(i) + "\n";
    text += "OUTBOUND out" + std::to_string(i) + "\n";
  }
  load(text);
  EXPECT_EQ(zelvik_parm.nbr_aka, 20);
  EXPECT_EQ(zelvik_parm.nbr_out, 20);
  EXPECT_STREQ(zelvik_parm.akas[19], "1:1/20");
  EXPECT_NE(console.find("Too many NODE lines (20 at most) - NODE 1:1/21 ignored\n"),
            std::string::npos);
  EXPECT_NE(console.find("Too many OUTBOUND lines (20 at most) - OUTBOUND out21 ignored\n"),
            std::string::npos);
}

}  // namespace
