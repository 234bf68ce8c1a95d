// control.cpp — PROCESS: one line of zelvik.ctl into the run's data model.
//
// Owns the meaning of every kind of control-file line: the areas and their links, the
// system's own addresses, the inbound and outbound directories, the log file and the
// switches. The kind is decided by the first token through the control file's one keyword
// table (ctlfile.h); keywords are whole tokens in any case. Anything
// unknown is ignored without a word, so comments and future keywords cost nothing.
//
// Every value is measured against its field before it is copied. A value that does not
// fit refuses its whole line, with one log line that names the value and its limit, so
// the SysOp can mend the control file; nothing is ever cut short silently.
#include "control.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "badtic.h"
#include "ctlfile.h"
#include "net.h"
#include "platform.h"
#include "run.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

constexpr const char* kDelims = "\t \r\n";

// Every link allocated, so a reset can free them all: the first AREA line empties the
// first entry's list, and the area table goes before the links do, so the lists alone do
// not reach every link. A plain block, not a container, so it stays reachable until the
// process ends (a run never frees its links).
zelvik_node_def** links_made = nullptr;
size_t links_count = 0;
size_t links_room = 0;

// The addresses PAUSE lines name.
std::vector<net_addr_def> paused;
bool is_paused(const zelvik_node_def& link);

bool remember_link(zelvik_node_def* link) {
  if (links_count == links_room) {
    size_t room = links_room ? links_room * 2 : 64;
    void* grown = realloc(links_made, room * sizeof *links_made);
    if (!grown) return false;
    links_made = static_cast<zelvik_node_def**>(grown);
    links_room = room;
  }
  links_made[links_count++] = link;
  return true;
}

uint16_t number16(const char* s) {
  return static_cast<uint16_t>(src_decimal(s) & 0xFFFFu);
}
int8_t number8(const char* s) {
  return static_cast<int8_t>(static_cast<uint8_t>(src_decimal(s) & 0xFFu));
}

char* next_token(char** save) {
  return strtok_r(nullptr, kDelims, save);
}

