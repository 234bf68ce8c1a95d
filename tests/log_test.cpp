// log_test.cpp — the log file: the logged text byte for byte with CR LF line ends,
// appended to what earlier runs left, a second LOGFILE taking over, nothing without one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fixtures.h"
#include "scrn.h"
#include "src.h"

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
