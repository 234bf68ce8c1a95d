// admin_test.cpp — zelvik-admin: area file editing, the setup check, hatch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fixtures.h"

namespace {

std::string admin(const std::vector<std::string>& args, const std::string& dir, int* status) {
  std::vector<std::string> argv{fx::admin_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return fx::run_child(argv, dir, status);
}

// A node whose setup has nothing to complain about.
void clean_node(fx::BbsTree& t) {
  std::string games = t.area_dir("games");
  t.areas({fx::area(10, "Games", games, games + "files.bbs")});
  fx::write_file(games + "files.bbs", "");
  t.control("NODE 1:2/3\nOUTBOUND " + t.outbound() + "\nINBOUND " + t.inbound() +
            "\nAREA 10 GAMES\n1:2/1 UPPW *&\n1:2/4 DOWNPW\n");
}

TEST(AdminCheck, CleanSetupSaysNothing) {
  fx::BbsTree t;
  clean_node(t);
  int status = -1;
  std::string out = admin({"check"}, t.root(), &status);
  EXPECT_EQ(out, "");
  EXPECT_EQ(status, 0);
}

TEST(AdminCheck, ReportsEachProblemWithItsLine) {
  fx::BbsTree t;
  std::string games = t.area_dir("games"), util = t.area_dir("util");
  t.areas({fx::area(10, "Games", games, games + "files.bbs"),
           fx::area(11, "Gone", t.root() + "/nowhere/", "x.bbs"),
           fx::area(13, "Joined", util.substr(0, util.size() - 1), util + "files.bbs")});
  t.control(
      "NODE 1:2/3\n"  // 1
      "OUTBOUND " +
      t.outbound() +
      "\n"  // 2
      "INBOUND " +
      t.inbound() +
      "\n"                       // 3
      "AREA 10 GAMES\n"          // 4
      "1:2/1\n"                  // 5 no password
      "1:2/5 ignored *\n"        // 6 fine
      "AREA 12 MISSING\n"        // 7 not in the area file
      "AREA 11 GONE\n"           // 8 directory missing
      "1:2/6 PASSWORDTOOLONG\n"  // 9 over-long password
      "1:2/7 PW A3\n"            // 10 no own address 3
      "SYSOPNAME Joe\n"          // 11 unknown keyword
      "AREA 10\n");              // 12 no tag
  int status = -1;
  std::string out = admin({"check"}, t.root(), &status);
  EXPECT_NE(status, 0);
  for (const char* want :
       {"zelvik.ctl:5: link 1:2/1 has no password", "zelvik.ctl:7: area 12 is not in dvnpath.ctl",
        "zelvik.ctl:8: area 11 directory", "zelvik.ctl:9: password of link",
        "zelvik.ctl:10: link 1:2/7: flag A names own address 3",
        "zelvik.ctl:10: link 1:2/7: flag A names outbound 3",
        "zelvik.ctl:11: unknown keyword 'SYSOPNAME'", "zelvik.ctl:12: AREA 10 has no tag"})
    EXPECT_NE(out.find(want), std::string::npos) << "missing: " << want << "\n" << out;
  EXPECT_EQ(out.find("zelvik.ctl:6:"), std::string::npos) << out;
}

// An area file the tool cannot read as a file (a directory, a loop of symbolic links)
// is a problem it names with exit status 1, in every command that reads it: never an
// abort.
TEST(AdminTool, AnAreaFileItCannotLookAtIsAMessageAndExitOne) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* check_says;  // on standard output
  };
  const Case cases[] = {
      {"a directory", [](const std::string& p) { fx::make_dirs(p); },
       "dvnpath.ctl: not a regular file"},
      {"a loop of symbolic links",
       [](const std::string& p) { ASSERT_EQ(symlink("dvnpath.ctl", p.c_str()), 0); },
       "dvnpath.ctl: cannot be read: Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::BbsTree t;
    clean_node(t);
    unlink((t.root() + "/dvnpath.ctl").c_str());
    c.make(t.root() + "/dvnpath.ctl");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check"},
          {"areas", "list"},
          {"areas", "add", "11", "--name", "N", "--dir", "d/", "--list", "d/f"}}) {
      SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
      int status = -1;
      std::string out = admin(args, t.root(), &status);
      EXPECT_EQ(status, 1) << out;
      if (args[0] == "check") {
        EXPECT_NE(out.find(c.check_says), std::string::npos) << out;
      }
    }
  }
}

