// Index databases: the record bytes written for a file in an area directory, the file's
// time taken as local time, and the database growing by exactly one record.
#include "findex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "fixtures.h"
#include "platform_fixtures.h"
#include "zelvik.h"

namespace {

namespace fs = std::filesystem;

// Runs under the time zone TZ names, and puts the process's zone back afterwards.
class ZoneScope {
 public:
  // A zone change takes effect in two steps: setenv alters the variable, and tzset makes the C
  // library read it again. The destructor repeats both, so a later test does not keep converting
  // in this zone.
  explicit ZoneScope(const char* tz) {
    // The old value is copied before setenv runs, because the pointer from getenv may go stale
    // once the variable changes. had_ tells an unset TZ from an empty one, so the destructor can
    // restore either.
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// file_clock may count from another epoch than Unix time, so the seconds go through a sys_time and
// are converted rather than cast.
void set_mtime(const std::string& path, int64_t t) {
  using namespace std::chrono;
  fs::last_write_time(path, file_clock::from_sys(sys_seconds{seconds{t}}));
}

// Year since 1980 in the top seven bits, month in four, day in five: 2024-01-15 is (44 << 9) | (1
// << 5) | 15 = 22575. Seven bits end at 2107, the last year tried below.
uint16_t dos_date(int y, int m, int d) {
  return uint16_t(((y - 1980) << 9) | (m << 5) | d);
}
// Seconds are kept in steps of two, so an odd one is lost: 10:15:59 stores 29, which reads back as
// 58.
uint16_t dos_time(int h, int mi, int s) {
  return uint16_t((h << 11) | (mi << 5) | (s / 2));
}

// The record bytes written by the published offsets, independently of the encoder.
std::string record(const std::string& file, const std::string& path, uint32_t size, uint32_t time) {
  // Replacing as many bytes as the text has keeps the record at 128 bytes and the unused tail of a
  // field zero. Nothing is cut here: callers pass names of at most 12 characters and paths of at
  // most 59, which leaves room for the closing zero.
  std::string r(128, '\0');
  r.replace(0, file.size(), file);
  r.replace(13, path.size(), path);
  // Low byte first: a size of 0x01020304 puts 04 03 02 01 at offsets 73 to 76.
  for (int k = 0; k < 4; ++k) {
    r[73 + k] = char(size >> (8 * k));
    r[77 + k] = char(time >> (8 * k));
  }
  return r;
}

// A BBS directory with an area directory "files/" holding one file.
class IndexTest : public ::testing::Test {
 protected:
  IndexTest() : cd_(dir_.path()) { fx::make_dirs(dir_ / "files"); }
  findex_outcome add(const std::string& file_name, const char* db = "files.fdb",
                     const char* path = "files\\") {
    return ADD_DB(file_name.c_str(), db, path);
  }
  // The order of these two matters: cd_ is built from dir_'s path, and is destroyed first, so the
  // process has left the directory before it is removed.
  fx::TempDir dir_;
  fx::ChangeDir cd_;
};

// Two programs appending to one database at once (two runs, deny none): every record
// lands whole at its own 128-byte place, none written over by the other's.
TEST_F(IndexTest, TwoProgramsAppendingAtOnceLoseNoRecord) {
  fx::write_file(dir_ / "files/FIRST.ZIP", "1");
  fx::write_file(dir_ / "files/SECOND.ZIP", "22");
  constexpr int kEach = 400;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  auto appender = [&](const char* name) {
    return [&, name] {
      // The read below returns 0 only when no write end is left open, so an appender must drop its
      // own copy or it would wait for itself.
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) return 3;  // both start when the pipe closes
      for (int i = 0; i < kEach; ++i)
        if (add(name) != findex_outcome::written) return 1;
      return 0;
    };
  };
  int status[2] = {-1, -1};
  std::thread first([&] { status[0] = fx::in_child(appender("FIRST.ZIP")); });
  std::thread second([&] { status[1] = fx::in_child(appender("SECOND.ZIP")); });
  // Time for both appenders to reach their read, so that their loops overlap. One that comes later
  // still finds the pipe at its end and runs; the two just overlap less.
  usleep(50 * 1000);
  close(go[1]);
  first.join();
  second.join();
  close(go[0]);
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], 0);
  std::string db = fx::read_file("files.fdb");
  // Checked first, since the loop below steps by 128 and would misread names after a partial
  // record.
  ASSERT_EQ(db.size() % 128, 0u);
  int count[2] = {0, 0};
  for (size_t at = 0; at < db.size(); at += 128) {
    // c_str() ends the 13-byte name field at its first zero byte, so the padding does not spoil
    // the comparison.
    std::string name = db.substr(at, 13).c_str();
    if (name == "FIRST.ZIP") ++count[0];
    if (name == "SECOND.ZIP") ++count[1];
  }
  EXPECT_EQ(count[0], kEach);
  EXPECT_EQ(count[1], kEach);
  // With 400 records counted for either name, 102400 bytes leave no room for a record that carries
  // neither.
  EXPECT_EQ(db.size(), 2u * kEach * 128);
}

