// src_test.cpp — the support library: comment cutting, directory texts, the table sizing,
// the plain and the verified copy, the small text helpers.
#include "src.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "fixtures.h"
#include "platform_fixtures.h"

namespace {

TEST(SrcComment, CutsTheCommentAndTheNewline) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"AREA TEST\n", "AREA TEST"},                     // no ';': only the newline goes
      {"AREA TEST\r\n", "AREA TEST\r"},                 // a CR is not a newline
      {"; whole line\n", ""},                           // a comment from the start
      {"INBOUND C:\\IN  ; where\n", "INBOUND C:\\IN"},  // blanks before ';' go
      {"INBOUND X\t; tab\n", "INBOUND X\t"},            // a tab stays
      {" ;x", " "},                                     // never the line's first character
      {"   ;x", " "},
      {"PW a;;b ; c\n", "PW a;;b"},  // ";;" is text
      {"PW a;;;b", "PW a;;"},        // after the pair, a third ';' starts one
      {";;", ";;"},
      {"x;;\n;y", "x;;"},  // nothing after the newline counts
      {"", ""},
  };
  for (const Case& c : cases) {
    char buf[64];
    strcpy(buf, c.line);
    EXPECT_STREQ(SRC_COMMENT(buf), c.want) << "line: " << c.line;
  }
}

TEST(SrcPath, AppendsTheSeparatorUnlessThereIsOne) {
  struct Case {
    const char* dir;
    size_t cap;
    const char* want;
  } cases[] = {
      {"/bbs/in", 32, "/bbs/in/"},
      {"/bbs/in/", 32, "/bbs/in/"},
      {"C:\\IN\\", 32, "C:\\IN\\"},
      {"C:\\IN", 32, "C:\\IN/"},
      {"C:", 32, "C:"},
      {"in", 4, "in/"},  // exactly room for one more
      {"in", 3, "in"},   // no room: left alone
      {"", 32, ""},      // the current directory stays as it is
  };
  for (const Case& c : cases) {
    char buf[32];
    strcpy(buf, c.dir);
    SRC_PATH(buf, c.cap);
    EXPECT_STREQ(buf, c.want) << "dir: " << c.dir << " cap " << c.cap;
  }
}

class FreeMemory {
 public:
  explicit FreeMemory(const char* bytes) { setenv("ZELVIK_FREE_MEMORY", bytes, 1); }
  ~FreeMemory() { unsetenv("ZELVIK_FREE_MEMORY"); }
};

TEST(SrcAllocate, CountFromFreeMemoryLessTwentyCappedAt32767) {
  struct Case {
    const char* memory;
    int size, pcnt, want;
  } cases[] = {
      {"10000", 100, 0, 80},              // all of it, less the reserve
      {"10000", 100, 60, 40},             // 60 percent
      {"10099", 100, 60, 40},             // both divisions cut off their remainders
      {"2000", 100, 0, 0},                // nothing beyond the reserve
      {"1500", 100, 0, -5},               // less than the reserve
      {"65566", 1, 0, 32767},             // would wrap in 16 bits: capped
      {"1000000000000", 376, 60, 32767},  // more than 32 bits of memory
      {"18446744073709551615", 1, 100, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.memory << " bytes, size " << c.size << ", " << c.pcnt << "%");
    FreeMemory mem(c.memory);
    void* table = &mem;  // a count of 0 or below leaves it untouched
    int n = SRC_ALLOCATE(&table, c.size, 0, c.pcnt);
    EXPECT_EQ(n, c.want);
    if (n > 0) {
      ASSERT_NE(table, nullptr);
      const char* bytes = static_cast<const char*>(table);
      EXPECT_EQ(bytes[0], 0);
      EXPECT_EQ(bytes[static_cast<size_t>(n) * c.size - 1], 0);
      SRC_FREE(&table);
    } else {
      EXPECT_EQ(table, &mem);
    }
  }
}

TEST(SrcAllocate, AGivenCountIsUsedAndANegativeOneReturned) {
  void* table = nullptr;
  EXPECT_EQ(SRC_ALLOCATE(&table, 24, 1, 0), 1);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(static_cast<char*>(GET_PTR(table, 1, 24)) - static_cast<char*>(table), 24);
  SRC_FREE(&table);

  void* untouched = &table;
  EXPECT_EQ(SRC_ALLOCATE(&untouched, 24, -3, 0), -3);
  EXPECT_EQ(untouched, &table);
}

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, 0);
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(SrcCopy, CopiesEmptyAndLargeFilesAndReturnsZero) {
  fx::TempDir dir;
  for (size_t size : {size_t{0}, size_t{600}, size_t{5 * 1024 * 1024 + 7}}) {
    SCOPED_TRACE(size);
    std::string data = random_bytes(size, static_cast<unsigned>(size));
    fx::write_file(dir / "SRC.ZIP", data);
    fx::write_file(dir / "DEST.ZIP", std::string(6 * 1024 * 1024, 'x'));  // longer: truncated
    EXPECT_EQ(SRC_COPY((dir / "SRC.ZIP").c_str(), (dir / "DEST.ZIP").c_str()), 0);
    EXPECT_EQ(fx::read_file(dir / "DEST.ZIP"), data);
  }
  // A missing source copies nothing and leaves the destination as it was.
  EXPECT_EQ(SRC_COPY((dir / "NONE.ZIP").c_str(), (dir / "DEST.ZIP").c_str()), 0);
  EXPECT_EQ(fx::read_file(dir / "DEST.ZIP").size(), 5u * 1024 * 1024 + 7);
}