// A link can only send ("*") when a password token stands before the flags, so a
// sending link written without a password shows up as flags read as its password.
TEST(AdminCheck, FlagsReadAsPassword) {
  fx::BbsTree t;
  clean_node(t);
  t.control("NODE 1:2/3\nOUTBOUND " + t.outbound() + "\nINBOUND " + t.inbound() +
            "\nAREA 10 GAMES\n1:2/9 *H\n");
  int status = -1;
  std::string out = admin({"check"}, t.root(), &status);
  EXPECT_NE(out.find("zelvik.ctl:5: link 1:2/9 may send (*) but has no password"),
            std::string::npos)
      << out;
}

// Points and 5D domains are addresses like any; what no run can read is named.
TEST(AdminCheck, AcceptsPointsAndDomainsAndNamesAddressesItCannotRead) {
  fx::BbsTree t;
  clean_node(t);
  t.control("NODE 1:2/3.4@fidonet\nNODE 21:1/100@fidonet.example\nNODE 1:2/x\nOUTBOUND " +
            t.outbound() + "\nOUTBOUND " + t.outbound() + "\nOUTBOUND " + t.outbound() +
            "\nINBOUND " + t.inbound() +
            "\nAREA 10 GAMES\n"
            "1:2/1 UPPW *&\n"         // 9
            "1:2/1.7 POINTPW\n"       // 10
            "1:2/5.0@fidonet PW H\n"  // 11
            "1:2/4x BADPW\n"          // 12
            "1:2/4.5.6 BADPW\n");     // 13
  int status = -1;
  std::string out = admin({"check"}, t.root(), &status);
  EXPECT_NE(status, 0);
  for (const char* want : {"zelvik.ctl:3: own address 1:2/x cannot be read",
                           "zelvik.ctl:12: link address 1:2/4x cannot be read: the run ignores "
                           "this link",
                           "zelvik.ctl:13: link address 1:2/4.5.6 cannot be read"})
    EXPECT_NE(out.find(want), std::string::npos) << "missing: " << want << "\n" << out;
  for (const char* clean :
       {"zelvik.ctl:1:", "zelvik.ctl:2:", "zelvik.ctl:6:", "zelvik.ctl:7:", "zelvik.ctl:8:"})
    EXPECT_EQ(out.find(clean), std::string::npos) << out;
}

TEST(AdminAreas, AddKeepsOrderRefusesDuplicatesAndLongTexts) {
  fx::TempDir d;
  int status = -1;
  admin({"areas", "add", "20", "--name", "B", "--dir", "/b/", "--list", "/b/files.bbs"}, d.path(),
        &status);
  ASSERT_EQ(status, 0);
  admin({"areas", "add", "5", "--name", "A", "--dir", "/a/", "--list", "/a/files.bbs", "--index",
         "/a/files.idx"},
        d.path(), &status);
  ASSERT_EQ(status, 0);
  std::string file = fx::read_file(d / "dvnpath.ctl");
  ASSERT_EQ(file.size(), 2 * 376u);
  EXPECT_EQ(file.substr(0, 376),
            fx::encode_area(fx::area(5, "A", "/a/", "/a/files.bbs", "/a/files.idx")));
  admin({"areas", "add", "5", "--name", "X", "--dir", "/x/", "--list", "/x/l"}, d.path(), &status);
  EXPECT_NE(status, 0);
  admin({"areas", "add", "6", "--name", std::string(40, 'n'), "--dir", "/x/", "--list", "/x/l"},
        d.path(), &status);
  EXPECT_NE(status, 0);
  admin({"areas", "change", "20", "--name", "Renamed"}, d.path(), &status);
  EXPECT_EQ(status, 0);
  admin({"areas", "remove", "5"}, d.path(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fx::read_file(d / "dvnpath.ctl"),
            fx::encode_area(fx::area(20, "Renamed", "/b/", "/b/files.bbs")));
  std::string table = admin({"areas", "list"}, d.path(), &status);
  EXPECT_NE(table.find("Renamed"), std::string::npos);
}

TEST(AdminHatch, WritesTicAndFileAsAnUplinkWould) {
  fx::TempDir d;
  fx::make_dirs(d / "in");
  fx::write_file(d / "demo.zip", "123456789");
  int status = -1;
  admin({"hatch", "--inbound", d / "in", "--area", "GAMES", "--file", d / "demo.zip", "--from",
         "1:2/1", "--pw", "SECRET", "--desc", "Demo file"},
        d.path(), &status);
  ASSERT_EQ(status, 0);
  auto names = fx::list_dir(d / "in");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "demo.zip");
  std::string tic = fx::read_file(d / "in" + "/" + names[0]);
  EXPECT_EQ(tic.rfind("Area GAMES\r\nOrigin 1:2/1\r\nFrom 1:2/1\r\nFile demo.zip\r\n"
                      "Desc Demo file\r\nCrc CBF43926\r\n",
                      0),
            0u)
      << tic;
  EXPECT_NE(tic.find("\r\nPw SECRET\r\n"), std::string::npos);
}

}  // namespace

