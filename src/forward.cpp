// forward.cpp — passing an accepted file on to the area's other links (downlinks).
//
// Owns: the send marks taken from the incoming TIC's Seenby lines (FOR_TIC); for each
// downlink (FORWARD) the outgoing TIC in its outbound directory — its name, taken
// exclusively, and its lines, written from the TIC as the intake read it in this
// program's layout —, the Replaces request the TIC carries, and the queueing of the file
// and its TIC for the mailer, as two flow-file lines or as two file attaches.
//
// Writes "TK??????.TIC" and "*.?LO" files in the outbound directories, removes a replaced
// file from the area directory, and rewrites an incoming TIC kept for a later run.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net.h"
#include "platform.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

constexpr int kLineBuf = 500;  // one read gives at most 499 characters
constexpr const char* kDelims = "\t \r\n";

// Whether every write to one stream succeeded, and the error of the first that did not.
struct Written {
  bool ok = true;
  int err = 0;
  void put(FILE* out, const char* text) {
    if (fputs(text, out) < 0) fail(errno);
  }
  void put(FILE* out, const char* bytes, size_t len) {
    if (len > 0 && fwrite(bytes, 1, len, out) != len) fail(errno);
  }
  void fail(int e) {
    if (ok) err = e;
    ok = false;
  }
  // Closes the stream; buffered text that cannot be written counts as a failed write.
  void close(FILE* out) {
    errno = 0;
    if (SRC_CLOSE(out) != 0) fail(errno);
  }
  const char* why() const { return err ? strerror(err) : "write error"; }
};

net_addr_def address_of(const zelvik_node_def* n) {
  return {n->zone, n->net, n->node, n->point};
}
std::string address_text(const zelvik_node_def* n) {
  return net_address_text(address_of(n));
}

// The own address and outbound directory used toward a link. An index the control file
// reader would refuse is treated like one beyond nbr_aka: empty address, current directory.
struct Side {
  const char* aka;
  const char* outbound;
};
Side side_of(const zelvik_node_def* n) {
  if (n->from < 0 || n->from >= kMaxAkas || n->from >= kMaxOutbound) return {"", ""};
  return {zelvik_parm.akas[n->from], zelvik_parm.outbound[n->from]};
}

void log_text(const std::string& text) {
  SCRN_LOG(text.c_str());
}

