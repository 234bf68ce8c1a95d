// TICs written to do harm: a file name, a Replaces name or an area tag that points outside
// the inbound and the area directories (absolute paths, "..", drive letters, backslashes,
// very long names, names with blanks), and passwords placed anywhere in a TIC. Nothing
// outside those directories is read into an area, written or removed, and no password
// reaches the log or the console.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "robust_fixtures.h"

namespace {

const std::string kBait = "bytes that must stay where they are\r\n";

// Files a hostile name could reach: beside the node, above the inbound and the areas.
struct Bait {
  std::vector<std::string> rel = {"outside/EVIL.ZIP",   "EVIL.ZIP",   "areas/EVIL.ZIP",
                                  "outside/VICTIM.ZIP", "VICTIM.ZIP", "areas/VICTIM.ZIP"};
  explicit Bait(rb::Net& net) {
    fx::make_dirs(net.path("outside"));
    for (const auto& r : rel) fx::write_file(net.path(r), kBait);
  }
  void expect_untouched(const rb::Net& net, const std::string& label) const {
    for (const auto& r : rel) EXPECT_EQ(fx::read_file(net.path(r)), kBait) << label << ": " << r;
  }
};

fx::Tic tic_for(const rb::Net& net, const std::string& file) {
  fx::Tic t;
  t.area = net.areas[0].tag;
  t.file = file;
  t.desc = "hostile";
  t.pw = "UPPW";
  t.crc = fx::hex(fx::reference_crc(kBait));  // the bait's CRC: a resolved name would pass
  t.extra = {"Created by Hatch", "Seenby 1:100/1"};
  return t;
}

TEST(HostileInput, AFileNameNeverReachesOutsideTheInbound) {
  rb::Net probe(1);
  const std::vector<std::string> names = {
      probe.root() + "/outside/EVIL.ZIP",  // absolute
      "../outside/EVIL.ZIP",
      "..\\outside\\EVIL.ZIP",
      "..\\EVIL.ZIP",
      "C:EVIL.ZIP",
      "C:\\EVIL.ZIP",
      "..",
      ".",
      "inbound/../EVIL.ZIP",
      std::string(300, 'A') + ".ZIP",
      "*.ZIP",
  };
  for (const auto& name : names) {
    rb::Net net(1);
    Bait bait(net);
    fx::write_file(net.bbs.inbound() + "EVIL.TIC", tic_for(net, name).to_text());
    const std::string tic = fx::read_file(net.bbs.inbound() + "EVIL.TIC");
    std::string console = rb::run(net.root());

    bait.expect_untouched(net, name);
    EXPECT_EQ(fx::read_file(net.bbs.inbound() + "EVIL.TIC"), tic) << name;
    EXPECT_TRUE(fx::list_dir(net.path(net.areas[0].dir)).empty()) << name << "\n" << console;
    EXPECT_TRUE(fx::list_dir(net.bbs.outbound()).empty()) << name;
    EXPECT_FALSE(fx::exists(net.path(net.areas[0].list))) << name;
  }
}

TEST(HostileInput, ANameWithBlanksIsTakenUpToItsFirstBlank) {
  rb::Net net(1);
  fx::write_file(net.bbs.inbound() + "EVIL ZIP", kBait);
  fx::write_file(net.bbs.inbound() + "EVIL.TIC", tic_for(net, "EVIL ZIP").to_text());
  std::string console = rb::run(net.root());
  EXPECT_NE(console.find("File Non-Existant"), std::string::npos) << console;
  EXPECT_EQ(fx::read_file(net.bbs.inbound() + "EVIL ZIP"), kBait);
  EXPECT_TRUE(fx::list_dir(net.path(net.areas[0].dir)).empty());
}

TEST(HostileInput, AReplacesNameNeverRemovesOutsideTheArea) {
  rb::Net probe(1);
  const std::vector<std::string> names = {
      probe.root() + "/outside/VICTIM.ZIP",
      "../VICTIM.ZIP",
      "..\\VICTIM.ZIP",
      "..\\..\\VICTIM.ZIP",
      "../../outside/VICTIM.ZIP",
      "C:VICTIM.ZIP",
      "..",
      ".",
      std::string(600, 'B'),
  };
  for (const auto& name : names) {
    rb::Net net(1);
    Bait bait(net);
    // The area directory itself is a replace target only in name: ".." or "." must not
    // take it away.
    fx::Tic t = tic_for(net, "NEW.ZIP");
    t.crc.clear();
    t.extra = {"Created by Hatch", "Replaces " + name, "Seenby 1:100/1"};
    net.bbs.hatch("NEW.TIC", t, "new file\r\n");
    std::string console = rb::run(net.root());

    bait.expect_untouched(net, name);
    EXPECT_EQ(fx::list_dir(net.path(net.areas[0].dir)), std::vector<std::string>{"NEW.ZIP"})
        << name << "\n"
        << console;
    EXPECT_FALSE(fx::exists(net.bbs.inbound() + "NEW.TIC")) << name << "\n" << console;
    // The request still travels to the downlinks as it came.
    std::string flow = fx::read_file(net.bbs.outbound() + "00640002.FLO");
    EXPECT_NE(flow.find("NEW.ZIP"), std::string::npos) << name;
  }
}

TEST(HostileInput, AnAreaTagIsOnlyEverLookedUp) {
  for (const std::string tag : {"../ECHO0", "..\\ECHO0", "/ECHO0", "C:ECHO0", "areas/a0", ".."}) {
    rb::Net net(1);
    Bait bait(net);
    fx::Tic t = tic_for(net, "NEW.ZIP");
    t.area = tag;
    t.crc.clear();
    net.bbs.hatch("NEW.TIC", t, "new file\r\n");
    std::string console = rb::run(net.root());
    EXPECT_NE(console.find(" - Undefined!"), std::string::npos) << tag << "\n" << console;
    bait.expect_untouched(net, tag);
    EXPECT_TRUE(fx::exists(net.bbs.inbound() + "NEW.TIC"));
    EXPECT_TRUE(fx::list_dir(net.path(net.areas[0].dir)).empty()) << tag;
  }
}

// The TIC's password, the link's and the downlinks' never show, wherever the TIC puts a
// password line and whether the TIC is accepted or refused.
TEST(HostileInput, NoPasswordReachesTheLogOrTheConsole) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // the TIC's lines
  };
  const std::string crc = fx::hex(fx::reference_crc(kBait));
  const std::vector<Case> cases = {
      {"accepted",
       {"Area ECHO0", "Origin 1:100/1", "From 1:100/1", "File BAIT.ZIP", "Desc d", "Crc " + crc,
        "Created by x", "Seenby 1:100/1", "Pw UPPW"}},
      {"wrong password",
       {"Area ECHO0", "Origin 1:100/1", "From 1:100/1", "File BAIT.ZIP", "Desc d", "Crc " + crc,
        "Pw HUNTER2X"}},
      {"password as the origin",
       {"Area ECHO0", "Pw HUNTER2X", "From 1:100/1", "File BAIT.ZIP", "Desc d", "Crc " + crc,
        "Pw UPPW"}},
      {"password as the area", {"Pw HUNTER2X", "Origin 1:100/1", "From 1:100/1"}},
      {"password as the file",
       {"Area ECHO0", "Origin 1:100/1", "From 1:100/1", "Pw HUNTER2X", "Desc d", "Crc " + crc,
        "Pw UPPW"}},
      {"password as the description",
       {"Area ECHO0", "Origin 1:100/1", "From 1:100/1", "File BAIT.ZIP", "Pw HUNTER2X",
        "Crc " + crc, "Pw UPPW"}},
      {"password as the CRC",
       {"Area ECHO0", "Origin 1:100/1", "From 1:100/1", "File BAIT.ZIP", "Desc d", "Pw HUNTER2X"}},
      {"sender not a link",
       {"Area ECHO0", "Origin 1:100/9", "From 1:100/9", "File BAIT.ZIP", "Desc d", "Crc " + crc,
        "Pw HUNTER2X"}},
      {"long password line",
       {"Area ECHO0", "Origin 1:100/1", "From 1:100/1", "File BAIT.ZIP", "Desc d", "Crc " + crc,
        "Pw " + std::string(700, 'H') + "HUNTER2X"}},
      {"password after a long line",
       {"Area ECHO0", "Origin 1:100/1", "From 1:100/1", "File BAIT.ZIP",
        "Desc " + std::string(600, 'd'), "Crc " + crc, "Pw HUNTER2X"}},
  };
  for (const auto& c : cases) {
    rb::Net net(1);
    fx::write_file(net.bbs.inbound() + "BAIT.ZIP", kBait);
    std::string text;
    for (const auto& l : c.lines) text += l + "\r\n";
    fx::write_file(net.bbs.inbound() + "BAIT.TIC", text);
    std::string seen = rb::run(net.root()) + net.log();
    for (const char* pw : {"HUNTER2X", "UPPW", "PW2", "PW3"})
      EXPECT_EQ(seen.find(pw), std::string::npos) << c.what << ": " << pw << " shown\n" << seen;
  }
}

