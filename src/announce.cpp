// announce.cpp — telling the users what came in: after a run that imported files, a
// netmail of the run's new files (ANNOUNCE) and the same text appended to a report file
// for the BBS to show (REPORT).
//
// Owns the text both carry: a heading with the time of the run, then the files grouped by
// area in the order the areas were first met, one line per file with its name (and its
// long name, when the TIC gave one), its size and its description. Passthrough files are
// not imported and never appear; nothing is written when a run imported nothing.
//
// Writes the report file (appended, on a line of its own, all or nothing), one netmail in
// the first outbound directory, and a short-lived body file in the work directory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "net.h"
#include "platform.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

void log_text(const std::string& text) {
  SCRN_LOG(text.c_str());
}

// The netmail's text is read from a file: a name of its own in the work directory, taken
// by an exclusive create so two runs never share one, removed once the message is written.
bool write_body(const std::string& text, std::string* made) {
  uint32_t n = static_cast<uint32_t>(plat::clock().now());
  for (int tries = 0; tries < 1000; ++tries, ++n) {
    char name[32];
    snprintf(name, sizeof name, "announce.%08X.txt", static_cast<unsigned>(n));
    plat::OpenResult r;
    int err = 0;
    FILE* fp = plat::create_exclusive(name, 0x4302, &r, &err);
    if (!fp) {
      if (err == EEXIST) continue;
      log_text(std::string("Can't Write Announcement ") + name + ": " + strerror(err) + "\n");
      return false;
    }
    bool ok = fputs(text.c_str(), fp) >= 0;
    ok = SRC_CLOSE(fp) == 0 && ok;
    if (!ok) {
      plat::remove_file(name);
      log_text(std::string("Can't Write Announcement ") + name + " (disk full?)\n");
      return false;
    }
    *made = name;
    return true;
  }
  return false;
}

}  // namespace

std::string announce_text(const std::vector<zelvik_new_file_def>& news, int64_t when) {
  struct tm lt;
  memset(&lt, 0, sizeof lt);
  plat::local_time(when, &lt);
  char stamp[64];
  if (strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &lt) == 0) stamp[0] = 0;
  const char* us = zelvik_parm.nbr_aka ? zelvik_parm.akas[0] : "";
  std::string text = std::string("New files at ") + us + ", " + stamp + "\n";
  std::vector<std::string> tags;
  for (const zelvik_new_file_def& f : news) {
    bool seen = false;
    for (const std::string& t : tags) seen = seen || src_same_text(t.c_str(), f.tag.c_str());
    if (!seen) tags.push_back(f.tag);
  }
  for (const std::string& tag : tags) {
    text += "\nArea " + tag + "\n";
    for (const zelvik_new_file_def& f : news) {
      if (!src_same_text(f.tag.c_str(), tag.c_str())) continue;
      std::string name = f.file;
      if (!f.lfile.empty() && f.lfile != f.file) name += " (" + f.lfile + ")";
      std::string column = name;
      if (column.size() < 14) column.resize(14, ' ');
      char size[24];
      snprintf(size, sizeof size, "%10lld", static_cast<long long>(f.size));
      text += "  " + column + " " + size + "  " + src_visible(f.desc.c_str()) + "\n";
    }
  }
  return text;
}

std::string imported_line(const zelvik_new_file_def& f, int64_t when) {
  auto field = [](const std::string& s) {
    std::string out = src_visible(s.c_str());
    for (char& c : out)
      if (c == '\t') c = ' ';
    return out;
  };
  return std::to_string(when) + "\t" + field(f.tag) + "\t" + field(f.file) + "\t" + field(f.lfile) +
         "\t" + std::to_string(f.size) + "\t" + field(f.desc);
}

void zelvik_announce(const std::vector<zelvik_new_file_def>& news) {
  const zelvik_parm_def& p = zelvik_parm;
  if (news.empty()) return;
  const int64_t now = plat::clock().now();
  if (!p.announce && !p.report[0]) return;
  const std::string text = announce_text(news, now);
  if (p.report[0]) {
    SrcAppend a = src_append_line(p.report, text);
    if (a.result != SrcAppended::ok)
      log_text(std::string("Can't Write Report ") + p.report + ": " + a.why() +
               " - this run's new files are not in it\n");
  }
  if (!p.announce) return;
  if (p.nbr_aka == 0 || p.nbr_out == 0) {
    log_text("Announcement Not Written: ANNOUNCE needs a NODE and an OUTBOUND line\n");
    return;
  }
  net_addr_def to, ours;
  net_read_address(p.announce_at[0] ? p.announce_at : p.akas[0], &to);
  net_read_address(p.akas[0], &ours);
  std::string body;
  if (!write_body(text, &body)) return;
  std::string written;
  int err = 0;
  // Local 0x0100 and KillSent 0x0080: a message to read, sent by the mailer when it is
  // for another node.
  if (!net_make_msg(p.outbound[0], "Auto Control Tic", p.announce_to[0] ? p.announce_to : "SysOp",
                    "New Files", nullptr, body.c_str(), to, ours, 0x0180, &written, &err))
    log_text(std::string("Announcement Not Written: ") + (err ? strerror(err) : "write error") +
             "\n");
  plat::remove_file(body.c_str());
}