// "Www Mmm dd hh:mm:ss yyyy" of a calendar time in UTC, with English names whatever the
// locale says, since the line is read by other programs.
std::string utc_text(int64_t t) {
  static const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  plat::utc_time(t, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[(tm.tm_wday % 7 + 7) % 7],
           kMonths[(tm.tm_mon % 12 + 12) % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
           tm.tm_year + 1900);
  return buf;
}

// The outgoing TIC names of one outbound directory in this run. Its TK00????.TIC names
// are read once, at its first forward; from then on a name is chosen in memory and
// taken by the exclusive create, which stays the only guard against a clash (a TIC
// another process wrote since): a clash marks the number taken and the next is tried.
// So a forward costs one create however many TICs wait in the outbound.
struct TicNames {
  std::vector<bool> taken = std::vector<bool>(0x10000);  // known to be in use
  bool counting = false;  // NOWAIT: numbers go on from the last one taken
  uint16_t next = 0;
};
std::map<std::string, TicNames> tic_names;  // by outbound directory text
// The outgoing TICs this run created, by the path it created them under. A killed run's
// TIC of the same path was gone when this run's exclusive create made it, so it is never
// taken for that run's leftover.
std::set<std::string> made_here;

int hex4(const char* s) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    int c = tolower(static_cast<unsigned char>(s[i]));
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

TicNames& names_of(const char* outbound) {
  auto [it, fresh] = tic_names.try_emplace(outbound);
  if (fresh) {
    // Any case: on DOS tk00a3f1.tic and TK00A3F1.TIC are one name.
    for (const std::string& n : plat::find_names((std::string(outbound) + "TK00????.TIC").c_str()))
      if (int v = hex4(n.c_str() + 4); v >= 0) it->second.taken[static_cast<size_t>(v)] = true;
  }
  return it->second;
}

// Creates the outgoing TIC "TK00xxxx.TIC". With the wait, the number is the low 16 bits
// of `stamp`, the clock's second, as long as that name is free; with NOWAIT it is the
// clock's at the outbound's first forward of the run and counts on by one from there.
// A name that is taken (a TIC of an earlier run still in the outbound) is never
// overwritten: the next free number is used, wrapping at FFFF.
// `before_create` is told each name before its exclusive create (the progress record names
// it first, so a run killed just after the create leaves a TIC the next run knows of);
// false from it gives up.
FILE* create_outgoing_tic(const char* outbound, int64_t stamp, std::string* ticn, int* err,
                          const std::function<bool(const std::string&)>& before_create) {
  TicNames& names = names_of(outbound);
  uint16_t number = names.counting ? names.next : static_cast<uint16_t>(stamp & 0xFFFF);
  char path[128];
  *err = 0;
  for (uint32_t tries = 0; tries <= 0xFFFF; ++tries, ++number) {
    // Six digits with leading zeros: always TK, two zeros, four digits.
    snprintf(path, sizeof path, "%sTK%.6X.TIC", outbound, static_cast<unsigned>(number));
    if (tries == 0) *ticn = path;
    if (names.taken[number]) continue;
    if (before_create && !before_create(path)) {
      *ticn = path;
      *err = errno;
      return nullptr;
    }
    plat::OpenResult result;
    int sys_errno = 0;
    FILE* fp = plat::create_exclusive(path, 0x4302, &result, &sys_errno);
    if (fp || sys_errno == EEXIST) names.taken[number] = true;
    if (fp) {
      made_here.insert(path);
      names.counting = zelvik_parm.nowait != 0;
      names.next = static_cast<uint16_t>(number + 1);
      *ticn = path;
      return fp;
    }
    if (sys_errno != EEXIST) {
      *ticn = path;
      *err = sys_errno;
      return nullptr;
    }
  }
  *err = EEXIST;
  return nullptr;
}

// The Replaces request of a TIC line: the older file named by its second token is removed
// from the area directory and its file-list lines dropped. Only a bare file name is acted
// on (no drive or directory part, not "." or ".."), so the request never reaches outside
// the area directory. A request that names the file
// just imported never removes it: only its older file-list lines go (the line for the new
// copy is appended after forwarding).
void replace_step(const std::string& line, const zelvik_tic_def& tic, zelvik_area_def* area) {
  char work[kLineBuf];
  snprintf(work, sizeof work, "%s", line.c_str());
  char* save = nullptr;
  strtok_r(work, kDelims, &save);
  const char* old = strtok_r(nullptr, kDelims, &save);
  if (!old || strpbrk(old, ":\\/") || !strcmp(old, ".") || !strcmp(old, "..")) return;
  if (src_same_text(old, tic.file.c_str())) {
    REM_FILE(old, area);
    SCRN_LOG("Replaces names the file itself: old list lines dropped, file kept\n");
    return;
  }
  std::string path = std::string(area->path) + old;
  log_text("Replacing " + path + ".\n");
  // The list lines go before the file: a run killed between the two leaves a file
  // without lines, which the request removes when the TIC is handled again, never a line
  // that names a file that is gone.
  // Another run may append the file's line while it is being removed (it imported the
  // file just now): the lines are dropped once more after the removal.
  if (!plat::file_exists(path.c_str())) return;
  REM_FILE(old, area);
  if (plat::remove_file(path.c_str()) != 0) {
    log_text("Can't Delete " + path + "\n");
    return;
  }
  REM_FILE(old, area);
}

// The keyword of a value the outgoing TIC writes in its first six lines.
const char* keyword_of(tic_key key) {
  switch (key) {
    case tic_key::area:
      return "Area";
    case tic_key::origin:
      return "Origin";
    case tic_key::file:
      return "File";
    case tic_key::desc:
      return "Desc";
    default:
      return "Crc";
  }
}

// Writes the outgoing TIC of `tic` for the downlink `to`, in this program's layout:
// Area, Origin, From (ours), File, Desc, Crc, "Created by", the incoming TIC's other lines
// in their order, its Path lines and ours, its Seenby lines and ours, the downlink's Pw.
// Lines the incoming TIC gave by keyword are copied byte for byte; a TIC read by line
// position gets its values under their keywords, so a keyword reader understands it. The
// incoming From, Created and Pw lines never leave this system; a To line names the
// downlink. *stamp receives the time of our Path line. `seenbys` is our Seenby lines
// (seenby_lines), the same in every TIC of this file.
void write_outgoing_tic(const zelvik_tic_def& tic, FILE* out, Written* w, zelvik_area_def* area,
                        const zelvik_node_def* to, const Side& side, int64_t* stamp,
                        const std::string& seenbys) {
  auto put = [&](const std::string& text) { w->put(out, text.c_str()); };
  auto copy = [&](const tic_line_def& line) {
    w->put(out, line.text.data(), line.text.size());
    w->put(out, "\n");
  };
  auto value = [&](int at) {
    if (at < 0) return;
    const tic_line_def& line = tic.lines[static_cast<size_t>(at)];
    if (!tic.placed) return copy(line);
    // The text after the line's first word and the delimiter that ends it.
    const char* text = line.text.c_str();
    const char* rest = text + strspn(text, kDelims);
    rest += strcspn(rest, kDelims);
    if (*rest) ++rest;
    put(std::string(keyword_of(line.key)) + " " + rest + "\n");
  };

  value(tic.at_area);
  value(tic.at_origin);
  put(std::string("From ") + side.aka + "\n");
  value(tic.at_file);
  value(tic.at_desc);
  value(tic.at_crc);
  put("Created by Zelvik 1.05\n");

  const int at[] = {tic.at_area, tic.at_origin, tic.at_from, tic.at_file, tic.at_desc, tic.at_crc};
  for (size_t i = 0; i < tic.lines.size(); ++i) {
    const tic_line_def& line = tic.lines[i];
    if (std::find(std::begin(at), std::end(at), static_cast<int>(i)) != std::end(at)) continue;
    switch (line.key) {
      case tic_key::area:  // a second one: the first stands in its place above
      case tic_key::origin:
      case tic_key::file:
      case tic_key::crc:
      case tic_key::from:
      case tic_key::created:
      case tic_key::pw:
      case tic_key::path:  // written below, in their own order
      case tic_key::seenby:
        break;
      case tic_key::to:
        // Several processors refuse a TIC that is addressed to another node.
        put("To " + address_text(to) + "\n");
        break;
      case tic_key::replaces:
        copy(line);
        replace_step(line.text, tic, area);
        break;
      default:
        copy(line);
    }
  }

  for (const tic_line_def& line : tic.lines)
    if (line.key == tic_key::path) copy(line);
  *stamp = plat::clock().now();
  char path_line[128];
  snprintf(path_line, sizeof path_line, "Path %s %lu ", side.aka,
           static_cast<unsigned long>(static_cast<uint32_t>(*stamp)));
  put(path_line + utc_text(*stamp) + " GMT\n");

  for (const tic_line_def& line : tic.lines)
    if (line.key == tic_key::seenby) copy(line);
  w->put(out, seenbys.data(), seenbys.size());
  put(std::string("Pw ") + to->pwd + "\n");
}

// The Seenby lines every outgoing TIC of a file adds: one for each link of the area that
// the incoming TIC's own Seenby lines do not name. Made once for the file, not once for
// each of a hub's downlinks.
std::string seenby_lines(const zelvik_area_def* area) {
  std::string text;
  for (const zelvik_node_def* n = area->node; n; n = n->next)
    if (n->send != 1) text += "Seenby " + address_text(n) + "\n";
  return text;
}

// Two lines of the downlink's flow file: the file, sent and left in place, and the TIC,
// with the prefix that asks the mailer to delete ('^') or truncate ('#') it once sent.
enum class Queued { ok, cannot_open, write_failed };

// The flow file of a downlink in its queue place.
std::string flow_of(const zelvik_node_def* to, const zelvik_queue_def& place) {
  // Mailers take normal-flavour entries from ".FLO"; hold and crash are ".HLO", ".CLO".
  return place.flow(to->mode == 'N' ? 'F' : to->mode);
}

// The flow-file line that queues an outgoing TIC.
std::string tic_entry(const std::string& ticn) {
  return std::string(1, zelvik_parm.kill) + ticn;
}

// Whether the flow file holds the line that queues `ticn` (a TIC name is never reused
// while its TIC waits, so the line is the one this forward wrote).
bool flow_holds(const std::string& flow, const std::string& ticn) {
  FILE* in = SRC_OPEN(flow.c_str(), 0x4001, 0x40);
  if (!in) return false;
  const std::string want = tic_entry(ticn) + "\n";
  bool found = false;
  SrcLines rd(in, SrcLines::Mode::whole);
  while (!found && rd.next()) found = want == rd.head();
  SRC_CLOSE(in);
  return found;
}

Queued queue_in_flow_file(const zelvik_node_def* to, const zelvik_queue_def& place,
                          const std::string& file, const std::string& ticn) {
  const std::string flow = flow_of(to, place);
  SCRN_SEND("Name: ");
  SCRN_SEND(flow.c_str());
  SCRN_SEND("\n");

  SrcAppend a = src_append_line(flow.c_str(), file + "\n" + tic_entry(ticn) + "\n");
  if (a.result == SrcAppended::cannot_open) {
    log_text(std::string("Can't Open Flow File ") + flow + " for " + address_text(to) + "\n");
    return Queued::cannot_open;
  }
  if (a.result == SrcAppended::write_failed) {
    log_text(std::string("Write Failed: ") + flow + ": " + a.why() + "\n");
    return Queued::write_failed;
  }
  return Queued::ok;
}

// Two file-attach netmails to the downlink: the file first, then its TIC. A netmail that
// cannot be written is a passing fault like a full flow file: the TIC stays and a later
// run serves this downlink again; a file netmail whose TIC netmail failed is taken back,
// so the mailer never sends the file alone.
Queued queue_as_netmail(const zelvik_node_def* to, const Side& side, const std::string& file,
                        const std::string& ticn) {
  int16_t mode_atrb = 0;
  if (to->mode == 'H') mode_atrb = 0x0200;  // HoldForPickup
  if (to->mode == 'C') mode_atrb = 0x0002;  // Crash
  // FileAttached 0x0010, KillSent 0x0080, Local 0x0100.
  int16_t attrib = static_cast<int16_t>(0x0190 | mode_atrb);
  net_addr_def ours;
  net_read_address(side.aka, &ours);
  std::string first;
  for (const std::string* subject : {&file, &ticn}) {
    std::string written;
    int err = 0;
    if (!net_make_msg(side.outbound, "Auto Control Tic", "File Master", subject->c_str(), nullptr,
                      nullptr, address_of(to), ours, attrib, &written, &err)) {
      if (!first.empty()) plat::remove_file(first.c_str());
      log_text("Netmail Not Written For " + address_text(to) + ": " +
               (err ? strerror(err) : "write error") + "\n");
      return Queued::write_failed;
    }
    if (first.empty()) first = written;
  }
  return Queued::ok;
}

// The progress record's name of a downlink: its address and which of the area's links of
// that address it is (a node linked twice gets two TICs).
std::string link_key(const zelvik_area_def* area, const zelvik_node_def* node) {
  int k = 0;
  for (const zelvik_node_def* n = area->node; n; n = n->next) {
    if (n->zone == node->zone && n->net == node->net && n->node == node->node &&
        n->point == node->point)
      ++k;
    if (n == node) break;
  }
  return address_text(node) + "#" + std::to_string(k);
}

// A fault of the setup (a missing outbound, no permission) is not passing: holding the
// TIC back for it would send the file again to every other downlink on every run until
// the SysOp notices, so it is logged and the forward is given up.
bool passing_fault(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO || err == EINTR ||
         err == EAGAIN;
}

// The next forward forms its TIC name in a later second (unless NOWAIT: the names then
// count on from the first). The real clock's pause sleeps to the next second at once.
void wait_past(int64_t stamp) {
  if (zelvik_parm.nowait) return;
  plat::Clock& clock = plat::clock();
  // No link is kept busy through a pause: the mailer may send while this run waits.
  if (clock.now() == stamp) BUSY_RELEASE();
  while (clock.now() == stamp && !plat::stop_signal()) clock.pause();  // a stop cuts it short
}

}  // namespace

