// replace.cpp — taking a replaced file's lines out of the area's file list.
//
// Owns: the rewrite of an area's file list (area->fbbs) without the lines of one file,
// through the work file "$temp.lis" in the current directory, whose text then replaces the
// list in one rename (the work file stays on disk). The file index database is not touched.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

constexpr const char* kWorkFile = "$temp.lis";

// A list line belongs to `name` when the text before its first blank (a tab does not
// count) is the name in any case. A line without a blank, or one that begins with a
// blank (a description continued), belongs to no file.
bool belongs_to(const char* head, const char* name) {
  const char* blank = strchr(head, ' ');
  if (!blank) return false;
  std::string first(head, static_cast<size_t>(blank - head));
  return src_same_text(first.c_str(), name);
}

// Puts the work file's text in place of the list: written into a temporary beside the
// list and renamed over it, so a run killed or a disk that fills half-way leaves the old
// list whole, never a list cut short. The caller still holds the old list (deny read and
// write), so no other program appends to it meanwhile. The text comes from memory, not
// from a second open of the work file: once the work file is closed, another run's
// rewrite (of another area's list, in the same directory) may truncate and refill it
// before it could be read back. Empty, or what went wrong.
std::string put_in_place(const char* list, const std::string& text) {
  std::string target = plat::find_existing(list), why;
  bool ok = src_replace_file(
      target.c_str(),
      [&](FILE* to, int* err) {
        if (fwrite(text.data(), 1, text.size(), to) == text.size()) return true;
        *err = errno;
        return false;
      },
      false, &why);
  return ok ? std::string() : std::string(list) + ": " + why;
}

}  // namespace

void REM_FILE(const char* name, zelvik_area_def* area) {
  FILE* in = SRC_OPEN(area->fbbs, 0x4001, 0x10);
  FILE* out = SRC_OPEN(kWorkFile, 0x4302, 0x10);
  if (!in || !out) {  // a missing list is not created; only the work file appears
    SRC_CLOSE(in);
    SRC_CLOSE(out);
    return;
  }

  // Lines are taken whole: the test looks at the first piece of a line longer than one
  // read, and the pieces after it go (or stay) with it.
  bool ok = true;
  int err = 0;
  // Pieces are moved by their length, so a NUL byte in a line neither cuts the line
  // nor joins it to the next one.
  std::string kept;  // the work file's text, which then replaces the list
  auto put = [&](const char* bytes, size_t len) {
    // As the text stream writes it to the work file: each line end as CR LF.
    for (size_t i = 0; i < len; ++i) {
      if (bytes[i] == '\n') kept += '\r';
      kept += bytes[i];
    }
    if (ok && fwrite(bytes, 1, len, out) != len) {
      ok = false;
      err = errno;
    }
  };
  SrcLines rd(in, SrcLines::Mode::whole);
  bool dropped = false;  // the line before was one of the file's
  while (rd.next()) {
    // With LDESC, the lines that continue a file's description (they begin with a blank
    // or a tab) go with its line.
    const bool continues = rd.head()[0] == ' ' || rd.head()[0] == '\t';
    bool keep = !belongs_to(rd.head(), name) && !(zelvik_parm.ldesc && dropped && continues);
    if (!continues || !keep) dropped = !keep;
    if (keep) put(rd.head(), rd.head_len());
    rd.rest([&](const char* piece, size_t len) {
      if (keep) put(piece, len);
    });
  }
  errno = 0;
  if (SRC_CLOSE(out) != 0 && ok) {
    ok = false;
    err = errno;
  }

  // A work file that was not written whole must not replace the list: the lines it lacks
  // would be lost.
  if (!ok) {
    SRC_CLOSE(in);
    SCRN_LOG("Write Failed: ");
    SCRN_LOG(kWorkFile);
    SCRN_LOG(": ");
    SCRN_LOG(err ? strerror(err) : "write error");
    SCRN_LOG("\n");
    return;
  }
  std::string failed = put_in_place(area->fbbs, kept);
  SRC_CLOSE(in);
  if (!failed.empty()) {
    SCRN_LOG("Write Failed: ");
    SCRN_LOG(failed.c_str());
    SCRN_LOG("\n");
  }
}
