// filefix.cpp — FileFix: requests read from the netmail directory, carried out on the
// control file, answered by netmail.
//
// A request is outside input: its size, the number of its commands, the length of a tag
// and the length of the reply are bounded, control characters never reach the log or
// the reply, and what it changes is limited to the requesting link's own lines: a link
// line that only receives (never "*"), added with the TIC password and the flavour flags
// the link already has; its own link lines removed, except where it sends the area's
// files; its own PAUSE line. Areas are never created, another link's lines never
// touched, and an area with a NOFILEFIX line is neither joined nor left by netmail.
#include "filefix.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "crc32.h"
#include "platform.h"
#include "run.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

// The names a request may be addressed to, compared without regard to case.
constexpr const char* kRobotNames[] = {"FileFix", "AllFix", "FileMgr"};
constexpr const char kRobotName[] = "FileFix";
// The kludge through which a later pass recognises a reply already written.
constexpr const char kAnswersKludge[] = "\001FILEFIX-ANSWERS: ";
constexpr const char kEol[] = "\r";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Text from a request as the reply and the log may show it: control characters (and
// DEL) become '?', and a long text is cut with "...".
std::string shown(const std::string& text, size_t room = filefix::kMaxTag) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= room) {
      out += "...";
      break;
    }
    out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  }
  return out;
}

// '*' any run, '?' any one character; without regard to case.
bool glob_match(const char* pat, const char* s) {
  const char* star = nullptr;
  const char* retry = nullptr;
  while (*s) {
    if (*pat == '*') {
      star = pat++;
      retry = s;
    } else if (*pat == '?' || toupper(static_cast<unsigned char>(*pat)) ==
                                  toupper(static_cast<unsigned char>(*s))) {
      ++pat;
      ++s;
    } else if (star) {
      pat = star + 1;
      s = ++retry;
    } else {
      return false;
    }
  }
  while (*pat == '*') ++pat;
  return *pat == 0;
}

// A tag a command may name: printable, no blank, no comment mark, not too long.
bool valid_tag(const std::string& tag) {
  if (tag.empty() || tag.size() > filefix::kMaxTag) return false;
  for (unsigned char c : tag)
    if (c <= 0x20 || c >= 0x7f || c == ';') return false;
  return true;
}

// The request's lines, without line ends (a stored message ends its lines in CR; a LF
// after it, or alone, is taken as a line end too).
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      out.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// What one request works on: the document, the link, and the reply being written.
struct Request {
  Request(ctl_doc& d, const net_addr_def& w, filefix_answer_def& o)
      : doc(d), who(w), who_text(net_address_text(w)), out(o) {}
  ctl_doc& doc;
  net_addr_def who;
  std::string who_text;
  filefix_answer_def& out;
  size_t reply_size = 0;
  size_t reply_cut = 0;  // lines left out of a reply that reached its bound

  void say(const std::string& line) {
    if (reply_cut > 0 || reply_size + line.size() + 1 > filefix::kMaxReply) {
      ++reply_cut;
      return;
    }
    reply_size += line.size() + 1;
    out.reply.push_back(line);
  }
  void log(const std::string& line) { out.log.push_back("FileFix: " + who_text + " " + line); }

  bool linked(size_t area) const { return doc.find_link(area, who) >= 0; }
  // An area's tag as a reply or the log shows it (the control file may hold anything).
  std::string tag_of(size_t area) const { return shown(doc.areas()[area].tag); }
  // The link's line in the area sends files here ("*"): a subscription by netmail never
  // made it, and an unsubscription by netmail does not take it away.
  bool sends(size_t area) const {
    long l = doc.find_link(area, who);
    return l >= 0 && doc.areas()[area].links[l].flags.find('*') != std::string::npos;
  }

