// src_test.cpp — the support library: comment cutting, directory texts, the table sizing,
// the plain and the verified copy, the small text helpers.
#include "src.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "crc32.h"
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

// The control file and the area file write paths with either separator, or both.
TEST(SrcPathParts, SplitAtTheLastSeparatorOfEitherKind) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  };
  for (const Case& c :
       {Case{"FILES.BBS", "", "FILES.BBS"},
        Case{"areas\\TEST\\files.bbs", "areas\\TEST\\", "files.bbs"},
        Case{"/var/spool/ftn/in/A.TIC", "/var/spool/ftn/in/", "A.TIC"},
        Case{"areas/x\\files.bbs", "areas/x\\", "files.bbs"}, Case{"areas/", "areas/", ""}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(src_dir_part(c.path), c.dir);
    EXPECT_EQ(src_base_name(c.path), c.name);
  }
}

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
    if (!fx::limit_file_size(1024 * 1024)) return 10;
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

// The two text-field rules differ only where a text reaches the field's width.
TEST(Codec, NumbersLittleEndianAndTheTwoTextRules) {
  unsigned char b[6] = {0};
  codec::put16(b, 0xBEEF);
  codec::put32(b + 2, 0x01020304u);
  const unsigned char want[6] = {0xEF, 0xBE, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(memcmp(b, want, 6), 0);
  EXPECT_EQ(codec::get16(b), 0xBEEF);
  EXPECT_EQ(codec::get32(b + 2), 0x01020304u);

  struct Case {
    const char* text;
    codec::Text rule;
    const char* bytes;  // the 4-byte field, NULs as '.'
    const char* back;   // what decoding gives
  } cases[] = {
      {"AB", codec::Text::terminated, "AB..", "AB"},    {"AB", codec::Text::full, "AB..", "AB"},
      {"ABCD", codec::Text::terminated, "ABC.", "ABC"},  // keeps its NUL
      {"ABCD", codec::Text::full, "ABCD", "ABCD"},       // fills the field
      {"ABCDEF", codec::Text::full, "ABCD", "ABCD"},    {"", codec::Text::terminated, "....", ""},
  };
  for (const Case& c : cases) {
    unsigned char field[4];
    codec::put_text(field, 4, c.text, c.rule);
    std::string got(reinterpret_cast<char*>(field), 4);
    for (char& ch : got)
      if (ch == 0) ch = '.';
    EXPECT_EQ(got, c.bytes) << c.text;
    char out[5];
    codec::get_text(field, 4, out, c.rule);
    EXPECT_STREQ(out, c.back) << c.text;
  }
  // A field on disk that fills its width without a NUL: the terminated rule still stops
  // before the last byte, the full rule takes all of it.
  const unsigned char full[4] = {'W', 'X', 'Y', 'Z'};
  char out[5];
  codec::get_text(full, 4, out, codec::Text::terminated);
  EXPECT_STREQ(out, "WXY");
  codec::get_text(full, 4, out, codec::Text::full);
  EXPECT_STREQ(out, "WXYZ");
}

// The intake counts 499-character pieces as lines; the other readers take lines whole.
TEST(SrcLines, PiecesAndWholeLinesCountDifferently) {
  fx::TempDir dir;
  const std::string long_line = std::string(600, 'L');
  fx::write_file(dir / "T.TIC", "Area A\r\n" + long_line + "\r\nPw X\r\nlast");
  struct Case {
    SrcLines::Mode mode;
    std::vector<std::string> heads;
  } cases[] = {
      {SrcLines::Mode::pieces,
       {"Area A\n", std::string(499, 'L'), std::string(101, 'L') + "\n", "Pw X\n", "last"}},
      {SrcLines::Mode::whole, {"Area A\n", std::string(499, 'L'), "Pw X\n", "last"}},
  };
  for (const Case& c : cases) {
    FILE* in = SRC_OPEN((dir / "T.TIC").c_str(), 0x4001, 0x20);
    ASSERT_NE(in, nullptr);
    SrcLines rd(in, c.mode);
    std::vector<std::string> heads;
    std::vector<bool> starts;
    while (rd.next()) {
      heads.emplace_back(rd.head(), rd.head_len());
      starts.push_back(rd.line_start());
    }
    SRC_CLOSE(in);
    EXPECT_EQ(heads, c.heads);
    if (c.mode == SrcLines::Mode::pieces) {
      EXPECT_EQ(starts, (std::vector<bool>{true, true, false, true, true}));
    }
  }
  // rest() hands over the remainder of a long line and says whether it ended.
  FILE* in = SRC_OPEN((dir / "T.TIC").c_str(), 0x4001, 0x20);
  SrcLines rd(in, SrcLines::Mode::whole);
  std::string whole;
  ASSERT_TRUE(rd.next() && rd.next());
  whole.assign(rd.head(), rd.head_len());
  rd.rest([&](const char* p, size_t n) { whole.append(p, n); });
  EXPECT_EQ(whole, long_line + "\n");
  ASSERT_TRUE(rd.next() && rd.next());
  EXPECT_FALSE(rd.had_line_end());  // "last" ends with the file
  SRC_CLOSE(in);
}

TEST(SrcAppendLine, OnALineOfItsOwnAndAllOrNothing) {
  fx::TempDir dir;
  struct Case {
    const char* before;  // nullptr: no file
    const char* after;
  } cases[] = {
      {nullptr, "\r\nNEW\r\n"},  // a new file starts with an empty line
      {"", "\r\nNEW\r\n"},
      {"OLD\r\n", "OLD\r\nNEW\r\n"},
      {"OLD", "OLD\r\nNEW\r\n"},  // a last line without its end gets one
  };
  for (const Case& c : cases) {
    std::string f = dir / "LIST.BBS";
    remove(f.c_str());
    if (c.before) fx::write_file(f, c.before);
    SrcAppend a = src_append_line(f.c_str(), "NEW\n");
    EXPECT_EQ(a.result, SrcAppended::ok);
    EXPECT_EQ(fx::read_file(f), c.after) << (c.before ? c.before : "(none)");
  }
  // Broken off by a file-size limit: the file is cut back to what it was.
  fx::write_file(dir / "FULL.BBS", "OLD\r\n");
  int status = fx::in_child([&] {
    if (!fx::limit_file_size(64)) return 10;
    SrcAppend a = src_append_line((dir / "FULL.BBS").c_str(), std::string(200, 'x') + "\n");
    return a.result == SrcAppended::write_failed && a.before == 5 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fx::read_file(dir / "FULL.BBS"), "OLD\r\n");
  EXPECT_EQ(src_append_line((dir / "no/such/dir.bbs").c_str(), "x\n").result,
            SrcAppended::cannot_open);
}

// What lands is what was checked: the copy reads the one open the CRC was read through,
// so a file renamed over the name after the check does not land, and a file changed in
// place after it is refused by the CRC of the bytes copied.
TEST(SrcCopyChecked, LandsOnlyTheBytesTheCrcWasTakenOf) {
  fx::TempDir dir;
  const std::string good = "the checked bytes\r\n", evil = "other bytes!\r\n";
  fx::write_file(dir / "IN.ZIP", good);
  fx::write_file(dir / "OUT.ZIP", "older");
  FILE* in = SRC_OPEN((dir / "IN.ZIP").c_str(), 0x8001, 0x20);
  ASSERT_NE(in, nullptr);
  const uint32_t crc = crc32_of_open(in);
  EXPECT_EQ(crc, fx::reference_crc(good));
  // Another file renamed over the name: the open still reads the checked one.
  fx::write_file(dir / "EVIL.ZIP", evil);
  ASSERT_EQ(rename((dir / "EVIL.ZIP").c_str(), (dir / "IN.ZIP").c_str()), 0);
  std::string why;
  EXPECT_TRUE(src_copy_checked(in, (dir / "OUT.ZIP").c_str(), crc, &why)) << why;
  EXPECT_EQ(fx::read_file(dir / "OUT.ZIP"), good);
  SRC_CLOSE(in);

  // Changed in place after the check: refused, the old file stays, no temporary.
  fx::write_file(dir / "OUT.ZIP", "older");
  in = SRC_OPEN((dir / "IN.ZIP").c_str(), 0x8001, 0x20);
  EXPECT_FALSE(src_copy_checked(in, (dir / "OUT.ZIP").c_str(), crc, &why));
  EXPECT_NE(why.find("the file changed after its check"), std::string::npos) << why;
  SRC_CLOSE(in);
  EXPECT_EQ(fx::read_file(dir / "OUT.ZIP"), "older");
  EXPECT_EQ(fx::list_dir(dir.path()), (std::vector<std::string>{"IN.ZIP", "OUT.ZIP"}));
}

// The checked copy over sizes around its piece and its split into parts: every copy holds
// exactly the file's bytes, and the inbound stream's position is never moved (the copy
// reads by position).
TEST(SrcCopyChecked, CopiesEverySizeAroundItsPiecesAndParts) {
  fx::TempDir dir;
  const size_t piece = crc32::kFilePiece;
  const size_t split = static_cast<size_t>(crc32::kSplitFile);
  const std::vector<size_t> sizes = {0,         1,         1000,      piece - 1,    piece,
                                     piece + 1, split - 1, split + 1, 3 * split + 7};
  std::mt19937 gen(31);
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(gen());
    fx::write_file(dir / "IN.ZIP", data);
    FILE* in = SRC_OPEN((dir / "IN.ZIP").c_str(), 0x8001, 0x20);
    ASSERT_NE(in, nullptr);
    const uint32_t crc = crc32_of_open(in);
    EXPECT_EQ(crc, fx::reference_crc(data));
    EXPECT_EQ(ftell(in), 0);
    std::string why;
    EXPECT_TRUE(src_copy_checked(in, (dir / "OUT.ZIP").c_str(), crc, &why)) << why;
    EXPECT_EQ(ftell(in), 0);
    SRC_CLOSE(in);
    EXPECT_TRUE(fx::read_file(dir / "OUT.ZIP") == data);
    EXPECT_EQ(fx::list_dir(dir.path()), (std::vector<std::string>{"IN.ZIP", "OUT.ZIP"}));
  }
}

// A file changed between its check and its copy, in each way a sender's program could:
// one byte overwritten (in a small file, and in the last part of a file read in parts),
// cut short, or grown. A changed or shortened file is refused and the area keeps what it
// had; a grown one lands with the bytes that were checked, and no more.
TEST(SrcCopyChecked, AFileChangedAfterItsCheckIsCaughtInEveryPart) {
  struct Case {
    const char* what;
    size_t size;
    std::function<void(const std::string&, size_t)> change;  // (file, size)
    bool lands;
  };
  auto flip_at = [](size_t at) {
    return [at](const std::string& f, size_t) {
      FILE* fp = fopen(f.c_str(), "r+b");
      fseek(fp, static_cast<long>(at), SEEK_SET);
      int c = fgetc(fp);
      fseek(fp, static_cast<long>(at), SEEK_SET);
      fputc(c ^ 0x5A, fp);
      fclose(fp);
    };
  };
  const size_t big = static_cast<size_t>(crc32::kSplitFile) + crc32::kFilePiece + 3;
  const Case cases[] = {
      {"one byte of a small file", 3000, flip_at(1500), false},
      {"the last byte of a long file", big, flip_at(big - 1), false},
      {"a byte in the first part of a long file", big, flip_at(17), false},
      {"cut short", 3000, [](const std::string& f, size_t n) { truncate(f.c_str(), n / 2); },
       false},
      {"a long file cut short", big,
       [](const std::string& f, size_t n) { truncate(f.c_str(), n - 1); }, false},
      {"cut to nothing", 3000, [](const std::string& f, size_t) { truncate(f.c_str(), 0); }, false},
      {"grown", 3000,
       [](const std::string& f, size_t) {
         FILE* fp = fopen(f.c_str(), "ab");
         fputs("more", fp);
         fclose(fp);
       },
       true},
  };
  std::mt19937 gen(32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    std::string data(c.size, '\0');
    for (char& ch : data) ch = static_cast<char>(gen());
    fx::write_file(dir / "IN.ZIP", data);
    fx::write_file(dir / "OUT.ZIP", "older");
    FILE* in = SRC_OPEN((dir / "IN.ZIP").c_str(), 0x8001, 0x20);
    ASSERT_NE(in, nullptr);
    const uint32_t crc = crc32_of_open(in);
    ASSERT_EQ(crc, fx::reference_crc(data));
    c.change(dir / "IN.ZIP", c.size);
    std::string why;
    EXPECT_EQ(src_copy_checked(in, (dir / "OUT.ZIP").c_str(), crc, &why), c.lands) << why;
    SRC_CLOSE(in);
    if (c.lands) {
      EXPECT_TRUE(fx::read_file(dir / "OUT.ZIP") == data);
    } else {
      EXPECT_NE(why.find("the file changed after its check"), std::string::npos) << why;
      EXPECT_EQ(fx::read_file(dir / "OUT.ZIP"), "older");
    }
    EXPECT_EQ(fx::list_dir(dir.path()), (std::vector<std::string>{"IN.ZIP", "OUT.ZIP"}));
  }
}

// A file of up to one piece keeps the bytes its check read, and the copy writes those: a
// change after the check then cannot reach the area (what lands is what was checked); a
// longer file keeps none and is read again, so the change is caught. Kept bytes whose CRC
// is not the accepted one are refused.
TEST(SrcCopyChecked, WritesTheBytesTheCheckReadForAFileOfOnePiece) {
  const size_t piece = crc32::kFilePiece;
  for (size_t n : {size_t{1}, size_t{1000}, piece, piece + 1}) {
    SCOPED_TRACE(n);
    fx::TempDir dir;
    const std::string data = random_bytes(n, 5);
    fx::write_file(dir / "IN.ZIP", data);
    fx::write_file(dir / "OUT.ZIP", "older");
    FILE* in = SRC_OPEN((dir / "IN.ZIP").c_str(), 0x8001, 0x20);
    ASSERT_NE(in, nullptr);
    std::string kept = "stale";
    const uint32_t crc = crc32_of_open(in, &kept);
    EXPECT_EQ(crc, fx::reference_crc(data));
    EXPECT_TRUE(n <= piece ? kept == data : kept.empty());
    std::string why;
    std::string wrong = kept;
    if (!wrong.empty()) {
      wrong[0] = static_cast<char>(wrong[0] ^ 1);
      EXPECT_FALSE(src_copy_checked(in, (dir / "OUT.ZIP").c_str(), crc, &why, &wrong));
      EXPECT_NE(why.find("the file changed after its check"), std::string::npos) << why;
    }
    std::string changed = data;
    changed[n - 1] = static_cast<char>(changed[n - 1] ^ 0x40);
    FILE* fp = fopen((dir / "IN.ZIP").c_str(), "r+b");
    fwrite(changed.data(), 1, changed.size(), fp);
    fclose(fp);
    EXPECT_EQ(src_copy_checked(in, (dir / "OUT.ZIP").c_str(), crc, &why, &kept), n <= piece) << why;
    SRC_CLOSE(in);
    EXPECT_TRUE(fx::read_file(dir / "OUT.ZIP") == (n <= piece ? data : std::string("older")));
    EXPECT_EQ(fx::list_dir(dir.path()), (std::vector<std::string>{"IN.ZIP", "OUT.ZIP"}));
  }
}

// A disk too full for the copy (a file-size limit): the copy says it could not write the
// temporary and why, for a file copied in one part and for one set aside and copied in
// parts; the area keeps what it had and no temporary stays.
TEST(SrcCopyChecked, AFailedWriteSaysSoAndLeavesTheOldFile) {
  for (size_t n : {size_t{2} << 20, static_cast<size_t>(crc32::kSplitFile) + 5}) {
    SCOPED_TRACE(n);
    fx::TempDir dir;
    const std::string data = random_bytes(n, 4);
    fx::write_file(dir / "IN.ZIP", data);
    fx::write_file(dir / "OUT.ZIP", "older");
    int status = fx::in_child([&] {
      if (!fx::limit_file_size(1024 * 1024)) return 10;
      FILE* in = SRC_OPEN((dir / "IN.ZIP").c_str(), 0x8001, 0x20);
      std::string why;
      if (!in || src_copy_checked(in, (dir / "OUT.ZIP").c_str(), crc32_of_open(in), &why)) return 1;
      return why.find("writing") != std::string::npos &&
                     why.find("File too large") != std::string::npos
                 ? 0
                 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fx::read_file(dir / "OUT.ZIP"), "older");
    EXPECT_EQ(fx::list_dir(dir.path()), (std::vector<std::string>{"IN.ZIP", "OUT.ZIP"}));
  }
}

// From a file system the kernel cannot copy from into this one (a memory file system to
// the test's directory), the copy goes through the buffer, whose bytes are the ones whose
// CRC is checked.
TEST(SrcCopyChecked, CopiesBetweenFileSystemsThroughItsBuffer) {
  if (!plat::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  fx::TempDir dir;
  const std::string from = "/dev/shm/zelvik-copy-" + std::to_string(getpid()) + ".zip";
  std::string data(crc32::kFilePiece + 77, '\0');
  std::mt19937 gen(33);
  for (char& c : data) c = static_cast<char>(gen());
  fx::write_file(from, data);
  FILE* in = SRC_OPEN(from.c_str(), 0x8001, 0x20);
  ASSERT_NE(in, nullptr);
  const uint32_t crc = crc32_of_open(in);
  std::string why;
  EXPECT_TRUE(src_copy_checked(in, (dir / "OUT.ZIP").c_str(), crc, &why)) << why;
  EXPECT_FALSE(src_copy_checked(in, (dir / "BAD.ZIP").c_str(), crc ^ 1, &why));
  EXPECT_NE(why.find("the file changed after its check"), std::string::npos) << why;
  SRC_CLOSE(in);
  remove(from.c_str());
  EXPECT_TRUE(fx::read_file(dir / "OUT.ZIP") == data);
  EXPECT_EQ(fx::list_dir(dir.path()), (std::vector<std::string>{"OUT.ZIP"}));
}

// The checked file put in place in each of the ways it can go. On one file system the area
// gets a further name of the very file the checks opened (its inode), with the time of now
// and the mode of a file made now, whatever the inbound name names meanwhile; what cannot
// be linked is copied, and a file changed since its check never lands.
TEST(SrcTakeChecked, LinksTheCheckedFileOrCopiesWhatCannotBeLinked) {
  struct Case {
    const char* what;
    std::function<void(const std::string& in)> after_check;  // (the inbound name)
    bool older_dest;
    SrcTaken want;
  };
  const std::string good = "the checked bytes\r\n";
  const Case cases[] = {
      {"a new name in the area", nullptr, false, SrcTaken::linked},
      {"an older file of that name replaced", nullptr, true, SrcTaken::linked},
      {"another file renamed over the inbound name",
       [](const std::string& in) {
         fx::write_file(in + ".evil", "other bytes!\r\n");
         ASSERT_EQ(rename((in + ".evil").c_str(), in.c_str()), 0);
       },
       true, SrcTaken::copied},
      {"a second name given to it meanwhile",
       [](const std::string& in) { ASSERT_EQ(link(in.c_str(), (in + ".2").c_str()), 0); }, false,
       SrcTaken::copied},
      {"another user's file",
       [](const std::string& in) {
         if (geteuid() == 0) {
           ASSERT_EQ(chown(in.c_str(), 65534, 65534), 0);
         }
       },
       false, geteuid() == 0 ? SrcTaken::copied : SrcTaken::linked},
      {"changed in place after its check",
       [](const std::string& in) {
         FILE* fp = fopen(in.c_str(), "r+b");
         fputc('T', fp);
         fclose(fp);
       },
       true, SrcTaken::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    const std::string in_name = dir / "IN.ZIP", out_name = dir / "OUT.ZIP";
    fx::write_file(in_name, good);
    struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, in_name.c_str(), long_ago, 0), 0);
    ASSERT_EQ(chmod(in_name.c_str(), 0600), 0);
    if (c.older_dest) fx::write_file(out_name, "older");
    FILE* in = SRC_OPEN(in_name.c_str(), 0x8001, 0x20);
    ASSERT_NE(in, nullptr);
    struct stat checked;
    ASSERT_EQ(stat(in_name.c_str(), &checked), 0);
    const uint32_t crc = crc32_of_open(in);
    if (c.after_check) c.after_check(in_name);
    std::string why;
    const SrcTaken got = src_take_checked(in, out_name.c_str(), crc, &why);
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.want)) << why;
    SRC_CLOSE(in);
    struct stat out {};
    const bool there = stat(out_name.c_str(), &out) == 0;
    if (c.want == SrcTaken::failed) {
      EXPECT_NE(why.find("the file changed after its check"), std::string::npos) << why;
      EXPECT_EQ(fx::read_file(out_name), c.older_dest ? "older" : "");
      continue;
    }
    ASSERT_TRUE(there);
    EXPECT_EQ(fx::read_file(out_name), good);
    EXPECT_EQ(out.st_ino == checked.st_ino, c.want == SrcTaken::linked);
    if (c.want == SrcTaken::linked) {
      // As a copy made now would look: the time of now, the mode of a new file.
      const mode_t mask = umask(022);
      umask(mask);
      EXPECT_EQ(out.st_mode & 0777, 0666 & ~mask);
      EXPECT_GT(out.st_mtime, time(nullptr) - 60);
      // Put in place again (a run killed after the link): nothing to do.
      in = SRC_OPEN(in_name.c_str(), 0x8001, 0x20);
      EXPECT_EQ(static_cast<int>(src_take_checked(in, out_name.c_str(), crc, &why)),
                static_cast<int>(SrcTaken::linked));
      SRC_CLOSE(in);
    }
    // No temporary is left beside it.
    for (const std::string& n : fx::list_dir(dir.path()))
      EXPECT_EQ(n.find(".zvtmp"), std::string::npos) << n;
  }
}

