// replace.cpp — taking a replaced file's lines out of the area's file list.
//
// Owns: the rewrite of an area's file list (area->fbbs) without the lines of one file,
// through the work file "$temp.lis" in the current directory, which is copied back over
// the list and left on disk. The file index database is not touched.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

constexpr int kLineBuf = 500;  // one read gives at most 499 characters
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
  auto put = [&](const char* text) {
    if (ok && fputs(text, out) < 0) {
      ok = false;
      err = errno;
    }
  };
  char piece[kLineBuf];
  while (fgets(piece, kLineBuf, in)) {
    bool keep = !belongs_to(piece, name);
    if (keep) put(piece);
    while (!strchr(piece, '\n') && fgets(piece, kLineBuf, in))
      if (keep) put(piece);
  }
  SRC_CLOSE(in);
  errno = 0;
  if (SRC_CLOSE(out) != 0 && ok) {
    ok = false;
    err = errno;
  }

  // A work file that was not written whole must not replace the list: the lines it lacks
  // would be lost.
  if (!ok) {
    SCRN_LOG("Write Failed: ");
    SCRN_LOG(kWorkFile);
    SCRN_LOG(": ");
    SCRN_LOG(err ? strerror(err) : "write error");
    SCRN_LOG("\n");
    return;
  }
  SRC_COPY(kWorkFile, area->fbbs);
}