  // The TIC password and the flavour flags the link has in its other areas: those of
  // the first of its link lines that has a password, as the request found the file (a
  // request that leaves one area and joins another keeps them).
  bool has_setup = false;
  std::string setup_pwd, setup_flags;
  void find_setup() {
    for (const ctl_area_def& a : doc.areas())
      for (const ctl_link_def& l : a.links)
        if (ctl_same_address(l.addr, who) && !l.pwd.empty()) {
          setup_pwd = l.pwd;
          setup_flags = ctl_flavour_flags(l.flags);
          has_setup = true;
          return;
        }
  }

  // The areas by upper-case tag, made at the first command that names one: a request
  // never adds or removes an area, so it holds for the whole request, and 10,000
  // commands on a hub of 30,000 areas look each tag up once.
  std::unordered_map<std::string, std::vector<size_t>> by_tag;
  std::vector<size_t> matching(const std::string& tag) {
    std::vector<size_t> out;
    const auto& areas = doc.areas();
    if (tag.find_first_of("*?") == std::string::npos) {
      if (by_tag.empty())
        for (size_t i = 0; i < areas.size(); ++i) by_tag[upper(areas[i].tag)].push_back(i);
      auto it = by_tag.find(upper(tag));
      if (it != by_tag.end()) out = it->second;
      return out;
    }
    for (size_t i = 0; i < areas.size(); ++i)
      if (!areas[i].tag.empty() && glob_match(tag.c_str(), areas[i].tag.c_str())) out.push_back(i);
    return out;
  }

  void subscribe(const std::string& cmd, const std::string& tag) {
    bool wild = tag.find_first_of("*?") != std::string::npos;
    std::vector<size_t> hits = matching(tag);
    if (hits.empty()) return say(cmd + ": no such area" + (wild ? " matches" : ""));
    std::vector<std::string> done;
    size_t already = 0, closed = 0;
    for (size_t a : hits) {
      if (linked(a)) {
        ++already;
      } else if (doc.areas()[a].closed) {
        ++closed;
      } else if (!has_setup) {
        return say(cmd +
                   ": refused - you have no TIC password here yet, so no TIC could be sent "
                   "to you; ask the SysOp to set one");
      } else {
        doc.add_link(a, who_text, setup_pwd, setup_flags);
        done.push_back(tag_of(a));
        log("+" + tag_of(a) + " subscribed" + (wild ? " (" + cmd + ")" : ""));
      }
    }
    if (!wild) {
      if (already) return say(cmd + ": already subscribed");
      if (closed) return say(cmd + ": not open to subscription - ask the SysOp");
      return say(cmd + ": subscribed");
    }
    summary(cmd, "subscribed", done, already, "already subscribed", closed);
  }

  void unsubscribe(const std::string& cmd, const std::string& tag) {
    bool wild = tag.find_first_of("*?") != std::string::npos;
    std::vector<size_t> hits = matching(tag);
    if (hits.empty()) return say(cmd + ": no such area" + (wild ? " matches" : ""));
    std::vector<std::string> done;
    size_t not_linked = 0, closed = 0, feeds = 0;
    for (size_t a : hits) {
      long l = doc.find_link(a, who);
      if (l < 0) {
        ++not_linked;
      } else if (doc.areas()[a].closed) {
        ++closed;
      } else if (sends(a)) {
        ++feeds;
      } else {
        doc.remove_link(a, static_cast<size_t>(l));
        done.push_back(tag_of(a));
        log("-" + tag_of(a) + " unsubscribed" + (wild ? " (" + cmd + ")" : ""));
      }
    }
    if (!wild) {
      if (not_linked) return say(cmd + ": not subscribed");
      if (closed) return say(cmd + ": not open to FileFix - ask the SysOp");
      if (feeds) return say(cmd + ": you send this area's files here - ask the SysOp");
      return say(cmd + ": unsubscribed");
    }
    summary(cmd, "unsubscribed", done, not_linked, "not subscribed", closed + feeds);
  }

