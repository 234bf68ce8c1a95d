// hub_peer_test.cpp — a hub beside a real htick (built from its public source; the test is
// skipped where /opt/peers/bin/htick is not installed): htick as our uplink starts a new
// echo and this program creates the area from its first TIC; files we hatch are imported
// by htick as our uplink (in that new area) and as our downlink (in an area of ours).
// The mailer's part is played by copying what each side's flow file queues into the
// other side's inbound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace {

const std::string kHtick = "/opt/peers/bin/htick";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string l = text.substr(at, nl - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// What the mailer sends of a flow file: every named file, copied into `inbound`; the flow
// file is then done with.
void deliver(const std::string& flow, const std::string& inbound) {
  for (std::string l : lines_of(fx::read_file(flow))) {
    if (l[0] == '^' || l[0] == '#') l = l.substr(1);
    fx::write_file(inbound + l.substr(l.rfind('/') + 1), fx::read_file(l));
  }
  unlink(flow.c_str());
}

int run(const std::vector<std::string>& argv, const std::string& dir, std::string* out) {
  int status = -1;
  *out = fx::run_child(argv, dir, &status);
  return status;
}

TEST(HubWithHtick, ANewEchoFromHtickIsCreatedAndOurHatchesReachItBothWays) {
  if (access(kHtick.c_str(), X_OK) != 0) GTEST_SKIP() << kHtick << " is not installed";
  // htick: node 2:250/1, our uplink for NEWECHO, our downlink for DOWNECHO.
  fx::TempDir peer;
  const std::string d = peer.path();
  for (const char* sub : {"in", "pin", "local", "out", "tmpin", "tmpout", "log", "msg", "pass",
                          "busy", "files/newecho", "files/downecho"})
    fx::make_dirs(d + "/" + sub);
  std::string config = "name htick 2:250/1\nsysop Peer\naddress 2:250/1\n";
  for (const char* k :
       {"inbound in", "protinbound pin", "localinbound local", "outbound out", "tempinbound tmpin",
        "tempoutbound tmpout", "logfiledir log", "msgbasedir msg", "passfileareadir pass",
        "fileareabasedir files", "busyfiledir busy"}) {
    std::string kv = k;
    config += kv.substr(0, kv.find(' ')) + " " + d + "/" + kv.substr(kv.find(' ') + 1) + "\n";
  }
  config +=
      "loglevels 0-9A-Z\nlink Zelvik\naka 2:250/100\nticpwd SECRET\n"
      "netmailarea NETMAIL " +
      d +
      "/msg/netmail -b squish\n"
      "badarea BAD " +
      d +
      "/msg/bad -b squish\n"
      "dupearea DUPE " +
      d +
      "/msg/dupe -b squish\n"
      "filearea NEWECHO " +
      d +
      "/files/newecho -d \"New echo\" 2:250/100\n"
      "filearea DOWNECHO " +
      d + "/files/downecho -d \"Down echo\" 2:250/100\n";
  fx::write_file(d + "/config", config);

  // Us: 2:250/100, which may have areas made by 2:250/1, and DOWNECHO of our own.
  fx::BbsTree bbs;
  const std::string down = bbs.area_dir("down");
  bbs.areas({fx::area(1, "Down", down, down + "files.bbs", down + "files.fdb")});
  bbs.control("NODE 2:250/100\nOUTBOUND " + bbs.outbound() + "\nINBOUND " + bbs.inbound() +
              "\nLOGFILE zelvik.log\nNOWAIT\nAUTOCREATE 2:250/1 " + bbs.root() +
              "/f/ SECRET\nAREA 1 DOWNECHO\n2:250/1 SECRET\n");
  fx::make_dirs(bbs.outbound());

  // htick starts the echo; its TIC and file reach our inbound.
  fx::write_file(d + "/NEW.TXT", "brand new\n");
  std::string out;
  ASSERT_EQ(run({kHtick, "-c", d + "/config", "hatch", d + "/NEW.TXT", "NEWECHO", "desc",
                 "First of a new echo"},
                d, &out),
            0)
      << out;
  deliver(d + "/out/00fa0064.flo", bbs.inbound());
  fx::run_in_process(bbs.root());
  EXPECT_TRUE(fx::list_dir(bbs.inbound()).empty()) << fx::read_file(bbs.root() + "/zelvik.log");
  EXPECT_EQ(fx::read_file(bbs.root() + "/f/newecho/NEW.TXT"), "brand new\n")
      << fx::read_file(bbs.root() + "/zelvik.log");
  const std::string ctl = fx::read_file(bbs.root() + "/zelvik.ctl");
  EXPECT_NE(ctl.find("AREA 2 NEWECHO\r\n2:250/1 SECRET *\r\n"), std::string::npos) << ctl;

  // We hatch into both; htick tosses what our mailer would send it.
  fx::write_file(bbs.root() + "/UP.TXT", "ours, up\n");
  fx::write_file(bbs.root() + "/DOWN.TXT", "ours, down\n");
  for (const auto& [area, file] :
       {std::pair<std::string, std::string>{"NEWECHO", "UP.TXT"}, {"DOWNECHO", "DOWN.TXT"}}) {
    int status = -1;
    fx::run_child({fx::admin_binary(), "hatch", "--area", area, "--file", bbs.root() + "/" + file},
                  bbs.root(), &status);
    ASSERT_EQ(status, 0) << area;
  }
  fx::run_in_process(bbs.root());
  deliver(bbs.outbound() + "00FA0001.FLO", d + "/pin/");
  ASSERT_EQ(run({kHtick, "-c", d + "/config", "toss"}, d, &out), 0) << out;
  // As our uplink (the echo it started) and as our downlink (our own echo).
  EXPECT_EQ(fx::read_file(d + "/files/newecho/UP.TXT"), "ours, up\n");
  EXPECT_EQ(fx::read_file(d + "/files/downecho/DOWN.TXT"), "ours, down\n");
  const std::string log = fx::read_file(d + "/log/htick.log");
  for (const char* refused : {"Bad TIC", "bad password", "Wrong CRC", "not linked"})
    EXPECT_EQ(log.find(refused), std::string::npos) << refused << "\n" << log;
  EXPECT_TRUE(fx::list_dir(d + "/pin").empty()) << log;
}

}  // namespace
