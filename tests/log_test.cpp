// log_test.cpp — the log file: the logged text byte for byte with CR LF line ends,
// appended to what earlier runs left, a second LOGFILE taking over, nothing without one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "fixtures.h"
#include "run.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

class Log : public ::testing::Test {
 protected:
  fx::TempDir dir;
  std::string console;
  void SetUp() override {
    scrn_reset();
    scrn_capture(&console);
  }
  void TearDown() override {
    scrn_capture(nullptr);
    scrn_reset();
  }
  void log_all(std::initializer_list<const char*> fragments) {
    for (const char* f : fragments) SCRN_LOG(f);
  }
};

// Reads the file as the summary netmail does: a second open while the log is held.
std::string read_shared(const std::string& path) {
  FILE* fp = SRC_OPEN(path.c_str(), 0x8001, 0x40);
  if (!fp) return "<not readable>";
  std::string bytes;
  char buf[256];
  for (size_t n; (n = fread(buf, 1, sizeof buf, fp)) > 0;) bytes.append(buf, n);
  SRC_CLOSE(fp);
  return bytes;
}

TEST_F(Log, TextIsWrittenUnchangedWithDosLineEndsAndIsReadableWhileOpen) {
  const std::string path = dir / "zelvik.log";
  SCRN_LOG_INIT(path.c_str());
  log_all({"Area: ", "TESTAREA", "\n", "100% %s %d done\n", "\n", "Out of Memory.."});
  scrn_log_flush();
  EXPECT_EQ(read_shared(path), "Area: TESTAREA\r\n100% %s %d done\r\n\r\nOut of Memory..");
  EXPECT_EQ(console, "Area: TESTAREA\n100% %s %d done\n\nOut of Memory..");
}

TEST_F(Log, WithoutALogfileTheTextReachesOnlyTheConsole) {
  SCRN_LOG("File: A.ZIP\n");
  scrn_log_flush();
  EXPECT_EQ(console, "File: A.ZIP\n");
  EXPECT_TRUE(fx::list_dir(dir.path()).empty());
}

TEST_F(Log, AnExistingLogIsAppendedTo) {
  const std::string path = dir / "zelvik.log";
  fx::write_file(path, "earlier run\r\n");
  SCRN_LOG_INIT(path.c_str());
  SCRN_LOG("this run\n");
  scrn_reset();
  EXPECT_EQ(fx::read_file(path), "earlier run\r\nthis run\r\n");
}

TEST_F(Log, ASecondLogfileTakesOverAndTheFirstKeepsWhatCameBefore) {
  const std::string first = dir / "first.log", second = dir / "second.log";
  SCRN_LOG_INIT(first.c_str());
  SCRN_LOG("one\n");
  SCRN_LOG_INIT(second.c_str());
  SCRN_LOG("two\n");
  // A LOGFILE that cannot be opened ends logging, and the console says so.
  const std::string third = dir / "missing/third.log";
  SCRN_LOG_INIT(third.c_str());
  SCRN_LOG("three\n");
  scrn_reset();
  EXPECT_EQ(fx::read_file(first), "one\r\n");
  EXPECT_EQ(fx::read_file(second), "two\r\n");
  EXPECT_EQ(console, "one\ntwo\nCan't Open Log File " + third +
                         ": No such file or directory - this run is not logged; fix the "
                         "LOGFILE line\nthree\n");
}

TEST_F(Log, ACompletedLineIsOnDiskWithoutAnExplicitFlush) {
  const std::string path = dir / "zelvik.log";
  SCRN_LOG_INIT(path.c_str());
  log_all({"Forwarding To: 1:2/3", "\n"});
  EXPECT_EQ(read_shared(path), "Forwarding To: 1:2/3\r\n");
}

// A LOGFILE line of a whole run: the log holds exactly what was logged.
TEST_F(Log, ARunWithAnUndefinedAreaLogsItsBlock) {
  fx::BbsTree bbs;
  bbs.control("INBOUND " + bbs.inbound() + "\nLOGFILE " + bbs.root() + "/zelvik.log\n");
  fx::Tic tic;
  tic.area = "NOWHERE";
  bbs.hatch("A.TIC", tic, "data");
  fx::run_in_process(bbs.root());
  const std::string log = fx::read_file(bbs.root() + "/zelvik.log");
  EXPECT_EQ(log.rfind("Area: NOWHERE - Undefined!\r\n", 0), 0u) << log;
  EXPECT_GE(log.size(), 4u);
  EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n") << log;
}

}  // namespace