  void summary(const std::string& cmd, const char* verb, const std::vector<std::string>& done,
               size_t same, const char* same_text, size_t closed) {
    std::string line = cmd + ": " + std::to_string(done.size()) + " area" +
                       (done.size() == 1 ? "" : "s") + " " + verb;
    if (same) line += ", " + std::to_string(same) + " " + same_text;
    if (closed) line += ", " + std::to_string(closed) + " left to the SysOp";
    say(line);
    for (size_t i = 0; i < done.size() && i < filefix::kMaxListed; ++i) say("  " + done[i]);
    if (done.size() > filefix::kMaxListed)
      say("  ... and " + std::to_string(done.size() - filefix::kMaxListed) +
          " more (%QUERY lists them)");
  }

  // %LIST, %QUERY and %UNLINKED: the areas, "*" in front of the link's own.
  void list(const std::string& cmd, bool mine, bool others) {
    size_t n = 0;
    std::vector<std::string> lines;
    for (size_t a = 0; a < doc.areas().size(); ++a) {
      const ctl_area_def& area = doc.areas()[a];
      if (area.tag.empty()) continue;
      bool is_mine = linked(a);
      if (!(is_mine ? mine : others)) continue;
      if (!is_mine && area.closed) continue;
      lines.push_back((is_mine ? "* " : "  ") + shown(area.tag));
      ++n;
    }
    say(cmd + ": " + std::to_string(n) + " area" + (n == 1 ? "" : "s") +
        (mine && others ? " (* subscribed)" : ""));
    for (const std::string& l : lines) say(l);
  }

  void pause(const std::string& cmd, bool on) {
    bool now = doc.is_paused(who);
    if (now == on) return say(cmd + (on ? ": already paused" : ": not paused"));
    doc.set_paused(who_text, on);
    log(on ? "%PAUSE paused" : "%RESUME resumed");
    say(cmd + (on ? ": paused - you are sent nothing until %RESUME; your subscriptions stay"
                  : ": resumed - you are sent files again"));
  }

  void help(const std::string& cmd) {
    say(cmd + ":");
    static const char* const kHelp[] = {
        "  Write to FileFix at this address with your FileFix password as the subject,",
        "  one command a line:",
        "  +TAG or TAG  subscribe to the area TAG (* and ? are wildcards)",
        "  -TAG         unsubscribe from it",
        "  %LIST        the areas you may subscribe to (* marks yours)",
        "  %QUERY       your subscriptions (also %LINKED)",
        "  %UNLINKED    the areas you are not subscribed to",
        "  %PAUSE       send me nothing until %RESUME (subscriptions stay)",
        "  %RESUME      send me files again",
        "  %HELP        this text",
        "  A line --- ends the request.",
    };
    for (const char* l : kHelp) say(l);
  }

  void command(const std::string& line) {
    const std::string cmd = shown(line);
    std::string word = line.substr(0, line.find_first_of(" \t"));
    if (word[0] == '%') {
      std::string k = upper(word);
      if (k == "%LIST") return list(cmd, true, true);
      if (k == "%QUERY" || k == "%LINKED") return list(cmd, true, false);
      if (k == "%UNLINKED") return list(cmd, false, true);
      if (k == "%HELP") return help(cmd);
      if (k == "%PAUSE") return pause(cmd, true);
      if (k == "%RESUME") return pause(cmd, false);
      return say(cmd + ": unknown command (send %HELP)");
    }
    char op = word[0] == '+' || word[0] == '-' ? word[0] : '+';
    std::string tag = word[0] == '+' || word[0] == '-' ? word.substr(1) : word;
    if (!valid_tag(tag) || line.find_first_of(" \t") != std::string::npos)
      return say(cmd + ": unknown command (send %HELP)");
    if (op == '+') return subscribe(cmd, tag);
    return unsubscribe(cmd, tag);
  }
};

}  // namespace