namespace {

// The rest of what the run would meet silently, one case each on top of a clean node:
// what the check prints, and whether it counts as an error (exit 1) or is only a note.
TEST(AdminCheck, FindsFlagsDuplicatesZonesCutSubjectsAndNetmailWithoutAPacker) {
  struct Case {
    const char* what;
    std::string extra;  // control-file lines after the clean node's
    std::string says;
    bool error;
  };
  fx::BbsTree probe;
  // An outbound of 60 characters with its '/': a TIC attach names 72, the subject holds 71.
  std::string long_out = probe.root() + "/";
  ASSERT_LT(long_out.size(), 50u) << "the temporary directory's name is too long";
  long_out += std::string(59 - long_out.size(), 'o') + "/";
  fx::make_dirs(long_out);
  const Case cases[] = {
      {"unknown flags", "1:2/5 PW5 XQ\n", "zelvik.ctl:7: link 1:2/5: unknown flags 'XQ' in 'XQ'",
       true},
      {"unknown flag beside known ones", "1:2/5 PW5 hA0z\n",
       "zelvik.ctl:7: link 1:2/5: unknown flag 'Z' in 'HA0Z'", true},
      {"a link twice in one area", "1:2/4 OTHERPW\n",
       "zelvik.ctl:7: link 1:2/4 is listed twice in this area", true},
      {"an AREA tag twice", "AREA 10 games\n",
       "zelvik.ctl:7: area tag games is already used on line 4", true},
      {"a link without a zone", "250/1 PW\n", "zelvik.ctl:7: link 250/1 has no zone", true},
      {"an own address without a zone", "NODE 2/3\n", "zelvik.ctl:7: own address 2/3 has no zone",
       true},
      {"MSG with an outbound that cuts every attach",
       "MSG\nNODE 1:2/7\nOUTBOUND " + long_out + "\nAREA 10 OTHER\n1:2/8 PW A1\n",
       "zelvik.ctl:11: with MSG, every file attach toward this link names " + long_out, true},
      {"one outbound in two spellings", "NODE 1:2/7\nOUTBOUND outbound\n",
       "zelvik.ctl:8: outbound outbound is the directory of line 2 (", true},
      {"MSG beside a mailer that sends no netmail", "MSG\n",
       "zelvik.ctl:7: note: MSG queues files as file-attach netmails", false},
      {"LOGMSG beside a mailer that sends no netmail", "LOGMSG\n",
       "zelvik.ctl:7: note: LOGMSG mails the log as a netmail", false},
      {"LOGDATE is a keyword", "LOGDATE\n", "", false},
      {"BADTIC with its directory beside the inbound", "BADTIC areas/ 7\n", "", false},
      {"BADTIC in the inbound itself", "BADTIC inbound\n",
       "zelvik.ctl:7: BADTIC directory inbound is the inbound itself", true},
      {"BADTIC without its directory", "BADTIC nosuch/\n",
       "zelvik.ctl:7: BADTIC directory nosuch/ does not exist", true},
      {"BADTIC with days that are no number", "BADTIC areas/ soon\n",
       "zelvik.ctl:7: BADTIC areas/: days 'soon' is not a number", true},
      {"DUPEDAYS and LDESC are keywords", "DUPEDAYS 0\nDUPEDAYS 365\nLDESC\n", "", false},
      {"DUPEDAYS with days that are no number", "DUPEDAYS month\n",
       "zelvik.ctl:7: DUPEDAYS month: not a number of days", true},
      {"DUPEDAYS without days", "DUPEDAYS\n", "zelvik.ctl:7: DUPEDAYS : not a number", true},
      // The second word is the password whatever it looks like: the link is a normal
      // downlink whose password is "H".
      {"hold written where the password goes", "1:2/5 H\n",
       "zelvik.ctl:7: link 1:2/5: 'H' is read as its password, not as flags", true},
      {"hold and crash written where the password goes", "1:2/5 hc\n",
       "zelvik.ctl:7: link 1:2/5: 'hc' is read as its password", true},
      {"a password that merely has flag letters", "1:2/5 CHACHA\n", "", false},
      {"flags split over two words", "1:2/5 PW5 * &\n",
       "zelvik.ctl:7: link 1:2/5: '&' after the flags '*' is ignored", true},
      {"AREA with its tag and number swapped", "AREA OTHER 11\n",
       "zelvik.ctl:7: AREA number 'OTHER' is not a number from 0 to 65535: the run reads it as "
       "area 0",
       true},
      {"two addresses on one NODE line", "NODE 1:2/7 1:2/8\n",
       "zelvik.ctl:7: '1:2/8' after NODE 1:2/7 is ignored", true},
      {"a log not there yet", "LOGFILE zelvik.log\n",
       "zelvik.ctl:7: note: log file zelvik.log does not exist yet: zelvik creates it", false},
      // A path this user cannot look at is a finding, never an abort.
      {"a log behind a loop of symbolic links", "LOGFILE loop/zelvik.log\n",
       "zelvik.ctl:7: log file loop/zelvik.log cannot be looked at by this user", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::BbsTree t;
    clean_node(t);
    t.control("NODE 1:2/3\nOUTBOUND " + t.outbound() + "\nINBOUND " + t.inbound() +
              "\nAREA 10 GAMES\n1:2/1 UPPW *&\n1:2/4 DOWNPW\n" + c.extra);
    std::filesystem::create_symlink("loop", t.root() + "/loop");
    int status = -1;
    std::string out = admin({"check"}, t.root(), &status);
    if (c.says.empty())
      EXPECT_EQ(out, "");
    else
      EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(status, c.error ? 1 : 0) << out;
  }
}

}  // namespace

namespace {

// What the area file holds is read as the run reads it: a directory without its final
// '/' is joined to every name, a relative one reaches the flow files as it stands, and a
// file list or index missing from a directory that holds files is created by the first
// import under the name given, beside the one the BBS reads. An empty area directory
// without them is a fresh area and says nothing.
TEST(AdminCheck, ReadsTheAreaFileAsTheRunWould) {
  fx::BbsTree t;
  std::string games = t.area_dir("games"), util = t.area_dir("util");
  fx::make_dirs(t.root() + "/rel");
  fx::write_file(games + "files.bbs", "");
  fx::write_file(util + "FILES.LST", "");  // the BBS's own list, under another name
  t.areas({fx::area(10, "Games", games, games + "files.bbs"),
           fx::area(11, "Joined", util.substr(0, util.size() - 1), util + "files.bbs"),
           fx::area(12, "Relative", "rel/", "rel/files.bbs"),
           fx::area(13, "Fresh", util, util + "files.bbs", util + "files.idx")});
  t.control("NODE 1:2/3\nOUTBOUND " + t.outbound() + "\nINBOUND " + t.inbound() +
            "\nAREA 10 GAMES\n1:2/1 UPPW *&\n"  // 4
            "AREA 11 JOINED\n"                  // 6
            "AREA 12 RELATIVE\n"                // 7
            "AREA 13 FRESH\n");                 // 8
  int status = -1;
  std::string out = admin({"check"}, t.root(), &status);
  EXPECT_EQ(status, 1) << out;
  for (const std::string& want :
       {"zelvik.ctl:6: area 11 directory " + util.substr(0, util.size() - 1) +
            " does not end in '/': its files would land beside it as " +
            util.substr(0, util.size() - 1) + "NAME (zelvik-admin areas change 11 --dir " + util +
            ")",
        std::string("zelvik.ctl:7: note: area 12 directory rel/ is relative"),
        "zelvik.ctl:8: note: area 13 file list " + util +
            "files.bbs does not exist, though its directory holds files",
        "zelvik.ctl:8: note: area 13 index database " + util +
            "files.idx does not exist, though its directory holds files"})
    EXPECT_NE(out.find(want), std::string::npos) << "missing: " << want << "\n" << out;
  EXPECT_EQ(out.find("zelvik.ctl:4:"), std::string::npos) << out;
}

// An area file this user cannot read stops every run; the check says so once, and does
// not call each area missing from it.
TEST(AdminCheck, AnAreaFileItCannotReadIsOneFinding) {
  fx::BbsTree t;
  clean_node(t);
  std::filesystem::remove(t.root() + "/dvnpath.ctl");
  fx::make_dirs(t.root() + "/dvnpath.ctl");  // no file to read, whoever runs the check
  int status = -1;
  std::string out = admin({"check"}, t.root(), &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("dvnpath.ctl: not a regular file"), std::string::npos) << out;
  EXPECT_EQ(out.find("is not in dvnpath.ctl"), std::string::npos) << out;
}

}  // namespace

namespace {

// Each TIC in the inbound with what the next run does with it, read without a write.
TEST(AdminWaiting, SaysOfEachTicWhyItWaits) {
  fx::BbsTree t;
  clean_node(t);
  fx::Tic ready, late, damaged, unknown, wrong;
  ready.area = late.area = damaged.area = wrong.area = "GAMES";
  unknown.area = "NOT.HERE";
  ready.from = late.from = damaged.from = wrong.from = unknown.from = "1:2/1";
  ready.pw = late.pw = damaged.pw = unknown.pw = "UPPW";
  wrong.pw = "NOTIT";
  late.file = "LATE.ZIP";
  damaged.file = "DAMAGED.ZIP";
  damaged.crc = "1";
  wrong.file = "WRONG.ZIP";
  unknown.file = "UNKNOWN.ZIP";
  t.hatch("A.TIC", ready, "ready");
  t.hatch("B.TIC", late, "late");
  std::remove((t.inbound() + "LATE.ZIP").c_str());
  t.hatch("C.TIC", damaged, "damaged");
  t.hatch("D.TIC", unknown, "unknown");
  t.hatch("E.TIC", wrong, "wrong");
  // A damaged file beside the mailer's copy of the resend: the next run takes the copy.
  fx::Tic resent = ready;
  resent.file = "RESENT.ZIP";
  t.hatch("F.TIC", resent, "resent");
  fx::write_file(t.inbound() + "RESENT.ZIP.1", "resent");
  fx::write_file(t.inbound() + "RESENT.ZIP", "damaged");
  int status = -1;
  std::string out = admin({"waiting"}, t.root(), &status);
  EXPECT_EQ(status, 0) << out;
  for (const char* want :
       {"A.TIC  area GAMES, file TEST.ZIP: ready: the next run tosses it\n",
        "B.TIC  area GAMES, file LATE.ZIP: waits for its file (not received yet)\n",
        "C.TIC  area GAMES, file DAMAGED.ZIP: waits: its file fails its CRC",
        "D.TIC  area NOT.HERE, file UNKNOWN.ZIP: refused: the area is not in zelvik.ctl - it "
        "stays in the inbound (no BADTIC line)\n",
        "E.TIC  area GAMES, file WRONG.ZIP: refused: its password is not link 1:2/1's",
        "F.TIC  area GAMES, file RESENT.ZIP: its resent copy RESENT.ZIP.1 matches; ready: the "
        "next run tosses it\n"})
    EXPECT_NE(out.find(want), std::string::npos) << "missing: " << want << "\n" << out;
}

TEST(AdminBad, DeleteRemovesTheTicItsFileAndItsReason) {
  fx::BbsTree t;
  clean_node(t);
  fx::make_dirs(t.root() + "/bad");
  t.control("NODE 1:2/3\nOUTBOUND " + t.outbound() + "\nINBOUND " + t.inbound() +
            "\nBADTIC bad/\nAREA 10 GAMES\n1:2/1 UPPW *&\n1:2/4 DOWNPW\n");
  fx::Tic wrong;
  wrong.area = "GAMES";
  wrong.from = "1:2/1";
  wrong.pw = "NOTIT";
  t.hatch("A.TIC", wrong, "wrong");
  int status = -1;
  fx::run_child({fx::zelvik_binary()}, t.root(), &status);
  ASSERT_EQ(fx::list_dir(t.root() + "/bad"),
            (std::vector<std::string>{"A.TIC", "A.TIC.why", "TEST.ZIP"}));
  admin({"bad", "delete", "NOSUCH.TIC"}, t.root(), &status);
  EXPECT_EQ(status, 1);
  std::string out = admin({"bad", "delete", "A.TIC"}, t.root(), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(fx::list_dir(t.root() + "/bad"), std::vector<std::string>{});
}

TEST(AdminVersion, BothProgramsSayTheirVersion) {
  int status = -1;
  EXPECT_EQ(admin({"--version"}, ".", &status), "zelvik-admin 1.05\n");
  EXPECT_EQ(status, 0);
  std::string v = fx::run_child({fx::zelvik_binary(), "--version"}, ".", &status);
  EXPECT_NE(v.find("1.05"), std::string::npos) << v;
  EXPECT_EQ(status, 0);
}

}  // namespace
