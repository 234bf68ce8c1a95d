// fixtures.h — small builders shared by the tests: a temporary directory, file helpers,
// an area-file writer, a TIC writer, a temporary BBS tree, a driven clock, and two ways
// to run the program (in this process, or the real binary as a child).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"

namespace fx {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Changes the working directory for the lifetime of the object.
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& dir);
  ~ChangeDir();

 private:
  std::string old_;
};

// Sets (or, with nullptr, unsets) an environment variable for the object's lifetime; the
// runs it starts inherit it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);  // empty when missing
bool exists(const std::string& path);
void make_dirs(const std::string& path);
// Names in a directory (no "." / ".."), sorted.
std::vector<std::string> list_dir(const std::string& dir);
// "a\nb\n" -> "a\r\nb\r\n" (how the program's text files look on disk).
std::string crlf(const std::string& text);

// One area-file record, encoded by its published offsets (independently of the
// program's decoder, so the tests check it).
struct AreaRecord {
  uint16_t area = 0;
  std::string name, path, fbbs, fdb, desc;
  int16_t revision = 0;
};
// AreaRecord in one call (designated initializers would leave members out, which
// -Wextra warns about).
AreaRecord area(uint16_t number, const std::string& name, const std::string& path,
                const std::string& fbbs, const std::string& fdb = "");
std::string encode_area(const AreaRecord& r);
void write_area_file(const std::string& file, const std::vector<AreaRecord>& records);

// An incoming TIC's text; lines() gives the usual order, extra lines are appended
// verbatim. to_text() joins with CR LF.
struct Tic {
  std::string area = "TESTAREA";
  std::string origin = "1:100/1";
  std::string from = "1:100/1";
  std::string file = "TEST.ZIP";
  std::string desc = "A test file";
  std::string crc;  // hex text; empty -> computed by the caller
  std::string pw = "SECRET";
  std::vector<std::string> extra;  // lines between Crc and Pw (Path, Seenby, Replaces...)
  std::string to_text() const;
};
// CRC-32 of bytes by the byte-at-a-time reference method (independent of the program).
uint32_t reference_crc(const std::string& bytes);
std::string hex(uint32_t v);  // upper case, no leading zeros

// A temporary BBS tree: root/inbound/, root/outbound/, root/areas/<name>/ directories,
// root/zelvik.ctl and root/dvnpath.ctl written by the test.
struct BbsTree {
  TempDir dir;
  std::string root() const { return dir.path(); }
  std::string inbound() const { return dir.path() + "/inbound/"; }
  std::string outbound() const { return dir.path() + "/outbound/"; }
  BbsTree();
  // Makes root/areas/<name>/ and returns its path with a trailing '/'.
  std::string area_dir(const std::string& name);
  void control(const std::string& text);               // writes zelvik.ctl (CR LF)
  void areas(const std::vector<AreaRecord>& records);  // writes dvnpath.ctl
  // Writes a data file and its TIC into the inbound; fills tic.crc when empty.
  void hatch(const std::string& tic_name, Tic tic, const std::string& data);
};

// A clock the test drives: now() returns the set time; pause() advances it one second.
using TestClock = plat::SteppedClock;

// Installs a TestClock for the scope.
class DrivenClock {
 public:
  explicit DrivenClock(int64_t start);
  ~DrivenClock();
  TestClock& clock() { return clock_; }

 private:
  TestClock clock_;
};

// Runs the program in this process in `dir` (state reset before and after), returns
// what the console received.
std::string run_in_process(const std::string& dir);

// Everything a descriptor (a child's output pipe) gives until its end; then closes it.
std::string read_to_end(int fd);

// Runs a program as a child in `dir` with extra environment entries ("K=V"); returns
// its standard output, and its exit status in *status.
std::string run_child(const std::vector<std::string>& argv, const std::string& dir, int* status,
                      const std::vector<std::string>& env = {});
// Runs a program as a child on a terminal of its own (a pseudo-terminal of `rows` x
// `cols`, raw, so the bytes arrive as written) in `dir`, with extra environment entries
// ("K=V" sets, a bare "K" unsets); returns every byte it wrote, its exit status in
// *status. `during`, when given, runs on a thread of its own once the child has started,
// with its pid, while its output is read.
std::string run_on_terminal(const std::vector<std::string>& argv, const std::string& dir, int rows,
                            int cols, int* status, const std::vector<std::string>& env = {},
                            const std::function<void(int pid)>& during = {});

// The built program paths.
std::string zelvik_binary();
std::string admin_binary();

}  // namespace fx
