// control.cpp — PROCESS: one line of zelvik.ctl into the run's data model.
//
// Owns the meaning of every kind of control-file line: the areas and their links, the
// system's own addresses, the inbound and outbound directories, the log file and the
// switches. The kind is decided by the first token; keywords are whole tokens in any
// case and are tried in a fixed order, the first that matches taking the line. Anything
// unknown is ignored without a word, so comments and future keywords cost nothing.
//
// Every value is measured against its field before it is copied. A value that does not
// fit refuses its whole line, with one log line that names the value and its limit, so
// the SysOp can mend the control file; nothing is ever cut short silently.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "net.h"
#include "platform.h"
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

void log_line(const std::string& text) {
  SCRN_LOG(text.c_str());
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
    log_line(std::string("Area tag too long (80 characters at most) on AREA ") + number +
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
    log_line(std::string("Link address ") + address +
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
      log_line(std::string("Password too long (8 characters at most) on link ") + address +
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
    log_line(std::string("Flag A on link ") + address + " (flags " + flags +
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
  *slot = static_cast<zelvik_node_def*>(made);
  **slot = link;
}

void node_line(char** save) {
  zelvik_parm_def& p = zelvik_parm;
  char* address = next_token(save);
  if (!address) return;
  if (p.nbr_aka >= kMaxAkas) {
    log_line(std::string("Too many NODE lines (20 at most) - NODE ") + address + " ignored\n");
    return;
  }
  // The own address is written into every From and Path line as it stands here; a 5D
  // domain is dropped, as everywhere an address is read.
  std::string text = address;
  text = text.substr(0, text.find('@'));
  if (text.size() > 19) {
    log_line(std::string("Own address too long (19 characters at most) on NODE ") + address +
             " - line ignored\n");
    return;
  }
  net_addr_def at;
  if (!net_read_address(address, &at))
    log_line(std::string("Own address ") + address +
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
    log_line(std::string("Too many OUTBOUND lines (20 at most) - OUTBOUND ") + dir + " ignored\n");
    return;
  }
  if (directory_length(dir) > 60) {
    log_line(std::string("Outbound directory too long (60 characters at most, the closing '/' "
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
    log_line(std::string("Inbound directory too long (60 characters at most, the closing '/' "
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
    log_line(std::string("Log file name too long (80 characters at most) on LOGFILE ") + name +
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
    log_line(std::string("Bad TIC directory too long (60 characters at most, the closing '/' "
                         "included) on BADTIC ") +
             dir + " - line ignored\n");
    return;
  }
  uint16_t days = kBadticDays;
  if (const char* n = next_token(save)) {
    if (strspn(n, "0123456789") != strlen(n) || strlen(n) > 4) {
      log_line(std::string("Days on BADTIC ") + dir + " must be a number of days, not " + n +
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
    log_line(std::string("DUPEDAYS must be a number of days (0 turns the duplicate check off), "
                         "not ") +
             (n ? n : "nothing") + " - line ignored\n");
    return;
  }
  zelvik_parm.dupe_days = static_cast<uint16_t>(atoi(n));
}

// LOGDATE: the log's dated line for this run, local time with its offset from UTC.
void logdate_line() {
  struct tm lt;
  memset(&lt, 0, sizeof lt);
  plat::local_time(plat::clock().now(), &lt);
  char when[64];
  if (strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &lt) == 0) when[0] = 0;
  std::string line = std::string("--- ") + when + "  Zelvik " + kZelvikVersion + "\n";
  scrn_log_heading(line.c_str());
}

}  // namespace

void PROCESS(char* line) {
  zelvik_parm_def& p = zelvik_parm;
  char* save = nullptr;
  char* first = strtok_r(line, kDelims, &save);
  if (!first) return;
  if (src_same_text(first, "AREA")) {
    // Room is tested in 32-bit unsigned arithmetic: with no area yet nbr_areas is all
    // ones and the test reads 0 < max_areas. A line past the table matches no other kind.
    if (p.nbr_areas + 1u < p.max_areas) {
      area_line(&save);
    } else {
      p.drop_links = 1;
    }
  } else if (src_same_text(first, "NOKILL")) {
    p.kill = '#';
  } else if (src_same_text(first, "MSG")) {
    p.msg = 0;
  } else if (src_same_text(first, "LOGFILE")) {
    logfile_line(&save);
  } else if (src_same_text(first, "LOGMSG")) {
    p.msglog = 0;
  } else if (src_same_text(first, "TICAKA")) {
    p.ticaka = 0;
  } else if (src_same_text(first, "NODE")) {
    node_line(&save);
  } else if (src_same_text(first, "OUTBOUND")) {
    outbound_line(&save);
  } else if (src_same_text(first, "INBOUND")) {
    inbound_line(&save);
  } else if (src_same_text(first, "NOWAIT")) {
    p.nowait = 1;
  } else if (src_same_text(first, "LOGDATE")) {
    logdate_line();
  } else if (src_same_text(first, "BADTIC")) {
    badtic_line(&save);
  } else if (src_same_text(first, "DUPEDAYS")) {
    dupedays_line(&save);
  } else if (src_same_text(first, "LDESC")) {
    p.ldesc = 1;
  } else if (first[0] >= '0' && first[0] <= '9') {
    link_line(first, &save);
  }
}

void control_reset() {
  for (size_t i = 0; i < links_count; ++i) {
    void* link = links_made[i];
    SRC_FREE(&link);
  }
  free(links_made);
  links_made = nullptr;
  links_count = 0;
  links_room = 0;
}