// What may not enter an area, or leave the inbound for one, is refused with a line that
// says why, and the TIC stays with everything as it was: one row per kind of entry, a
// fixture for each kind of link.
TEST(HostileInput, WhatMayNotEnterAnAreaIsRefusedAndTheTicStays) {
  const std::string secret = "LINKPW password of every link\r\n";
  struct Row {
    const char* what;
    std::string file;                                         // the TIC's File name
    std::string replaces;                                     // its Replaces name, or empty
    std::function<void(rb::Net&, const std::string&)> plant;  // puts the inbound entry
    const char* said;                                         // the log's reason
    bool no_inbound_line = false;                             // the inbound is the work directory
  };
  auto plain = [&](rb::Net& net, const std::string& name) {
    fx::write_file(net.bbs.inbound() + name, secret);
  };
  const std::vector<Row> rows = {
      {"symbolic link to a private file", "LINK.ZIP", "",
       [&](rb::Net& net, const std::string& name) {
         ASSERT_EQ(
             symlink(net.path("private/SECRET.TXT").c_str(), (net.bbs.inbound() + name).c_str()),
             0);
       },
       "is a symbolic link"},
      {"hard link to a private file", "HARD.ZIP", "",
       [&](rb::Net& net, const std::string& name) {
         ASSERT_EQ(link(net.path("private/SECRET.TXT").c_str(), (net.bbs.inbound() + name).c_str()),
                   0);
       },
       "is a hard link"},
      {"a directory", "DIR.ZIP", "",
       [&](rb::Net& net, const std::string& name) { fx::make_dirs(net.bbs.inbound() + name); },
       "is not a regular file"},
      {"the area's file list", "A0.BBS", "", plain, "names the area's file list"},
      {"the area's index database", "a0.FDB", "", plain, "names the area's index database"},
      {"a hidden file", ".htaccess", "", plain, "names a hidden file"},
      {"another TIC", "OTHER.TIC", "", plain, "names a TIC"},
      {"the control file, inbound = work directory", "ZELVIK.CTL", "",
       [](rb::Net&, const std::string&) {}, "names one of this program's own files", true},
      {"the log, inbound = work directory", "zelvik.log", "", [](rb::Net&, const std::string&) {},
       "names this program's log file", true},
      {"Replaces the file list", "NEW.ZIP", "a0.bbs", plain,
       "Replaces a0.bbs names the area's file list"},
      {"Replaces the index database", "NEW.ZIP", "A0.FDB", plain,
       "Replaces A0.FDB names the area's index database"},
      {"Replaces a hidden file", "NEW.ZIP", ".listing", plain,
       "Replaces .listing names a hidden file"},
      {"Replaces a TIC", "NEW.ZIP", "T0001.TIC", plain, "Replaces T0001.TIC names a TIC"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    rb::Net net(1);
    fx::make_dirs(net.path("private"));
    fx::write_file(net.path("private/SECRET.TXT"), secret);
    // The area's list and index hold a file already; neither may change.
    const std::string list = "OLD.ZIP        [00] old\r\n", fdb(128, 'R');
    fx::write_file(net.path(net.areas[0].list), list);
    fx::write_file(net.path(net.areas[0].fdb), fdb);
    fx::write_file(net.path("areas/a0/OLD.ZIP"), "old");
    std::string ticdir = net.bbs.inbound();
    if (r.no_inbound_line) {
      std::string ctl = fx::read_file(net.path("zelvik.ctl"));
      size_t at = ctl.find("INBOUND ");
      ASSERT_NE(at, std::string::npos) << ctl;
      ctl.erase(at, ctl.find('\n', at) + 1 - at);
      fx::write_file(net.path("zelvik.ctl"), ctl);
      ticdir = net.root() + "/";
    } else {
      r.plant(net, r.file);
    }
    fx::Tic t = tic_for(net, r.file);
    std::string lower = r.file;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The CRC of what the name reaches, as an attacker who knows the file would send it.
    const std::string bytes = fx::exists(ticdir + r.file) ? fx::read_file(ticdir + r.file)
                                                          : fx::read_file(ticdir + lower);
    t.crc = fx::hex(fx::reference_crc(bytes.empty() ? secret : bytes));
    if (!r.replaces.empty())
      t.extra = {"Created by Hatch", "Replaces " + r.replaces, "Seenby 1:100/1"};
    fx::write_file(ticdir + "EVIL.TIC", t.to_text());
    const std::string tic = fx::read_file(ticdir + "EVIL.TIC");
    const std::string ctl = fx::read_file(net.path("zelvik.ctl"));

    std::string console = rb::run(net.root());
    const std::string log = net.log();
    EXPECT_NE(log.find(r.said), std::string::npos) << log;
    EXPECT_NE(log.find("Refused: "), std::string::npos) << log;
    EXPECT_EQ(fx::read_file(ticdir + "EVIL.TIC"), tic);
    EXPECT_EQ(fx::list_dir(net.path(net.areas[0].dir)), std::vector<std::string>{"OLD.ZIP"});
    EXPECT_EQ(fx::read_file(net.path(net.areas[0].list)), list);
    EXPECT_EQ(fx::read_file(net.path(net.areas[0].fdb)), fdb);
    EXPECT_TRUE(fx::list_dir(net.bbs.outbound()).empty());
    EXPECT_EQ(fx::read_file(net.path("private/SECRET.TXT")), secret);
    EXPECT_EQ(fx::read_file(net.path("zelvik.ctl")), ctl);
    // The link is never followed: the private file's CRC is never shown.
    EXPECT_EQ(log.find("Ours:"), std::string::npos) << log;
    EXPECT_EQ(log.find("LINKPW"), std::string::npos) << log;
  }
}

// Control characters of a TIC's text reach the log, the plain console record and the
// file list as visible stand-ins, a NUL byte among them (it cuts nothing short); the
// code-page letters 0x80-0xFF stay as they are.
TEST(HostileInput, ControlCharactersShowAsStandIns) {
  rb::Net net(1);
  const std::string data = "data\r\n";
  fx::Tic t = tic_for(net, "ESC.ZIP");
  // Clear screen, a window title, an answer-back request, a DEL, a CR, a tab, a NUL, and
  // "Übersicht" in code page 850 (0x9A).
  t.desc = std::string(
      "\x1b[2J\x1b]0;owned\x07\x1b[c\x7f"
      "a\rb\tc \0 \x9a"
      "bersicht",
      35);
  t.origin = "1:100/1\x1b[2J";
  t.crc.clear();
  t.extra = {"Created by Hatch", "Seenby 1:100/1"};
  net.bbs.hatch("ESC.TIC", t, data);
  const std::string console = rb::run(net.root());
  const std::string shown =
      "^[[2J^[]0;owned^G^[[c^?a^Mb\tc ^@ \x9a"
      "bersicht";
  const std::string log = net.log();
  EXPECT_NE(log.find("\r\n" + shown + "\r\n"), std::string::npos) << log;
  EXPECT_NE(console.find("\n" + shown + "\n"), std::string::npos) << console;
  EXPECT_NE(console.find("\nOrigin: 1:100/1^[[2J\n"), std::string::npos) << console;
  EXPECT_EQ(fx::read_file(net.path(net.areas[0].list)),
            "\r\nESC.ZIP        [00] " + shown + "\r\n");
  for (const std::string* text : {&log, &console}) {
    for (unsigned char c : *text)
      EXPECT_TRUE(c >= 0x20 || c == '\t' || c == '\n' || c == '\r') << static_cast<int>(c);
    EXPECT_EQ(text->find('\x7f'), std::string::npos);
  }
}

// The plain record (standard output for cron, binkd's exec, the journal) gets the log's
// stand-ins for every text a TIC brings: its name, Origin, From and Crc lines too.
TEST(HostileInput, ThePlainRecordShowsATicsControlCharactersAsStandIns) {
  rb::Net net(1);
  fx::Tic t = tic_for(net, "ESC.ZIP");
  t.origin = "1:100/1\x1b]0;owned\x07";
  t.from = "1:100/1\x1b[2J";
  t.crc = fx::hex(fx::reference_crc("data")) + " \x1b[c";
  net.bbs.hatch("E\x1b[5m\nX.TIC", t, "data");
  const std::string console = rb::run(net.root());
  EXPECT_NE(console.find("Processing Tic: E^[[5m^JX.TIC\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Origin: 1:100/1^[]0;owned^G\n"), std::string::npos) << console;
  EXPECT_NE(console.find("From: 1:100/1^[[2J\n"), std::string::npos) << console;
  for (unsigned char c : console)
    EXPECT_TRUE(c >= 0x20 || c == '\t' || c == '\n') << static_cast<int>(c) << "\n" << console;
  EXPECT_EQ(console.find('\x7f'), std::string::npos);
}

// The files of ours that share an area's directory (another area's list and index, the
// log) are neither replaced by a File nor removed by a Replaces, and a File that names our
// own open log does not stall the run.
TEST(HostileInput, NoTicReplacesOrRemovesAFileOfOursInAnAreaDirectory) {
  struct Row {
    const char* what;
    std::string file, replaces;
  };
  const Row rows[] = {
      {"File another area's list", "A1.BBS", ""},
      {"File another area's index", "a1.fdb", ""},
      {"File the log", "ZELVIK.LOG", ""},
      {"Replaces another area's list", "NEW.ZIP", "a1.bbs"},
      {"Replaces another area's index", "NEW.ZIP", "A1.FDB"},
      {"Replaces the log", "NEW.ZIP", "zelvik.log"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    rb::Net net(2, "LOGFILE areas\\a0\\zelvik.log\n", false);
    // Area 1 keeps its list and index in area 0's directory, beside the log.
    net.bbs.areas({fx::area(1, "Area 0", "areas\\a0\\", "areas\\a0.bbs", "areas\\a0.fdb"),
                   fx::area(2, "Area 1", "areas\\a1\\", "areas\\a0\\a1.bbs", "areas\\a0\\a1.fdb")});
    const std::string dir = net.path("areas/a0/");
    const std::string list = "OLD.ZIP        [00] old\r\n", fdb(128, 'R');
    fx::write_file(dir + "a1.bbs", list);
    fx::write_file(dir + "a1.fdb", fdb);
    fx::write_file(dir + "zelvik.log", "an earlier run\r\n");
    fx::write_file(net.bbs.inbound() + r.file, kBait);
    fx::Tic t = tic_for(net, r.file);
    if (!r.replaces.empty())
      t.extra = {"Created by Hatch", "Replaces " + r.replaces, "Seenby 1:100/1"};
    fx::write_file(net.bbs.inbound() + "EVIL.TIC", t.to_text());

    const auto started = std::chrono::steady_clock::now();
    std::string console = rb::run(net.root());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << console;
    EXPECT_NE(console.find("Refused: "), std::string::npos) << console;
    EXPECT_EQ(fx::read_file(dir + "a1.bbs"), list);
    EXPECT_EQ(fx::read_file(dir + "a1.fdb"), fdb);
    EXPECT_EQ(fx::read_file(dir + "zelvik.log").rfind("an earlier run\r\n", 0), 0u);
    EXPECT_TRUE(fx::exists(net.bbs.inbound() + "EVIL.TIC"));
  }
}

// A long name (Lfile or Fullname) stands for a file only when no other TIC in the inbound
// names it: a TIC cannot take a file another TIC brought by giving its name and CRC.
TEST(HostileInput, ALongNameCannotTakeAFileAnotherTicNames) {
  for (const char* keyword : {"Lfile", "Fullname"}) {
    SCOPED_TRACE(keyword);
    rb::Net net(1);
    fx::Tic victim = tic_for(net, "VICTIM.ZIP");
    victim.desc = "the victim's own";
    net.bbs.hatch("B.TIC", victim, kBait);
    fx::Tic thief = tic_for(net, "NOPE.ZIP");
    thief.desc = "taken";
    thief.extra.push_back(std::string(keyword) + " VICTIM.ZIP");
    fx::write_file(net.bbs.inbound() + "A.TIC", thief.to_text());  // met first

    std::string console = rb::run(net.root());
    EXPECT_EQ(fx::list_dir(net.path(net.areas[0].dir)), std::vector<std::string>{"VICTIM.ZIP"})
        << console;
    EXPECT_EQ(fx::read_file(net.path(net.areas[0].list)),
              fx::crlf("\nVICTIM.ZIP     [00] the victim's own\n"));
    EXPECT_TRUE(fx::exists(net.bbs.inbound() + "A.TIC"));
    EXPECT_FALSE(fx::exists(net.bbs.inbound() + "B.TIC"));
  }
}

}  // namespace