// 2024-01-15 10:15:59 UTC, and the same minute without its seconds.
constexpr int64_t kWritten = 1705313759;
// kWritten less its 59 seconds; the index keeps times to the minute.
constexpr uint32_t kMinute = 1705313700;

TEST_F(IndexTest, NewDatabaseHoldsTheFilesRecordInAnyZone) {
  // A POSIX zone string counts westward, so IST-5:30 lies five and a half hours east of UTC. The
  // file's time there is 15:45 local, and turning it back must give the same stored value as under
  // UTC.
  for (const char* tz : {"UTC0", "IST-5:30"}) {
    SCOPED_TRACE(tz);
    ZoneScope zone(tz);
    // The second zone must also start without a database, or its record would be appended to the
    // first one's.
    fs::remove("files.fdb");
    fx::write_file(dir_ / "files/MixCase.Zip", std::string(1234, 'z'));
    set_mtime(dir_ / "files/MixCase.Zip", kWritten);
    EXPECT_EQ(add("MixCase.Zip"), findex_outcome::written);
    EXPECT_EQ(fx::read_file("files.fdb"), record("MixCase.Zip", "files\\", 1234, kMinute));
  }
}

TEST_F(IndexTest, ExistingDatabaseGrowsByOneRecord) {
  // Filler as long as two records, so the new one starts on a 128-byte boundary. Comparing the
  // whole file also shows that the older bytes stay untouched.
  std::string before(256, '\x55');
  fx::write_file("files.fdb", before);
  fx::write_file(dir_ / "files/EMPTY.TXT", "");
  set_mtime(dir_ / "files/EMPTY.TXT", kWritten);
  {
    ZoneScope zone("UTC0");
    add("EMPTY.TXT");
  }
  EXPECT_EQ(fx::read_file("files.fdb"), before + record("EMPTY.TXT", "files\\", 0, kMinute));
}

TEST_F(IndexTest, NamesAndPathsTooLongForTheirFieldsAreCut) {
  // 6 + 54 + 1 characters against a 60-byte field that keeps 59 and a zero. The expected size of 1
  // shows that the file was looked up by its full name and path, with the cut applied to the
  // record alone.
  std::string deep = "files/" + std::string(54, 'd') + "/";  // 61 characters
  fx::make_dirs(dir_ / deep);
  fx::write_file(dir_ / (deep + "LONGFILENAME1.ZIP"), "x");
  set_mtime(dir_ / (deep + "LONGFILENAME1.ZIP"), kWritten);
  ZoneScope zone("UTC0");
  add("LONGFILENAME1.ZIP", "files.fdb", deep.c_str());
  EXPECT_EQ(fx::read_file("files.fdb"), record("LONGFILENAME", deep.substr(0, 59), 1, kMinute));
}

TEST_F(IndexTest, NothingIsWrittenForAMissingFileOrAnAreaWithoutDatabase) {
  fx::write_file(dir_ / "files/THERE.ZIP", "x");
  // Marker values: a failed look-up must leave the caller's structure as it was.
  fparm_def found = {77, 88};
  EXPECT_EQ(NORM_FIND("GONE.ZIP", "files\\", &found), 0);
  EXPECT_EQ(found.st_size, 77);
  EXPECT_EQ(found.st_time, 88u);

  EXPECT_EQ(add("GONE.ZIP"), findex_outcome::no_file);
  // The look-up uses the name whole, blanks included.
  EXPECT_EQ(add("THERE.ZIP extra"), findex_outcome::no_file);
  EXPECT_EQ(add("THERE.ZIP", ""), findex_outcome::no_database);
  EXPECT_FALSE(fx::exists("files.fdb"));

  EXPECT_EQ(NORM_FIND("there.zip", "files\\", &found), -1);  // directory search ignores case
  EXPECT_EQ(found.st_size, 1);
}