// Copies a text field of the area file, never past the field's width on disk (the
// decoded field has one byte more for its terminator) nor past the destination.
void copy_area_field(char* dst, size_t dst_cap, const char* src, size_t src_cap) {
  size_t n = strnlen(src, src_cap - 1);
  if (n > dst_cap - 1) n = dst_cap - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Length of a directory text once the separator has been added.
size_t directory_length(const char* dir) {
  size_t n = strlen(dir);
  char last = n ? dir[n - 1] : 0;
  return (last == '/' || last == '\\' || last == ':') ? n : n + 1;
}

void area_line(char** save) {
  zelvik_parm_def& p = zelvik_parm;
  const char* number = next_token(save);
  if (!number) return;
  const char* tag = next_token(save);
  if (tag && strlen(tag) > 80) {
    scrn_log_text(std::string("Area tag too long (80 characters at most) on AREA ") + number +
                  " - area and its links ignored\n");
    p.drop_links = 1;
    return;
  }
  p.nbr_areas += 1;
  p.cur_area = static_cast<zelvik_area_def*>(
      GET_PTR(p.areas, p.nbr_areas, static_cast<uint32_t>(sizeof(zelvik_area_def))));
  zelvik_area_def* a = p.cur_area;
  a->area = number16(number);
  AREACTL rec;
  memset(&rec, 0, sizeof rec);
  GETAREA(&rec, a->area, 0);
  copy_area_field(a->path, sizeof a->path, rec.path, sizeof rec.path);
  copy_area_field(a->fbbs, sizeof a->fbbs, rec.fbbs, sizeof rec.fbbs);
  copy_area_field(a->fdb, sizeof a->fdb, rec.fdb, sizeof rec.fdb);
  copy_area_field(a->name, sizeof a->name, rec.name, sizeof rec.name);
  // Links written before the first AREA line stay in links_made, out of every list.
  a->node = nullptr;
  if (tag) src_copy_field(a->tag, sizeof a->tag, tag);
  // "AREA 0 TAG PASSTHROUGH": the area's files are only passed on. It needs no record,
  // and one it has is not used: nothing of such an area reaches the file base.
  const char* kind = tag ? next_token(save) : nullptr;
  a->pass = kind && src_same_text(kind, "PASSTHROUGH");
  if (a->pass) a->path[0] = a->fbbs[0] = a->fdb[0] = 0;
  p.drop_links = 0;
}

// Reads the flags token (already upper case) into the link. Later flags overwrite
// earlier ones in this order: "&" then "H" then "C". Returns whether "A" was given.
bool read_flags(const char* flags, zelvik_node_def* link) {
  if (strchr(flags, '*')) link->recv = 0;
  if (strchr(flags, '&')) link->mode = 0;
  if (strchr(flags, 'H')) link->mode = 'H';
  if (strchr(flags, 'C')) link->mode = 'C';
  const char* a = strchr(flags, 'A');
  if (a) link->from = number8(a + 1);
  return a != nullptr;
}

// With TICAKA the "A" number is a zone: the first own address in that zone gives the
// index. The zone is compared as a 16-bit number, the flag's number sign-extended.
void zone_to_aka(zelvik_node_def* link) {
  const zelvik_parm_def& p = zelvik_parm;
  for (int i = 0; i < p.nbr_aka && i < kMaxAkas; ++i) {
    if (NET_ZONE(p.akas[i]) == static_cast<int16_t>(link->from)) {
      link->from = static_cast<int8_t>(i);
      return;
    }
  }
}

void link_line(const char* address, char** save) {
  zelvik_parm_def& p = zelvik_parm;
  // Links after a refused AREA line would join the area before it. Without an area
  // table (start-up failed) there is nothing to join.
  if (p.drop_links || !p.cur_area) return;
  zelvik_node_def link;
  memset(&link, 0, sizeof link);
  link.recv = 1;
  link.mode = 'N';
  // A link's address may carry a point and a 5D domain (ignored). A text that is no
  // address would name some other node than the one meant: the link is refused.
  net_addr_def at;
  if (!net_read_address(address, &at)) {
    scrn_log_text(std::string("Link address ") + address +
                  " cannot be read (zone:net/node, zone:net/node.point, @domain allowed) - link "
                  "ignored\n");
    return;
  }
  link.zone = at.zone;
  link.node = at.node;
  link.net = at.net;
  link.point = at.point;
  const char* flags = nullptr;
  if (char* pwd = next_token(save)) {
    if (!src_copy_field(link.pwd, sizeof link.pwd, pwd)) {
      scrn_log_text(std::string("Password too long (8 characters at most) on link ") + address +
                    " - link ignored\n");
      return;
    }
    if (char* upper = next_token(save)) {
      for (char* c = upper; *c; ++c)
        *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
      flags = upper;
      if (read_flags(flags, &link) && p.ticaka == 0) zone_to_aka(&link);
    }
  }
  // "from" indexes the own addresses and outbound directories, which have 20 entries.
  if (link.from < 0 || link.from >= kMaxAkas) {
    scrn_log_text(std::string("Flag A on link ") + address + " (flags " + flags +
                  ") names own address " + std::to_string(link.from) +
                  " (0 to 19 allowed) - link ignored\n");
    return;
  }
  zelvik_node_def** slot = &p.cur_area->node;
  while (*slot) slot = &(*slot)->next;
  void* made = nullptr;
  SRC_ALLOCATE(&made, static_cast<int>(sizeof(zelvik_node_def)), 1, 0);
  if (made && !remember_link(static_cast<zelvik_node_def*>(made))) {
    SRC_FREE(&made);
    made = nullptr;
  }
  if (!made) {
    SCRN_LOG("Out of Memory..");
    return;
  }
  // A paused link is sent nothing; what it sends is still taken (recv stays).
  if (is_paused(link)) link.mode = 0;
  *slot = static_cast<zelvik_node_def*>(made);
  **slot = link;
}

void node_line(char** save) {
  zelvik_parm_def& p = zelvik_parm;
  char* address = next_token(save);
  if (!address) return;
  if (p.nbr_aka >= kMaxAkas) {
    scrn_log_text(std::string("Too many NODE lines (20 at most) - NODE ") + address + " ignored\n");
    return;
  }
  // The own address is written into every From and Path line as it stands here; a 5D
  // domain is dropped, as everywhere an address is read.
  std::string text = address;
  text = text.substr(0, text.find('@'));
  if (text.size() > 19) {
    scrn_log_text(std::string("Own address too long (19 characters at most) on NODE ") + address +
                  " - line ignored\n");
    return;
  }
  net_addr_def at;
  if (!net_read_address(address, &at))
    scrn_log_text(std::string("Own address ") + address +
                  " is not of the form zone:net/node[.point][@domain] on NODE - written into TICs "
                  "as it stands\n");
  src_copy_field(p.akas[p.nbr_aka], sizeof p.akas[p.nbr_aka], text.c_str());
  p.nbr_aka += 1;
}

void outbound_line(char** save) {
  zelvik_parm_def& p = zelvik_parm;
  const char* dir = next_token(save);
  if (!dir) return;
  if (p.nbr_out >= kMaxOutbound) {
    scrn_log_text(std::string("Too many OUTBOUND lines (20 at most) - OUTBOUND ") + dir +
                  " ignored\n");
    return;
  }
  if (directory_length(dir) > 60) {
    scrn_log_text(std::string("Outbound directory too long (60 characters at most, the closing '/' "
                              "included) on OUTBOUND ") +
                  dir + " - line ignored\n");
    return;
  }
  char* field = p.outbound[p.nbr_out];
  src_copy_field(field, sizeof p.outbound[0], dir);
  SRC_PATH(field, sizeof p.outbound[0]);
  p.nbr_out += 1;
}

void inbound_line(char** save) {
  zelvik_parm_def& p = zelvik_parm;
  const char* dir = next_token(save);
  if (!dir) return;
  if (directory_length(dir) > 60) {
    scrn_log_text(std::string("Inbound directory too long (60 characters at most, the closing '/' "
                              "included) on INBOUND ") +
                  dir + " - line ignored\n");
    return;
  }
  src_copy_field(p.inbound, sizeof p.inbound, dir);
  SRC_PATH(p.inbound, sizeof p.inbound);
}

void logfile_line(char** save) {
  zelvik_parm_def& p = zelvik_parm;
  const char* name = next_token(save);
  if (!name) return;
  if (strlen(name) > 80) {
    scrn_log_text(std::string("Log file name too long (80 characters at most) on LOGFILE ") + name +
                  " - line ignored\n");
    return;
  }
  SCRN_LOG_INIT(name);
  src_copy_field(p.log, sizeof p.log, name);
}

// BADTIC DIR [DAYS]: where refused TICs go, and how long one may wait for its file.
void badtic_line(char** save) {
  zelvik_parm_def& p = zelvik_parm;
  const char* dir = next_token(save);
  if (!dir) return;
  if (directory_length(dir) > 60) {
    scrn_log_text(std::string("Bad TIC directory too long (60 characters at most, the closing '/' "
                              "included) on BADTIC ") +
                  dir + " - line ignored\n");
    return;
  }
  uint16_t days = kBadticDays;
  if (const char* n = next_token(save)) {
    if (strspn(n, "0123456789") != strlen(n) || strlen(n) > 4) {
      scrn_log_text(std::string("Days on BADTIC ") + dir + " must be a number of days, not " + n +
                    " - line ignored\n");
      return;
    }
    days = static_cast<uint16_t>(atoi(n));
  }
  src_copy_field(p.badtic, sizeof p.badtic, dir);
  SRC_PATH(p.badtic, sizeof p.badtic);
  p.badtic_days = days;
}

// DUPEDAYS N: the days an area's file counts as taken (a second TIC for it is refused as
// a duplicate); 0 turns the check off.
void dupedays_line(char** save) {
  const char* n = next_token(save);
  if (!n || strspn(n, "0123456789") != strlen(n) || strlen(n) > 4) {
    scrn_log_text(
        std::string("DUPEDAYS must be a number of days (0 turns the duplicate check off), "
                    "not ") +
        (n ? n : "nothing") + " - line ignored\n");
    return;
  }
  zelvik_parm.dupe_days = static_cast<uint16_t>(atoi(n));
}

// A directory value (PASSDIR) measured and given its separator; false, logged, when it
// does not fit.
bool directory_value(const char* keyword, const char* dir, char* field, size_t cap) {
  if (directory_length(dir) > cap - 1) {
    scrn_log_text(std::string(keyword) + " directory too long (" + std::to_string(cap - 1) +
                  " characters at most, the closing '/' included): " + dir + " - line ignored\n");
    return false;
  }
  src_copy_field(field, cap, dir);
  SRC_PATH(field, cap);
  return true;
}

// ANNOUNCE [ADDRESS [NAME...]]: a netmail of each run's new files, to the SysOp at the
// main address unless a name and an address are given.
void announce_line(char** save) {
  zelvik_parm_def& p = zelvik_parm;
  std::string name;
  const char* at = next_token(save);
  for (const char* w; (w = next_token(save));) name += (name.empty() ? "" : " ") + std::string(w);
  net_addr_def a;
  if (at && !net_read_address(at, &a)) {
    scrn_log_text(std::string("ANNOUNCE address ") + at +
                  " cannot be read (zone:net/node[.point]) - line ignored\n");
    return;
  }
  if ((at && strlen(at) > 19) || name.size() > 35) {
    scrn_log_text("ANNOUNCE address (19 characters) or name (35) too long - line ignored\n");
    return;
  }
  p.announce = 1;
  src_copy_field(p.announce_at, sizeof p.announce_at, at ? at : "");
  src_copy_field(p.announce_to, sizeof p.announce_to, name.c_str());
}

// AUTOCREATE ADDRESS DIR [PASSWORD]: the link's TICs for an unknown area create it.
void autocreate_line(char** save) {
  zelvik_parm_def& p = zelvik_parm;
  const char* at = next_token(save);
  const char* dir = at ? next_token(save) : nullptr;
  const char* pwd = dir ? next_token(save) : nullptr;
  if (!dir) {
    scrn_log_text("AUTOCREATE needs an address and a directory - line ignored\n");
    return;
  }
  net_addr_def a;
  if (!net_read_address(at, &a)) {
    scrn_log_text(std::string("AUTOCREATE address ") + at + " cannot be read - line ignored\n");
    return;
  }
  if (p.nbr_autocreate >= kMaxAkas) {
    scrn_log_text("Too many AUTOCREATE lines (20 at most) - line ignored\n");
    return;
  }
  auto& e = p.autocreate[p.nbr_autocreate];
  // The area file's directory field holds 39 characters: the new area's name goes after.
  if (directory_length(dir) > 30 || (pwd && strlen(pwd) > 8)) {
    scrn_log_text(
        std::string("AUTOCREATE ") + at +
        ": directory longer than 30 characters or password longer than 8 - line ignored\n");
    return;
  }
  e.at = a;
  src_copy_field(e.dir, sizeof e.dir, dir);
  SRC_PATH(e.dir, sizeof e.dir);
  src_copy_field(e.pwd, sizeof e.pwd, pwd ? pwd : "");
  p.nbr_autocreate += 1;
}

void report_line(char** save) {
  const char* name = next_token(save);
  if (!name) return;
  if (!src_copy_field(zelvik_parm.report, sizeof zelvik_parm.report, name)) {
    zelvik_parm.report[0] = 0;
    scrn_log_text(std::string("REPORT file name too long (80 characters at most): ") + name +
                  " - line ignored\n");
  }
}

// LOGDATE: the log's dated line for this run, local time with its offset from UTC.
void logdate_line() {
  zelvik_parm.logdate = 1;
  const std::string line =
      "--- " + src_local_time_text(plat::clock().now()) + "  Zelvik " + kZelvikVersion + "\n";
  scrn_log_heading(line.c_str());
}

// NETMAIL DIR: where FileFix finds its requests and leaves its replies.
void netmail_line(char** save) {
  zelvik_parm_def& p = zelvik_parm;
  const char* dir = next_token(save);
  if (!dir) return;
  if (directory_length(dir) > 60) {
    scrn_log_text(std::string("Netmail directory too long (60 characters at most, the closing '/' "
                              "included) on NETMAIL ") +
                  dir + " - line ignored\n");
    return;
  }
  src_copy_field(p.netmail, sizeof p.netmail, dir);
  SRC_PATH(p.netmail, sizeof p.netmail);
}

// Whether the link is named by a PAUSE line: it is sent nothing, in every area, while its
// link lines (its subscriptions, its right to send) stay as they are.
bool is_paused(const zelvik_node_def& link) {
  for (const net_addr_def& a : paused)
    if (a.zone == link.zone && a.net == link.net && a.node == link.node && a.point == link.point)
      return true;
  return false;
}

// PAUSE ADDRESS: the links of that address already read are paused now, the later ones
// as they are read, so the line may stand anywhere in the file.
void pause_line(char** save) {
  const char* address = next_token(save);
  if (!address) return;
  net_addr_def at;
  if (!net_read_address(address, &at)) {
    scrn_log_text(std::string("Address ") + address +
                  " on PAUSE cannot be read (zone:net/node[.point]) - line ignored\n");
    return;
  }
  paused.push_back(at);
  for (size_t i = 0; i < links_count; ++i)
    if (is_paused(*links_made[i])) links_made[i]->mode = 0;
}

}  // namespace

