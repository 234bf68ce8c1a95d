// fuzz_support.h — what every fuzz target shares: a private working directory for the
// whole process, file helpers, a quiet console, a clock driven by hand and a check that
// stops the run with a message.
//
// Every target works inside the directory sandbox() makes under $TMPDIR (or /tmp): it
// becomes the current directory, every path a target gives the program is relative to it,
// and it is removed when the process ends. Targets clear what an input left behind before
// the next input runs, so nothing accumulates and every input meets the same tree.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform.h"
#include "scrn.h"

namespace fz {

namespace fs = std::filesystem;

// Stops the run: libFuzzer reports the input that got here as a crash.
[[noreturn]] inline void fail(const std::string& what) {
  fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  fflush(stderr);
  abort();
}
inline void check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

inline void remove_sandbox();

// The process's working directory, made and entered on first use (from
// LLVMFuzzerInitialize). It is the current directory from then on, so the corpus
// directories and the artifact prefix given to a target must be absolute paths.
inline const std::string& sandbox() {
  // Never destroyed: the exit handler that removes the directory still needs its name.
  static const std::string* dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvik-fuzz-XXXXXX";
    auto* made = new std::string(pattern);
    if (!mkdtemp(made->data())) fail("cannot make a temporary directory from " + pattern);
    if (chdir(made->c_str()) != 0) fail("cannot enter " + *made);
    atexit(remove_sandbox);
    return made;
  }();
  return *dir;
}

inline void remove_sandbox() {
  std::error_code ec;
  // Leave it first: the directory is the current one.
  if (chdir("/") == 0) fs::remove_all(sandbox(), ec);
}

// Settings every target wants: short sharing waits (nothing here holds a file for long),
// and a small area table, so that each input's start-up allocation stays cheap.
inline void quiet_environment(size_t area_entry_size, int entries) {
  setenv("ZELVIK_SHARE_WAIT", "0.01", 1);
  // The table is sized at 60 percent of the free memory, less 20 entries.
  uint64_t memory = (static_cast<uint64_t>(entries) + 20) * area_entry_size * 100 / 60 + 100;
  setenv("ZELVIK_FREE_MEMORY", std::to_string(memory).c_str(), 1);
}

// Catches the console for the life of the object (nothing reaches standard output).
class QuietConsole {
 public:
  QuietConsole() { scrn_capture(&record); }
  ~QuietConsole() { scrn_capture(nullptr); }
  std::string record;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Removes everything in the current directory but the names in `keep`.
inline void clear_except(const std::set<std::string>& keep) {
  for (const auto& entry : fs::directory_iterator(".")) {
    if (keep.count(entry.path().filename().string())) continue;
    std::error_code ec;
    fs::remove_all(entry.path(), ec);
    if (ec) fail("cannot remove " + entry.path().string() + ": " + ec.message());
  }
}

inline void make_dir(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) fail("cannot make " + path + ": " + ec.message());
}

// Every regular file under `dir` (relative names) with its bytes.
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = read_file(entry.path().string());
  return files;
}

// A clock that stands still until the code under test pauses, then moves one second.
using HandClock = plat::SteppedClock;

// The text with every byte after `prefix` replaced by `mask` on each line (lines end at
// LF) that begins with `prefix`; the length and the line structure stay as they were.
inline std::string lines_with_prefix_masked(const std::string& text, const std::string& prefix,
                                            char mask) {
  std::string out = text;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (out.compare(start, prefix.size(), prefix) == 0) {
      for (size_t i = start + prefix.size(); i < end; ++i) {
        char c = out[i];
        // Bytes that shape the text (line ends, the DOS end-of-text mark, NUL) stay.
        if (c != '\r' && c != '\0' && c != '\x1a') out[i] = mask;
      }
    }
    start = end + 1;
  }
  return out;
}

}  // namespace fz
