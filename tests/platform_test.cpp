// platform_test.cpp — the DOS services on Linux: sharing modes within and between
// processes, the operating system's own refusals, DOS text streams, names without
// regard to case, the directory search.
#include "platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "fixtures.h"
#include "platform_fixtures.h"
#include "scrn.h"
#include "src.h"

namespace {

using plat::OpenResult;
using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Reads to the end of the stream as the stream presents it, so for a text stream the result has
// its line ends already translated.
std::string read_all(FILE* fp) {
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
  return s;
}

// The program's own access values.
constexpr int kBinRead = 0x8001, kBinUpdate = 0x8104, kBinWrite = 0x8302;
// Each text value equals its binary counterpart except that it carries 0x4000 where the other
// carries 0x8000.
constexpr int kTextRead = 0x4001, kTextUpdate = 0x4104, kTextWrite = 0x4302;
constexpr int kDenyRW = plat::kDenyReadWrite, kDenyW = plat::kDenyWrite,
              kDenyNone = plat::kDenyNone;

TEST(Sharing, SecondOpenIsRefusedExactlyWhenTheModesConflict) {
  fx::TempDir dir;
  std::string f = dir / "FILE.DAT";
  fx::write_file(f, "data");
  struct Case {
    int access1, share1, access2, share2;
    bool conflict;
  } cases[] = {
      {kBinRead, kDenyW, kBinRead, kDenyNone, false},   // both read, nobody writes
      {kBinRead, kDenyW, kBinRead, kDenyW, false},      // two readers that deny writing
      {kBinRead, kDenyW, kBinUpdate, kDenyNone, true},  // the first denies writing
      {kBinUpdate, kDenyNone, kBinRead, kDenyW, true},  // the second denies a held write
      {kBinUpdate, kDenyNone, kBinUpdate, kDenyNone, false},
      {kTextRead, kDenyRW, kTextRead, kDenyNone, true},  // the first denies reading
      {kTextRead, kDenyNone, kTextRead, kDenyRW, true},  // the second denies a held read
      {kBinWrite, kDenyNone, kBinRead, kDenyNone, false},
      {kBinWrite, kDenyNone, kBinRead, kDenyRW, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then "
                                    << c.access2 << "/" << c.share2);
    OpenResult r1, r2;
    FILE* first = plat::open_stream(f.c_str(), c.access1, c.share1, &r1);
    ASSERT_NE(first, nullptr);
    // Both streams belong to this one process, so a conflict has to be noticed here as well as
    // between processes.
    FILE* second = plat::open_stream(f.c_str(), c.access2, c.share2, &r2);
    EXPECT_EQ(second == nullptr, c.conflict);
    EXPECT_EQ(r2, c.conflict ? OpenResult::sharing_conflict : OpenResult::ok);
    if (second) fclose(second);
    fclose(first);
    // Closing the stream lets go of the file.
    second = plat::open_stream(f.c_str(), c.access2, c.share2, &r2);
    // The same open that may have been refused above now succeeds, which shows that the first
    // stream was the cause. Closing it again lets the next case start with the file free.
    EXPECT_NE(second, nullptr);
    if (second) fclose(second);
  }
}

TEST(Sharing, AnOpenWaitsUntilAnotherProcessLetsGo) {
  fx::TempDir dir;
  std::string f = dir / "1234ABCD.FLO";
  fx::write_file(f, "");
  int ready = -1;
  int pid = fx::hold_in_child(f, kTextUpdate, kDenyW, 300, &ready);
  ASSERT_GT(pid, 0);
  char c = 0;
  // Blocks until the child has tried its open. If the child dies first, read returns 0 and the
  // test fails here instead of hanging.
  ASSERT_EQ(read(ready, &c, 1), 1);
  close(ready);
  // An 'n' means the child could not open the file, so there would be nothing to wait for.
  ASSERT_EQ(c, 'y');

  std::string console;
  scrn_capture(&console);
  auto start = Clock::now();
  FILE* fp = SRC_OPEN(f.c_str(), kTextUpdate, kDenyW);
  long waited = ms_since(start);
  scrn_capture(nullptr);
  EXPECT_NE(fp, nullptr);
  // The child's 300 ms begin when it writes its byte, before this clock starts, so part of the
  // hold may already be over. Half of it is enough to prove a wait.
  EXPECT_GE(waited, 150);
  // The notice appears once however long the wait lasts, and no giving-up line follows.
  EXPECT_EQ(console, "Waiting for " + f + ": in use by another program..\n");
  SRC_CLOSE(fp);
  // Exit status 0 means the child both opened and closed the file without error.
  EXPECT_EQ(fx::wait_child(pid), 0);
}

TEST(Sharing, AnOpenGivesUpAtTheBound) {
  fx::TempDir dir;
  std::string f = dir / "HELD.TIC";
  fx::write_file(f, "x");
  const char* old = getenv("ZELVIK_SHARE_WAIT");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  // The value is in seconds: 0.3 is the 300 ms lower bound checked below.
  setenv("ZELVIK_SHARE_WAIT", "0.3", 1);
  // This process holds the file itself until after the second open returns, so that open can end
  // only by reaching its bound.
  FILE* holder = SRC_OPEN(f.c_str(), kTextRead, kDenyRW);
  ASSERT_NE(holder, nullptr);

  std::string console;
  scrn_capture(&console);
  auto start = Clock::now();
  FILE* fp = SRC_OPEN(f.c_str(), kTextRead, kDenyRW);
  long waited = ms_since(start);
  scrn_capture(nullptr);
  EXPECT_EQ(fp, nullptr);
  EXPECT_GE(waited, 300);
  // The upper limit is loose so that a busy machine does not fail the test, yet it still catches a
  // wait that ignores the setting.
  EXPECT_LT(waited, 3000);
  EXPECT_EQ(console,
            "Waiting for " + f + ": in use by another program..\nGave up waiting for " + f + "\n");
  SRC_CLOSE(holder);
  // A variable that was unset must be unset again, not left as an empty string, or later tests
  // would see a different environment.
  if (old)
    setenv("ZELVIK_SHARE_WAIT", saved.c_str(), 1);
  else
    unsetenv("ZELVIK_SHARE_WAIT");
}

// The system's own refusal is no sharing conflict: it fails at once, never retried.
TEST(Refusal, NoPermissionFailsAtOnce) {
  fx::TempDir dir;
  std::string f = dir / "LOCKED.LST";
  fx::write_file(f, "text\r\n");
  // The child may run as another user, who needs to search the directory and read the file but
  // must not be able to write it.
  chmod(dir.path().c_str(), 0755);
  chmod(f.c_str(), 0444);
  // Runs in a child because a process that gives up root with setuid cannot take it back. The exit
  // codes tell the failures apart: 10 for the setup, 1 for the refused open, 2 for the read.
  int status = fx::in_child([&] {
    // Root passes over permission bits, so the refusal can be seen only from an unprivileged user
    // id.
    if (geteuid() == 0 && setuid(65534) != 0) return 10;
    std::string console;
    scrn_capture(&console);
    auto start = Clock::now();
    FILE* fp = SRC_OPEN(f.c_str(), kTextUpdate, kDenyW);
    // Saved at once, before a later call can change errno.
    int e = errno;
    // An empty console shows that the open did not announce a wait.
    if (fp || e != EACCES || ms_since(start) > 1000 || !console.empty()) return 1;
    FILE* rd = SRC_OPEN(f.c_str(), kTextRead, kDenyW);  // reading is allowed
    if (!rd) return 2;
    SRC_CLOSE(rd);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(Refusal, ADirectoryIsNeverOpenedAsAFile) {
  fx::TempDir dir;
  fx::make_dirs(dir / "SUB");
  for (int access : {kBinRead, kTextRead, kBinUpdate, kTextWrite}) {
    OpenResult r;
    EXPECT_EQ(plat::open_stream((dir / "SUB").c_str(), access, kDenyNone, &r), nullptr);
    // The result is failed rather than sharing_conflict, which keeps a directory apart from a file
    // that is merely in use.
    EXPECT_EQ(r, OpenResult::failed);
  }
  EXPECT_FALSE(plat::file_exists((dir / "SUB").c_str()));
  EXPECT_TRUE(plat::is_directory((dir.path() + "\\SUB").c_str()));
}

TEST(TextStream, WritesCrLfAndReadsCrLfAndLfAsNewline) {
  fx::TempDir dir;
  std::string f = dir / "OUT.TXT";
  FILE* fp = SRC_OPEN(f.c_str(), kTextWrite, kDenyRW);
  ASSERT_NE(fp, nullptr);
  fputs("first\nsecond\n\nlast", fp);
  ASSERT_EQ(SRC_CLOSE(fp), 0);
  // The text after the final newline stays as it is: closing adds no line end.
  EXPECT_EQ(fx::read_file(f), "first\r\nsecond\r\n\r\nlast");

  fx::write_file(f, "dos\r\nunix\nlone\rcr\r\n\r\nend\r");
  fp = SRC_OPEN(f.c_str(), kTextRead, kDenyNone);
  ASSERT_NE(fp, nullptr);
  // A CR is dropped only when an LF follows it; the one inside "lone\rcr" and the one at the very
  // end are kept.
  EXPECT_EQ(read_all(fp), "dos\nunix\nlone\rcr\n\nend\r");
  SRC_CLOSE(fp);

  // Binary streams are raw both ways.
  fp = SRC_OPEN(f.c_str(), kBinRead, kDenyNone);
  EXPECT_EQ(read_all(fp), "dos\r\nunix\nlone\rcr\r\n\r\nend\r");
  SRC_CLOSE(fp);
}

TEST(TextStream, CrLfSplitAcrossReadsIsStillOneNewline) {
  fx::TempDir dir;
  std::string f = dir / "BIG.LST";
  std::string raw, want;
  // CR LF pairs at every offset around the 4 KiB, 8 KiB and 64 KiB marks.
  for (int i = 0; raw.size() < 200 * 1024; ++i) {
    std::string line(static_cast<size_t>(i % 97), 'a' + i % 26);
    raw += line + "\r\n";
    want += line + "\n";
  }
  fx::write_file(f, raw);
  FILE* fp = SRC_OPEN(f.c_str(), kTextRead, kDenyNone);
  ASSERT_NE(fp, nullptr);
  std::string got;
  char line[500];
  while (fgets(line, sizeof line, fp)) got += line;
  SRC_CLOSE(fp);
  EXPECT_EQ(got, want);
}

TEST(TextStream, CtrlZEndsTheText) {
  fx::TempDir dir;
  std::string f = dir / "IN.TIC";
  // The hex escape stops at G, which is no hex digit. A following word that began with A to F
  // would be swallowed into the escape.
  fx::write_file(f, "Area TEST\r\nFile A.ZIP\r\n\x1AGarbage\r\nMore\r\n");
  FILE* fp = SRC_OPEN(f.c_str(), kTextRead, kDenyRW);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(read_all(fp), "Area TEST\nFile A.ZIP\n");
  // The stream reports end of file although more bytes follow in the file.
  EXPECT_TRUE(feof(fp));
  SRC_CLOSE(fp);
}

// How the flow file is appended to: look at the last byte, then write at the end.
TEST(TextStream, SeekFromTheEndUsesRawOffsets) {
  fx::TempDir dir;
  std::string f = dir / "00010002.FLO";
  struct Case {
    std::string before;
    int last;
  } cases[] = {{"^C:\\A.ZIP\r\n", '\n'}, {"#C:\\B.ZIP", 'P'}};
  for (const Case& c : cases) {
    fx::write_file(f, c.before);
    FILE* fp = SRC_OPEN(f.c_str(), kTextUpdate, kDenyW);
    ASSERT_NE(fp, nullptr);
    // The offset counts bytes on disk: one back from the end of "\r\n" lands on the LF, not on the
    // CR.
    ASSERT_EQ(fseek(fp, -1, SEEK_END), 0);
    EXPECT_EQ(fgetc(fp), c.last);
    // C requires a seek between reading and writing on an update stream, even when the position is
    // already right.
    ASSERT_EQ(fseek(fp, 0, SEEK_END), 0);
    fputs("^C:\\NEW.ZIP\n", fp);
    ASSERT_EQ(SRC_CLOSE(fp), 0);
    // Nothing is inserted between old and new text, so in the second case the new entry directly
    // follows "B.ZIP".
    EXPECT_EQ(fx::read_file(f), c.before + "^C:\\NEW.ZIP\r\n");
  }
}

TEST(TextStream, AShortWriteIsAnError) {
  fx::TempDir dir;
  for (int access : {kTextWrite, kBinWrite}) {
    std::string f = dir / (access == kTextWrite ? "T.OUT" : "B.OUT");
    // The size limit stays with the process that sets it, so each access mode gets its own child.
    int status = fx::in_child([&] {
      if (!fx::limit_file_size(1000)) return 10;
      FILE* fp = SRC_OPEN(f.c_str(), access, kDenyRW);
      if (!fp) return 11;
      // 500 lines of 15 characters make 7500 bytes, and 8000 with CRs, far past the 1000 allowed.
      // The results of fputs are ignored on purpose of the check below.
      for (int i = 0; i < 500; ++i) fputs("a line of text\n", fp);
      // The close has to report the failure, even if the write that hit the limit happened during
      // an earlier fputs, and errno must still say why.
      return SRC_CLOSE(fp) == EOF && errno == EFBIG ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << f;
  }
}

TEST(Names, LookupAndCreateWithoutTruncateUseAnExistingCaseVariant) {
  fx::TempDir dir;
  fx::write_file(dir / "Fbbs.LST", "old\r\n");

  // The result carries the spelling found on disk, not the one asked for; with no match it is an
  // empty string, as the OTHER.LST check shows.
  EXPECT_EQ(plat::find_existing((dir / "FBBS.lst").c_str()), dir / "Fbbs.LST");
  EXPECT_TRUE(plat::file_exists((dir.path() + "\\fbbs.lst").c_str()));
  EXPECT_EQ(plat::find_existing((dir / "OTHER.LST").c_str()), "");

  FILE* fp = SRC_OPEN((dir.path() + "\\FBBS.LST").c_str(), kTextRead, kDenyRW);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(read_all(fp), "old\n");
  SRC_CLOSE(fp);

  // Appending: the one file grows, no second file appears beside it.
  fp = SRC_OPEN((dir / "fbbs.lst").c_str(), kTextUpdate, kDenyW);
  ASSERT_NE(fp, nullptr);
  fseek(fp, 0, SEEK_END);
  fputs("new\n", fp);
  ASSERT_EQ(SRC_CLOSE(fp), 0);
  EXPECT_EQ(fx::list_dir(dir.path()), std::vector<std::string>{"Fbbs.LST"});
  EXPECT_EQ(fx::read_file(dir / "Fbbs.LST"), "old\r\nnew\r\n");

  // A truncating create makes the exact name.
  fp = SRC_OPEN((dir / "fbbs.lst").c_str(), kTextWrite, kDenyRW);
  ASSERT_NE(fp, nullptr);
  SRC_CLOSE(fp);
  EXPECT_EQ(fx::list_dir(dir.path()), (std::vector<std::string>{"Fbbs.LST", "fbbs.lst"}));

  // Removal finds the case variant when the exact name is missing.
  EXPECT_EQ(plat::remove_file((dir / "fbbs.lst").c_str()), 0);
  EXPECT_EQ(plat::remove_file((dir / "FBBS.LST").c_str()), 0);
  EXPECT_TRUE(fx::list_dir(dir.path()).empty());
  EXPECT_EQ(plat::remove_file((dir / "FBBS.LST").c_str()), -1);
}

TEST(Names, ExclusiveCreateRefusesAnyExistingName) {
  fx::TempDir dir;
  std::string f = dir / "TK000001.TIC";
  OpenResult r;
  int err = 0;
  FILE* fp = plat::create_exclusive(f.c_str(), kTextWrite, &r, &err);
  ASSERT_NE(fp, nullptr);
  fputs("Area X\n", fp);
  EXPECT_EQ(SRC_CLOSE(fp), 0);
  EXPECT_EQ(fx::read_file(f), "Area X\r\n");
  // The first stream is already closed, so this refusal comes from the name existing, not from a
  // sharing conflict.
  EXPECT_EQ(plat::create_exclusive(f.c_str(), kTextWrite, &r, &err), nullptr);
  EXPECT_EQ(err, EEXIST);
}

TEST(Search, NormalFilesMatchingWithoutRegardToCaseInNameOrder) {
  fx::TempDir dir;
  fx::write_file(dir / "b.tic", "12345");
  fx::write_file(dir / "A.TIC", "");
  fx::write_file(dir / ".hidden.tic", "");
  fx::write_file(dir / "C.TXT", "");
  fx::write_file(dir / "README", "");
  // A directory whose name fits the pattern, which the search must leave out, like the dot file
  // above.
  fx::make_dirs(dir / "SUB.TIC");

  struct tm when {};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_sec = 33;
  // Lets mktime work out daylight saving itself, so the local time stays 14:07:33 in whatever zone
  // the test runs.
  when.tm_isdst = -1;
  struct utimbuf ut;
  ut.actime = ut.modtime = mktime(&when);
  utime((dir / "b.tic").c_str(), &ut);

  // Collects the names in the order the search delivers them; a return of 0 means that found holds
  // a match.
  auto search = [&](const std::string& pattern) {
    std::vector<std::string> names;
    plat::FindState state;
    plat::FindData found;
    for (int more = plat::find_first((dir.path() + "\\" + pattern).c_str(), &state, &found);
         more == 0; more = plat::find_next(&state, &found))
      names.push_back(found.name);
    return names;
  };
  EXPECT_EQ(search("*.TIC"), (std::vector<std::string>{"A.TIC", "b.tic"}));
  EXPECT_EQ(search("?.tic"), (std::vector<std::string>{"A.TIC", "b.tic"}));
  // As in DOS, *.* also matches a name without a dot. The order is by byte value, so capitals come
  // before "b.tic".
  EXPECT_EQ(search("*.*"), (std::vector<std::string>{"A.TIC", "C.TXT", "README", "b.tic"}));
  EXPECT_EQ(search("B.TIC"), std::vector<std::string>{"b.tic"});
  EXPECT_TRUE(search("*.ZIP").empty());

  plat::FindState state;
  plat::FindData found;
  ASSERT_EQ(plat::find_first((dir / "B.TIC").c_str(), &state, &found), 0);
  EXPECT_EQ(found.size, 5u);
  // DOS packs the date as years since 1980, month and day: 44, 3 and 5 give 22629.
  EXPECT_EQ(found.date, ((2024 - 1980) << 9) | (3 << 5) | 5);
  // DOS keeps seconds in steps of two, so 33 is stored as 16.
  EXPECT_EQ(found.time, (14 << 11) | (7 << 5) | 16);
  EXPECT_EQ(plat::find_next(&state, &found), -1);
}

}  // namespace
