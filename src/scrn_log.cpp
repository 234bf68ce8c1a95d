// scrn_log.cpp — the log file: the record of what each TIC became, beside the console.
//
// Owns the one log stream. A LOGFILE line opens it (text: "\n" is CR LF on disk), for
// update, created when missing, positioned at its end so each run appends. Every logged
// text goes into it unchanged and then to the console. A later LOGFILE line takes over:
// the earlier stream stays open but receives nothing more; it is kept here so that it
// is still closed in the end.
//
// Flushing: the whole of each line is on disk once its last fragment (the one that ends
// with "\n") is logged, and everything is when scrn_log_flush() runs, before the run
// reads the log back as the text of its summary netmail.
//
// A heading (LOGDATE's dated line) goes into a log stream once, just before the first
// text logged into it, so a run that logs nothing leaves the file as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "scrn.h"
#include "src.h"

namespace {

FILE* log = nullptr;
std::vector<FILE*> retired;  // streams of earlier LOGFILE lines, open until the end
std::string heading;         // empty: none asked for
bool heading_due = false;    // the current stream has not had the heading yet

}  // namespace

void SCRN_LOG_INIT(const char* name) {
  if (log) {
    fflush(log);
    retired.push_back(log);
  }
  log = SRC_OPEN(name, plat::kText | plat::kCreate | plat::kReadWrite, plat::kDenyWrite);
  heading_due = !heading.empty();
  if (log) {
    fseek(log, 0, SEEK_END);
  } else {
    // Said on the console only (there is no log to say it in): a run that cannot log
    // would otherwise lose its record without a word.
    int err = errno;
    SCRN_SEND("Can't Open Log File ");
    SCRN_SEND(name);
    SCRN_SEND(": ");
    SCRN_SEND(err ? strerror(err) : "cannot open");
    SCRN_SEND(" - this run is not logged; fix the LOGFILE line\n");
  }
}

void SCRN_LOG(const char* txt) {
  // Text from a TIC may hold control characters: the log (and the summary netmail made
  // of it) shows their stand-ins, so `tail -f` or `cat` of it plays nothing.
  std::string shown;
  if (src_needs_stand_in(txt)) txt = (shown = src_visible(txt)).c_str();
  if (log) {
    // A write error goes unreported: the console still shows the text.
    if (heading_due) fputs(heading.c_str(), log);
    heading_due = false;
    fputs(txt, log);
    size_t len = strlen(txt);
    if (len > 0 && txt[len - 1] == '\n') fflush(log);
  }
  SCRN_SEND(txt);
}

void scrn_log_text(const std::string& text) {
  SCRN_LOG(src_visible(text).c_str());
}

void scrn_log_heading(const char* line) {
  heading = line;
  heading_due = true;
}

void scrn_send_text(std::string_view text) {
  SCRN_SEND(src_visible(text).c_str());
}

void scrn_log_flush() {
  if (log) fflush(log);
}

void scrn_log_reset() {
  SRC_CLOSE(log);
  log = nullptr;
  for (FILE* fp : retired) SRC_CLOSE(fp);
  retired.clear();
  heading.clear();
  heading_due = false;
}