void forward_reset() {
  tic_names.clear();
  made_here.clear();
}

// The TIC is rewritten through a temporary file and a rename, so a kill leaves either
// the old TIC or the new one. The Seenby lines go before the first "Pw" line, where the
// forwarding copy still takes them into the TIC it writes.
bool forward_mark_served(const char* name, FILE* held, const forward_result_def& done) {
  if (done.served.empty()) return true;
  // Read through the hold's own file (the intake holds the TIC deny read and write).
  FILE* in = held ? plat::reopen_for_reading(held) : SRC_OPEN(name, 0x8001, 0x20);
  if (!in) return false;
  std::string text;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
  bool read_ok = !ferror(in);
  SRC_CLOSE(in);
  if (!read_ok) return false;
  std::string marks;
  for (const zelvik_node_def* n : done.served) marks += "Seenby " + address_text(n) + "\r\n";
  size_t at = 0;
  while (at < text.size() && text.compare(at, 2, "Pw") != 0) {
    size_t nl = text.find('\n', at);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  if (at == text.size() && !text.empty() && text.back() != '\n') marks = "\r\n" + marks;
  text.insert(at, marks);

  std::string host = plat::host_name(name), why;
  return src_replace_file(
      host.c_str(),
      [&](FILE* out, int* err) {
        Written w;
        w.put(out, text.data(), text.size());
        *err = w.err;
        return w.ok;
      },
      false, &why);
}

namespace {
forward_status forward_one(const zelvik_tic_def& tic, zelvik_area_def* area, zelvik_node_def* node,
                           tic_progress* progress, zelvik_batch* batch, const std::string& seenbys);
}  // namespace

forward_result_def FOR_TIC(const zelvik_tic_def& tic, zelvik_area_def* area, tic_progress* progress,
                           zelvik_batch* batch) {
  forward_result_def done;
  for (zelvik_node_def* n = area->node; n; n = n->next) n->send = 0;
  for (const tic_line_def& seen : tic.lines) {
    if (seen.key != tic_key::seenby) continue;
    char line[kLineBuf];
    snprintf(line, sizeof line, "%s", seen.text.c_str());
    SRC_COMMENT(line);
    char* save = nullptr;
    const char* key = strtok_r(line, kDelims, &save);
    if (!key || !src_same_text(key, "Seenby")) continue;
    const char* addr = strtok_r(nullptr, kDelims, &save);  // only the first address counts
    if (!addr) continue;
    for (zelvik_node_def* n = area->node; n; n = n->next)
      if (link_has_address(n, addr)) n->send = 1;
  }

  // Downlinks an earlier, killed run already served are not served again; they still
  // count as not seen before, so every TIC of this file lists the same Seenby lines.
  if (progress)
    for (zelvik_node_def* n = area->node; n; n = n->next)
      if (n->send == 0 && n->mode != 0 && progress->has("queued " + link_key(area, n))) n->send = 2;

  const std::string seenbys = seenby_lines(area);
  for (zelvik_node_def* n = area->node; n; n = n->next) {
    if (n->send != 0 || n->mode == 0) continue;
    log_text("Forwarding To: " + address_text(n));
    SCRN_LOG("\n");
    switch (forward_one(tic, area, n, progress, batch, seenbys)) {
      case forward_status::queued:
        done.served.push_back(n);
        break;
      case forward_status::retry:
        done.all_queued = false;
        break;
      case forward_status::missed:
        break;
    }
  }
  return done;
}

namespace {

forward_status forward_one(const zelvik_tic_def& tic, zelvik_area_def* area, zelvik_node_def* node,
                           tic_progress* progress, zelvik_batch* batch,
                           const std::string& seenbys) {
  const Side side = side_of(node);
  const std::string key = progress ? link_key(area, node) : std::string();
  if (batch) batch->wrote(*side.outbound ? side.outbound : ".");
  if (progress) {
    // An earlier run was killed in this forward: the TIC it named is either in the flow
    // file (the forward was done) or is ours and not queued, and goes. Unless this run
    // made it: that run's TIC was gone (removed when its queueing failed) and its name
    // free, so this run may have given the name to another downlink's TIC since.
    std::string prior = progress->last("fwd " + key);
    if (!prior.empty()) {
      zelvik_queue_def place;
      int perr = 0;
      if (zelvik_parm.msg == 1 &&
          zelvik_queue_place(side.outbound, address_of(node), false, &place, &perr) &&
          flow_holds(flow_of(node, place), prior)) {
        progress->note("queued " + key);
        return forward_status::queued;
      }
      if (!made_here.count(prior)) plat::remove_file(prior.c_str());
    }
  }
  int64_t stamp = plat::clock().now();
  std::string ticn;
  int err = 0;
  std::function<bool(const std::string&)> name_first;
  if (progress)
    name_first = [&](const std::string& path) { return progress->note("fwd " + key + " " + path); };
  FILE* out = create_outgoing_tic(side.outbound, stamp, &ticn, &err, name_first);
  SCRN_SEND("Name: ");
  SCRN_SEND(ticn.c_str());
  SCRN_SEND("\n");

  // Only a TIC written whole is queued: a cut one would reach the downlink as a broken
  // TIC, or its file would arrive without one. A TIC that could not be written whole is
  // removed again, so no stray TIC waits in the outbound.
  bool written = false;
  bool passing = true;  // a failure here is worth another try by a later run
  if (!out) {
    log_text("Can't Create TIC " + ticn + ": " + (err ? strerror(err) : "cannot create") + "\n");
    passing = passing_fault(err);
  } else {
    Written w;
    write_outgoing_tic(tic, out, &w, area, node, side, &stamp, seenbys);
    w.close(out);
    written = w.ok;
    if (!written) {
      log_text("Write Failed: " + ticn + ": " + w.why() + "\n");
      plat::remove_file(ticn.c_str());
    }
  }

  forward_status status = forward_status::queued;
  if (written) {
    std::string file = area->path + tic.file;
    if (zelvik_parm.msg == 1) {
      zelvik_queue_def place;
      int err = 0;
      Queued q = Queued::cannot_open;
      if (!zelvik_queue_place(side.outbound, address_of(node), true, &place, &err)) {
        log_text("Can't Create Point Directory " + place.dir + " for " + address_text(node) + ": " +
                 strerror(err) + "\n");
        if (passing_fault(err)) q = Queued::write_failed;
      } else {
        // The mailer marks a link busy by a flag file, not by a sharing mode.
        // A batch keeps the flag until its end (zelvik_batch::complete).
        BUSY_ACQUIRE(side.outbound, node->zone, node->net, node->node, node->point);
        q = queue_in_flow_file(node, place, file, ticn);
        if (!batch) BUSY_RELEASE();
      }
      if (q == Queued::cannot_open) status = forward_status::missed;
      if (q == Queued::write_failed) status = forward_status::retry;
      if (q != Queued::ok) plat::remove_file(ticn.c_str());  // no TIC waits unqueued
    } else if (queue_as_netmail(node, side, file, ticn) != Queued::ok) {
      status = forward_status::retry;
      plat::remove_file(ticn.c_str());
    }
    // Lost to a kill, a flow file's entry is found there again by the next run (the TIC
    // named in the record); a netmail is not, so its line is written at once.
    if (status == forward_status::queued && progress) {
      if (zelvik_parm.msg == 1)
        progress->note_later("queued " + key);
      else
        progress->note("queued " + key);
    }
  } else {
    log_text("Not Queued For " + address_text(node) + "\n");
    status = passing ? forward_status::retry : forward_status::missed;
  }
  wait_past(stamp);
  return status;
}

}  // namespace

forward_status FORWARD(const zelvik_tic_def& tic, zelvik_area_def* area, zelvik_node_def* node) {
  return forward_one(tic, area, node, nullptr, nullptr, seenby_lines(area));
}
