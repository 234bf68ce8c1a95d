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
#include "forward.h"

#include <algorithm>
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

#include "busyflag.h"
#include "intake.h"
#include "longname.h"
#include "net.h"
#include "outbound.h"
#include "platform.h"
#include "progress.h"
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
  const char* why() const { return src_error_text(err); }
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

TicNames& names_of(const char* outbound) {
  auto [it, fresh] = tic_names.try_emplace(outbound);
  if (fresh) {
    // Any case: on DOS tk00a3f1.tic and TK00A3F1.TIC are one name.
    for (const std::string& n : plat::find_names((std::string(outbound) + "TK00????.TIC").c_str()))
      if (strspn(n.c_str() + 4, "0123456789abcdefABCDEF") >= 4)
        it->second.taken[tic_hex_value(n.substr(4, 4).c_str())] = true;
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
    FILE* fp = plat::create_exclusive(
        path, plat::kText | plat::kCreate | plat::kTruncate | plat::kWrite, &result, &sys_errno);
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
// the area directory. A request that names the file just imported never removes it: only
// its older file-list lines go (the line for the new copy is appended after forwarding).
// False when the list could not be rewritten: the older file then stays with its line,
// and the caller keeps the TIC so that a later run carries the request out (`again`: that
// run drops the lines even when the file went already).
bool replace_step(const std::string& line, const tic_landed_def& landed, zelvik_area_def* area,
                  bool again) {
  const std::string name = tic_word(line, 1);
  if (!tic_bare_name(name)) return true;
  // A passthrough area keeps no files: the request is only passed on.
  if (area->pass) return true;
  // A long name stands for the alias the area holds it under.
  std::string alias;
  if (!tic_fits_base(name)) {
    if (name == landed.long_name) alias = landed.base;
    if (alias.empty()) alias = longname_find(area, name);
    if (alias.empty()) return true;
  }
  const char* old = alias.empty() ? name.c_str() : alias.c_str();
  if (src_same_text(old, landed.base.c_str())) {
    if (!REM_FILE(old, area)) return false;
    SCRN_LOG("Replaces names the file itself: old list lines dropped, file kept\n");
    return true;
  }
  std::string path = std::string(area->path) + old;
  scrn_log_text("Replacing " + path + ".\n");
  // The list lines go before the file: a run killed between the two leaves a file
  // without lines, which the request removes when the TIC is handled again, never a line
  // that names a file that is gone.
  // Another run may append the file's line while it is being removed (it imported the
  // file just now): the lines are dropped once more after the removal.
  if (!plat::file_exists(path.c_str())) return again ? REM_FILE(old, area) : true;
  if (!REM_FILE(old, area)) return false;
  // A request that names an alias takes its long name's second name too.
  const std::string long_name = alias.empty() ? longname_owner(area, old) : name;
  if (plat::remove_file(path.c_str()) != 0) {
    scrn_log_text("Can't Delete " + path + "\n");
    return true;
  }
  if (!long_name.empty()) longname_unlink(area, long_name);
  return REM_FILE(old, area);
}

// A passthrough file's name for one downlink: a second name of the held copy,
// "HOLD/Lk/FILE" for the area's k-th link, which the flow file queues with '^' so that the
// downlink's mailer deletes it once sent. The file keeps its own name for the mailer to
// send it under, so each downlink's name lies in a directory of its own. A name an
// earlier, killed forward made is taken as it is.
bool passthrough_name(const zelvik_tic_def& tic, const zelvik_area_def* area,
                      const zelvik_node_def* node, const std::string& hold, std::string* file) {
  int k = 0;
  for (const zelvik_node_def* n = area->node; n && n != node; n = n->next) ++k;
  const std::string dir = hold + "L" + std::to_string(k) + "/";
  const std::string held = hold + tic.file;
  *file = dir + tic.file;
  int err = 0;
  if (plat::make_directory(dir.c_str(), &err) != 0 ||
      (plat::link_file(held.c_str(), file->c_str()) != 0 && (err = errno) != EEXIST)) {
    scrn_log_text("Can't Link " + held + " To " + *file + ": " + strerror(err) + "\n");
    errno = err;
    return false;
  }
  return true;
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
  FILE* in = SRC_OPEN(flow.c_str(), plat::kText | plat::kRead, plat::kDenyNone);
  if (!in) return false;
  const std::string want = tic_entry(ticn) + "\n";
  bool found = false;
  SrcLines rd(in, SrcLines::Mode::whole);
  while (!found && rd.next()) found = want == rd.head();
  SRC_CLOSE(in);
  return found;
}

// Whether the outgoing TIC `ticn` is whole as this program writes it: text without a NUL
// byte whose last line is the downlink's "Pw" line. A power cut can keep a TIC's name and
// its flow-file line and lose its text (empty, or blocks of NUL bytes).
bool outgoing_tic_whole(const std::string& ticn) {
  std::string text;
  if (plat::read_exact(ticn.c_str(), &text) != 0) return false;
  if (text.size() < 2 || text.find('\0') != std::string::npos ||
      text.compare(text.size() - 2, 2, "\r\n") != 0)
    return false;
  const size_t start = text.rfind('\n', text.size() - 3);
  return text.compare(start == std::string::npos ? 0 : start + 1, 3, "Pw ") == 0;
}

Queued queue_in_flow_file(const zelvik_node_def* to, const zelvik_queue_def& place,
                          const std::string& file_line, const std::string& ticn) {
  const std::string flow = flow_of(to, place);
  SCRN_SEND("Name: ");
  SCRN_SEND(flow.c_str());
  SCRN_SEND("\n");

  SrcAppend a = src_append_line(flow.c_str(), file_line + "\n" + tic_entry(ticn) + "\n");
  if (a.result == SrcAppended::cannot_open) {
    scrn_log_text(std::string("Can't Open Flow File ") + flow + " for " + address_text(to) + "\n");
    return Queued::cannot_open;
  }
  if (a.result == SrcAppended::write_failed) {
    scrn_log_text(std::string("Write Failed: ") + flow + ": " + a.why() + "\n");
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
      scrn_log_text("Netmail Not Written For " + address_text(to) + ": " + src_error_text(err) +
                    "\n");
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
  FILE* in = held ? plat::reopen_for_reading(held)
                  : SRC_OPEN(name, plat::kBinary | plat::kRead, plat::kDenyWrite);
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
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    const size_t end = nl == std::string::npos ? text.size() : nl;
    if (tic_key_of(text.substr(at, end - at)) == tic_key::pw) break;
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

// What the forwarding of one TIC knows of each link of the area: one mark a link, in the
// area's list order, made once per TIC and passed along, so every downlink's TIC lists
// the same added Seenby lines.
enum class Mark : uint8_t {
  unseen,  // gets the file (unless it is never sent files), and a Seenby line
  seenby,  // the incoming TIC names it on a Seenby line: no file, no line added
  sender,  // the TIC came from it: it has the file, so no file, but a Seenby line
  served,  // an earlier, killed run queued the file for it: not served again, but it
           // counts as not seen before, so its Seenby line is added as that run's was
};
struct Marks {
  std::vector<Mark> of;             // by the link's place in the area's list
  std::vector<std::string> seenby;  // the addresses the outgoing TICs add
};

Marks marks_of(const zelvik_tic_def& tic, const zelvik_area_def* area, tic_progress* progress) {
  Marks m;
  std::vector<const zelvik_node_def*> links;
  for (const zelvik_node_def* n = area->node; n; n = n->next) links.push_back(n);
  m.of.assign(links.size(), Mark::unseen);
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
    for (size_t i = 0; i < links.size(); ++i)
      if (link_has_address(links[i], addr)) m.of[i] = Mark::seenby;
  }
  for (size_t i = 0; i < links.size(); ++i) {
    if (m.of[i] != Mark::unseen) continue;
    // Every processor of the network takes the sender to have the file, whatever its
    // Seenby lines say.
    if (!tic.from.empty() && link_has_address(links[i], tic.from.c_str()))
      m.of[i] = Mark::sender;
    else if (progress && links[i]->mode != 0 && progress->has("queued " + link_key(area, links[i])))
      m.of[i] = Mark::served;
  }
  for (size_t i = 0; i < links.size(); ++i)
    if (m.of[i] != Mark::seenby) m.seenby.push_back(address_text(links[i]));
  return m;
}

forward_status forward_one(const zelvik_tic_def& tic, const tic_landed_def& landed,
                           zelvik_area_def* area, zelvik_node_def* node, const Marks& marks,
                           tic_progress* progress, zelvik_batch* batch, bool* replaced,
                           const std::string& hold);

// Where a file lies that the caller did not say: under the TIC's File name.
tic_landed_def landed_as_named(const zelvik_tic_def& tic, const zelvik_area_def* area) {
  tic_landed_def l;
  l.base = tic.file;
  l.sent = area->path + tic.file;
  return l;
}

// A downlink an earlier run queued: its outgoing TIC (named in the record) is in the flow
// file. One whose text a power cut lost is written again in place, under the name the
// flow file gives, so the mailer sends it whole. False when the flow file does not hold it
// (the forward is done again) or it cannot be mended. Netmail entries are taken as the
// record says.
bool queued_whole(const zelvik_tic_def& tic, const tic_landed_def& landed,
                  const zelvik_area_def* area, const zelvik_node_def* node, const Marks& marks,
                  const std::string& ticn) {
  if (zelvik_parm.msg != 1) return true;
  const Side side = side_of(node);
  zelvik_queue_def place;
  int err = 0;
  if (ticn.empty() || !zelvik_queue_place(side.outbound, address_of(node), false, &place, &err) ||
      !flow_holds(flow_of(node, place), ticn))
    return false;
  if (outgoing_tic_whole(ticn)) return true;
  scrn_log_text("Outgoing TIC " + ticn + " was not whole - written again\n");
  tic_ours_def ours;
  ours.aka = side.aka;
  ours.to = address_text(node);
  ours.pw = node->pwd;
  ours.stamp = plat::clock().now();
  ours.seenby = marks.seenby;
  if (!landed.long_name.empty() && landed.sent != area->path + landed.base) {
    ours.file = landed.long_name;
    if (tic.lfile.empty()) ours.lfile = landed.long_name;
  }
  // In place, as a text file like every outgoing TIC: what it held is of no use.
  plat::OpenResult r = plat::OpenResult::failed;
  int err2 = 0;
  FILE* out =
      plat::open_stream(ticn.c_str(), plat::kText | plat::kCreate | plat::kTruncate | plat::kWrite,
                        plat::kDenyReadWrite, &r, &err2);
  if (!out) return false;
  Written w;
  if (!tic_write(tic, ours, out, &err2)) w.fail(err2);
  w.close(out);
  return w.ok;
}
}  // namespace

void forward_clear_cut_tics() {
  std::set<std::string> seen;
  for (int i = 0; i < kMaxOutbound; ++i) {
    const std::string dir = zelvik_parm.outbound[i];
    if ((dir.empty() && i > 0) || !seen.insert(dir).second) continue;
    plat::FindState st;
    plat::FindData fd;
    for (int r = plat::find_first((dir + "*.?LO").c_str(), &st, &fd); r == 0;
         r = plat::find_next(&st, &fd)) {
      const std::string flow = dir + fd.name;
      std::string text;
      if (plat::read_exact(plat::host_name(flow.c_str()).c_str(), &text) != 0) continue;
      // Blocks of NUL bytes where a cut kept the flow file's length and lost its text: a
      // mailer would read them as a name. They go, and the lines they leave empty.
      std::string kept;
      std::vector<std::string> tics;
      size_t at = 0;
      while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        kept += line + "\r\n";
        if (line.size() < 2 || line[0] != zelvik_parm.kill) continue;
        const std::string name = line.substr(1);
        const size_t cut = name.find_last_of("/\\");
        const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
        // Only the outgoing TICs this program names: "TK" and six hex digits.
        if (base.size() == 12 && src_same_text(base.substr(0, 2).c_str(), "TK") &&
            src_same_text(base.substr(8).c_str(), ".TIC"))
          tics.push_back(name);
      }
      if (text.find('\0') != std::string::npos) {
        std::string why;
        scrn_log_text("Flow File " + flow +
                      " held NUL bytes (a power cut) - written again without them\n");
        src_replace_file(
            plat::host_name(flow.c_str()).c_str(),
            [&](FILE* out, int* err) {
              Written w;
              w.put(out, kept.data(), kept.size());
              *err = w.err;
              return w.ok;
            },
            false, &why);
      }
      for (const std::string& t : tics)
        if (plat::file_exists(t.c_str()) && !outgoing_tic_whole(t)) {
          scrn_log_text("Outgoing TIC " + t +
                        " was cut short (a power cut) - removed; its file is forwarded again\n");
          plat::remove_file(t.c_str());
        }
    }
  }
}

forward_result_def FOR_TIC(const zelvik_tic_def& tic, zelvik_area_def* area, tic_progress* progress,
                           zelvik_batch* batch, const std::string& hold,
                           const tic_landed_def* landed) {
  forward_result_def done;
  const tic_landed_def where = landed ? *landed : landed_as_named(tic, area);
  Marks marks = marks_of(tic, area, progress);
  // A downlink the record names queued counts only when its flow file holds a whole TIC:
  // after a power cut the record may be on the disk and the queueing not.
  if (progress) {
    size_t k = 0;
    for (const zelvik_node_def* n = area->node; n; n = n->next, ++k)
      if (marks.of[k] == Mark::served &&
          !queued_whole(tic, where, area, n, marks, progress->last("fwd " + link_key(area, n))))
        marks.of[k] = Mark::unseen;
  }

  // A Replaces request that an earlier run could not carry out (its list rewrite failed)
  // is carried out now, whether or not a downlink is still to be served.
  if (progress && progress->has("replace owed") && !progress->has("replaced")) {
    for (const tic_line_def& line : tic.lines)
      if (line.key == tic_key::replaces && !replace_step(line.text, where, area, true))
        done.replaced = false;
    if (done.replaced) progress->note("replaced");
  }

  size_t i = 0;
  for (zelvik_node_def* n = area->node; n; n = n->next, ++i) {
    if (marks.of[i] != Mark::unseen || n->mode == 0) continue;
    scrn_log_text("Forwarding To: " + address_text(n));
    SCRN_LOG("\n");
    switch (forward_one(tic, where, area, n, marks, progress, batch, &done.replaced, hold)) {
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
  if (!done.replaced && progress && !progress->has("replace owed")) progress->note("replace owed");
  return done;
}

namespace {

forward_status forward_one(const zelvik_tic_def& tic, const tic_landed_def& landed,
                           zelvik_area_def* area, zelvik_node_def* node, const Marks& marks,
                           tic_progress* progress, zelvik_batch* batch, bool* replaced,
                           const std::string& hold) {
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
      if (zelvik_parm.msg == 1 && queued_whole(tic, landed, area, node, marks, prior)) {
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
    scrn_log_text("Can't Create TIC " + ticn + ": " + (err ? strerror(err) : "cannot create") +
                  "\n");
    passing = passing_fault(err);
  } else {
    tic_ours_def ours;
    ours.aka = side.aka;
    ours.to = address_text(node);
    ours.pw = node->pwd;
    ours.stamp = stamp = plat::clock().now();
    ours.seenby = marks.seenby;
    // A downlink receives a long name as it is: the File line names what it receives,
    // and an Lfile line the long name (unless the TIC has one already).
    if (!landed.long_name.empty() && landed.sent != area->path + landed.base) {
      ours.file = landed.long_name;
      if (tic.lfile.empty()) ours.lfile = landed.long_name;
    }
    Written w;
    int werr = 0;
    if (!tic_write(tic, ours, out, &werr)) w.fail(werr);
    // The downlink receives the request too; it is carried out here once per forward
    // (the first removes the older file, the later ones find it gone).
    for (const tic_line_def& line : tic.lines)
      if (line.key == tic_key::replaces && !replace_step(line.text, landed, area, false))
        *replaced = false;
    w.close(out);
    written = w.ok;
    if (!written) {
      scrn_log_text("Write Failed: " + ticn + ": " + w.why() + "\n");
      plat::remove_file(ticn.c_str());
    }
  }

  forward_status status = forward_status::queued;
  std::string file = landed.sent, file_line = file;
  if (written && !hold.empty()) {
    written = passthrough_name(tic, area, node, hold, &file);
    file_line = "^" + file;
    if (!written) {
      passing = passing_fault(errno);
      plat::remove_file(ticn.c_str());
    }
  }
  if (written) {
    if (zelvik_parm.msg == 1) {
      zelvik_queue_def place;
      int err = 0;
      Queued q = Queued::cannot_open;
      if (!zelvik_queue_place(side.outbound, address_of(node), true, &place, &err)) {
        scrn_log_text("Can't Create Point Directory " + place.dir + " for " + address_text(node) +
                      ": " + strerror(err) + "\n");
        if (passing_fault(err)) q = Queued::write_failed;
      } else {
        // The mailer marks a link busy by a flag file, not by a sharing mode.
        // A batch keeps the flag until its end (zelvik_batch::complete).
        BUSY_ACQUIRE(side.outbound, node->zone, node->net, node->node, node->point);
        q = queue_in_flow_file(node, place, file_line, ticn);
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
    scrn_log_text("Not Queued For " + address_text(node) + "\n");
    status = passing ? forward_status::retry : forward_status::missed;
  }
  wait_past(stamp);
  return status;
}

}  // namespace

forward_status FORWARD(const zelvik_tic_def& tic, zelvik_area_def* area, zelvik_node_def* node) {
  bool replaced = true;
  return forward_one(tic, landed_as_named(tic, area), area, node, marks_of(tic, area, nullptr),
                     nullptr, nullptr, &replaced, std::string());
}
