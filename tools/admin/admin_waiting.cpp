// admin_waiting.cpp — the TICs in a node's inbound, each with what the next run would do
// with it and why it waits: its file not received yet, a file that fails its CRC, an
// area the control file lacks, a sender that may not send, a password that differs.
//
// The TICs and their files are only read, never opened for writing, so a path unit or a
// mailer watching the inbound sees nothing. The control file is read for what the
// answer needs, through the control-file reader the run uses: the inbound, BADTIC, and
// each area's links with their passwords and flags (the last INBOUND and BADTIC win; the
// first AREA of a tag counts, as in a run).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "admin.h"
#include "crc32.h"
#include "ctlfile.h"
#include "intake.h"
#include "net.h"
#include "platform.h"
#include "src.h"
#include "zelvik.h"

namespace admin {
namespace {

namespace fs = std::filesystem;

struct Link {
  std::string address, password;
  bool sends = false;
};
struct Area {
  std::string tag;
  std::vector<Link> links;
};
struct Setup {
  std::string dir;  // the node's directory, "" for the current one
  std::string inbound, badtic;
  int badtic_days = 14;
  std::vector<Area> areas;
  std::string at(const std::string& p) const {
    std::string s = plat::host_name(p.c_str());
    if (s.empty()) s = ".";
    if (s[0] == '/' || dir.empty()) return s;
    return dir + "/" + s;
  }
};

bool read_setup(const std::string& dir, Setup* s, std::string* err) {
  s->dir = dir;
  std::string ctl = (dir.empty() ? "" : dir + "/") + "zelvik.ctl";
  return ctl_read(
      ctl,
      [s](const ctl_line_view& v) {
        auto word = [&](size_t i) { return i < v.words.size() ? v.words[i] : std::string(); };
        switch (v.key) {
          case ctl_key::inbound:
            if (!word(1).empty()) s->inbound = word(1);
            break;
          case ctl_key::badtic:
            if (!word(1).empty()) {
              s->badtic = word(1);
              s->badtic_days = word(2).empty() ? 14 : atoi(word(2).c_str());
            }
            break;
          case ctl_key::area:
            if (!word(1).empty()) s->areas.push_back({word(2), {}});
            break;
          case ctl_key::link:
            if (!s->areas.empty())
              s->areas.back().links.push_back(
                  {word(0), word(1), word(2).find('*') != std::string::npos});
            break;
          default:
            break;
        }
      },
      err);
}

bool same_address(const std::string& a, const std::string& b) {
  net_addr_def x, y;
  return net_read_address(a.c_str(), &x) && net_read_address(b.c_str(), &y) &&
         net_address_text(x) == net_address_text(y);
}

// What the next run does with one TIC, in the order of its checks. `waits` says whether
// the TIC stays for a cause a later delivery cures (its file), else it is refused.
struct Verdict {
  std::string text;
  enum { ready, waits, refused } kind = ready;
};

Verdict judge(const Setup& s, const std::string& inbound, const std::string& tic_path) {
  plat::OpenResult r = plat::OpenResult::failed;
  int err = 0;
  FILE* fp =
      plat::open_stream(tic_path.c_str(), plat::kText | plat::kRead, plat::kDenyNone, &r, &err);
  if (!fp) return {std::string("cannot be read: ") + strerror(err), Verdict::refused};
  zelvik_tic_def t;
  tic_read(fp, &t);
  SRC_CLOSE(fp);
  if (t.tag.empty()) return {"refused: no Area line", Verdict::refused};
  const Area* area = nullptr;
  for (const Area& a : s.areas)
    if (!area && src_same_text(a.tag.c_str(), t.tag.c_str())) area = &a;
  std::string head = "area " + t.tag + (t.file.empty() ? "" : ", file " + t.file) + ": ";
  if (!area) return {head + "refused: the area is not in zelvik.ctl", Verdict::refused};
  if (t.file.empty()) return {head + "refused: no File line", Verdict::refused};
  if (!t.has_crc) return {head + "refused: no CRC", Verdict::refused};
  std::string file = plat::find_regular_file((inbound + t.file).c_str());
  if (file.empty() && !t.lfile.empty()) file = plat::find_regular_file((inbound + t.lfile).c_str());
  uint32_t crc = file.empty() ? 0 : CRC32_CRC(file.c_str());
  if (file.empty() || crc != t.crc_tic) {
    // A copy the mailer stored under a name of its own, as the run takes it.
    for (const std::string& n : zelvik_resend_copies(inbound, t.file))
      if (CRC32_CRC((inbound + n).c_str()) == t.crc_tic) {
        file = inbound + n;
        crc = t.crc_tic;
        head += "its resent copy " + n + " matches; ";
        break;
      }
  }
  if (file.empty()) return {head + "waits for its file (not received yet)", Verdict::waits};
  if (crc != t.crc_tic) {
    char text[160];
    snprintf(text, sizeof text,
             "waits: its file fails its CRC (ours %X, the TIC's %X); a resent copy goes "
             "through by itself",
             static_cast<unsigned>(crc), static_cast<unsigned>(t.crc_tic));
    return {head + text, Verdict::waits};
  }
  const Link* sender = nullptr;
  for (const Link& l : area->links)
    if (!sender && l.sends && same_address(l.address, t.from)) sender = &l;
  if (!sender)
    return {head + "refused: " + (t.from.empty() ? "no From line" : t.from) +
                " is not a link of the area that may send (flag *)",
            Verdict::refused};
  if (!t.has_pw || !src_same_text(t.pw.c_str(), sender->password.c_str()))
    return {head + "refused: its password is not link " + sender->address + "'s", Verdict::refused};
  return {head + "ready: the next run tosses it", Verdict::ready};
}

}  // namespace

int waiting_command(const Args& args) {
  if (args.size() > 1) return fail("usage: zelvik-admin waiting [DIR]");
  Setup s;
  std::string err;
  if (!read_setup(args.empty() ? "" : args[0], &s, &err)) return fail(err);
  std::string inbound = s.at(s.inbound.empty() ? "." : s.inbound);
  if (inbound.back() != '/') inbound += '/';
  std::error_code ec;
  std::vector<std::string> tics;
  for (fs::directory_iterator it(inbound, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.size() > 4 && src_same_text(n.substr(n.size() - 4).c_str(), ".TIC")) tics.push_back(n);
  }
  if (ec)
    return fail("cannot list the inbound " + inbound + ": " + ec.message() +
                " (run it as the user that runs zelvik)");
  std::sort(tics.begin(), tics.end());
  if (tics.empty()) {
    printf("no TICs in %s\n", inbound.c_str());
    return 0;
  }
  for (const std::string& n : tics) {
    Verdict v = judge(s, inbound, inbound + n);
    std::string after;
    if (v.kind == Verdict::refused)
      after = s.badtic.empty() ? " - it stays in the inbound (no BADTIC line)"
                               : " - the next run moves it to " + s.badtic;
    if (v.kind == Verdict::waits && !s.badtic.empty())
      after = " - BADTIC moves it " + std::to_string(s.badtic_days) + " days after it arrived";
    printf("%s  %s%s\n", n.c_str(), v.text.c_str(), after.c_str());
  }
  return 0;
}

}  // namespace admin
