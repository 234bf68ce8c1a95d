// admin_check.cpp — reading a node's setup as a run would and saying, one line each,
// what the run would meet without a word: areas the area file lacks, directories that
// are missing or not writable, links without passwords, addresses it cannot read, "A"
// flags that point at no own address or outbound, unknown keywords and values too long
// for their fields, unknown link flags, a link twice in one area, an echo tag used by two
// areas, an address without a zone, file-attach subjects that every netmail would cut,
// and every directory or file the run writes that the user running the check cannot
// write. Points (zone:net/node.point) and 5D domains are addresses like any.
//
// Each finding is one line. An error is something the run gets wrong or refuses; a line
// with "note:" is advice about something that works only with help from outside (a
// netmail packer beside binkd). The exit status is 1 when there is an error, notes alone
// leave it 0.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "admin.h"
#include "areactl.h"
#include "ctlfile.h"
#include "intake.h"
#include "net.h"
#include "platform.h"
#include "src.h"
#include "zelvik.h"

namespace admin {
namespace {

namespace fs = std::filesystem;

// How many characters an outgoing TIC's name adds to its outbound in a file-attach
// subject ("TK00ABCD.TIC"), and how many the subject field holds.
constexpr size_t kTicNameLength = 12;
constexpr size_t kSubjectRoom = 71;

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Checker {
  std::string dir;  // the node's directory ("" = current)
  int problems = 0;
  int line_no = 0;
  int nbr_aka = 0, nbr_out = 0;
  bool ticaka = false, have_area = false, have_inbound = false;
  bool msg = false;
  bool areas_unknown = false;  // dvnpath.ctl could not be read: its areas are not looked up
  int passthrough_at = 0, passdir_at = 0, announce_at = 0;
  std::string passdir;
  struct Creator {
    std::string key, pwd;
    int line;
  };
  std::vector<Creator> autocreators;
  std::set<std::string> link_password;  // links (address_key) that have a password somewhere
  std::string inbound, badtic;          // the last INBOUND and BADTIC directories
  int badtic_at = 0;
  int msg_line = 0, logmsg_line = 0;
  std::vector<int16_t> aka_zones;
  std::vector<std::string> outbounds;
  // Each OUTBOUND directory that exists, by what it is, with its spelling and line.
  struct Outbound {
    plat::FileId id;
    std::string spelled;
    int line;
  };
  std::vector<Outbound> outbound_ids;
  std::vector<std::string> area_links;            // the current area's link addresses
  std::vector<std::pair<std::string, int>> tags;  // echo tag (upper case), its line
  std::vector<std::pair<int, int>> sent_from;     // (own address index, line) of links sent files
  std::vector<std::pair<std::string, int>> filefix_links;  // FILEFIX address key, its line
  int netmail_at = 0;
  std::string netmail;  // the NETMAIL directory
  // Each area's directory, with its area number and line, for the look at the end.
  struct AreaDir {
    std::string path;
    int area, line;
  };
  std::vector<AreaDir> area_dirs;

  void say(const std::string& what) {
    printf("zelvik.ctl:%d: %s\n", line_no, what.c_str());
    ++problems;
  }
  void note(int at, const std::string& what) {
    printf("zelvik.ctl:%d: note: %s\n", at, what.c_str());
  }
  // Paths in the control file and the area file are relative to the node's directory.
  std::string host(const std::string& p) const {
    std::string s = plat::host_name(p.c_str());
    if (s.empty() || s[0] == '/' || dir.empty()) return s;
    return dir + "/" + s;
  }
  // What stands at a path, as the run would find it (a name differing only in case
  // counts), without throwing: a path this user cannot even look at is kept with its
  // reason, since the run would fail there too.
  enum class Found { absent, directory, file, unknown };
  static Found look(const std::string& p, std::string* why) {
    std::string found = plat::find_existing(p.c_str());
    std::error_code ec;
    fs::file_status st = fs::status(found.empty() ? p : found, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return Found::absent;
      *why = ec.message();
      return Found::unknown;
    }
    if (st.type() == fs::file_type::not_found) return Found::absent;
    return st.type() == fs::file_type::directory ? Found::directory : Found::file;
  }
  void unseen(const std::string& what, const std::string& path, const std::string& why) {
    say(what + " " + path + " cannot be looked at by this user: " + why +
        " (give this user search rights on the directories above it, or run the check as "
        "the user that runs zelvik)");
  }
  // A directory the run writes into: it must exist and take a new file.
  void writable_dir(const std::string& what, const std::string& path) {
    std::string p = host(path.empty() ? "." : path), why;
    switch (look(p, &why)) {
      case Found::unknown:
        return unseen(what, path, why);
      case Found::absent:
        return say(what + " " + path + " does not exist (create it)");
      case Found::file:
        return say(what + " " + path + " is a file, not a directory");
      case Found::directory:
        break;
    }
    if (int err = plat::directory_access(p.c_str(), true))
      say(what + " " + path + " is not writable by this user: " + strerror(err) +
          " (run the check as the user that runs zelvik)");
  }
  // A file the run appends to or creates: it must be writable, or its directory must be.
  // With `fix`, one that is not there yet is a note: the run creates it, but a name
  // mistyped in the setup starts a new file beside the one the BBS or the SysOp reads.
  // `fix` says how to name an area's file instead; empty for the log; none for files a
  // run makes of its own (a passthrough directory, a report).
  void writable_file(const std::string& what, const std::string& file, const char* fix = nullptr) {
    std::string p = host(file), why;
    switch (look(p, &why)) {
      case Found::unknown:
        return unseen(what, file, why);
      case Found::directory:
        return say(what + " " + file + " is a directory, not a file");
      case Found::file: {
        std::string found = plat::find_existing(p.c_str());
        FILE* f = fopen(found.empty() ? p.c_str() : found.c_str(), "ab");
        if (!f)
          return say(what + " " + file + " is not writable by this user: " + strerror(errno) +
                     " (run the check as the user that runs zelvik)");
        fclose(f);
        return;
      }
      case Found::absent:
        break;
    }
    std::string parent = fs::path(p).parent_path().string();
    if (parent.empty()) parent = dir.empty() ? "." : dir;
    switch (look(parent, &why)) {
      case Found::unknown:
        return unseen(what + " " + file + ": its directory", parent, why);
      case Found::absent:
      case Found::file:
        return say(what + " " + file + ": its directory does not exist (create it)");
      case Found::directory:
        break;
    }
    if (int err = plat::directory_access(parent.c_str(), true))
      return say(what + " " + file + " cannot be created by this user: " + strerror(err) +
                 " (run the check as the user that runs zelvik)");
    if (!fix) return;
    if (!*fix) {
      note(line_no, what + " " + file + " does not exist yet: zelvik creates it");
      return;
    }
    // An area's list or index missing from a directory that already holds files is most
    // often a name that differs from the one the BBS keeps; in a fresh one it is normal.
    std::error_code ec;
    fs::directory_iterator entries(parent, ec);
    if (!ec && entries != fs::directory_iterator())
      note(line_no, what + " " + file +
                        " does not exist, though its directory holds files: the first import "
                        "starts a new one (if the BBS keeps it under another name: " +
                        std::string(fix) + ")");
  }
  // One directory under two spellings works (the run knows it by what it is, not by its
  // name), but the flow files then show two names for one queue, which misleads whoever
  // reads them: the same spelling for both is what the SysOp meant.
  void same_outbound(const std::string& d) {
    Outbound o{{}, d, line_no};
    if (!plat::file_id(host(d.empty() ? "." : d).c_str(), &o.id)) return;
    for (const Outbound& e : outbound_ids)
      if (e.id == o.id && e.spelled != d) {
        say("outbound " + d + " is the directory of line " + std::to_string(e.line) + " (" +
            e.spelled + ") under another name: write it as " + e.spelled + " here too");
        break;
      }
    outbound_ids.push_back(o);
  }
  bool fits(const std::string& what, const std::string& value, size_t limit) {
    if (value.size() <= limit) return true;
    say(what + " '" + value + "' is " + std::to_string(value.size()) + " characters; at most " +
        std::to_string(limit) + " fit");
    return false;
  }
  static bool has_sep(const std::string& d) {
    return !d.empty() && (d.back() == '/' || d.back() == '\\' || d.back() == ':');
  }

  void area_line(char* num, char* tag, const char* kind) {
    if (!num) {
      say("AREA without an area number: the line does nothing");
      return;
    }
    have_area = true;
    area_links.clear();
    // The run reads the number's leading digits and keeps 16 bits of them.
    if (strspn(num, "0123456789") != strlen(num) || strlen(num) > 5 || atol(num) > 65535)
      say("AREA number '" + std::string(num) +
          "' is not a number from 0 to 65535: the run reads it as area " +
          std::to_string(static_cast<uint16_t>(src_decimal(num) & 0xFFFFu)) +
          " (write AREA NUMBER TAG)");
    uint16_t n = static_cast<uint16_t>(src_decimal(num) & 0xFFFFu);
    const bool pass = kind && src_same_text(kind, "PASSTHROUGH");
    if (kind && !pass)
      say("AREA " + std::string(num) + " " + tag + ": '" + kind +
          "' after the tag is ignored (only PASSTHROUGH may stand there)");
    if (!tag) {
      say("AREA " + std::string(num) + " has no tag: no TIC can ever match it");
    } else if (fits("area tag", tag, 80)) {
      std::string t = upper(tag);
      for (const auto& [seen, at] : tags)
        if (seen == t) {
          say("area tag " + std::string(tag) + " is already used on line " + std::to_string(at) +
              ": TICs of that echo all go to the first area, this one gets none");
          break;
        }
      tags.emplace_back(t, line_no);
    }
    if (pass) {
      // Forwarded only: no record is read, the files wait in the passthrough directory.
      passthrough_at = line_no;
      return;
    }
    if (areas_unknown) return;
    AREACTL rec;
    GETAREA(&rec, n, 0);
    if (rec.path[0] == 0 && rec.name[0] == 0 && rec.fbbs[0] == 0) {
      say("area " + std::to_string(n) +
          " is not in dvnpath.ctl: files would be copied into the current directory and "
          "listed nowhere (add it with zelvik-admin areas add)");
      return;
    }
    std::string area = "area " + std::to_string(n),
                change = "zelvik-admin areas change " + std::to_string(n);
    area_dirs.push_back({rec.path, n, line_no});
    if (rec.path[0] == 0) {
      say(area + " has no directory in dvnpath.ctl (" + change + " --dir DIR/)");
    } else if (!has_sep(rec.path)) {
      // Names are joined to the directory as they are.
      say(area + " directory " + rec.path +
          " does not end in '/': its files would land beside it as " + rec.path + "NAME (" +
          change + " --dir " + rec.path + "/)");
    } else {
      writable_dir(area + " directory", rec.path);
      if (rec.path[0] != '/' && rec.path[0] != '\\')
        note(line_no, area + " directory " + rec.path +
                          " is relative: flow files name the area's copies by it, and the "
                          "mailer reads them from a directory of its own (give a full path)");
    }
    if (rec.fbbs[0] == 0)
      say(area + " has no file list in dvnpath.ctl (" + change + " --list FILE)");
    else
      writable_file(area + " file list", rec.fbbs, (change + " --list FILE").c_str());
    if (rec.fdb[0])
      writable_file(area + " index database", rec.fdb, (change + " --index FILE").c_str());
  }

  // The address as the run reads it, for comparing two links.
  static std::string address_key(const char* addr) {
    net_addr_def a;
    net_read_address(addr, &a);
    return net_address_text(a);
  }

  // Flags are "*", "&", "H", "C" and "A" with its number; any other character is not
  // read at all, so a mistyped flag changes nothing without a word.
  void unknown_flags(const std::string& a, const std::string& f) {
    std::string unknown;
    for (size_t i = 0; i < f.size(); ++i) {
      char c = f[i];
      if (c == 'A') {
        while (i + 1 < f.size() && isdigit(static_cast<unsigned char>(f[i + 1]))) ++i;
        continue;
      }
      if (!strchr("*&HC", c) && unknown.find(c) == std::string::npos) unknown += c;
    }
    if (!unknown.empty())
      say("link " + a + ": unknown flag" + (unknown.size() > 1 ? "s '" : " '") + unknown +
          "' in '" + f + "' (flags are * & H C An): ignored");
  }

  // A word made only of link flags ("*&", "H", "HC", "A1").
  static bool looks_like_flags(const char* w) {
    if (!*w) return false;
    for (const char* c = w; *c; ++c) {
      char u = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
      if (strchr("*&HC", u)) continue;
      if (u == 'A' && isdigit(static_cast<unsigned char>(c[1]))) {
        while (isdigit(static_cast<unsigned char>(c[1]))) ++c;
        continue;
      }
      return false;
    }
    return true;
  }

  void link_line(char* addr, char* pwd, char* flags, char* more) {
    std::string a = addr;
    net_addr_def read;
    if (!net_read_address(addr, &read)) {
      say("link address " + a +
          " cannot be read: the run ignores this link (write zone:net/node or "
          "zone:net/node.point, optionally with @domain)");
      return;
    }
    if (!have_area) say("link " + a + " stands before the first AREA line: it is ignored");
    if (!strchr(addr, ':'))
      say("link " + a + " has no zone: it is read as zone 0 (write zone:net/node, e.g. 2:" + a +
          ")");
    if (have_area) {
      std::string key = address_key(addr);
      for (const auto& seen : area_links)
        if (seen == key) {
          say("link " + a + " is listed twice in this area: the first line counts");
          break;
        }
      area_links.push_back(key);
    }
    if (pwd && *pwd) link_password.insert(address_key(addr));
    std::string f = upper(flags ? flags : "");
    if (flags) unknown_flags(a, f);
    // Only the third word holds flags: "H C" or "* &" keeps the first and drops the rest.
    if (more)
      say("link " + a + ": '" + std::string(more) + "' after the flags '" + flags +
          "' is ignored (write all flags as one word, e.g. " + f + upper(more) + ")");
    bool sends = f.find('*') != std::string::npos;
    bool sent_to = f.find_first_of("HC") != std::string::npos || f.find('&') == std::string::npos;
    // The second word is always the password: "1:2/9 *" or "1:2/9 H" is a link whose
    // password is "*" or "H", a normal downlink that may not send.
    if (pwd && !flags && looks_like_flags(pwd)) {
      std::string p = pwd;
      if (strpbrk(pwd, "*"))
        say("link " + a + " may send (*) but has no password: '" + p +
            "' is read as its password, not as flags (write the password, then the flags: " + a +
            " PASSWORD " + p + ")");
      else
        say("link " + a + ": '" + p +
            "' is read as its password, not as flags: the link is a "
            "normal downlink whose password is " +
            p + " (write the password, then the flags: " + a + " PASSWORD " + p + ")");
      return;
    }
    if (!pwd) {
      if (sends)
        say("link " + a +
            " may send (*) but has no password: every TIC from it fails with "
            "Password Error");
      else
        say("link " + a + " has no password: TICs sent to it carry an empty Pw line");
    } else {
      if (strlen(pwd) > 8)
        say("password of link " + a + " '" + std::string(pwd) + "' is " +
            std::to_string(strlen(pwd)) +
            " characters; at most 8 fit: the run ignores this link (no files to it, its TICs "
            "refused)");
    }
    long from = 0;
    size_t at = f.find('A');
    if (at != std::string::npos) {
      from = static_cast<int8_t>(atol(f.c_str() + at + 1));
      if (ticaka) {
        for (size_t i = 0; i < aka_zones.size(); ++i)
          if (aka_zones[i] == static_cast<int16_t>(static_cast<int8_t>(from))) {
            from = static_cast<long>(i);
            break;
          }
      }
      if (from < 0 || from >= 20) {
        say("link " + a + ": flag A" + std::to_string(from) + " is out of range 0..19");
        return;
      }
      if (from >= nbr_aka)
        say("link " + a + ": flag A names own address " + std::to_string(from) + " but only " +
            std::to_string(nbr_aka) + " NODE lines stand above it (add NODE lines)");
      if (sent_to && from >= nbr_out)
        say("link " + a + ": flag A names outbound " + std::to_string(from) + " but only " +
            std::to_string(nbr_out) + " OUTBOUND lines stand above it (add OUTBOUND lines)");
      if (sent_to) sent_from.emplace_back(static_cast<int>(from), line_no);
    } else if (sent_to && nbr_out == 0) {
      say("link " + a +
          " is sent files but no OUTBOUND line stands above it: its TICs go to "
          "the current directory");
    } else if (sent_to) {
      sent_from.emplace_back(0, line_no);
    }
  }

  // BADTIC moves by renaming: its directory must lie on the inbound's file system.
  void badtic_findings() {
    if (badtic.empty()) return;
    std::string b = host(badtic), i = host(inbound.empty() ? "." : inbound);
    std::error_code ec;
    const bool both = fs::is_directory(b, ec) && fs::is_directory(i, ec);
    if (both && fs::equivalent(b, i, ec)) {
      line_no = badtic_at;
      say("BADTIC directory " + badtic +
          " is the inbound itself: give refused TICs a directory of their own (e.g. bad/ "
          "beside the inbound)");
      return;
    }
    if (both && !plat::same_filesystem(b.c_str(), i.c_str())) {
      line_no = badtic_at;
      say("BADTIC directory " + badtic +
          " is not on the inbound's file system: refused TICs cannot be moved there (put it "
          "beside the inbound)");
    }
  }

  // After the whole file, when every directory line is read: an area whose directory is
  // one the node keeps other files in takes nothing (the run keeps its TICs in the
  // inbound and says so), since an import there would take the file from under its TIC
  // or mix it with the mailer's files.
  void area_dir_findings() {
    std::vector<zelvik_own_dir_def> own;
    own.push_back({"the inbound", host(inbound.empty() ? "." : inbound)});
    own.push_back({"the hatch directory", host(kHatchDir)});
    for (const std::string& o : outbounds) own.push_back({"an outbound", host(o)});
    if (!badtic.empty()) own.push_back({"the BADTIC directory", host(badtic)});
    own.push_back({"the passthrough directory", host(passdir.empty() ? kPassDir : passdir)});
    if (!netmail.empty()) own.push_back({"the netmail directory", host(netmail)});
    for (const AreaDir& a : area_dirs) {
      const char* clash = zelvik_dir_clash(host(a.path.empty() ? "." : a.path), own);
      if (!clash) continue;
      line_no = a.line;
      say("area " + std::to_string(a.area) + " directory " +
          (a.path.empty() ? std::string("(none: the work directory)") : a.path) + " is " + clash +
          ": the run imports nothing into it and keeps its TICs in the inbound "
          "(give it a directory of its own: zelvik-admin areas change " +
          std::to_string(a.area) + " --dir DIR/)");
    }
  }

  // After the whole file: FileFix lines that cannot work as they stand.
  void filefix_findings() {
    if (!filefix_links.empty() && !netmail_at)
      note(filefix_links[0].second,
           "FILEFIX lines but no NETMAIL line: FileFix answers no request");
    for (const auto& [key, at] : filefix_links)
      if (!link_password.count(key))
        note(at, "FILEFIX " + key +
                     ": the link has no TIC password in any area, so FileFix refuses its "
                     "subscriptions (give it one: zelvik-admin links add " +
                     key + " TAG --password P)");
  }

  // After the whole file: what the hub's keywords need of the rest of it.
  void hub_findings() {
    if (passthrough_at) {
      line_no = passdir_at ? passdir_at : passthrough_at;
      std::string d = passdir.empty() ? std::string(kPassDir) : passdir;
      std::error_code ec;
      if (fs::is_directory(host(d), ec))
        writable_dir("passthrough directory", d);
      else
        writable_file("passthrough directory", d.substr(0, d.size() - 1));
      if (msg)
        note(passthrough_at,
             "with MSG, a passthrough file is attached by a name of its own per downlink that "
             "no mailer deletes: remove the sent ones under the passthrough directory yourself");
    }
    if (announce_at && (nbr_aka == 0 || (nbr_out == 0 && !netmail_at))) {
      line_no = announce_at;
      say("ANNOUNCE needs a NODE line, and a NETMAIL or an OUTBOUND line: no announcement is "
          "written");
    }
    for (const auto& a : autocreators) {
      if (!a.pwd.empty() || link_password.count(a.key)) continue;
      line_no = a.line;
      say("AUTOCREATE link has no password (none on the line, none on a link line of it): "
          "its TICs for new areas are all refused (write AUTOCREATE ADDRESS DIR PASSWORD)");
    }
  }

  // After the whole file: what MSG and LOGMSG need that the control file cannot say.
  void netmail_findings() {
    if (msg) {
      // The TIC's attach names the outbound and the TIC: with a long outbound every one is
      // cut, and the mailer or packer cannot find the file it names.
      std::vector<bool> told(outbounds.size(), false);
      for (const auto& [from, at] : sent_from) {
        if (from < 0 || static_cast<size_t>(from) >= outbounds.size() || told[from]) continue;
        std::string o = outbounds[from];
        size_t room = has_sep(o) ? o.size() : o.size() + 1;
        if (room + kTicNameLength > kSubjectRoom) {
          told[from] = true;
          line_no = at;
          say("with MSG, every file attach toward this link names " + o + "TK....TIC (" +
              std::to_string(room + kTicNameLength) + " characters): the subject holds " +
              std::to_string(kSubjectRoom) + ", so every one is cut (use an outbound of at most " +
              std::to_string(kSubjectRoom - kTicNameLength) + " characters with its '/')");
        }
      }
      note(msg_line,
           "MSG queues files as file-attach netmails (N.msg); binkd does not send netmail "
           "files: a netmail tracker or packer beside it must turn them into flow entries");
    }
    if (logmsg_line)
      note(logmsg_line,
           "LOGMSG mails the log as a netmail (N.msg); binkd does not send netmail files: a "
           "netmail tracker or packer beside it must pack it");
  }

  void line(const ctl_line_view& v) {
    if (v.words.empty()) return;
    // The tokens as the run reads them; the checks below take them as C texts.
    std::vector<std::string> w = v.words;
    char* kw = w[0].data();
    char* v1 = w.size() > 1 ? w[1].data() : nullptr;
    char* v2 = w.size() > 2 ? w[2].data() : nullptr;
    char* v3 = w.size() > 3 ? w[3].data() : nullptr;
    const std::string k = ctl_name_of(v.key);
    // These keywords take one value; a second word changes nothing without a word.
    if (v2 && (v.key == ctl_key::node || v.key == ctl_key::outbound || v.key == ctl_key::inbound ||
               v.key == ctl_key::logfile))
      say("'" + std::string(v2) + "' after " + k + " " + v1 +
          " is ignored (one value per line: give each its own " + k + " line)");
    if (v3 && v.key == ctl_key::badtic)
      say("'" + std::string(v3) + "' after BADTIC " + v1 + " " + v2 + " is ignored");
    switch (v.key) {
      case ctl_key::area:
        return area_line(v1, v2, w.size() > 3 ? w[3].c_str() : nullptr);
      case ctl_key::nokill:
      case ctl_key::nowait:
      case ctl_key::logdate:
      case ctl_key::ldesc:
        return;
      case ctl_key::dupedays:
        if (!v1 || strspn(v1, "0123456789") != strlen(v1) || strlen(v1) > 4)
          return say("DUPEDAYS " + std::string(v1 ? v1 : "") +
                     ": not a number of days (0 turns the duplicate check off): the run "
                     "ignores the line");
        return;
      case ctl_key::msg:
        if (!msg) msg_line = line_no;
        msg = true;
        return;
      case ctl_key::netmail:
        if (!v1) return say("NETMAIL without a directory: FileFix stays off");
        if ((has_sep(v1) ? strlen(v1) : strlen(v1) + 1) > 60)
          return say("NETMAIL directory '" + std::string(v1) +
                     "' is too long: at most 60 characters with its final '/'");
        netmail_at = line_no;
        netmail = v1;
        return writable_dir("NETMAIL directory", v1);
      case ctl_key::filefix:
      case ctl_key::pause: {
        if (!v1) return say(k + " without an address");
        net_addr_def at;
        if (!net_read_address(v1, &at))
          return say(k + " address " + std::string(v1) +
                     " cannot be read (write zone:net/node or zone:net/node.point)");
        if (v.key == ctl_key::filefix && !v2)
          return say("FILEFIX " + std::string(v1) +
                     " has no password: that link's requests are all refused (write FILEFIX "
                     "ADDRESS PASSWORD)");
        if (v.key == ctl_key::filefix) filefix_links.emplace_back(address_key(v1), line_no);
        return;
      }
      case ctl_key::passdir:
        if (!v1) return say("PASSDIR without a directory");
        if ((has_sep(v1) ? strlen(v1) : strlen(v1) + 1) > 60)
          return say("PASSDIR directory '" + std::string(v1) +
                     "' is too long: at most 60 characters with its final '/'");
        passdir = v1;
        passdir_at = line_no;
        return;
      case ctl_key::announce: {
        announce_at = line_no;
        if (!v1) return;
        net_addr_def at;
        if (!net_read_address(v1, &at))
          return say("ANNOUNCE address " + std::string(v1) +
                     " cannot be read: the line is ignored (write ANNOUNCE zone:net/node NAME)");
        std::string name;
        for (size_t i = 2; i < w.size(); ++i) name += (i > 2 ? " " : "") + w[i];
        if (name.size() > 35)
          return say("ANNOUNCE name '" + name + "' is longer than 35 characters");
        return;
      }
      case ctl_key::report:
        if (!v1) return say("REPORT without a file name");
        if (fits("report file name", v1, 80)) writable_file("report file", v1);
        return;
      case ctl_key::autocreate: {
        if (!v1 || !v2)
          return say(
              "AUTOCREATE needs an address and a directory (AUTOCREATE ADDRESS DIR "
              "[PASSWORD]): the line is ignored");
        net_addr_def at;
        if (!net_read_address(v1, &at))
          return say("AUTOCREATE address " + std::string(v1) + " cannot be read");
        if ((has_sep(v2) ? strlen(v2) : strlen(v2) + 1) > 30)
          return say("AUTOCREATE directory '" + std::string(v2) +
                     "' is too long: at most 30 characters with its final '/' (the area "
                     "file's directory field holds 39 with the new area's name)");
        if (w.size() > 3 && w[3].size() > 8)
          return say("AUTOCREATE password longer than 8 characters: the line is ignored");
        if (v2[0] != '/')
          say("AUTOCREATE directory " + std::string(v2) +
              " is relative: the new areas' files are queued under it and the mailer reads "
              "them from its own directory (give a full path)");
        // The run makes the directory when it creates the first area.
        std::error_code ec;
        if (fs::is_directory(host(v2), ec))
          writable_dir("AUTOCREATE directory", v2);
        else
          writable_file("AUTOCREATE directory", has_sep(v2) ? std::string(v2, strlen(v2) - 1) : v2);
        autocreators.push_back({address_key(v1), w.size() > 3 ? w[3] : "", line_no});
        return;
      }
      case ctl_key::nofilefix:
        if (!have_area) say("NOFILEFIX stands before the first AREA line: it closes no area");
        return;
      case ctl_key::link:
        return link_line(kw, v1, v2, v3);
      case ctl_key::unknown:
        return say("unknown keyword '" + std::string(kw) + "': the line is ignored");
      default:
        break;
    }
    if (v.key == ctl_key::badtic) {
      if (!v1) return say("BADTIC without a directory");
      if (v2 && (strspn(v2, "0123456789") != strlen(v2) || strlen(v2) > 4))
        return say("BADTIC " + std::string(v1) + ": days '" + v2 +
                   "' is not a number of days: the run ignores the line");
      std::string d = v1;
      if ((has_sep(d) ? d.size() : d.size() + 1) > 60)
        return say("BADTIC directory '" + d +
                   "' is too long: at most 60 characters with its final '/'");
      badtic = d;
      badtic_at = line_no;
      writable_dir("BADTIC directory", d);
      return;
    }
    if (v.key == ctl_key::logmsg) {
      if (!logmsg_line) logmsg_line = line_no;
      return;
    }
    if (v.key == ctl_key::ticaka) {
      ticaka = true;
      return;
    }
    if (v.key == ctl_key::logfile) {
      if (!v1) return say("LOGFILE without a file name");
      if (fits("log file name", v1, 80)) writable_file("log file", v1, "");
      return;
    }
    if (v.key == ctl_key::node) {
      if (!v1) return say("NODE without an address");
      if (nbr_aka >= kMaxAkas) return say("more than 20 NODE lines: this one is refused");
      // The run drops a 5D domain before it measures the address.
      std::string aka = v1;
      aka = aka.substr(0, aka.find('@'));
      if (!fits("own address", aka, 19)) return;
      net_addr_def at;
      if (!net_read_address(v1, &at))
        say("own address " + std::string(v1) +
            " cannot be read: it goes into every From and Path line as written (write "
            "zone:net/node or zone:net/node.point, optionally with @domain)");
      else if (aka.find(':') == std::string::npos)
        say("own address " + std::string(v1) +
            " has no zone: it is read as zone 0 (write zone:net/node)");
      aka_zones.push_back(NET_ZONE(v1));
      ++nbr_aka;
      return;
    }
    if (v.key == ctl_key::outbound || v.key == ctl_key::inbound) {
      if (!v1) return say(k + " without a directory");
      std::string d = v1;
      size_t room = has_sep(d) ? d.size() : d.size() + 1;
      if (room > 60) {
        say(k + " directory '" + d + "' is too long: at most 60 characters with its final '/'");
        return;
      }
      if (v.key == ctl_key::outbound) {
        if (nbr_out >= kMaxOutbound) return say("more than 20 OUTBOUND lines: this one is refused");
        ++nbr_out;
        outbounds.push_back(d);
        writable_dir("outbound", d);
        same_outbound(d);
      } else {
        have_inbound = true;
        inbound = d;
        writable_dir("inbound", d);
      }
      return;
    }
  }
};

}  // namespace

int check_command(const Args& args) {
  if (args.size() > 1) return fail("usage: zelvik-admin check [DIR]");
  Checker c;
  c.dir = args.empty() ? "" : args[0];
  // The run creates dvnpath.ctl and "$temp.lis" in its directory and refuses to start
  // where it cannot.
  if (int err = plat::directory_access(c.dir.empty() ? "." : c.dir.c_str(), true)) {
    printf("%s: work directory not writable by this user: %s (zelvik refuses to run there)\n",
           c.dir.empty() ? "." : c.dir.c_str(), strerror(err));
    ++c.problems;
  }
  std::string base = c.dir.empty() ? "" : c.dir + "/";
  std::string area_file = base + "dvnpath.ctl";
  std::error_code ec;
  const fs::file_status area_status = fs::status(area_file, ec);
  const uintmax_t area_size = fs::is_regular_file(area_status) ? fs::file_size(area_file, ec) : 0;
  if (area_status.type() == fs::file_type::not_found) {
    printf(
        "dvnpath.ctl: missing: every area would be empty (create it with zelvik-admin areas "
        "add)\n");
    ++c.problems;
  } else if (ec) {
    printf("dvnpath.ctl: cannot be read: %s: every area would be empty (fix or replace it)\n",
           ec.message().c_str());
    ++c.problems;
    c.areas_unknown = true;
  } else if (!fs::is_regular_file(area_status)) {
    printf(
        "dvnpath.ctl: not a regular file: every area would be empty (remove it and create the "
        "area file with zelvik-admin areas add)\n");
    ++c.problems;
    c.areas_unknown = true;
  } else if (area_size % areactl::kRecordSize) {
    printf(
        "dvnpath.ctl: %ju bytes is not a whole number of 376-byte records: the last one is "
        "cut off and ignored\n",
        static_cast<uintmax_t>(area_size));
    ++c.problems;
  }
  DVNF = fopen(area_file.c_str(), "rb");
  if (!DVNF && fs::is_regular_file(area_status)) {
    printf(
        "dvnpath.ctl: cannot be read by this user: %s (zelvik refuses to run; give this "
        "user read access)\n",
        strerror(errno));
    ++c.problems;
    c.areas_unknown = true;
  }
  RES_AREA();
  areactl_load();
  std::string why;
  bool read = ctl_read(
      base + "zelvik.ctl",
      [&c](const ctl_line_view& v) {
        c.line_no = v.number;
        if (v.long_line)
          c.say("line longer than 499 characters: the run reads it as several lines");
        c.line(v);
      },
      &why);
  if (!read) {
    if (DVNF) fclose(DVNF);
    DVNF = nullptr;
    areactl_reset();
    return fail(why);
  }
  if (!c.have_inbound) {
    c.line_no = 0;
    c.say("no INBOUND line: TICs are taken from the directory the run starts in");
  }
  c.badtic_findings();
  c.area_dir_findings();
  c.netmail_findings();
  c.filefix_findings();
  c.hub_findings();
  if (DVNF) fclose(DVNF);
  DVNF = nullptr;
  areactl_reset();
  return c.problems ? 1 : 0;
}

}  // namespace admin