TEST_F(IndexTest, AFailedWriteIsReported) {
  fx::write_file(dir_ / "files/THERE.ZIP", "x");
  if (!fx::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // /dev/full can be opened, but writes to it fail with "no space", so this reaches the write
  // error and not an open error.
  EXPECT_EQ(add("THERE.ZIP", "/dev/full"), findex_outcome::write_failed);
}

TEST(IndexTime, LocalDosDateAndTimeToSeconds) {
  struct Case {
    const char* tz;
    uint16_t date, time;
    uint32_t want;
    const char* why;
  } cases[] = {
      {"UTC0", dos_date(2024, 1, 15), dos_time(10, 15, 58), kMinute, "seconds dropped"},
      {"IST-5:30", dos_date(2024, 1, 15), dos_time(15, 45, 0), kMinute, "local time"},
      {"UTC0", dos_date(2040, 6, 1), dos_time(12, 0, 0), 2222164800u, "past 2038"},
      {"UTC0", dos_date(2107, 12, 31), dos_time(23, 58, 0), UINT32_MAX, "past 2106: the last"},
      // The daylight flag is 0: a summer date is taken as standard time.
      {"CET-1CEST,M3.5.0,M10.5.0/3", dos_date(2024, 7, 1), dos_time(12, 0, 0), 1719831600u,
       "summer as standard time"},
  };
  // The 2040 value is above 2147483647, so a signed 32-bit result would fail. The last case
  // expects noon as 11:00 UTC, one hour behind CET; with daylight time applied it would be 10:00
  // UTC.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + ": " + c.why);
    ZoneScope zone(c.tz);
    EXPECT_EQ(findex_dos_time(c.date, c.time), c.want);
  }
}

TEST(IndexTime, TwentyNinthOfFebruaryIsOneDayAfterTheTwentyEighth) {
  for (const char* tz : {"UTC0", "IST-5:30", "EST5EDT,M3.2.0,M11.1.0"}) {
    SCOPED_TRACE(tz);
    ZoneScope zone(tz);
    uint32_t feb28 = findex_dos_time(dos_date(2024, 2, 28), dos_time(12, 0, 0));
    // None of these zones changes its clock in February, so the two noons lie exactly 86400
    // seconds apart.
    EXPECT_EQ(findex_dos_time(dos_date(2024, 2, 29), dos_time(12, 0, 0)), feb28 + 86400u);
  }
  ZoneScope zone("UTC0");
  EXPECT_EQ(findex_dos_time(dos_date(2024, 2, 28), dos_time(12, 0, 0)), 1709121600u);
}

TEST(IndexRecord, EncodesEveryFieldAtItsOffset) {
  FINDEX r;
  memset(&r, 0, sizeof r);
  strcpy(r.file, "A.ZIP");
  strcpy(r.path, "C:\\F\\");
  r.size = 0x01020304;
  r.time = 0xA0B0C0D0;
  r.down = 0x1234;
  r.hide = 7;
  strcpy(r.desc, "DESC");
  strcpy(r.ul, "SysOp");
  unsigned char out[findex::kRecordSize];
  // A non-zero fill exposes bytes the encoder fails to write: the expected record has zeros in its
  // gaps and field tails.
  memset(out, 0xEE, sizeof out);
  findex_encode(r, out);
  std::string want = record("A.ZIP", "C:\\F\\", 0x01020304, 0xA0B0C0D0);
  want[81] = 0x34, want[82] = 0x12, want[83] = 7;
  want.replace(84, 4, "DESC");
  want.replace(97, 5, "SysOp");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), want);

  FINDEX back;
  findex_decode(out, &back);
  EXPECT_STREQ(back.file, "A.ZIP");
  EXPECT_STREQ(back.ul, "SysOp");
  EXPECT_EQ(back.time, 0xA0B0C0D0u);
  EXPECT_EQ(back.down, 0x1234);
}

}  // namespace
