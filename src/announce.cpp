// announce.cpp — telling the users what came in: after a run that imported files, a
// netmail of the run's new files (ANNOUNCE) and the same text appended to a report file
// for the BBS to show (REPORT).
//
// Owns the text both carry: a heading with the time of the run, then the files grouped by
// area in the order the areas were first met, one line per file with its name (and its
// long name, when the TIC gave one), its size and its description. Passthrough files are
// not imported and never appear; nothing is written when a run imported nothing.
//
// Writes the report file (appended, on a line of its own, all or nothing) and one netmail
// in the NETMAIL directory (the first outbound directory without one).
#include "announce.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "intake.h"
#include "net.h"
#include "platform.h"
#include "run.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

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

void zelvik_announce(const std::vector<zelvik_new_file_def>& news) {
  const zelvik_parm_def& p = zelvik_parm;
  if (news.empty()) return;
  const int64_t now = plat::clock().now();
  if (!p.announce && !p.report[0]) return;
  const std::string text = announce_text(news, now);
  if (p.report[0]) {
    SrcAppend a = src_append_line(p.report, text);
    if (a.result != SrcAppended::ok)
      scrn_log_text(std::string("Can't Write Report ") + p.report + ": " + a.why() +
                    " - this run's new files are not in it\n");
  }
  if (!p.announce) return;
  if (p.nbr_aka == 0 || (p.nbr_out == 0 && !p.netmail[0])) {
    scrn_log_text(
        "Announcement Not Written: ANNOUNCE needs a NODE line, and a NETMAIL or an OUTBOUND "
        "line\n");
    return;
  }
  net_addr_def to, ours;
  net_read_address(p.announce_at[0] ? p.announce_at : p.akas[0], &to);
  net_read_address(p.akas[0], &ours);
  net_msg_def h;
  memset(&h, 0, sizeof h);
  src_copy_field(h.fromname, sizeof h.fromname, "Auto Control Tic");
  src_copy_field(h.toname, sizeof h.toname, p.announce_to[0] ? p.announce_to : "SysOp");
  src_copy_field(h.subject, sizeof h.subject, "New Files");
  h.to_zone = to.zone;
  h.to_net = to.net;
  h.to_node = to.node;
  h.fm_zone = ours.zone;
  h.fm_net = ours.net;
  h.fm_node = ours.node;
  // Local and KillSent (0x0080): a message to read, sent on when it is for another node.
  h.attribute = static_cast<int16_t>(netattr::kLocal | 0x0080);
  std::string body = "\001INTL " + net_address_text(to.zone, to.net, to.node) + " " +
                     net_address_text(ours.zone, ours.net, ours.node) + "\r\n";
  if (ours.point) body += "\001FMPT " + std::to_string(static_cast<uint16_t>(ours.point)) + "\r\n";
  if (to.point) body += "\001TOPT " + std::to_string(static_cast<uint16_t>(to.point)) + "\r\n";
  body += std::string("\001PID: Zelvik ") + kZelvikVersion + "\r\n";
  for (char c : text) body += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Where netmail is read and tossed: the NETMAIL directory when there is one.
  const char* dir = p.netmail[0] ? p.netmail : p.outbound[0];
  std::string written, why;
  if (!net_write_stored(dir, h, body, &written, &why))
    scrn_log_text("Announcement Not Written: " + why + "\n");
}