filefix_answer_def filefix_handle(ctl_doc& doc, const filefix_request_def& req) {
  filefix_answer_def out;
  Request r(doc, req.from, out);
  const ctl_entry_def* entry = nullptr;
  for (const ctl_entry_def& e : doc.filefix())
    if (ctl_same_address(e.addr, req.from)) entry = &e;
  if (!entry) {
    out.refused = true;
    r.say("Refused: " + r.who_text +
          " may not use FileFix at this system. Ask the SysOp to let you (a FILEFIX line).");
    r.log("refused: no FILEFIX line for this address");
    return out;
  }
  if (entry->value.empty() || !src_same_text(trim(req.password).c_str(), entry->value.c_str())) {
    out.refused = true;
    r.say("Refused: wrong FileFix password. The subject must be your FileFix password.");
    r.log("refused: wrong password");
    return out;
  }
  if (req.cut) {
    out.refused = true;
    r.say("Refused: the request is longer than " + std::to_string(filefix::kMaxText / 1024) +
          " KB. Send fewer commands at a time.");
    r.log("refused: request longer than the limit");
    return out;
  }
  r.find_setup();
  size_t commands = 0;
  for (const std::string& raw : text_lines(req.text)) {
    if (!raw.empty() && raw[0] == '\001') continue;  // a kludge line
    std::string line = trim(raw);
    if (line.empty() || line.rfind("SEEN-BY:", 0) == 0) continue;
    if (line == "---" || line.rfind("--- ", 0) == 0 || raw.rfind(" * Origin:", 0) == 0) break;
    if (++commands > filefix::kMaxCommands) {
      r.say("More than " + std::to_string(filefix::kMaxCommands) +
            " commands: the rest of the request was not read.");
      break;
    }
    r.command(line);
  }
  if (commands == 0) r.say("No command found. Send %HELP for the commands.");
  if (r.reply_cut > 0) {
    r.reply_cut = 0;
    r.reply_size = 0;  // the closing line always fits
    out.reply.push_back(
        "... the reply is cut here: the request asked for more than one reply holds.");
  }
  return out;
}

