// The import history: its database (what it finds, what it keeps, what it refuses to
// open), and its durability beside the imports: a run that ends between an import and
// its record, or between the record and the TIC's removal, or a power cut that loses the
// progress record, never makes a file look new again nor a new file look like a
// duplicate.
#include "history.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "intake.h"
#include "progress.h"
#include "run.h"
#include "scrn.h"
#include "zelvik.h"

namespace {

constexpr int64_t kT = 1700003600;
constexpr int64_t kDay = 86400;

history_entry_def entry(const std::string& area, const std::string& name, uint64_t size,
                        uint32_t crc, int64_t time) {
  history_entry_def e;
  e.area = area;
  e.name = name;
  e.size = size;
  e.crc = crc;
  e.time = time;
  e.base = name.substr(0, 12);
  e.tic = "IN.TIC";
  return e;
}

TEST(History, FindsAFileByAreaNameSizeAndCrcWithinItsDays) {
  fx::TempDir dir;
  zelvik_history h;
  std::string why;
  ASSERT_TRUE(h.open(dir.path() + "/h.db", &why)) << why;
  ASSERT_TRUE(h.record({entry("NODELIST", "Nodelist-Day-45.zip", 100, 0xDEADBEEF, kT)}, 0, &why))
      << why;
  struct Case {
    const char* what;
    std::string area, name;
    uint64_t size;
    uint32_t crc;
    int64_t since;
    bool took;
  };
  const Case cases[] = {
      {"the same file", "NODELIST", "Nodelist-Day-45.zip", 100, 0xDEADBEEF, kT - kDay, true},
      {"area and name in another case", "nodelist", "NODELIST-DAY-45.ZIP", 100, 0xDEADBEEF,
       kT - kDay, true},
      {"another area", "OTHER", "Nodelist-Day-45.zip", 100, 0xDEADBEEF, kT - kDay, false},
      {"another CRC: a new release", "NODELIST", "Nodelist-Day-45.zip", 100, 1, kT - kDay, false},
      {"another size", "NODELIST", "Nodelist-Day-45.zip", 101, 0xDEADBEEF, kT - kDay, false},
      {"taken before the days looked back", "NODELIST", "Nodelist-Day-45.zip", 100, 0xDEADBEEF,
       kT + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    history_entry_def found;
    EXPECT_EQ(h.took(c.area, c.name, c.size, c.crc, c.since, &found), c.took);
    if (c.took) {
      EXPECT_EQ(found.time, kT);
    }
  }
}

TEST(History, KeepsOneRowPerFileAndDropsWhatIsOlderThanItsDays) {
  fx::TempDir dir;
  zelvik_history h;
  std::string why;
  ASSERT_TRUE(h.open(dir.path() + "/h.db", &why)) << why;
  ASSERT_TRUE(h.record({entry("A", "old.zip", 1, 1, kT - 40 * kDay),
                        entry("A", "new.zip", 2, 2, kT - kDay), entry("B", "new.zip", 2, 2, kT)},
                       0, &why));
  // The same file again moves its time on; the old one falls out of the 30 days.
  ASSERT_TRUE(h.record({entry("A", "NEW.ZIP", 2, 2, kT)}, kT - 30 * kDay, &why)) << why;
  EXPECT_EQ(h.count(), 2u);
  const std::vector<history_entry_def> all = h.since("", 0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].area, "A");
  EXPECT_EQ(all[0].time, kT);
  EXPECT_EQ(h.since("b", kT).size(), 1u);
  EXPECT_EQ(h.since("A", kT + 1).size(), 0u);

  // Reopened, it holds the same.
  h.close();
  ASSERT_TRUE(h.open(dir.path() + "/h.db", &why)) << why;
  EXPECT_EQ(h.count(), 2u);
}

TEST(History, AFileThatIsNoHistoryIsNotOpenedNorChanged) {
  fx::TempDir dir;
  const std::string text = "zelvik-history.db is not this\r\n";
  fx::write_file(dir / "h.db", text);
  zelvik_history h;
  std::string why;
  EXPECT_FALSE(h.open(dir.path() + "/h.db", &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(fx::read_file(dir / "h.db"), text);
}

// ---- Durability beside the imports -----------------------------------------------------

const std::string kData = "the file's bytes";

// A node with one area: 1:100/1 sends, 1:100/2 receives.
struct Node {
  fx::BbsTree bbs;
  std::string area = bbs.area_dir("TEST");
  Node() {
    bbs.areas({fx::area(1, "Test files", "areas\\TEST\\", "areas\\TEST\\files.bbs",
                        "areas\\TEST\\files.fdb")});
    bbs.control(
        "LOGFILE zelvik.log\nINBOUND inbound\\\nNODE 1:100/0\nOUTBOUND outbound\\\n"
        "AREA 1 TESTAREA\n1:100/1 SECRET *&\n1:100/2 OTHER\n");
    fx::make_dirs(bbs.outbound());
  }
  void hatch() { bbs.hatch("IN.TIC", fx::Tic{}, kData); }
  std::string log() const { return fx::read_file(bbs.root() + "/zelvik.log"); }
  std::string list() const { return fx::read_file(area + "files.bbs"); }
  uint64_t recorded() const {
    zelvik_history h;
    std::string why;
    return h.open(bbs.root() + "/" + kHistoryFile, &why) ? h.count() : 0;
  }
  // The TIC's import in a child that ends, as a kill ends it, once the import is done and
  // before its batch is complete: nothing of the batch's end (sync, history, removals)
  // runs.
  void import_then_stop() {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      fx::ChangeDir cd(bbs.root());
      zelvik_reset();
      std::string console;
      scrn_capture(&console);
      if (INIT() != 0 || READ_CTL() != 0) _exit(2);
      zelvik_batch batch;
      const bool imported = proc_tic("inbound\\IN.TIC", &batch).outcome == tic_outcome::imported;
      _exit(imported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
};

const std::string kLine = "TEST.ZIP       [00] A test file\r\n";

TEST(HistoryDurability, StoppedBetweenTheImportAndItsRecord) {
  fx::DrivenClock clock(kT);
  Node n;
  n.hatch();
  n.import_then_stop();
  EXPECT_EQ(n.recorded(), 0u);
  EXPECT_TRUE(fx::exists(n.bbs.inbound() + "IN.TIC"));

  // The next run finds its own import done: it is recorded, not refused.
  fx::run_in_process(n.bbs.root());
  EXPECT_EQ(n.recorded(), 1u) << n.log();
  EXPECT_EQ(n.list(), "\r\n" + kLine);
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()), std::vector<std::string>{}) << n.log();
  EXPECT_EQ(n.log().find("Duplicate"), std::string::npos) << n.log();

  // The same file again is a duplicate.
  n.hatch();
  fx::run_in_process(n.bbs.root());
  EXPECT_NE(n.log().find("Duplicate: TEST.ZIP"), std::string::npos) << n.log();
  EXPECT_EQ(n.list(), "\r\n" + kLine);
}

TEST(HistoryDurability, StoppedBetweenTheRecordAndTheTicsRemoval) {
  fx::DrivenClock clock(kT);
  Node n;
  n.hatch();
  const std::string tic = fx::read_file(n.bbs.inbound() + "IN.TIC");
  n.import_then_stop();
  const std::string record = fx::read_file(n.bbs.inbound() + "IN.TIC.zvstep");
  // The batch's end ran up to its record: the TIC, its file and its progress record are
  // put back as the removals had never happened.
  fx::run_in_process(n.bbs.root());
  ASSERT_EQ(n.recorded(), 1u);
  fx::write_file(n.bbs.inbound() + "IN.TIC", tic);
  fx::write_file(n.bbs.inbound() + "TEST.ZIP", kData);
  fx::write_file(n.bbs.inbound() + "IN.TIC.zvstep", record);

  fx::run_in_process(n.bbs.root());
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()), std::vector<std::string>{}) << n.log();
  EXPECT_EQ(n.list(), "\r\n" + kLine);
  EXPECT_EQ(n.recorded(), 1u);
  EXPECT_EQ(n.log().find("Duplicate"), std::string::npos) << n.log();
}

TEST(HistoryDurability, APowerCutThatLosesTheProgressRecordImportsTheFileAgain) {
  fx::DrivenClock clock(kT);
  Node n;
  n.hatch();
  n.import_then_stop();
  // Nothing of the batch was synced: the cut took the progress record, the copy stayed.
  std::remove((n.bbs.inbound() + "IN.TIC.zvstep").c_str());
  fx::run_in_process(n.bbs.root());
  EXPECT_EQ(n.log().find("Duplicate"), std::string::npos) << n.log();
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()), std::vector<std::string>{}) << n.log();
  EXPECT_EQ(n.recorded(), 1u);
}

TEST(HistoryDurability, AHistoryThatCannotBeOpenedIsSaidAndLosesNothing) {
  fx::DrivenClock clock(kT);
  Node n;
  n.hatch();
  // A directory where the database would go: it can be neither opened nor written.
  fx::make_dirs(n.bbs.root() + "/" + kHistoryFile);
  fx::run_in_process(n.bbs.root());
  EXPECT_NE(n.log().find("Can't Open History zelvik-history.db"), std::string::npos) << n.log();
  // Imported without the check: nothing is lost, and the TIC is gone.
  EXPECT_EQ(n.list(), "\r\n" + kLine);
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()), std::vector<std::string>{}) << n.log();
}

}  // namespace
