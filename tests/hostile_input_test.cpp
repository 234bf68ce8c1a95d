// TICs written to do harm: a file name, a Replaces name or an area tag that points outside
// the inbound and the area directories (absolute paths, "..", drive letters, backslashes,
// very long names, names with blanks), and passwords placed anywhere in a TIC. Nothing
// outside those directories is read into an area, written or removed, and no password
// reaches the log or the console.
#include <gtest/gtest.h>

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

}  // namespace
