// point_test.cpp — points as links of their own: each queued in its boss node's point
// directory of the BinkleyTerm outbound, named on the Seenby lines with its point, apart
// from the boss node in everything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "forward_fixtures.h"
#include "net.h"
#include "zelvik.h"

namespace {

using Lines = std::vector<std::string>;

// 1700003600 has the low 16 bits FF10: the outgoing TICs are TK00FF10.TIC, TK00FF11.TIC...
constexpr int64_t kT = 1700003600;

Lines head7() {
  return {"Area NODELIST",    "Origin 2:2/0", "From 2:250/10",         "File NODELIST.Z45",
          "Desc Weekly list", "Crc 1A2B3C4D", "Created by HTick 1.4.0"};
}
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string queued(const std::string& tic) {
  return "\r\narea\\NODELIST.Z45\r\n^" + tic + "\r\n";
}

TEST(PointLinks, EachPointIsQueuedInItsBossNodesPointDirectory) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.link("2:250/30", "BOSS");
  s.link("2:250/30.1", "PNT1", 'H');
  s.link("2:250/30.26", "PNT26", 'C');  // point number in hex: 0000001A
  s.link("2:250/1.5", "OURPT");         // a point of our own node 2:250/1
  s.put("area/NODELIST.Z45", "data");
  s.forward(head7() + Lines{"Seenby 2:250/10", "Pw UPLINK"});

  EXPECT_EQ(s.file("out/00FA001E.FLO"), queued("out\\TK00FF10.TIC"));
  EXPECT_EQ(s.file("out/00fa001e.pnt/00000001.HLO"), queued("out\\TK00FF11.TIC"));
  EXPECT_EQ(s.file("out/00fa001e.pnt/0000001A.CLO"), queued("out\\TK00FF12.TIC"));
  EXPECT_EQ(s.file("out/00fa0001.pnt/00000005.FLO"), queued("out\\TK00FF13.TIC"));
  // Nothing else: no flow file of the boss for its points, no busy flag left behind.
  EXPECT_EQ(s.outbound(), (Lines{"00FA001E.FLO", "00fa0001.pnt", "00fa001e.pnt", "TK00FF10.TIC",
                                 "TK00FF11.TIC", "TK00FF12.TIC", "TK00FF13.TIC"}));
  EXPECT_EQ(fx::list_dir(s.dir / "out/00fa001e.pnt"), (Lines{"00000001.HLO", "0000001A.CLO"}));
  EXPECT_EQ(fx::list_dir(s.dir / "out/00fa0001.pnt"), (Lines{"00000005.FLO"}));

  // Each link's TIC carries its own password; every TIC names each link with its point.
  const Lines seenby = {"Seenby 2:250/10", "Seenby 2:250/30", "Seenby 2:250/30.1",
                        "Seenby 2:250/30.26", "Seenby 2:250/1.5"};
  const char* const pw[] = {"Pw BOSS", "Pw PNT1", "Pw PNT26", "Pw OURPT"};
  for (int i = 0; i < 4; ++i) {
    Lines tic = fwd::lines_of(s.file("out/TK00FF1" + std::to_string(i) + ".TIC"));
    Lines seen;
    for (const auto& l : tic)
      if (l.rfind("Seenby", 0) == 0) seen.push_back(l);
    EXPECT_EQ(seen, seenby) << i;
    ASSERT_FALSE(tic.empty());
    EXPECT_EQ(tic.back(), pw[i]);
  }
  EXPECT_NE(s.console.find("Forwarding To: 2:250/30.1\nName: out\\TK00FF11.TIC\n"
                           "Name: out\\00fa001e.pnt\\00000001.HLO\n"),
            std::string::npos)
      << s.console;
}

// Another zone's links, points too, go through that zone's outbound (flag A).
TEST(PointLinks, AnotherZonesPointGoesThroughThatZonesOutbound) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.aka("21:1/100", "out.015\\");
  fx::make_dirs(s.dir / "out.015");
  s.link("21:2/7.3", "OTHER", 'N', 1);
  s.put("area/NODELIST.Z45", "data");
  s.forward(head7() + Lines{"Pw UPLINK"});
  EXPECT_EQ(s.file("out.015/00020007.pnt/00000003.FLO"), queued("out.015\\TK00FF10.TIC"));
  EXPECT_TRUE(s.outbound().empty());
  Lines tic = fwd::lines_of(s.file("out.015/TK00FF10.TIC"));
  ASSERT_GE(tic.size(), 3u);
  EXPECT_EQ(tic[2], "From 21:1/100");
}

