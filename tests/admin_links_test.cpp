// admin_links_test.cpp — zelvik-admin links: each command's output, exit status and the
// control file it leaves (byte for byte), and what `check` says of the FileFix keywords.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace {

// The binary's path must stay the first element, since run_child gets one vector holding the
// program and its arguments. The exit status goes straight through to the caller's pointer.
std::string admin(const std::vector<std::string>& args, const std::string& dir, int* status) {
  std::vector<std::string> argv{fx::admin_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return fx::run_child(argv, dir, status);
}

// Both the starting file and the expected result of each command that must change nothing. 2:250/5
// is linked in both areas, 2:250/7 only in NODELIST, and 2:250/9 appears only as paused. An edit
// here has to be carried into the files spelled out in the cases below.
const std::string kCtl =
    "; hub\n"
    "FILEFIX 2:250/7 robot\n"
    "AREA 1 NODELIST\n"
    "2:250/5    up5   *     ; the uplink\n"
    "2:250/7    tic7  HA1\n"
    "AREA 2 NODEDIFF\n"
    "2:250/5    up5   *\n"
    "PAUSE 2:250/9\n";

TEST(AdminLinks, EachCommandItsOutputAndItsFile) {
  // The first case gives no password: the line expected in NODEDIFF repeats tic7 and HA1 from the
  // link's NODELIST line. 2:250/8 has no line to copy from, so it needs --password. In the
  // password case only the word itself changes; the spaces and the trailing comment after it stay,
  // so the columns shift.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // standard output (errors go to standard error)
    std::string ctl;  // the file afterwards
  } cases[] = {
      {{"links", "add", "2:250/7", "NODEDIFF"},
       0,
       "2:250/7 added to NODEDIFF\n",
       "; hub\nFILEFIX 2:250/7 robot\nAREA 1 NODELIST\n2:250/5    up5   *     ; the uplink\n"
       "2:250/7    tic7  HA1\nAREA 2 NODEDIFF\n2:250/5    up5   *\n2:250/7    tic7  HA1\n"
       "PAUSE 2:250/9\n"},
      {{"links", "add", "2:250/8", "NODELIST", "NODEDIFF", "--password", "pw8", "--flags", "*"},
       0,
       "2:250/8 added to NODELIST\n2:250/8 added to NODEDIFF\n",
       "; hub\nFILEFIX 2:250/7 robot\nAREA 1 NODELIST\n2:250/5    up5   *     ; the uplink\n"
       "2:250/7    tic7  HA1\n2:250/8    pw8   *\nAREA 2 NODEDIFF\n2:250/5    up5   *\n"
       "2:250/8    pw8   *\nPAUSE 2:250/9\n"},
      {{"links", "add", "2:250/8", "NODELIST"}, 1, "", kCtl},            // no TIC password anywhere
      {{"links", "add", "2:250/7", "NODEDIFF", "NOSUCH"}, 1, "", kCtl},  // all or nothing
      {{"links", "remove", "2:250/7", "NODELIST"},
       0,
       "2:250/7 removed from NODELIST\n",
       "; hub\nFILEFIX 2:250/7 robot\nAREA 1 NODELIST\n2:250/5    up5   *     ; the uplink\n"
       "AREA 2 NODEDIFF\n2:250/5    up5   *\nPAUSE 2:250/9\n"},
      {{"links", "remove", "2:250/7", "NODEDIFF"}, 1, "", kCtl},
      {{"links", "password", "2:250/5", "newup"},
       0,
       "2:250/5: TIC password changed in 2 areas\n",
       "; hub\nFILEFIX 2:250/7 robot\nAREA 1 NODELIST\n2:250/5    newup   *     ; the uplink\n"
       "2:250/7    tic7  HA1\nAREA 2 NODEDIFF\n2:250/5    newup   *\nPAUSE 2:250/9\n"},
      {{"links", "password", "2:250/5", "bad;pw"}, 1, "", kCtl},
      {{"links", "pause", "2:250/7"},
       0,
       "2:250/7 paused: sent nothing until resumed, its areas kept\n",
       kCtl + "PAUSE 2:250/7\n"},
      {{"links", "resume", "2:250/9"},
       0,
       "2:250/9 resumed\n",
       "; hub\nFILEFIX 2:250/7 robot\nAREA 1 NODELIST\n2:250/5    up5   *     ; the uplink\n"
       "2:250/7    tic7  HA1\nAREA 2 NODEDIFF\n2:250/5    up5   *\n"},
      {{"links", "list"},
       0,
       "2:250/5  2 areas\n  NODELIST  *\n  NODEDIFF  *\n2:250/7  1 area  FileFix\n"
       "  NODELIST  HA1\n",
       kCtl},
      {{"links", "list", "2:250/7"}, 0, "2:250/7  1 area  FileFix\n  NODELIST  HA1\n", kCtl},
      {{"links", "list", "2:250/99"}, 1, "", kCtl},
      {{"links", "add", "nowhere", "NODELIST"}, 1, "", kCtl},
      {{"links", "frobnicate"}, 1, "", kCtl},
  };
  // Each case gets its own directory and a new copy of kCtl, so no case depends on one before it.
  for (const Case& c : cases) {
    fx::TempDir d;
    fx::write_file(d / "zelvik.ctl", kCtl);
    // No case expects -1, so a status that was never filled in fails the comparison.
    int status = -1;
    std::string out = admin(c.args, d.path(), &status);
    // "links list" and "links frobnicate" have no third word, hence the size test. Some labels
    // repeat, such as "add 2:250/7" for a success and a refusal.
    std::string what = c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : "");
    EXPECT_EQ(status, c.status) << what;
    EXPECT_EQ(out, c.out) << what;
    EXPECT_EQ(fx::read_file(d / "zelvik.ctl"), c.ctl) << what;
    // A backup must exist exactly when the case expects a changed file; listings and refused
    // commands leave none.
    EXPECT_EQ(fx::exists(d / "zelvik.ctl.bak"), c.ctl != kCtl) << what;
    // Checked for refused commands too, so an error exit may not leave the lock behind.
    EXPECT_FALSE(fx::exists(d / "zelvik.ctl.lock")) << what;
  }
}

