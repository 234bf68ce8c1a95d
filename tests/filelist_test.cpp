// The area's file list: its line, the look for a line an interrupted append left, and a
// Replaces rewrite that fails (a full disk, an open-file limit), which must keep the older
// file and its line and be carried out by the next run.
#include "filelist.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "fixtures.h"
#include "forward_fixtures.h"
#include "robust_fixtures.h"
#include "zelvik.h"

namespace {

TEST(FileList, LineIsTheNameInFourteenColumnsThenTheDescriptionShownSafely) {
  EXPECT_EQ(filelist::line("A.ZIP", "Desc"), "A.ZIP          [00] Desc");
  EXPECT_EQ(filelist::line("A.ZIP", ""), "A.ZIP          [00] ");
  EXPECT_EQ(filelist::line("ABCDEFGHIJKLMNOP.ZIP", "x"), "ABCDEFGHIJKLMN [00] x");
  EXPECT_EQ(filelist::line("A.ZIP", "\x1b]0;owned\x07"), "A.ZIP          [00] ^[]0;owned^G");
}

TEST(FileList, HoldsFindsOnlyAWholeLineFromTheOffsetOn) {
  fx::TempDir d;
  const std::string list = d.path() + "/files.bbs";
  fx::write_file(list, "A.ZIP          [00] x\r\nB.ZIP          [00] y\r\nC.ZIP          [00] z");
  EXPECT_TRUE(filelist::holds(list.c_str(), "B.ZIP          [00] y", 0));
  EXPECT_TRUE(filelist::holds(list.c_str(), "B.ZIP          [00] y", 23));
  EXPECT_FALSE(filelist::holds(list.c_str(), "A.ZIP          [00] x", 23));  // before the offset
  EXPECT_FALSE(filelist::holds(list.c_str(), "B.ZIP          [00]", 0));     // a line's start
  EXPECT_FALSE(filelist::holds(list.c_str(), "C.ZIP          [00] z", 0));   // no line end yet
  // A list rewritten shorter since the offset was taken is read from its start.
  EXPECT_TRUE(filelist::holds(list.c_str(), "A.ZIP          [00] x", 5000));
}

void remove_under_open_file_limit(const char* list) {
  rlimit rl{3, 3};
  setrlimit(RLIMIT_NOFILE, &rl);
  filelist::Removal r = filelist::remove(list, "OLD.ZIP");
  _exit(r.result == filelist::Removed::failed && !r.why.empty() ? 0 : 1);
}

TEST(FileList, RemoveReportsAListItCannotOpenAndLeavesItAsItWas) {
  fwd::Scene s;
  const std::string list = fx::crlf("OLD.ZIP        [00] The old one\nKEEP.ZIP       [00] k\n");
  s.put("area/files.bbs", list);
  // An open-file limit: nothing more can be opened.
  EXPECT_EXIT(remove_under_open_file_limit(s.area.fbbs), testing::ExitedWithCode(0), "");
  EXPECT_EQ(s.file("area/files.bbs"), list);
  // No list at all holds no line of the file: done, and nothing is created.
  unlink((s.dir.path() + "/area/files.bbs").c_str());
  EXPECT_EQ(filelist::remove(s.area.fbbs, "OLD.ZIP").result, filelist::Removed::done);
  EXPECT_FALSE(s.has("area/files.bbs"));
}

// A small file system of its own for the area's file list, mounted in this test's own
// mount namespace (it vanishes with the test's process); false when this machine does
// not allow it (no root).
bool mount_small_fs(const std::string& dir) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  fx::make_dirs(dir);
  return mount("zelvik-test", dir.c_str(), "tmpfs", 0, "size=256k") == 0;
}

// Fills the file system of `dir` to its last byte.
void fill(const std::string& dir) {
  FILE* f = fopen((dir + "/filler").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::string block(4096, 'f');
  while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
  }
  fclose(f);
}

// The older file's line must never outlive the file, nor the file go while its line is
// listed: a Replaces whose list rewrite meets a full disk keeps both and the TIC, and the
// next run with room carries the request out, forwarding nothing twice.
TEST(FileList, AReplacesRewriteOnAFullDiskKeepsTheOlderFileAndIsRetried) {
  rb::Net net(1);
  net.areas[0].list = "lists/a0.bbs";
  net.bbs.areas({fx::area(1, "Area 0", "areas\\a0\\", "lists\\a0.bbs", "areas\\a0.fdb")});
  if (!mount_small_fs(net.path("lists")))
    GTEST_SKIP() << "no mount namespace here (needs root): the full-disk rewrite is not tried";

  auto hatch = [&](const std::string& tic, const std::string& file, const std::string& replaces) {
    rb::Hatched h;
    h.tic = tic;
    h.file = file;
    h.bytes = "bytes of " + file;
    h.desc = "The file " + file;
    h.replaces = replaces;
    fx::Tic t;
    t.area = net.areas[0].tag;
    t.file = file;
    t.desc = h.desc;
    t.pw = "UPPW";
    t.extra = {"Created by Hatch"};
    if (!replaces.empty()) t.extra.push_back("Replaces " + replaces);
    t.extra.push_back("Seenby 1:100/1");
    net.bbs.hatch(tic, t, h.bytes);
    net.hatched.push_back(h);
  };
  hatch("T0000.TIC", "OLD.ZIP", "");
  rb::run(net.root());
  const std::string list = fx::read_file(net.path("lists/a0.bbs"));
  ASSERT_NE(list.find("OLD.ZIP"), std::string::npos);

  hatch("T0001.TIC", "NEW.ZIP", "OLD.ZIP");
  fill(net.path("lists"));
  const std::string full = rb::run(net.root());
  EXPECT_NE(full.find("Write Failed: lists\\a0.bbs"), std::string::npos) << full;
  EXPECT_NE(full.find("No space left on device"), std::string::npos) << full;
  EXPECT_NE(full.find("Replaces Not Carried Out"), std::string::npos) << full;
  EXPECT_EQ(fx::read_file(net.path("lists/a0.bbs")), list);
  EXPECT_EQ(fx::read_file(net.path("areas/a0/OLD.ZIP")), "bytes of OLD.ZIP");
  EXPECT_TRUE(fx::exists(net.bbs.inbound() + "T0001.TIC"));

  unlink(net.path("lists/filler").c_str());
  const std::string later = rb::run(net.root());
  EXPECT_FALSE(fx::exists(net.path("areas/a0/OLD.ZIP"))) << later;
  EXPECT_EQ(fx::read_file(net.path("lists/a0.bbs")),
            fx::crlf("\nNEW.ZIP        [00] The file NEW.ZIP\n"));
  rb::Audit a = rb::audit(net);
  // The mount point of the list's own file system is the one directory the audit does not
  // know.
  std::erase(a.faults, "stray file in the node's directory: lists");
  EXPECT_TRUE(a.faults.empty()) << rb::describe(a) << "\n--- full run:\n"
                                << full << "\n--- later run:\n"
                                << later;
  EXPECT_EQ(a.imported, 1);
  EXPECT_EQ(a.waiting, 0);
  EXPECT_TRUE(a.repeats.empty()) << rb::describe(a);
  umount(net.path("lists").c_str());
}

}  // namespace