// A point directory that cannot be made: said once, with the link; the next link is served.
TEST(PointLinks, APointDirectoryThatCannotBeMadeIsLoggedAndTheNextLinkServed) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.link("2:250/30.1", "PNT1");
  s.link("2:250/40", "DOWN");
  s.put("area/NODELIST.Z45", "data");
  s.put("out/00fa001e.pnt", "a file where the directory belongs");
  s.forward(head7() + Lines{"Pw UPLINK"});
  EXPECT_NE(s.console.find("Can't Create Point Directory out\\00fa001e.pnt for 2:250/30.1: "
                           "File exists\n"),
            std::string::npos)
      << s.console;
  EXPECT_EQ(s.console.find("Busy Flag"), std::string::npos) << s.console;
  EXPECT_EQ(s.file("out/00FA0028.FLO"), queued("out\\TK00FF11.TIC"));
}

// File attaches to a point: the header can only name the boss node, so the point goes on
// an FMPT / TOPT kludge line, and a tracker routes the message to the point itself.
TEST(PointLinks, FileAttachesNameThePointsOnKludgeLines) {
  struct Case {
    const char* aka;
    const char* link;
    std::vector<int> header;  // to zone, net, node, from zone, net, node
    std::string text;         // what follows the header
  };
  const Case cases[] = {
      {"2:250/1", "2:250/30.1", {2, 250, 30, 2, 250, 1}, std::string("\001TOPT 1\r\n") + '\0'},
      {"2:250/1.5", "2:250/30", {2, 250, 30, 2, 250, 1}, std::string("\001FMPT 5\r\n") + '\0'},
      {"2:250/1.5",
       "2:250/30.26",
       {2, 250, 30, 2, 250, 1},
       std::string("\001FMPT 5\r\n\001TOPT 26\r\n") + '\0'},
      {"2:250/1", "2:250/30", {2, 250, 30, 2, 250, 1}, std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.aka) + " to " + c.link);
    fwd::Scene s;
    fx::DrivenClock clock(kT);
    zelvik_parm.msg = 0;
    snprintf(zelvik_parm.akas[0], sizeof zelvik_parm.akas[0], "%s", c.aka);
    s.link(c.link, "DOWN");
    s.forward(head7());
    ASSERT_EQ(s.outbound(), (Lines{"2.msg", "3.msg", "TK00FF10.TIC"}));
    for (const char* msg : {"out/2.msg", "out/3.msg"}) {
      std::string bytes = s.file(msg);
      ASSERT_GE(bytes.size(), netmsg::kHeaderSize);
      net_msg_def m;
      net_decode_header(reinterpret_cast<const unsigned char*>(bytes.data()), &m);
      EXPECT_EQ((std::vector<int>{m.to_zone, m.to_net, m.to_node, m.fm_zone, m.fm_net, m.fm_node}),
                c.header);
      EXPECT_EQ(bytes.substr(netmsg::kHeaderSize), c.text);
    }
  }
}

// A TIC from a point is matched to the point's own link and checked against the point's
// own password; its boss node is another link, with a password of its own.
TEST(PointSender, APointSendsWithItsOwnPasswordAndIsNotItsBoss) {
  struct Case {
    const char* from;
    const char* pw;
    const char* outcome;  // a line of the log
    bool imported;
  };
  const Case cases[] = {
      {"1:100/30.1", "PNTPW", "Forwarding To: 1:100/30\n", true},
      {"1:100/30.1@fidonet", "PNTPW", "Forwarding To: 1:100/30\n", true},
      {"1:100/30.1", "BOSSPW", "Password Error", false},
      {"1:100/30", "PNTPW", "Password Error", false},
      {"1:100/30.0", "BOSSPW", "Forwarding To: 1:100/30.1\n", true},
      {"1:100/30.2", "PNTPW", "Can't Receive From 1:100/30.2\n", false},
  };
  const std::string data = "point's data";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.pw);
    fx::DrivenClock clock(kT);
    fx::BbsTree bbs;
    std::string area = bbs.area_dir("TEST");
    bbs.areas({fx::area(1, "Test files", "areas\\TEST\\", "areas\\TEST\\files.bbs")});
    bbs.control(
        "LOGFILE zelvik.log\nINBOUND inbound\\\nNODE 1:100/0\nOUTBOUND outbound\\\n"
        "AREA 1 TESTAREA\n1:100/30 BOSSPW *\n1:100/30.1 PNTPW *\n1:100/40 DOWN\n");
    fx::Tic tic;
    tic.from = c.from;
    tic.pw = c.pw;
    // The sender names itself on a Seenby line, so the file does not go back to it.
    tic.extra = {std::string("Seenby ") + c.from};
    bbs.hatch("IN.TIC", tic, data);
    fx::run_in_process(bbs.root());
    const std::string log = fx::read_file(bbs.root() + "/zelvik.log");
    EXPECT_NE(log.find(fx::crlf(c.outcome)), std::string::npos) << log;
    EXPECT_EQ(fx::exists(area + "TEST.ZIP"), c.imported) << log;
    EXPECT_EQ(fx::exists(bbs.inbound() + "IN.TIC"), !c.imported) << log;
    if (c.imported) {
      EXPECT_NE(log.find(fx::crlf("Forwarding To: 1:100/40\n")), std::string::npos) << log;
    }
  }
}

}  // namespace
