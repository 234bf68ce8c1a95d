// resend_test.cpp — a file resent after a CRC failure goes through with no hands: the
// mailer stores the resend under a name of its own while the damaged first copy holds
// the name (binkd: NAME.1, or NAME.ZI0 with its extension rename style), and the run
// takes the copy whose CRC is the TIC's, imports and forwards it once, lets both TICs go
// and sets the damaged copy aside.
#include <gtest/gtest.h>

#include "fixtures.h"

namespace {

constexpr const char* kGood = "the release as it was sent";

struct Node {
  fx::BbsTree bbs;
  std::string area, bad;
  explicit Node(bool badtic) {
    area = bbs.area_dir("test");
    bad = bbs.root() + "/bad/";
    fx::make_dirs(bad);
    bbs.areas({fx::area(1, "Test", area, area + "files.bbs")});
    bbs.control("NODE 1:100/2\nOUTBOUND " + bbs.outbound() + "\nINBOUND " + bbs.inbound() +
                "\nNOWAIT\n" + (badtic ? "BADTIC " + bad + "\n" : "") +
                "AREA 1 TESTAREA\n1:100/1 SECRET *&\n1:100/3 DOWNPW\n");
  }
  // The first TIC with a damaged file under the name; the resend's TIC and its copy
  // under `resend_as` (or none).
  void arrive(const std::string& damaged, const std::string& resend_as,
              const std::string& resent = kGood) {
    fx::Tic tic;
    tic.crc = fx::hex(fx::reference_crc(kGood));
    if (!damaged.empty()) bbs.hatch("FIRST.TIC", tic, damaged);
    fx::write_file(bbs.inbound() + "SECOND.TIC", tic.to_text());
    if (!resend_as.empty()) fx::write_file(bbs.inbound() + resend_as, resent);
  }
  int count(const std::string& dir, const std::string& ending) const {
    int n = 0;
    for (const std::string& f : fx::list_dir(dir))
      n += f.size() >= ending.size() &&
           f.compare(f.size() - ending.size(), ending.size(), ending) == 0;
    return n;
  }
};

TEST(Resend, TheMailersCopyThatMatchesIsTakenAndTheDamagedOneSetAside) {
  struct Case {
    const char* what;
    bool badtic;
    std::string damaged, resend_as;
    std::vector<std::string> inbound_after;  // what stays in the inbound
    std::vector<std::string> bad_after;
  };
  const Case cases[] = {
      {"binkd's NAME.1", false, "damaged", "TEST.ZIP.1", {"TEST.ZIP.damaged"}, {}},
      {"binkd's extension style, with BADTIC", true, "damaged", "TEST.ZI0", {}, {"TEST.ZIP"}},
      {"NAME.2 beside an earlier resend that is damaged too",
       false,
       "damaged",
       "TEST.ZIP.2",
       {"TEST.ZIP.1", "TEST.ZIP.damaged"},
       {}},
      // The damaged copy was deleted by hand: the resend is found all the same.
      {"the damaged copy already gone", false, "", "TEST.ZIP.1", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node n(c.badtic);
    n.arrive(c.damaged, c.resend_as);
    if (std::string(c.what).find("NAME.2") != std::string::npos)
      fx::write_file(n.bbs.inbound() + "TEST.ZIP.1", "damaged again");
    std::string console = fx::run_in_process(n.bbs.root());
    EXPECT_EQ(fx::read_file(n.area + "TEST.ZIP"), kGood) << console;
    EXPECT_EQ(fx::list_dir(n.bbs.inbound()), c.inbound_after) << console;
    std::vector<std::string> bad;
    for (const std::string& f : fx::list_dir(n.bad))
      if (f.find(".why") == std::string::npos) bad.push_back(f);
    EXPECT_EQ(bad, c.bad_after) << console;
    // Imported, listed and forwarded once.
    std::string list = fx::read_file(n.area + "files.bbs");
    EXPECT_EQ(list.find("TEST.ZIP"), list.rfind("TEST.ZIP")) << list;
    EXPECT_EQ(n.count(n.bbs.outbound(), ".TIC"), 1) << console;
  }
}

// A copy whose CRC is not the TIC's is never taken: both TICs wait, nothing moves.
TEST(Resend, ACopyThatDoesNotMatchIsLeftAlone) {
  Node n(false);
  n.arrive("damaged", "TEST.ZIP.1", "damaged as well");
  std::string console = fx::run_in_process(n.bbs.root());
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()),
            (std::vector<std::string>{"FIRST.TIC", "SECOND.TIC", "TEST.ZIP", "TEST.ZIP.1"}))
      << console;
  EXPECT_FALSE(fx::exists(n.area + "TEST.ZIP"));
  EXPECT_NE(console.find("CRC Failed!"), std::string::npos) << console;
}

}  // namespace
