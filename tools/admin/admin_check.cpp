// admin_check.cpp — reading a node's setup as a run would and saying, one line each,
// what the run would meet without a word: areas the area file lacks, directories that
// are missing or not writable, links without passwords, addresses it cannot read, "A"
// flags that point at no own address or outbound, unknown keywords and values too long
// for their fields. Points (zone:net/node.point) and 5D domains are addresses like any.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "admin.h"
#include "net.h"
#include "platform.h"
#include "src.h"
#include "zelvik.h"

namespace admin {
namespace {

namespace fs = std::filesystem;

struct Checker {
  std::string dir;  // the node's directory ("" = current)
  int problems = 0;
  int line_no = 0;
  int nbr_aka = 0, nbr_out = 0;
  bool ticaka = false, have_area = false, have_inbound = false;
  std::vector<int16_t> aka_zones;
  std::vector<std::string> outbounds;

  void say(const std::string& what) {
    printf("zelvik.ctl:%d: %s\n", line_no, what.c_str());
    ++problems;
  }
  // Paths in the control file and the area file are relative to the node's directory.
  std::string host(const std::string& p) const {
    std::string s = plat::host_name(p.c_str());
    if (s.empty() || s[0] == '/' || dir.empty()) return s;
    return dir + "/" + s;
  }
  // A directory the run writes into: it must exist and take a new file.
  void writable_dir(const std::string& what, const std::string& path) {
    std::string p = host(path.empty() ? "." : path);
    if (!fs::is_directory(p)) {
      say(what + " " + path + " does not exist (create it)");
      return;
    }
    std::string probe = p + "/.zvadmin-probe";
    std::ofstream f(probe);
    if (!f) {
      say(what + " " + path + " is not writable by this user");
      return;
    }
    f.close();
    fs::remove(probe);
  }
  void parent_dir(const std::string& what, const std::string& file) {
    std::string parent = fs::path(host(file)).parent_path().string();
    if (parent.empty()) parent = dir.empty() ? "." : dir;
    if (!fs::is_directory(parent))
      say(what + " " + file + ": its directory does not exist (create it)");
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

  void area_line(char* num, char* tag) {
    if (!num) {
      say("AREA without an area number: the line does nothing");
      return;
    }
    have_area = true;
    uint16_t n = static_cast<uint16_t>(atol(num));
    if (!tag)
      say("AREA " + std::string(num) + " has no tag: no TIC can ever match it");
    else
      fits("area tag", tag, 80);
    AREACTL rec;
    GETAREA(&rec, n, 0);
    if (rec.path[0] == 0 && rec.name[0] == 0 && rec.fbbs[0] == 0) {
      say("area " + std::to_string(n) +
          " is not in dvnpath.ctl: files would be copied into the current directory and "
          "listed nowhere (add it with zelvik-admin areas add)");
      return;
    }
    if (rec.path[0] == 0)
      say("area " + std::to_string(n) + " has no directory in dvnpath.ctl");
    else
      writable_dir("area " + std::to_string(n) + " directory", rec.path);
    if (rec.fbbs[0] == 0)
      say("area " + std::to_string(n) + " has no file list in dvnpath.ctl");
    else
      parent_dir("area " + std::to_string(n) + " file list", rec.fbbs);
    if (rec.fdb[0]) parent_dir("area " + std::to_string(n) + " index database", rec.fdb);
  }

  void link_line(char* addr, char* pwd, char* flags) {
    std::string a = addr;
    net_addr_def read;
    if (!net_read_address(addr, &read)) {
      say("link address " + a +
          " cannot be read: the run ignores this link (write zone:net/node or "
          "zone:net/node.point, optionally with @domain)");
      return;
    }
    if (!have_area) say("link " + a + " stands before the first AREA line: it is ignored");
    std::string f = flags ? flags : "";
    for (auto& c : f) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    bool sends = f.find('*') != std::string::npos;
    bool sent_to = f.find_first_of("HC") != std::string::npos || f.find('&') == std::string::npos;
    // "1:2/9 *" takes "*" as the password: the SysOp meant a sending link without one.
    if (pwd && !flags && strspn(pwd, "*&HhCcAa0123456789") == strlen(pwd) && strpbrk(pwd, "*&")) {
      say("link " + a + " may send (*) but has no password: '" + std::string(pwd) +
          "' is read as its password, not as flags (write the password before the flags)");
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
    } else if (sent_to && nbr_out == 0) {
      say("link " + a +
          " is sent files but no OUTBOUND line stands above it: its TICs go to "
          "the current directory");
    }
  }

  void line(char* text) {
    SRC_COMMENT(text);
    char* save = nullptr;
    char* kw = strtok_r(text, "\t \r\n", &save);
    if (!kw) return;
    char* v1 = strtok_r(nullptr, "\t \r\n", &save);
    char* v2 = v1 ? strtok_r(nullptr, "\t \r\n", &save) : nullptr;
    std::string k = kw;
    for (auto& c : k) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (k == "AREA") return area_line(v1, v2);
    if (k == "NOKILL" || k == "MSG" || k == "LOGMSG" || k == "NOWAIT") return;
    if (k == "TICAKA") {
      ticaka = true;
      return;
    }
    if (k == "LOGFILE") {
      if (!v1) return say("LOGFILE without a file name");
      if (fits("log file name", v1, 80)) parent_dir("log file", v1);
      return;
    }
    if (k == "NODE") {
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
      aka_zones.push_back(NET_ZONE(v1));
      ++nbr_aka;
      return;
    }
    if (k == "OUTBOUND" || k == "INBOUND") {
      if (!v1) return say(k + " without a directory");
      std::string d = v1;
      size_t room = has_sep(d) ? d.size() : d.size() + 1;
      if (room > 60) {
        say(k + " directory '" + d + "' is too long: at most 60 characters with its final '/'");
        return;
      }
      if (k == "OUTBOUND") {
        if (nbr_out >= kMaxOutbound) return say("more than 20 OUTBOUND lines: this one is refused");
        ++nbr_out;
        writable_dir("outbound", d);
      } else {
        have_inbound = true;
        writable_dir("inbound", d);
      }
      return;
    }
    if (isdigit(static_cast<unsigned char>(kw[0]))) return link_line(kw, v1, v2);
    say("unknown keyword '" + std::string(kw) + "': the line is ignored");
  }
};

}  // namespace

int check_command(const Args& args) {
  if (args.size() > 1) return fail("usage: zelvik-admin check [DIR]");
  Checker c;
  c.dir = args.empty() ? "" : args[0];
  std::string base = c.dir.empty() ? "" : c.dir + "/";
  std::string area_file = base + "dvnpath.ctl";
  if (!fs::exists(area_file)) {
    printf(
        "dvnpath.ctl: missing: every area would be empty (create it with zelvik-admin areas "
        "add)\n");
    ++c.problems;
  } else if (fs::file_size(area_file) % areactl::kRecordSize) {
    printf(
        "dvnpath.ctl: %ju bytes is not a whole number of 376-byte records: the last one is "
        "cut off and ignored\n",
        static_cast<uintmax_t>(fs::file_size(area_file)));
    ++c.problems;
  }
  DVNF = fopen(area_file.c_str(), "rb");
  RES_AREA();
  areactl_load();
  FILE* ctl = fopen((base + "zelvik.ctl").c_str(), "rb");
  if (!ctl) {
    if (DVNF) fclose(DVNF);
    DVNF = nullptr;
    return fail("cannot read " + base + "zelvik.ctl: " + strerror(errno));
  }
  char buf[500];
  bool continued = false;
  while (fgets(buf, sizeof buf, ctl)) {
    if (!continued) ++c.line_no;
    size_t len = strlen(buf);
    bool whole = len > 0 && buf[len - 1] == '\n';
    if (!whole && !feof(ctl) && !continued)
      c.say("line longer than 499 characters: the run reads it as several lines");
    c.line(buf);
    continued = !whole;
  }
  fclose(ctl);
  if (!c.have_inbound) {
    c.line_no = 0;
    c.say("no INBOUND line: TICs are taken from the directory the run starts in");
  }
  if (DVNF) fclose(DVNF);
  DVNF = nullptr;
  areactl_reset();
  return c.problems ? 1 : 0;
}

}  // namespace admin
