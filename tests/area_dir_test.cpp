// area_dir_test.cpp — an area whose directory is one the node keeps other files in (the
// inbound, an outbound, the BADTIC directory): the built programs on a real node. The
// run imports nothing there and keeps the TIC and its file in the inbound, whatever the
// spelling of the directory; zelvik-admin check names it; once the area has a directory
// of its own the next run imports the very file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using Names = std::vector<std::string>;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char kData[] = "the file the uplink sent, byte for byte\n";

// Writes TEST.ZIP and its TIC into `dir`.
void hatch_into(const std::string& dir) {
  fx::Tic tic;
  tic.crc = fx::hex(fx::reference_crc(kData));
  fx::write_file(dir + "TEST.ZIP", kData);
  fx::write_file(dir + "UP000001.TIC", tic.to_text());
}

int run(const std::string& root) {
  int status = -1;
  fx::run_child({fx::zelvik_binary()}, root, &status);
  return status;
}

std::string check(const std::string& root, int* status) {
  return fx::run_child({fx::admin_binary(), "check"}, root, status);
}

TEST(AreaDirectory, OneTheNodeKeepsOtherFilesInTakesNothingAndLosesNothing) {
  struct Case {
    const char* what;
    std::string dir;  // the area's directory, under the node's root ("@" is the root)
    bool no_inbound;  // no INBOUND line: the TICs are taken from the work directory
    const char* role;
  };
  const Case cases[] = {
      {"the inbound, as the control file spells it", "inbound/", false, "the inbound"},
      {"the inbound by its full path", "@/inbound/", false, "the inbound"},
      {"the inbound through a symbolic link", "@/link/", false, "the inbound"},
      {"the work directory, which is the inbound", "@/", true, "the inbound"},
      {"the outbound", "@/outbound/", false, "an outbound"},
      {"the BADTIC directory", "@/bad/", false, "the BADTIC directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::BbsTree bbs;
    const std::string root = bbs.root();
    fx::make_dirs(root + "/bad");
    ASSERT_EQ(symlink("inbound", (root + "/link").c_str()), 0);
    std::string dir = c.dir[0] == '@' ? root + c.dir.substr(1) : c.dir;
    const std::string own = bbs.area_dir("test");
    bbs.areas({fx::area(1, "Test files", dir, own + "files.bbs")});
    bbs.control(std::string("NODE 1:100/10\nOUTBOUND ") + root + "/outbound/\n" +
                (c.no_inbound ? "" : "INBOUND inbound/\n") + "BADTIC " + root +
                "/bad/\nLOGFILE zelvik.log\nAREA 1 TESTAREA\n1:100/1 SECRET *\n1:100/2 DOWN\n");
    const std::string in = c.no_inbound ? root + "/" : bbs.inbound();
    hatch_into(in);

    int status = -1;
    const std::string said = check(root, &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_TRUE(has(said, "area 1 directory " + dir + " is " + c.role)) << said;
    EXPECT_TRUE(has(said, "zelvik-admin areas change 1 --dir DIR/")) << said;

    // Two runs: the TIC and its file stay as they came, nothing is queued or moved aside.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(run(root), 0);
      EXPECT_EQ(fx::read_file(in + "TEST.ZIP"), kData);
      EXPECT_TRUE(fx::exists(in + "UP000001.TIC"));
    }
    for (const std::string& n : fx::list_dir(bbs.outbound())) ADD_FAILURE() << "queued " << n;
    EXPECT_EQ(fx::list_dir(root + "/bad/"), Names{}) << "moved aside";
    const std::string log = fx::read_file(root + "/zelvik.log");
    EXPECT_TRUE(has(log, std::string("Area Directory Not Its Own: area 1 (TESTAREA) directory ") +
                             dir + " is " + c.role))
        << log;

    // Mended, the next run imports the very file.
    bbs.areas({fx::area(1, "Test files", own, own + "files.bbs")});
    EXPECT_EQ(check(root, &status).find(" is " + std::string(c.role)), std::string::npos);
    EXPECT_EQ(run(root), 0);
    EXPECT_EQ(fx::read_file(own + "TEST.ZIP"), kData);
    EXPECT_FALSE(fx::exists(in + "UP000001.TIC"));
  }
}

// The work directory is an area's directory by design (an AREA number the area file
// lacks gives one): with the inbound elsewhere, its files are imported there as before.
TEST(AreaDirectory, TheWorkDirectoryBesideAnInboundOfItsOwnStillImports) {
  fx::BbsTree bbs;
  const std::string root = bbs.root();
  bbs.areas({fx::area(1, "Test files", root + "/", root + "/files.bbs")});
  bbs.control(
      "NODE 1:100/10\nOUTBOUND outbound/\nINBOUND inbound/\nLOGFILE zelvik.log\n"
      "AREA 1 TESTAREA\n1:100/1 SECRET *\n");
  hatch_into(bbs.inbound());
  int status = -1;
  const std::string said = check(root, &status);
  EXPECT_FALSE(has(said, "area 1 directory")) << said;
  EXPECT_EQ(run(root), 0);
  EXPECT_EQ(fx::read_file(root + "/TEST.ZIP"), kData);
  EXPECT_FALSE(fx::exists(bbs.inbound() + "UP000001.TIC"));
}

}  // namespace
