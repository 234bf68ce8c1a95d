// scrn_log.cpp — the log file: the record of what each TIC became, beside the console.
//
// Owns the one log stream. A LOGFILE line names it and checks that this user may write
// it; the stream opens (text: "\n" is CR LF on disk, for update, created when missing,
// positioned at its end so each run appends) with the first text logged, so a run that
// logs nothing never opens the file for writing. Every logged
// text goes into it unchanged and then to the console. A later LOGFILE line takes over:
// the earlier stream stays open but receives nothing more; it is kept here so that it
// is still closed in the end.
//
// Flushing: the whole of each line is written once its last fragment (the one that ends
// with "\n") is logged, and everything is when scrn_log_flush() runs, before the run
// reads the log back as the text of its summary netmail. While a TIC is handled
// (scrn_log_gather) its lines are written together, before each note of its progress
// record and at its end.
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

// The log's state for the run. SCRN_LOG and SCRN_LOG_INIT keep their fixed signatures,
// so one instance (log_file()) stands behind them and every call is handed it.
struct LogFile {
  FILE* stream = nullptr;
  std::vector<FILE*> retired;  // streams of earlier LOGFILE lines, open until the end
  std::string heading;         // empty: none asked for
  bool heading_due = false;    // the current stream has not had the heading yet
  std::string pending;         // the LOGFILE named, not opened yet: nothing was logged
  bool gather = false;         // a TIC is handled: lines wait for its next note or its end
};

LogFile& log_file() {
  static LogFile l;
  return l;
}

// Said on the console only (there is no log to say it in): a run that cannot log would
// otherwise lose its record without a word.
void cannot_log(const std::string& name, int err) {
  SCRN_SEND("Can't Open Log File ");
  SCRN_SEND(name.c_str());
  SCRN_SEND(": ");
  SCRN_SEND(err ? strerror(err) : "cannot open");
  SCRN_SEND(" - this run is not logged; fix the LOGFILE line\n");
}

// Opens the named log at the first text that goes into it.
void open_pending(LogFile& l) {
  if (l.stream || l.pending.empty()) return;
  std::string name;
  name.swap(l.pending);
  l.stream =
      SRC_OPEN(name.c_str(), plat::kText | plat::kCreate | plat::kReadWrite, plat::kDenyWrite);
  if (l.stream)
    fseek(l.stream, 0, SEEK_END);
  else
    cannot_log(name, errno);
}

}  // namespace

void SCRN_LOG_INIT(const char* name) {
  LogFile& l = log_file();
  if (l.stream) {
    fflush(l.stream);
    l.retired.push_back(l.stream);
    l.stream = nullptr;
  }
  l.pending.clear();
  l.heading_due = !l.heading.empty();
  if (int err = plat::file_writable(name))
    cannot_log(name, err);
  else
    l.pending = name;
}

void SCRN_LOG(const char* txt) {
  LogFile& l = log_file();
  // Text from a TIC may hold control characters: the log (and the summary netmail made
  // of it) shows their stand-ins, so `tail -f` or `cat` of it plays nothing.
  std::string shown;
  if (src_needs_stand_in(txt)) txt = (shown = src_visible(txt)).c_str();
  open_pending(l);
  if (l.stream) {
    // A write error goes unreported: the console still shows the text.
    if (l.heading_due) fputs(l.heading.c_str(), l.stream);
    l.heading_due = false;
    fputs(txt, l.stream);
    size_t len = strlen(txt);
    if (!l.gather && len > 0 && txt[len - 1] == '\n') fflush(l.stream);
  }
  SCRN_SEND(txt);
}

void scrn_log_text(const std::string& text) {
  SCRN_LOG(src_visible(text).c_str());
}

void scrn_log_heading(const char* line) {
  LogFile& l = log_file();
  l.heading = line;
  l.heading_due = true;
}

void scrn_send_text(std::string_view text) {
  SCRN_SEND(src_visible(text).c_str());
}

void scrn_log_flush() {
  LogFile& l = log_file();
  if (l.stream) fflush(l.stream);
}

void scrn_log_gather(bool on) {
  LogFile& l = log_file();
  if (!on && l.stream) fflush(l.stream);
  l.gather = on;
}

void scrn_log_reset() {
  LogFile& l = log_file();
  SRC_CLOSE(l.stream);
  l.stream = nullptr;
  for (FILE* fp : l.retired) SRC_CLOSE(fp);
  l.retired.clear();
  l.pending.clear();
  l.heading.clear();
  l.heading_due = false;
  l.gather = false;
}
