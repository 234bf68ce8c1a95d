// admin_links.cpp — the links of the node's areas, listed and changed from the command
// line: the same changes FileFix makes by netmail, through the same control-file editor
// (its lock, its whole-file replacement, its backup), so a run or FileFix answering at
// the same time never loses a change made here, nor this one a change of theirs.
//
// A command's changes are all checked before any is made: either every TAG is changed
// and the file written once, or nothing is written and the message says why.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin.h"
#include "ctlfile.h"
#include "net.h"
#include "platform.h"

namespace admin {
namespace {

constexpr const char kUsage[] =
    "usage: zelvik-admin links list [ADDRESS] [--dir DIR]\n"
    "       zelvik-admin links add ADDRESS TAG... [--password P] [--flags F] [--dir DIR]\n"
    "       zelvik-admin links remove ADDRESS TAG... [--dir DIR]\n"
    "       zelvik-admin links password ADDRESS NEWPASSWORD [--dir DIR]\n"
    "       zelvik-admin links pause|resume ADDRESS [--dir DIR]";

std::string ctl_of(const Options& o) {
  const std::string* d = o.get("dir");
  return (d && !d->empty() ? *d + "/" : std::string()) + "zelvik.ctl";
}

bool read_address(const std::string& text, net_addr_def* a, std::string* err) {
  if (net_read_address(text.c_str(), a)) return true;
  *err = "'" + text + "' is not an address (write zone:net/node or zone:net/node.point)";
  return false;
}

// A password or flags token as the control file can hold it: one token, no comment mark.
bool valid_token(const std::string& what, const std::string& v, size_t limit, std::string* err) {
  bool ok = !v.empty() && v.size() <= limit;
  for (unsigned char c : v) ok = ok && c > 0x20 && c < 0x7f && c != ';';
  if (!ok)
    *err = what + " '" + v + "' must be 1 to " + std::to_string(limit) +
           " printable characters without blanks or ';'";
  return ok;
}

// The TIC password and flags a link already has: its first link line with a password.
const ctl_link_def* setup_of(const ctl_doc& d, const net_addr_def& a) {
  for (const ctl_area_def& area : d.areas())
    for (const ctl_link_def& l : area.links)
      if (ctl_same_address(l.addr, a) && !l.pwd.empty()) return &l;
  return nullptr;
}

int list(const Options& o) {
  if (o.positional.size() > 2) return fail(kUsage);
  net_addr_def only{};
  std::string err;
  bool one = o.positional.size() == 2;
  if (one && !read_address(o.positional[1], &only, &err)) return fail(err);
  // A plain read: the editor replaces the file in one step, so no lock is needed to see
  // one whole version of it.
  std::string text;
  const std::string ctl = ctl_of(o);
  if (int e = plat::read_exact(ctl.c_str(), &text))
    return fail("cannot read " + ctl + ": " + strerror(e));
  const ctl_doc d(text);
  // Every address in the order it first appears, with its areas.
  std::vector<net_addr_def> seen;
  for (const ctl_area_def& a : d.areas())
    for (const ctl_link_def& l : a.links) {
      bool known = false;
      for (const net_addr_def& s : seen) known = known || ctl_same_address(s, l.addr);
      if (!known && (!one || ctl_same_address(l.addr, only))) seen.push_back(l.addr);
    }
  for (const ctl_entry_def& e : d.filefix()) {
    bool known = false;
    for (const net_addr_def& s : seen) known = known || ctl_same_address(s, e.addr);
    if (!known && (!one || ctl_same_address(e.addr, only))) seen.push_back(e.addr);
  }
  if (one && seen.empty()) return fail(o.positional[1] + " is not a link of any area");
  for (const net_addr_def& s : seen) {
    bool filefix = false;
    for (const ctl_entry_def& e : d.filefix()) filefix = filefix || ctl_same_address(e.addr, s);
    std::vector<std::string> rows;
    bool pwd = false;
    for (const ctl_area_def& a : d.areas())
      for (const ctl_link_def& l : a.links)
        if (ctl_same_address(l.addr, s)) {
          pwd = pwd || !l.pwd.empty();
          rows.push_back("  " + a.tag + (l.flags.empty() ? "" : "  " + l.flags) +
                         (a.closed ? "  (closed to FileFix)" : ""));
        }
    printf("%s  %zu area%s%s%s%s\n", net_address_text(s).c_str(), rows.size(),
           rows.size() == 1 ? "" : "s", pwd ? "" : "  no TIC password", filefix ? "  FileFix" : "",
           d.is_paused(s) ? "  paused" : "");
    for (const std::string& r : rows) printf("%s\n", r.c_str());
  }
  return 0;
}

int change(const Options& o, const std::string& what) {
  const auto& p = o.positional;
  std::string err;
  net_addr_def who{};
  if (p.size() < 2 || !read_address(p[1], &who, &err)) return fail(err.empty() ? kUsage : err);
  const std::string address = net_address_text(who);
  std::vector<std::string> done;
  auto edit = [&](ctl_doc& d, std::string* why) -> bool {
    if (what == "pause" || what == "resume") {
      if (p.size() != 2) return *why = kUsage, false;
      bool on = what == "pause";
      if (d.is_paused(who) == on) {
        done.push_back(address + (on ? " is already paused" : " is not paused"));
        return true;
      }
      d.set_paused(address, on);
      done.push_back(address +
                     (on ? " paused: sent nothing until resumed, its areas kept" : " resumed"));
      return true;
    }
    if (what == "password") {
      if (p.size() != 3) return *why = kUsage, false;
      if (!valid_token("password", p[2], 8, why)) return false;
      size_t n = 0;
      for (size_t a = 0; a < d.areas().size(); ++a) {
        long l = d.find_link(a, who);
        if (l < 0) continue;
        d.set_link_password(a, static_cast<size_t>(l), p[2]);
        ++n;
      }
      if (n == 0) return *why = address + " is not a link of any area", false;
      done.push_back(address + ": TIC password changed in " + std::to_string(n) + " area" +
                     (n == 1 ? "" : "s"));
      return true;
    }
    if (p.size() < 3) return *why = kUsage, false;
    std::vector<size_t> areas;
    for (size_t i = 2; i < p.size(); ++i) {
      long a = d.find_area(p[i]);
      if (a < 0)
        return *why = "no area " + p[i] + " in zelvik.ctl (add its AREA line first)", false;
      areas.push_back(static_cast<size_t>(a));
    }
    if (what == "remove") {
      for (size_t a : areas) {
        long l = d.find_link(a, who);
        if (l < 0) return *why = address + " is not a link of " + d.areas()[a].tag, false;
        d.remove_link(a, static_cast<size_t>(l));
        done.push_back(address + " removed from " + d.areas()[a].tag);
      }
      return true;
    }
    // add
    const ctl_link_def* has = setup_of(d, who);
    std::string pwd = has ? has->pwd : "";
    std::string flags = has ? has->flags : "";
    if (const std::string* v = o.get("password")) {
      if (!valid_token("password", *v, 8, why)) return false;
      pwd = *v;
    }
    if (const std::string* v = o.get("flags")) {
      if (!valid_token("flags", *v, 20, why)) return false;
      for (char c : *v)
        if (!strchr("*&HCA0123456789", toupper(static_cast<unsigned char>(c))))
          return *why = "flags '" + *v + "': the flags are * & H C and A with a number", false;
      flags = *v;
    } else if (has) {
      // Its flavour and own address carry over; what it may send is given only by --flags.
      flags = ctl_flavour_flags(flags);
    }
    if (pwd.empty())
      return *why = address + " has no TIC password in any area yet: give --password", false;
    for (size_t a : areas) {
      if (d.find_link(a, who) >= 0) {
        done.push_back(address + " is already a link of " + d.areas()[a].tag);
        continue;
      }
      d.add_link(a, address, pwd, flags);
      done.push_back(address + " added to " + d.areas()[a].tag);
    }
    return true;
  };
  if (!ctl_change(ctl_of(o), edit, &err)) return fail(err);
  for (const std::string& l : done) printf("%s\n", l.c_str());
  return 0;
}

}  // namespace

int links_command(const Args& args) {
  if (args.empty()) return fail(kUsage);
  Options o;
  std::string err;
  if (!parse_options(args, 0, {"dir", "password", "flags"}, &o, &err)) return fail(err);
  if (o.positional.empty()) return fail(kUsage);
  const std::string& what = o.positional[0];
  if (what == "list") return list(o);
  if (what == "add" || what == "remove" || what == "password" || what == "pause" ||
      what == "resume")
    return change(o, what);
  return fail("unknown links command '" + what + "'\n" + kUsage);
}

}  // namespace admin
