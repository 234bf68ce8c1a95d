// Area records: the record layout, and the searches by area number with the file
// positions they leave, checked against a read-by-read search of the file's bytes.
#include "areactl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

constexpr int32_t kRec = 376;

fx::AreaRecord rec(uint16_t area, const std::string& name, const std::string& path = "") {
  fx::AreaRecord r;
  r.area = area;
  r.name = name;
  r.path = path;
  return r;
}

std::string encoded(const AREACTL& a) {
  unsigned char out[areactl::kRecordSize];
  areactl_encode(a, out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Opens an area file the way the start-up does and forgets it at the end.
class AreaFileTest : public ::testing::Test {
 protected:
  void open(const std::vector<fx::AreaRecord>& records, const std::string& tail = "") {
    std::string bytes;
    for (const auto& r : records) bytes += fx::encode_area(r);
    fx::write_file(dir_ / "dvnpath.ctl", bytes + tail);
    DVNF = SRC_OPEN((dir_ / "dvnpath.ctl").c_str(), 0x8104, 0x40);
    ASSERT_NE(DVNF, nullptr);
    RES_AREA();
    areactl_load();
  }
  void TearDown() override {
    SRC_CLOSE(DVNF);
    DVNF = nullptr;
    areactl_reset();
  }

  // One search step and what it must leave: result, the record's name (empty: an
  // all-zero record but for `area`), position in bytes (-1: not checked; a search that
  // finds nothing leaves it open), and the record reads it costs (-1: not checked).
  struct Step {
    uint16_t anum;
    int16_t dir;
    int16_t result;
    const char* name;
    int32_t pos;
    int reads;
  };
  void run(const std::vector<Step>& steps) {
    for (size_t k = 0; k < steps.size(); ++k) {
      const Step& s = steps[k];
      SCOPED_TRACE("step " + std::to_string(k) + ": anum " + std::to_string(s.anum) + " dir " +
                   std::to_string(s.dir));
      uint64_t before = areactl_record_reads();
      AREACTL a;
      memset(&a, 0x5A, sizeof a);
      EXPECT_EQ(GETAREA(&a, s.anum, s.dir), s.result);
      EXPECT_STREQ(a.name, s.name);
      if (s.name[0] == 0) {
        AREACTL bare{};
        bare.area = static_cast<uint16_t>(s.result);
        EXPECT_EQ(encoded(a), encoded(bare)) << "record not cleared";
      }
      if (s.pos != -1) {
        EXPECT_EQ(areactl_position(), s.pos);
      }
      if (s.reads >= 0) {
        EXPECT_EQ(areactl_record_reads() - before, uint64_t(s.reads));
      }
    }
  }

  fx::TempDir dir_;
};

const std::vector<fx::AreaRecord> kAscending = {rec(10, "TEN"), rec(20, "TWENTY"),
                                                rec(30, "THIRTY"), rec(40, "FORTY")};

TEST_F(AreaFileTest, ExactSearchForwardBackwardAndMissing) {
  open(kAscending);
  run({
      {10, 0, 10, "TEN", 0, 1},            // found at the start position: one read, kept
      {10, 0, 10, "TEN", 0, 1},            //
      {30, 0, 30, "THIRTY", 2 * kRec, 3},  // forward from the start position
      {20, 0, 20, "TWENTY", kRec, 4},      // smaller: backward from the last record
      {25, 0, 25, "", kRec, 4},            // missing: forward to the end, start kept
      {5, 0, 5, "", kRec, 6},              // missing: backward past the first record
      {0, 0, 0, "", kRec, 6},              // 0 never names an area
  });
}

TEST_F(AreaFileTest, MissingLastNumberLeavesThePositionAtTheLastRecord) {
  open(kAscending);
  run({
      {65534, 0, -2, "", 3 * kRec, 5},
      {65534, -1, 40, "FORTY", 4 * kRec, 1},
  });
}

TEST_F(AreaFileTest, ExactSearchInAFileOutOfOrderSeesOnlyTheRestOfTheFile) {
  open({rec(20, "TWENTY"), rec(5, "FIVE"), rec(30, "THIRTY"), rec(10, "TEN")});
  run({
      {5, 0, 5, "FIVE", kRec, 4},  // 20 > 5: backward 10, 30, 5
      {20, 0, 20, "", kRec, 4},    // 5 <= 20: forward 5, 30, 10, end; the 20 before is missed
      {10, 0, 10, "TEN", 3 * kRec, 3},
  });
}

TEST_F(AreaFileTest, ExactSearchForZeroGivesAnEmptyRecordEvenWhenTheFileHoldsOne) {
  open({rec(0, "ZERO"), rec(10, "TEN")});
  run({{0, 0, 0, "", 0, 1}});
}

TEST_F(AreaFileTest, NextSearch) {
  open(kAscending);
  run({
      {10, 1, 20, "TWENTY", 2 * kRec, 2},  // from two records back (clamped at 0)
      {20, 1, 30, "THIRTY", 3 * kRec, 3},  // from two records back: 10, 20, then 30
      {30, 0, 30, "THIRTY", 2 * kRec, 3},  // 40 at the position: backward 40, 30
      {40, 0, 40, "FORTY", 3 * kRec, 2},
      {40, 1, 0, "", -1, -1},  // next from the last record
  });
}

TEST_F(AreaFileTest, PreviousSearch) {
  open(kAscending);
  run({
      {30, 1, 40, "FORTY", 4 * kRec, -1},   // position now at the end of the file
      {35, -1, 30, "THIRTY", 3 * kRec, 3},  // from the end: begins with the last record
      {35, -1, 30, "THIRTY", 3 * kRec, 2},  // reads the record at the position first
      {10, -1, 0, "", -1, -1},              // steps back past the first record
  });
}

TEST_F(AreaFileTest, EmptyFileMissesEverySearch) {
  open({});
  run({
      {10, 0, 10, "", 0, 2},
      {10, 1, 0, "", -1, -1},
      {10, -1, 0, "", -1, -1},
  });
}

TEST_F(AreaFileTest, TrailingFragmentIsNeverARecord) {
  // The fragment starts like a record of area 30.
  open({rec(10, "TEN"), rec(20, "TWENTY")}, fx::encode_area(rec(30, "THIRTY")).substr(0, 200));
  run({
      {30, 0, 30, "", 0, 3},
      {65534, 0, -2, "", kRec, -1},
      {20, 1, 0, "", -1, -1},
      {25, -1, 20, "TWENTY", 2 * kRec, -1},
  });
}

TEST_F(AreaFileTest, SearchesDoNotReadTheDisk) {
  std::vector<fx::AreaRecord> records;
  for (uint16_t a = 1; a <= 1000; ++a) records.push_back(rec(a, "A" + std::to_string(a)));
  open(records);
  uint64_t loaded = areactl_disk_reads();
  EXPECT_GT(loaded, 0u);
  std::mt19937 rng(7);
  for (int k = 0; k < 1000; ++k) {
    AREACTL a;
    uint16_t n = static_cast<uint16_t>(rng() % 1100);
    GETAREA(&a, n, 0);
  }
  EXPECT_EQ(areactl_disk_reads(), loaded);
}

TEST(AreaFile, MissingStreamIsAnEmptyFileAndTheConsoleSaysSo) {
  std::string console;
  scrn_capture(&console);
  DVNF = nullptr;
  areactl_reset();
  RES_AREA();
  areactl_load();
  scrn_capture(nullptr);
  EXPECT_NE(console.find("dvnpath.ctl cannot be opened"), std::string::npos) << console;
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1);

  AREACTL a;
  EXPECT_EQ(GETAREA(&a, 10, 0), 10);
  EXPECT_STREQ(a.path, "");
  EXPECT_EQ(GETAREA(&a, 10, 1), 0);
  EXPECT_EQ(GETAREA(&a, 10, -1), 0);
  areactl_reset();
}

TEST(AreaRecord, DecodesEachFieldAndEncodesTheSameBytes) {
  fx::AreaRecord r;
  r.area = 0xBEEF;
  r.revision = -3;
  r.name = std::string(40, 'N');  // fills its width: no terminator before desc
  r.desc = "Description";
  r.path = "C:\\FILES\\NODELIST\\";
  r.fbbs = "C:\\FILES\\NODELIST\\FILES.BBS";
  r.fdb = std::string(60, 'F');  // fills its width, right up to age
  std::string raw = fx::encode_area(r);
  // Fields this system carries but does not use, so the round trip covers them.
  const std::pair<size_t, char> unused[] = {
      {areactl::kUlarea, 1},
      {areactl::kSec + 1, 2},
      {areactl::kFlags + 3, 'X'},
      {areactl::kDlsec, 3},
      {areactl::kDflags, 'D'},
      {areactl::kUlsec + 1, 4},
      {areactl::kUflags, 'U'},
      {areactl::kAreat, 5},
      {areactl::kFree, 6},
      {areactl::kNewscan, 7},
      {areactl::kDupe, 8},
      {areactl::kKilldays + 1, 9},
      {areactl::kPassword, 'P'},
      {areactl::kDlpass, 'Q'},
      {areactl::kAge, 10},
      {areactl::kResv + 31, 11},
      {areactl::kDiskid + 1, '\x80'},
  };
  for (auto [off, v] : unused) raw[off] = v;
  raw.replace(areactl::kUlpass, 17, std::string(17, 'R'));  // fills its width

  AREACTL a;
  areactl_decode(reinterpret_cast<const unsigned char*>(raw.data()), &a);
  EXPECT_EQ(a.area, 0xBEEF);
  EXPECT_EQ(a.revision, -3);
  EXPECT_EQ(a.name, std::string(40, 'N'));
  EXPECT_STREQ(a.desc, "Description");
  EXPECT_STREQ(a.path, "C:\\FILES\\NODELIST\\");
  EXPECT_STREQ(a.fbbs, "C:\\FILES\\NODELIST\\FILES.BBS");
  EXPECT_EQ(a.fdb, std::string(60, 'F'));
  EXPECT_EQ(a.age, 10);
  EXPECT_EQ(a.diskid, -32768);
  EXPECT_EQ(a.killdays, 0x0900);
  EXPECT_EQ(std::string(a.password), "P");
  EXPECT_EQ(a.ulpass, std::string(17, 'R'));
  EXPECT_EQ(encoded(a), raw);
}

// ---- The searches run read by read on the file's bytes ---------------------------------

// Each step of the searches as a read-by-read walk over the bytes of an area file,
// for comparison with the searches over the loaded copy.
class ReadByRead {
 public:
  explicit ReadByRead(std::string file) : file_(std::move(file)) {
    end_ = static_cast<int32_t>(file_.size() / kRec * kRec);
  }
  int32_t pos = 0;

  int16_t getarea(unsigned char* buf, uint16_t anum, int16_t dir) {
    memset(buf, 0, kRec);
    if (dir > 0) {
      int32_t p = pos - 2 * kRec;
      pos = p < 0 ? 0 : p;
      bool ok;
      do ok = read(buf);
      while (area(buf) <= anum && ok);
      if (!ok) set_area(buf, 0);
    } else if (dir < 0) {
      int32_t p = pos;
      bool ok = read(buf);
      p -= kRec;
      if (!ok) {
        pos = end_;
        ok = true;
        set_area(buf, 0xFFFF);
        p = end_ - kRec;
      }
      while (area(buf) >= anum && ok) {
        pos = p;
        ok = read(buf);
        p = pos - 2 * kRec;
      }
      if (!ok) memset(buf, 0, kRec);
    } else {
      int32_t s = pos, p = s;
      bool ok = read(buf);
      bool forward = ok && area(buf) <= anum;
      if (!forward) {
        pos = end_;
        p = end_ - kRec;
        pos = p;
        ok = read(buf);
      }
      while (area(buf) != anum && ok) {
        if (forward) {
          p = pos;
        } else {
          p = pos - 2 * kRec;
          pos = p;
        }
        ok = read(buf);
      }
      if (area(buf) == anum) {
        pos = p;
      } else {
        pos = anum == 0xFFFE ? end_ - kRec : s;
        memset(buf, 0, kRec);
        set_area(buf, anum);
      }
    }
    if (area(buf) == 0) memset(buf, 0, kRec);
    return static_cast<int16_t>(area(buf));
  }

 private:
  bool read(unsigned char* buf) {
    if (pos < 0 || pos + kRec > end_) return false;
    memcpy(buf, file_.data() + pos, kRec);
    pos += kRec;
    return true;
  }
  static uint16_t area(const unsigned char* b) { return uint16_t(b[2] | (b[3] << 8)); }
  static void set_area(unsigned char* b, uint16_t a) {
    b[2] = uint8_t(a);
    b[3] = uint8_t(a >> 8);
  }
  std::string file_;
  int32_t end_;
};

TEST_F(AreaFileTest, EverySearchMatchesTheReadByReadWalk) {
  std::mt19937 rng(20240229);
  const uint16_t numbers[] = {0, 1, 2, 3, 4, 5, 6, 7, 65534, 65535};
  auto number = [&] { return numbers[rng() % std::size(numbers)]; };
  for (int file = 0; file < 300; ++file) {
    std::vector<fx::AreaRecord> records(rng() % 9);
    for (size_t k = 0; k < records.size(); ++k)
      records[k] = rec(number(), "R" + std::to_string(k), "D" + std::to_string(k) + "\\");
    if (file % 3 == 0)  // ascending, as a file base keeps it
      std::sort(records.begin(), records.end(), [](auto& a, auto& b) { return a.area < b.area; });
    std::string tail = file % 4 == 0 ? std::string(rng() % kRec, '\x07') : "";
    TearDown();
    open(records, tail);
    ReadByRead ref(fx::read_file(dir_ / "dvnpath.ctl"));
    for (int step = 0; step < 40; ++step) {
      if (rng() % 10 == 0) {
        RES_AREA();
        ref.pos = 0;
      }
      uint16_t anum = number();
      int16_t dir = static_cast<int16_t>(int(rng() % 3) - 1);
      SCOPED_TRACE("file " + std::to_string(file) + " step " + std::to_string(step));
      unsigned char want[kRec];
      AREACTL got;
      ASSERT_EQ(GETAREA(&got, anum, dir), ref.getarea(want, anum, dir));
      ASSERT_EQ(encoded(got), std::string(reinterpret_cast<char*>(want), kRec));
      ASSERT_EQ(areactl_position(), ref.pos);
    }
  }
}

}  // namespace
