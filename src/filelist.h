// filelist.h — an area's file list: the one home of its line format and of every read and
// write of it.
//
// Owns: the line "%-14.14s [00] %s" (name cut or padded to 14 columns, then the
// description with the stand-ins of the log for its control characters), the append of a
// file's line, the look for a line an interrupted import may have written, and the
// rewrite that drops a replaced file's lines (through the work file "$temp.lis" in the
// current directory, which stays on disk, and a temporary renamed over the list).
//
// Reads and writes the area's list (area->fbbs) and the work file; nothing else.
// Failures come back as results: the caller decides whether the TIC waits for a later run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "src.h"

namespace filelist {

// The file's line, without its line end.
std::string line(const std::string& file, const std::string& desc);

// Appends `text` (one line, without its line end) to the list, on a line of its own,
// all of it or none of it (src_append_line: `only_while` and `before_write` as there).
SrcAppend append(const char* list, const std::string& text, const char* only_while = nullptr,
                 const std::function<bool(int64_t)>& before_write = {});

// Whether the list holds, from the byte `from` on, a line equal to `text`: the line an
// append that was interrupted after its write may have left (an append always starts its
// line on a line of its own, so the line starts at or after `from`).
bool holds(const char* list, const std::string& text, int64_t from);

enum class Removed {
  done,    // the list holds no line of the file (any it had are gone), or there is no list
  failed,  // the list could not be rewritten: it is as it was, every line still in it
};
struct Removal {
  Removed result = Removed::done;
  std::string why;  // for failed: which file and what went wrong, for the SysOp
};
// Rewrites the list without the lines that belong to `name`: a line belongs to a file
// when the text before its first blank (a tab does not count) is the name in any case.
// A line without a blank, or one that begins with one (a description continued), belongs
// to none. A missing list is not created (only the empty work file appears). A list that
// exists but cannot be opened (an open-file limit), a work file that cannot be written,
// or a rename that fails leaves the list untouched and is `failed`: the caller keeps the
// file the lines name, so the list never names a file that is gone.
// With `continuations`, the lines that continue a removed line's description (they
// begin with a blank or a tab) go with it.
Removal remove(const char* list, const char* name, bool continuations = false);

// A line that continues the description of the line above it (a TIC's Ldesc line): 20
// blanks, up to the description's column, then the text with the stand-ins of the log.
std::string continuation(const std::string& text);

}  // namespace filelist