// An area directory that is set-group-ID gives a file made in it its own group: a file
// linked in gets that group too, as a copy would.
TEST(SrcTakeChecked, ALinkedFileGetsTheGroupOfASetGroupIdDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a directory another group needs root";
  fx::TempDir dir;
  fx::make_dirs(dir / "area");
  ASSERT_EQ(chown((dir / "area").c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod((dir / "area").c_str(), 02775), 0);
  fx::write_file(dir / "IN.ZIP", "bytes\r\n");
  struct stat in_st;
  ASSERT_EQ(stat((dir / "IN.ZIP").c_str(), &in_st), 0);
  ASSERT_NE(in_st.st_gid, 65534u);
  FILE* in = SRC_OPEN((dir / "IN.ZIP").c_str(), 0x8001, 0x20);
  const uint32_t crc = crc32_of_open(in);
  std::string why;
  EXPECT_EQ(static_cast<int>(src_take_checked(in, (dir / "area/OUT.ZIP").c_str(), crc, &why)),
            static_cast<int>(SrcTaken::linked))
      << why;
  SRC_CLOSE(in);
  struct stat out;
  ASSERT_EQ(stat((dir / "area/OUT.ZIP").c_str(), &out), 0);
  EXPECT_EQ(out.st_ino, in_st.st_ino);
  EXPECT_EQ(out.st_gid, 65534u);
}

// Where the area lies on another file system (here the memory one, when the tests' own
// directory is not on it), the checked copy is made, as it always was.
TEST(SrcTakeChecked, CopiesAcrossFileSystems) {
  fx::TempDir dir;
  char tmpl[] = "/dev/shm/zelvik-take-XXXXXX";
  if (!mkdtemp(tmpl)) GTEST_SKIP() << "no /dev/shm";
  const std::string other = tmpl;
  if (plat::same_filesystem(dir.path().c_str(), other.c_str())) {
    rmdir(other.c_str());
    GTEST_SKIP() << "the tests' directory is on /dev/shm's file system";
  }
  fx::write_file(dir / "IN.ZIP", "bytes\r\n");
  FILE* in = SRC_OPEN((dir / "IN.ZIP").c_str(), 0x8001, 0x20);
  const uint32_t crc = crc32_of_open(in);
  std::string why;
  EXPECT_EQ(static_cast<int>(src_take_checked(in, (other + "/OUT.ZIP").c_str(), crc, &why)),
            static_cast<int>(SrcTaken::copied))
      << why;
  SRC_CLOSE(in);
  EXPECT_EQ(fx::read_file(other + "/OUT.ZIP"), "bytes\r\n");
  std::error_code ec;
  std::filesystem::remove_all(other, ec);
}

}  // namespace