namespace {

// A request found in the netmail directory.
struct Found {
  std::string name;  // the message file
  net_stored_msg_def msg;
  net_addr_def to{}, from{};
  std::string key;  // names the request in the reply that answers it
  std::string msgid;
};

bool robot_name(const char* name) {
  for (const char* r : kRobotNames)
    if (src_same_text(name, r)) return true;
  return false;
}

// The addresses of a message: the INTL kludge's when it has a readable one, else the
// header's (a zone 0 there is our main address's zone), and the points of FMPT and TOPT.
void addresses(Found* f, const std::vector<net_addr_def>& ours) {
  const net_msg_def& h = f->msg.header;
  f->to = {h.to_zone, h.to_net, h.to_node, 0};
  f->from = {h.fm_zone, h.fm_net, h.fm_node, 0};
  int16_t zone = ours.empty() ? 0 : ours[0].zone;
  if (f->to.zone == 0) f->to.zone = zone;
  if (f->from.zone == 0) f->from.zone = zone;
  for (const std::string& line : text_lines(f->msg.text)) {
    if (line.empty() || line[0] != '\001') continue;
    char a[64] = {0}, b[64] = {0};
    unsigned point = 0;
    if (sscanf(line.c_str() + 1, "INTL %63s %63s", a, b) == 2) {
      net_addr_def to, from;
      if (net_read_address(a, &to) && net_read_address(b, &from) && to.point == 0 &&
          from.point == 0) {
        to.point = f->to.point;
        from.point = f->from.point;
        f->to = to;
        f->from = from;
      }
    } else if (sscanf(line.c_str() + 1, "TOPT %u", &point) == 1 && point <= 65535) {
      f->to.point = static_cast<int16_t>(point);
    } else if (sscanf(line.c_str() + 1, "FMPT %u", &point) == 1 && point <= 65535) {
      f->from.point = static_cast<int16_t>(point);
    } else if (line.rfind("\001MSGID: ", 0) == 0) {
      f->msgid = shown(line.substr(8), 120);
    }
  }
}

bool ours(const net_addr_def& a, const std::vector<net_addr_def>& akas) {
  for (const net_addr_def& o : akas)
    if (ctl_same_address(a, o)) return true;
  return false;
}

// A request's key: its file name and the CRC of its bytes without the two header words
// a tosser or reader may change (times read, attribute).
std::string request_key(const std::string& name, const std::string& bytes) {
  std::string b = bytes;
  for (size_t off : {netmsg::kTimesRead, netmsg::kAttribute})
    if (b.size() >= off + 2) b[off] = b[off + 1] = 0;
  char hex[16];
  snprintf(hex, sizeof hex, "%08X", crc32::of(b.data(), b.size()));
  size_t slash = name.find_last_of('/');
  return (slash == std::string::npos ? name : name.substr(slash + 1)) + " " + hex;
}

// The keys that the replies in the directory name: messages of FileFix written here
// (Local), so a netmail from elsewhere that calls itself FileFix names nothing.
std::vector<std::string> answered_keys(
    const std::vector<std::pair<std::string, net_stored_msg_def>>& all) {
  std::vector<std::string> keys;
  for (const auto& [name, m] : all) {
    if (!src_same_text(m.header.fromname, kRobotName) || !(m.header.attribute & netattr::kLocal))
      continue;
    size_t at = m.text.find(kAnswersKludge);
    if (at == std::string::npos) continue;
    at += strlen(kAnswersKludge);
    size_t end = m.text.find_first_of("\r\n", at);
    keys.push_back(m.text.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return keys;
}

std::string reply_text(const Found& f, const net_addr_def& from, const filefix_answer_def& a) {
  std::string t;
  auto kludge = [&t](const std::string& s) { t += "\001" + s + kEol; };
  kludge("INTL " + net_address_text(f.from.zone, f.from.net, f.from.node) + " " +
         net_address_text(from.zone, from.net, from.node));
  if (from.point) kludge("FMPT " + std::to_string(static_cast<uint16_t>(from.point)));
  if (f.from.point) kludge("TOPT " + std::to_string(static_cast<uint16_t>(f.from.point)));
  char serial[16];
  snprintf(serial, sizeof serial, "%08X",
           crc32::of(f.key.data(), f.key.size()) ^ static_cast<uint32_t>(plat::clock().now()));
  kludge("MSGID: " + net_address_text(from) + " " + serial);
  if (!f.msgid.empty()) kludge("REPLY: " + f.msgid);
  kludge(std::string("PID: Zelvik ") + kZelvikVersion);
  kludge(std::string(kAnswersKludge + 1) + f.key);
  for (const std::string& l : a.reply) t += l + kEol;
  t += kEol;
  t += std::string("--- Zelvik FileFix ") + kZelvikVersion + kEol;
  return t;
}

void say_log(const std::string& line) {
  scrn_log_text(line + "\n");
}

std::string directory_text(std::string d) {
  if (!d.empty() && d.back() != '/' && d.back() != '\\' && d.back() != ':') d += '/';
  return d;
}

int message_number(const std::string& name) {
  size_t digits = strspn(name.c_str(), "0123456789");
  if (digits == 0 || digits > 5 || digits + 4 != name.size() ||
      !src_same_text(name.c_str() + digits, ".msg"))
    return -1;
  return atoi(name.c_str());
}

}  // namespace

namespace {

// One request of a pass, between its handling and its reply.
struct Pending {
  Found f;
  filefix_answer_def answer;
};

net_msg_def reply_header(const Found& f) {
  // The reply goes from the address the request was sent to.
  net_msg_def h;
  memset(&h, 0, sizeof h);
  src_copy_field(h.fromname, sizeof h.fromname, kRobotName);
  src_copy_field(h.toname, sizeof h.toname, shown(f.msg.header.fromname, 35).substr(0, 35).c_str());
  src_copy_field(h.subject, sizeof h.subject, "FileFix reply");
  h.to_zone = f.from.zone;
  h.to_net = f.from.net;
  h.to_node = f.from.node;
  h.fm_zone = f.to.zone;
  h.fm_net = f.to.net;
  h.fm_node = f.to.node;
  h.attribute = netattr::kPrivate | netattr::kLocal;
  return h;
}

}  // namespace

// A pass in three stages, each on the disk before the next begins: every request's
// change of the control file (one commit), then every reply (each synced, then the
// directory once), then every request's Received mark. A kill between two stages
// leaves each request either unanswered (answered anew by the next pass, against the
// changed file) or answered and unmarked (the next pass finds its reply and marks it).
namespace {

std::vector<std::pair<int, std::string>> message_names(const std::string& dir) {
  std::vector<std::pair<int, std::string>> names;
  for (const std::string& n : plat::find_names((dir + "*.msg").c_str()))
    if (int num = message_number(n); num >= 0) names.emplace_back(num, n);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<net_addr_def> own_addresses(const ctl_doc& doc) {
  std::vector<net_addr_def> akas;
  for (const std::string& a : doc.akas()) {
    net_addr_def at;
    if (net_read_address(a.c_str(), &at)) akas.push_back(at);
  }
  return akas;
}

// Whether a message of the directory is a request waiting for its answer: a run without
// one takes no lock and writes nothing.
bool any_request(const std::string& dir, const std::vector<net_addr_def>& akas) {
  for (const auto& [num, n] : message_names(dir)) {
    Found f;
    std::string why;
    if (!net_read_stored((dir + n).c_str(), 0, &f.msg, &why) ||
        (f.msg.header.attribute & netattr::kReceived) || !robot_name(f.msg.header.toname))
      continue;
    if (!net_read_stored((dir + n).c_str(), filefix::kMaxText, &f.msg, &why)) continue;
    addresses(&f, akas);
    if (ours(f.to, akas)) return true;
  }
  return false;
}

}  // namespace

filefix_pass_def filefix_answer_all(const std::string& ctl) {
  filefix_pass_def pass;
  std::string why;
  {
    std::string text;
    if (plat::read_exact(ctl.c_str(), &text) == 0) {
      const ctl_doc doc(text);
      const std::string dir = directory_text(doc.netmail());
      if (dir.empty() || !any_request(dir, own_addresses(doc))) return pass;
    }
  }
  ctl_editor ed;
  if (!ed.open(ctl, &why)) {
    say_log("FileFix: " + why + " - requests left for the next run");
    pass.left = 1;
    return pass;
  }
  const std::string dir = directory_text(ed.doc().netmail());
  if (dir.empty()) return pass;
  const std::vector<net_addr_def> akas = own_addresses(ed.doc());
  src_clear_abandoned_temps(dir.c_str());
  const std::vector<std::pair<int, std::string>> names = message_names(dir);

  // The header of every message; the whole only of FileFix's own replies (for the
  // requests they name) and, one at a time below, of the requests.
  std::vector<std::string> requests;
  std::vector<std::pair<std::string, net_stored_msg_def>> replies;
  for (const auto& [num, n] : names) {
    net_stored_msg_def m;
    const std::string name = dir + n;
    if (!net_read_stored(name.c_str(), 0, &m, &why)) continue;
    const net_msg_def& hd = m.header;
    if (!(hd.attribute & netattr::kReceived) && robot_name(hd.toname)) requests.push_back(name);
    if (src_same_text(hd.fromname, kRobotName) && (hd.attribute & netattr::kLocal) &&
        net_read_stored(name.c_str(), filefix::kMaxReply * 2, &m, &why)) {
      m.bytes.clear();
      replies.emplace_back(name, std::move(m));
    }
  }
  const std::vector<std::string> answered = answered_keys(replies);
  replies.clear();

  std::vector<Found> marks;  // requests to mark Received, in order
  std::vector<Pending> pending;
  for (const std::string& name : requests) {
    // A stop request is honoured between two requests, where none is half handled.
    if (plat::stop_signal()) break;
    Found f;
    f.name = name;
    if (!net_read_stored(name.c_str(), filefix::kMaxText, &f.msg, &why)) continue;
    addresses(&f, akas);
    if (!ours(f.to, akas)) continue;
    // A text without its closing NUL that changed a moment ago is a message the tosser
    // is still writing: the next run answers it whole.
    if (!f.msg.ended && !f.msg.cut && plat::file_arrived(name.c_str()) + 10 > plat::clock().now()) {
      say_log("FileFix: " + name + " is still being written - answered by the next run");
      ++pass.left;
      continue;
    }
    f.key = request_key(name, f.msg.bytes);
    f.msg.bytes.clear();
    if (std::find(answered.begin(), answered.end(), f.key) != answered.end()) {
      ++pass.marked;
      f.msg.text.clear();
      marks.push_back(std::move(f));
      continue;
    }
    if (ours(f.from, akas)) {
      // Answering it would write a netmail to ourselves, which could answer again.
      say_log("FileFix: " + name + " claims to come from our own address " +
              net_address_text(f.from) + " - not answered, marked Received");
      f.msg.text.clear();
      marks.push_back(std::move(f));
      continue;
    }
    filefix_request_def req{f.from, f.msg.header.subject, f.msg.text, f.msg.cut};
    filefix_answer_def a = filefix_handle(ed.doc(), req);
    f.msg.text.clear();
    pending.push_back({std::move(f), std::move(a)});
  }

  // 1. The control file.
  if (ed.doc().changed() && !ed.commit(&why)) {
    say_log("FileFix: cannot change " + ctl + ": " + why + " - " + std::to_string(pending.size()) +
            " requests left for the next run");
    pass.left += static_cast<int>(pending.size());
    pending.clear();
  }
  // The lock is held to the last mark: another run's pass must not find a request whose
  // reply is under way.
  for (const Pending& p : pending)
    for (const std::string& l : p.answer.log) say_log(l);

  // 2. The replies, then their directory entries.
  std::vector<std::string> written(pending.size());
  size_t replied = 0;
  std::string last;
  for (size_t i = 0; i < pending.size(); ++i) {
    const Found& f = pending[i].f;
    if (!net_write_stored(dir.c_str(), reply_header(f), reply_text(f, f.to, pending[i].answer),
                          &written[i], &why, false)) {
      say_log("FileFix: cannot write the reply to " + f.name + ": " + why +
              " - answered by the next run");
      ++pass.left;
      written[i].clear();
      continue;
    }
    ++replied;
    last = written[i];
  }
  if (replied > 0) {
    if (int err = plat::sync_directory_of(last.c_str())) {
      say_log("FileFix: cannot sync " + dir + ": " + strerror(err) +
              " - requests marked Received by the next run");
      pass.left += static_cast<int>(replied);
      return pass;
    }
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    if (written[i].empty()) continue;
    say_log("FileFix: " + pending[i].f.name + " from " + net_address_text(pending[i].f.from) +
            " answered in " + written[i] + (pending[i].answer.refused ? " (refused)" : ""));
    marks.push_back(std::move(pending[i].f));
    ++pass.answered;
  }

  // 3. The marks.
  for (const Found& f : marks) {
    const int16_t received = static_cast<int16_t>(f.msg.header.attribute | netattr::kReceived);
    if (!net_set_attribute(f.name.c_str(), received, &why)) {
      say_log("FileFix: " + why + " - marked Received by the next run");
      ++pass.left;
    }
  }
  return pass;
}
