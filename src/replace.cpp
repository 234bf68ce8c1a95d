// replace.cpp — REM_FILE: a replaced file's lines taken out of the area's file list.
//
// The rewrite itself is the file list's own (filelist::remove); this says what went
// wrong, so that the caller keeps the older file while its line is still listed.
#include <string>

#include "filelist.h"
#include "scrn.h"
#include "zelvik.h"

bool REM_FILE(const char* name, zelvik_area_def* area) {
  const filelist::Removal r = filelist::remove(area->fbbs, name, zelvik_parm.ldesc != 0);
  if (r.result == filelist::Removed::done) return true;
  SCRN_LOG(("Write Failed: " + r.why + " - " + name +
            " and its list line stay; the next run tries again once the fault is mended\n")
               .c_str());
  return false;
}
