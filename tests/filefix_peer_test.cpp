// filefix_peer_test.cpp — FileFix against a real mail tosser (Debian's crashmail): the
// request is a netmail crashmail tossed into the netmail directory, and the reply is
// exported by crashmail as the hub's tosser would and tossed at the downlink by another
// crashmail, where it must arrive as written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "net.h"

namespace {

constexpr const char* kCrashmail = "/usr/bin/crashmail";
constexpr const char* kCrashwrite = "/usr/bin/crashwrite";

// One crashmail system: its configuration and directories under `dir`.
struct Tosser {
  std::string dir;
  // Makes the directories and a configuration in which this system's one link is `peer`, with all
  // netmail routed there. The netmail directory is passed separately so that the hub's crashmail
  // can share one with the program under test.
  Tosser(const std::string& d, const std::string& aka, const std::string& peer,
         const std::string& netmail)
      : dir(d) {
    for (const char* sub : {"in", "out", "tmp", "pkt", "bad"}) fx::make_dirs(dir + "/" + sub);
    fx::make_dirs(netmail);
    // ".0" makes the peer a full address with a point, so "2:250/7" is routed as "2:250/7.0".
    fx::write_file(dir + "/crashmail.prefs",
                   "SYSOP \"Sysop\"\nLOGFILE \"" + dir + "/crashmail.log\"\nLOGLEVEL 5\n" +
                       "DUPEFILE \"" + dir + "/dupes\" 200\nSTATSFILE \"" + dir +
                       "/crashmail.stats\"\nDEFAULTZONE 2\nINBOUND \"" + dir +
                       "/in\"\nOUTBOUND \"" + dir + "/out\"\nTEMPDIR \"" + dir +
                       "/tmp\"\nCREATEPKTDIR \"" + dir + "/tmp\"\nPACKETDIR \"" + dir +
                       "/out\"\nAKA " + aka + "\nDOMAIN \"FidoNet\"\nNODE " + peer +
                       " \"\" \"\" PACKNETMAIL\nROUTE \"*:*/*.*\" \"" + peer + ".0\" " + aka +
                       "\nNETMAIL \"NETMAIL\" " + aka + " MSG \"" + netmail + "\"\nAREA \"BAD\" " +
                       aka + " MSG \"" + dir + "/bad\"\n");
  }
  // Runs crashmail with this system's settings and hands back its output. A nonzero exit is noted
  // with EXPECT, so the test goes on and later checks can still show more.
  std::string run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kCrashmail, "SETTINGS", dir + "/crashmail.prefs"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    std::string out = fx::run_child(argv, dir, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
};

TEST(FileFixPeer, CrashmailRequestAnsweredAndTheReplyReadByCrashmail) {
  // Both programs are needed: crashwrite makes the request and crashmail carries it.
  if (access(kCrashmail, X_OK) != 0 || access(kCrashwrite, X_OK) != 0)
    GTEST_SKIP() << "crashmail is not installed (tools/install-deps.sh)";
  fx::BbsTree t;
  const std::string netmail = t.root() + "/netmail";
  std::string nl = t.area_dir("nodelist"), nd = t.area_dir("nodediff");
  t.areas({fx::area(1, "Nodelist", nl, nl + "files.bbs"),
           fx::area(2, "Nodediff", nd, nd + "files.bbs")});
  // 2:250/7 starts with AREA 1 only, so the request for NODEDIFF has something to change. The word
  // on the FILEFIX line is "Seven" while the request's subject is "seven", so the request must be
  // accepted across a difference in case.
  t.control("NODE 2:250/100\nOUTBOUND " + t.outbound() + "\nINBOUND " + t.inbound() + "\nNETMAIL " +
            netmail +
            "\nFILEFIX 2:250/7 Seven\nAREA 1 NODELIST\n2:250/5 up5 *\n"
            "2:250/7 tic7\nAREA 2 NODEDIFF\n2:250/5 up5 *\n");

  // The downlink's request, written and tossed by crashmail into the hub's netmail.
  Tosser hub(t.root() + "/cm", "2:250/100", "2:250/7", netmail);
  // Each command ends in a bare CR, the line end of FidoNet message text.
  fx::write_file(hub.dir + "/text.txt", "+NODEDIFF\r%QUERY\r");
  int status = -1;
  std::string out = fx::run_child({kCrashwrite, "DIR", hub.dir + "/pkt", "FROMNAME", "Seven Sysop",
                                   "FROMADDR", "2:250/7", "TONAME", "FileFix", "TOADDR",
                                   "2:250/100", "SUBJECT", "seven", "TEXT", hub.dir + "/text.txt"},
                                  hub.dir, &status);
  ASSERT_EQ(status, 0) << out;
  hub.run({"TOSSDIR", hub.dir + "/pkt", "NOSECURITY"});
  // The request must be the only message and be number 2, since the checks below count on the
  // reply becoming 3.msg.
  ASSERT_EQ(fx::list_dir(netmail), std::vector<std::string>{"2.msg"});

  out = fx::run_child({fx::zelvik_binary()}, t.root(), &status);
  ASSERT_EQ(status, 0) << out;
  // The request stays in the directory, and the reply takes the next free number.
  ASSERT_EQ(fx::list_dir(netmail), (std::vector<std::string>{"2.msg", "3.msg"}));
  // The searched text spans the AREA line and both links, so the new link must stand right after
  // the existing one, in the same area.
  EXPECT_NE(fx::read_file(t.root() + "/zelvik.ctl")
                .find("AREA 2 NODEDIFF\r\n2:250/5 up5 *\r\n2:250/7 tic7\r\n"),
            std::string::npos);

  // crashmail exports the reply toward the downlink...
  std::string scan = hub.run({"SCAN"});
  // Shows that crashmail itself could read the sender, recipient and address in the stored reply,
  // before any packet is looked at.
  EXPECT_NE(scan.find("Exporting message #3 from \"FileFix\" to \"Seven Sysop\" at 2:250/7"),
            std::string::npos)
      << scan;
  // The packet's name is crashmail's choice, so it is found by its ending.
  std::string pkt;
  for (const std::string& n : fx::list_dir(hub.dir + "/out"))
    if (n.size() > 4 && n.substr(n.size() - 4) == ".pkt") pkt = n;
  ASSERT_FALSE(pkt.empty()) << scan;

  // ...and the downlink's crashmail tosses it into its netmail as we wrote it.
  Tosser down(t.root() + "/down", "2:250/7", "2:250/100", t.root() + "/down/netmail");
  // Copying the packet from one system's outbound to the other's inbound takes the place of a
  // mailer session.
  fx::write_file(down.dir + "/in/" + pkt, fx::read_file(hub.dir + "/out/" + pkt));
  down.run({"TOSS"});
  std::vector<std::string> got = fx::list_dir(down.dir + "/netmail");
  // Stops here on any other count, because got[0] is read next. The downlink's log tells why
  // nothing arrived.
  ASSERT_EQ(got.size(), 1u) << fx::read_file(down.dir + "/crashmail.log");
  net_stored_msg_def m;
  std::string why;
  // The fields checked below mean something only after a successful read, hence ASSERT.
  ASSERT_TRUE(net_read_stored((down.dir + "/netmail/" + got[0]).c_str(), 1 << 20, &m, &why)) << why;
  EXPECT_STREQ(m.header.fromname, "FileFix");
  EXPECT_STREQ(m.header.toname, "Seven Sysop");
  EXPECT_STREQ(m.header.subject, "FileFix reply");
  EXPECT_EQ(m.header.fm_node, 100);
  EXPECT_EQ(m.header.to_node, 7);
  // One string covers both answers, so they must come in the order of the commands. The query
  // counts 2 areas, the old NODELIST and the new NODEDIFF, which shows that the subscription took
  // effect before the query was answered.
  EXPECT_NE(m.text.find("+NODEDIFF: subscribed\r%QUERY: 2 areas\r* NODELIST\r* NODEDIFF\r"),
            std::string::npos)
      << m.text;
  // The word sent as the request's subject must not be repeated in the reply's text.
  EXPECT_EQ(m.text.find("seven"), std::string::npos);
}

}  // namespace