void PROCESS(char* line) {
  zelvik_parm_def& p = zelvik_parm;
  char* save = nullptr;
  char* first = strtok_r(line, kDelims, &save);
  if (!first) return;
  switch (ctl_key_of(first)) {
    case ctl_key::area:
      // Room is tested in 32-bit unsigned arithmetic: with no area yet nbr_areas is all
      // ones and the test reads 0 < max_areas. A line past the table matches no other kind.
      if (p.nbr_areas + 1u < p.max_areas) {
        area_line(&save);
      } else {
        p.drop_links = 1;
      }
      break;
    case ctl_key::nokill:
      p.kill = '#';
      break;
    case ctl_key::msg:
      p.msg = 0;
      break;
    case ctl_key::logfile:
      logfile_line(&save);
      break;
    case ctl_key::logmsg:
      p.msglog = 0;
      break;
    case ctl_key::ticaka:
      p.ticaka = 0;
      break;
    case ctl_key::node:
      node_line(&save);
      break;
    case ctl_key::outbound:
      outbound_line(&save);
      break;
    case ctl_key::inbound:
      inbound_line(&save);
      break;
    case ctl_key::nowait:
      p.nowait = 1;
      break;
    case ctl_key::logdate:
      logdate_line();
      break;
    case ctl_key::badtic:
      badtic_line(&save);
      break;
    case ctl_key::netmail:
      netmail_line(&save);
      break;
    case ctl_key::pause:
      pause_line(&save);
      break;
    case ctl_key::passdir:
      if (const char* dir = next_token(&save))
        directory_value("PASSDIR", dir, p.passdir, sizeof p.passdir);
      break;
    case ctl_key::announce:
      announce_line(&save);
      break;
    case ctl_key::report:
      report_line(&save);
      break;
    case ctl_key::autocreate:
      autocreate_line(&save);
      break;
    case ctl_key::dupedays:
      dupedays_line(&save);
      break;
    case ctl_key::ldesc:
      p.ldesc = 1;
      break;
    case ctl_key::link:
      link_line(first, &save);
      break;
    // FileFix reads its own lines (FILEFIX, NOFILEFIX) from the file when it answers.
    case ctl_key::filefix:
    case ctl_key::nofilefix:
    case ctl_key::unknown:
    case ctl_key::none:
      break;
  }
}

void control_reset() {
  paused.clear();
  for (size_t i = 0; i < links_count; ++i) {
    void* link = links_made[i];
    SRC_FREE(&link);
  }
  free(links_made);
  links_made = nullptr;
  links_count = 0;
  links_room = 0;
}