TEST(SrcCutTornTail, CutsOnlyTheNulBytesThatRunToTheEndAfterTheNotedSize) {
  const std::string rec(120, 'r'), nuls(8, '\0');
  const std::string whole = rec + nuls;  // a 128-byte record whose last fields are NUL
  struct Case {
    const char* what;
    std::string text;
    int64_t from, unit;
    std::string left;
  };
  const Case cases[] = {
      {"torn line after the noted size", "A.ZIP [00] a\r\n" + std::string(40, '\0'), 14, 1,
       "A.ZIP [00] a\r\n"},
      {"a line written after the NULs stays, and so do they", std::string(4, '\0') + "B\r\n", 0, 1,
       std::string(4, '\0') + "B\r\n"},
      {"NULs before the noted size are not looked at", "A" + std::string(9, '\0'), 5, 1,
       "A" + std::string(4, '\0')},
      {"nothing torn", "A.ZIP [00] a\r\n", 0, 1, "A.ZIP [00] a\r\n"},
      {"a record ending in NULs stays whole, an all-NUL record goes",
       whole + std::string(128, '\0'), 0, 128, whole},
      {"a part-record of NULs after a whole one goes", whole + std::string(50, '\0'), 128, 128,
       whole},
  };
  fx::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::write_file(dir / "A0.BBS", c.text);
    const int64_t cut = src_cut_torn_tail((dir / "A0.BBS").c_str(), c.from, c.unit, c.unit > 1);
    EXPECT_EQ(fx::read_file(dir / "A0.BBS"), c.left);
    EXPECT_EQ(cut, static_cast<int64_t>(c.text.size() - c.left.size()));
  }
  // A list that is not there is not created.
  EXPECT_EQ(src_cut_torn_tail((dir / "NONE.BBS").c_str(), 0), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "NONE.BBS"));
}