TEST(AdminLinks, CheckKnowsTheFileFixKeywords) {
  fx::BbsTree t;
  std::string games = t.area_dir("games");
  t.areas({fx::area(10, "Games", games, games + "files.bbs")});
  t.control("NODE 1:2/3\nOUTBOUND " + t.outbound() + "\nINBOUND " + t.inbound() +
            "\nNOFILEFIX\n"  // 4: before any area
            "NETMAIL " +
            t.root() +
            "/nowhere/\n"         // 5: missing
            "FILEFIX 1:2/4\n"     // 6: no password
            "FILEFIX 1:2/5 pw\n"  // fine
            "PAUSE somewhere\n"   // 8: no address
            "AREA 10 GAMES\nNOFILEFIX\n1:2/4 DOWNPW\n");
  int status = -1;
  std::string out = admin({"check"}, t.root(), &status);
  EXPECT_EQ(status, 1);
  for (const char* want :
       {"zelvik.ctl:4: NOFILEFIX stands before the first AREA line",
        "zelvik.ctl:5: NETMAIL directory", "zelvik.ctl:6: FILEFIX 1:2/4 has no password",
        "zelvik.ctl:8: PAUSE address somewhere"})
    EXPECT_NE(out.find(want), std::string::npos) << "missing: " << want << "\n" << out;
  EXPECT_EQ(out.find("zelvik.ctl:7: F"), std::string::npos) << out;  // no error on line 7
  EXPECT_EQ(out.find("zelvik.ctl:10:"), std::string::npos) << out;
  EXPECT_EQ(out.find("unknown keyword"), std::string::npos) << out;
  // 1:2/5 is no link of any area: FileFix could never subscribe it.
  EXPECT_NE(out.find("zelvik.ctl:7: note: FILEFIX 1:2/5: the link has no TIC password"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("zelvik.ctl:6: note"), std::string::npos) << out;
}

}  // namespace