namespace {

// LOGDATE: a run that logs starts its text with one dated line; a run that logs nothing
// leaves the file alone; without LOGDATE the log is the bare record.
TEST(LogDate, EachRunThatLogsBeginsWithOneDatedLine) {
  setenv("TZ", "UTC", 1);
  tzset();
  fx::BbsTree bbs;
  fx::DrivenClock clock(1720083903);  // 2024-07-04 09:05:03 UTC
  const std::string dated =
      "--- 2024-07-04 09:05:03 +0000  Zelvik " + std::string(kZelvikVersion) + "\r\n";
  const std::string block = "Area: NO.SUCH.AREA - Undefined!\r\n";
  auto toss_one = [&](const std::string& control) {
    bbs.control(control);
    fx::Tic tic;
    tic.area = "NO.SUCH.AREA";
    bbs.hatch("A.TIC", tic, "zip bytes");
    fx::run_in_process(bbs.root());
    std::string log = fx::read_file(bbs.root() + "/zelvik.log");
    fx::write_file(bbs.root() + "/zelvik.log", "");
    return log;
  };
  // Each TIC's block begins with its time and name and ends with what became of it.
  const std::string whole = dated + "2024-07-04 09:05:03  A.TIC\r\n" + block +
                            "Result: Refused - stays in the inbound\r\n\r\n";
  std::string log = toss_one("INBOUND inbound/\nLOGDATE\nLOGFILE zelvik.log\nAREA 1 TESTAREA\n");
  EXPECT_EQ(log, whole);
  // The keyword after LOGFILE works the same.
  log = toss_one("INBOUND inbound/\nLOGFILE zelvik.log\nlogdate\nAREA 1 TESTAREA\n");
  EXPECT_EQ(log, whole);
  // Without it, byte for byte the record of old.
  log = toss_one("INBOUND inbound/\nLOGFILE zelvik.log\nAREA 1 TESTAREA\n");
  EXPECT_EQ(log, block + "\r\n");
  // A run that finds nothing to log writes nothing, not even the date.
  for (const std::string& name : fx::list_dir(bbs.inbound()))
    std::remove((bbs.inbound() + name).c_str());
  bbs.control("INBOUND inbound/\nLOGDATE\nLOGFILE zelvik.log\nAREA 1 TESTAREA\n");
  fx::run_in_process(bbs.root());
  EXPECT_EQ(fx::read_file(bbs.root() + "/zelvik.log"), "");
  unsetenv("TZ");
  tzset();
}

}  // namespace

namespace {

// With LOGDATE, a block's last line says what became of its TIC, whichever way it went.
TEST(LogDate, EachBlockEndsWithWhatBecameOfItsTic) {
  fx::BbsTree bbs;
  std::string area = bbs.area_dir("test"), bad = bbs.root() + "/bad/";
  fx::make_dirs(bad);
  bbs.areas({fx::area(1, "Test", area, area + "files.bbs")});
  bbs.control("NODE 1:100/2\nOUTBOUND " + bbs.outbound() + "\nINBOUND " + bbs.inbound() +
              "\nLOGFILE zelvik.log\nLOGDATE\nNOWAIT\nBADTIC " + bad +
              "\nAREA 1 TESTAREA\n1:100/1 SECRET *&\n1:100/3 DOWNPW\n");
  fx::Tic good, late, wrong;
  late.file = "LATE.ZIP";
  wrong.file = "WRONG.ZIP";
  wrong.pw = "NOTIT";
  bbs.hatch("A.TIC", good, "good");
  bbs.hatch("B.TIC", late, "late");
  std::remove((bbs.inbound() + "LATE.ZIP").c_str());
  bbs.hatch("C.TIC", wrong, "wrong");
  fx::run_in_process(bbs.root());
  std::string log = fx::read_file(bbs.root() + "/zelvik.log");
  for (const auto& [tic, last] :
       {std::pair<std::string, std::string>{"A.TIC", "Result: Imported"},
        {"B.TIC", "Result: Waits - stays in the inbound for the next run"},
        {"C.TIC", "Result: Refused - moved to the bad TICs"}}) {
    size_t start = log.find("  " + tic + "\r\n");
    ASSERT_NE(start, std::string::npos) << tic << "\n" << log;
    size_t end = log.find("\r\n\r\n", start);
    ASSERT_NE(end, std::string::npos) << log;
    std::string block = log.substr(start, end - start);
    EXPECT_EQ(block.substr(block.rfind("\r\n") + 2, last.size()), last) << block;
  }
}

}  // namespace