TEST(SrcCopyVerified, ReplacesTheDestinationWhole) {
  fx::TempDir dir;
  fx::make_dirs(dir / "AREA");
  std::string data = random_bytes(3 * 1024 * 1024, 7);
  fx::write_file(dir / "IN.ZIP", data);
  fx::write_file(dir / "AREA/IN.ZIP", "older");
  std::string why;
  EXPECT_TRUE(
      SRC_COPY_VERIFIED((dir / "IN.ZIP").c_str(), (dir.path() + "\\AREA\\IN.ZIP").c_str(), &why))
      << why;
  EXPECT_EQ(fx::read_file(dir / "AREA/IN.ZIP"), data);
  EXPECT_EQ(fx::list_dir(dir / "AREA"), std::vector<std::string>{"IN.ZIP"});

  EXPECT_FALSE(
      SRC_COPY_VERIFIED((dir / "GONE.ZIP").c_str(), (dir / "AREA/GONE.ZIP").c_str(), &why));
  EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
  EXPECT_EQ(fx::list_dir(dir / "AREA"), std::vector<std::string>{"IN.ZIP"});
}

// A killed run's temporary is taken over; one that a copy under way holds is left alone.
TEST(SrcCopyVerified, AbandonedTemporaryIsRemovedAHeldOneKept) {
  fx::TempDir dir;
  fx::write_file(dir / "IN.ZIP", "new bytes");
  std::string temp;
  int err = 0;
  FILE* live = src_create_temp((dir / "HELD.ZIP").c_str(), &temp, &err);
  ASSERT_NE(live, nullptr);
  std::string held_name = temp.substr(temp.rfind('/') + 1);
  fx::write_file(dir / ".OUT.ZIP.zvtmp0", "half a copy");  // no one holds it

  std::string why;
  EXPECT_TRUE(SRC_COPY_VERIFIED((dir / "IN.ZIP").c_str(), (dir / "HELD.ZIP").c_str(), &why)) << why;
  EXPECT_TRUE(SRC_COPY_VERIFIED((dir / "IN.ZIP").c_str(), (dir / "OUT.ZIP").c_str(), &why)) << why;
  EXPECT_EQ(fx::list_dir(dir.path()),
            (std::vector<std::string>{held_name, "HELD.ZIP", "IN.ZIP", "OUT.ZIP"}));
  EXPECT_EQ(fx::read_file(dir / "HELD.ZIP"), "new bytes");
  SRC_CLOSE(live);
}

TEST(SrcCopyVerified, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  fx::TempDir dir;
  fx::make_dirs(dir / "AREA");
  fx::write_file(dir / "IN.ZIP", random_bytes(2 * 1024 * 1024, 3));
  fx::write_file(dir / "AREA/IN.ZIP", "older");
  int status = fx::in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {
      1024 * 1024, 1024 * 1024
    };
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 10;
    std::string why;
    if (SRC_COPY_VERIFIED((dir / "IN.ZIP").c_str(), (dir / "AREA/IN.ZIP").c_str(), &why)) return 1;
    return why.find("File too large") != std::string::npos ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fx::read_file(dir / "AREA/IN.ZIP"), "older");
  EXPECT_EQ(fx::list_dir(dir / "AREA"), std::vector<std::string>{"IN.ZIP"});
}

TEST(SrcText, SmallHelpers) {
  char line[] = "To: SysOp\n";
  EXPECT_STREQ(SRC_STRIP(line, "\n"), "To: SysOp");
  EXPECT_STREQ(SRC_STRIP(line, "XYZ"), "To: SysOp");

  char pas[] = "\x05HELLOworld";
  EXPECT_STREQ(SRC_STR_PAS_C(pas), "HELLO");
  char negative[] = "\xF0XY";
  EXPECT_STREQ(SRC_STR_PAS_C(negative), "");

  char path[] = "C:\\BBS\\FILES\\";
  SRC_CHANGE(path, '\\', '/');
  EXPECT_STREQ(path, "C:/BBS/FILES/");

  char field[5];
  EXPECT_TRUE(src_copy_field(field, sizeof field, "ABCD"));
  EXPECT_STREQ(field, "ABCD");
  EXPECT_FALSE(src_copy_field(field, sizeof field, "ABCDE"));
  EXPECT_STREQ(field, "ABCD");

  EXPECT_TRUE(src_same_text("Area", "AREA"));
  EXPECT_FALSE(src_same_text("AREA", "AREAS"));
}

}  // namespace
