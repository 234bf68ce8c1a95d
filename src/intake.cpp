// intake.cpp — PROC_TIC: one incoming TIC read, checked, and its file imported.
//
// Owns the reading of incoming TICs (by line position: the keyword of lines 1-6 is never
// compared), the checks an incoming file must pass and the order in which they decide, the
// import into the area (copy, index record, forwarding, file-list line) and the format of
// the file-list line, which the replaced-file removal rewrites in the same form.
//
// Reads the TIC and its data file in the inbound; writes the area directory's copy, the
// area's file list, and (through ADD_DB and FOR_TIC) the index database and outbound.
//
// A rejected TIC and its data file are never touched, so the next run meets them again.
// An accepted file leaves the inbound only once the area holds a complete copy: the copy
// is verified and renamed into place before the inbound copy is deleted, and the TIC goes
// last, so a run that is killed half-way loses nothing.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "crc32.h"
#include "net.h"
#include "platform.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

constexpr int kLineBuf = 500;  // one read gives at most 499 characters
constexpr const char* kDelims = "\t \r\n";
constexpr size_t kMaxName = 12;  // a DOS name: 8, a point, 3
constexpr size_t kMaxPath = 80;  // directory and name together
constexpr uint32_t kNoFile = 0xFFFFFFFFu;

void log_text(const std::string& text) {
  SCRN_LOG(text.c_str());
}

// The TIC's lines as DOS reads them: each read takes at most 499 characters, so a longer
// line comes in pieces and every piece counts as a line of its own where lines are taken
// by position. line_start() says whether the current piece begins a line of the file.
class TicReader {
 public:
  explicit TicReader(FILE* in) : in_(in) {}

  bool next() {
    starts_line_ = ended_;
    size_t n = src_read_piece(in_, line_, kLineBuf);
    if (n == 0) return false;
    ended_ = line_[n - 1] == '\n';
    if (starts_line_) pw_line_ = strncmp(line_, "Pw", 2) == 0;
    ++count_;
    return true;
  }
  // Reads and drops the rest of a line the last read did not finish; the current
  // piece stays.
  void skip_rest() {
    char piece[kLineBuf];
    for (size_t n; !ended_ && (n = src_read_piece(in_, piece, kLineBuf)) > 0;)
      ended_ = piece[n - 1] == '\n';
    ended_ = true;
  }

  char* line() { return line_; }
  bool line_start() const { return starts_line_; }
  // Whether the current piece is part of a line that begins with "Pw".
  bool in_pw_line() const { return pw_line_; }
  int count() const { return count_; }

 private:
  FILE* in_;
  char line_[kLineBuf] = {0};
  bool ended_ = true;
  bool starts_line_ = true;
  bool pw_line_ = false;
  int count_ = 0;
};

// The second token of a line (the value after its keyword), or null. Cuts `line`.
char* second_token(char* line) {
  char* save = nullptr;
  if (!strtok_r(line, kDelims, &save)) return nullptr;
  return strtok_r(nullptr, kDelims, &save);
}

// Everything after the delimiter that ends the line's first word, up to the line end.
// Blanks after that one delimiter stay. Cuts `line`; empty when there is no first word.
char* after_keyword(char* line) {
  char* p = line + strspn(line, kDelims);
  if (*p == 0) return p;
  p += strcspn(p, kDelims);
  if (*p != 0) ++p;
  p[strcspn(p, "\n")] = 0;
  // A CR that reached memory (a stray one before the LF) is part of the line end.
  size_t n = strlen(p);
  if (n > 0 && p[n - 1] == '\r') p[n - 1] = 0;
  return p;
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal number: leading white space skipped, digits in either case, reading
// stops at the first other character, no digits give 0. A value beyond 32 bits stays at
// FFFFFFFF, which no readable file's CRC can equal (that value means "no file").
uint32_t hex_value(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  uint64_t v = 0;
  for (int d; (d = hex_digit(*p)) >= 0; ++p) {
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFu) v = 0x100000000u;  // saturated; stays above 32 bits
  }
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// What line 4's name may stand for in the inbound.
enum class Name {
  none,       // no name, or one that names no file there: "File Non-Existant"
  too_long,   // more than a DOS name holds
  path_long,  // the inbound and the name exceed the 80 characters of a full name
  file,       // a bare name that fits
};

// A name from a TIC is only ever a bare name inside our own directories: a drive or
// directory part, a wildcard, or a name of a directory itself names nothing there.
Name classify(const char* token) {
  if (strpbrk(token, ":\\/*?") != nullptr) return Name::none;
  if (strcmp(token, ".") == 0 || strcmp(token, "..") == 0) return Name::none;
  if (strlen(token) > kMaxName) return Name::too_long;
  if (strlen(zelvik_parm.inbound) + strlen(token) > kMaxPath) return Name::path_long;
  return Name::file;
}

// One TIC as read, the values its checks decide on.
struct Tic {
  int lines = 0;  // lines read of the first six
  zelvik_area_def* area = nullptr;
  char from[kLineBuf] = {0};
  zelvik_node_def* node = nullptr;
  Name name = Name::none;
  char file[kLineBuf] = {0};  // line 4's name as written
  char iname[kMaxPath + 1] = {0};
  std::string found;  // the inbound file as it is spelled on disk
  uint32_t crc = kNoFile;
  char desc[kLineBuf] = {0};
  bool has_crc = false;
  uint32_t crc_tic = 0;
  bool has_pw = false;
  char pw[kLineBuf] = {0};
};

// The first area whose tag equals `tag` without regard to case; areas 0 to nbr_areas.
zelvik_area_def* find_area(const char* tag) {
  if (zelvik_parm.nbr_areas == 0xFFFFFFFFu || zelvik_parm.areas == nullptr) return nullptr;
  for (uint64_t i = 0; i <= zelvik_parm.nbr_areas; ++i) {
    auto* a = static_cast<zelvik_area_def*>(
        GET_PTR(zelvik_parm.areas, static_cast<uint32_t>(i), sizeof(zelvik_area_def)));
    if (src_same_text(a->tag, tag)) return a;
  }
  return nullptr;
}

// The first link with this address that may send into the area (flag "*").
zelvik_node_def* find_sender(zelvik_area_def* area, int16_t zone, int16_t net, int16_t nod) {
  for (zelvik_node_def* n = area->node; n; n = n->next)
    if (n->zone == zone && n->net == net && n->node == nod && n->recv != 1) return n;
  return nullptr;
}

// A line that begins with "Pw" carries a password wherever it stands. In the first six
// positions each of its pieces is read as an empty line, so its text is never shown as
// an area, an address, a name or a description (the outgoing TIC drops it the same way).
void withhold_password(TicReader& rd) {
  if (rd.in_pw_line()) rd.line()[0] = 0;
}

// Line 1. False when the area is undefined: nothing further is read.
bool read_area(TicReader& rd, Tic* t) {
  if (!rd.next()) return false;
  t->lines = 1;
  withhold_password(rd);
  SCRN_LOG("Area: ");
  if (const char* tag = second_token(rd.line())) {
    t->area = find_area(tag);
    if (t->area) {
      SCRN_LOG(t->area->tag);
    } else {
      SCRN_LOG(tag);
      SCRN_LOG(" - Undefined!");
    }
  }
  SCRN_LOG("\n");
  return t->area != nullptr;
}

void read_origin(TicReader& rd, Tic*) {
  SCRN_SEND("Origin: ");
  if (const char* tok = second_token(rd.line())) SCRN_SEND(tok);
  SCRN_SEND("\n");
}

void read_from(TicReader& rd, Tic* t) {
  SCRN_SEND("From: ");
  if (const char* tok = second_token(rd.line())) {
    SCRN_SEND(tok);
    snprintf(t->from, sizeof t->from, "%s", tok);
    t->node = find_sender(t->area, NET_ZONE(t->from), NET_NET(t->from), NET_NODE(t->from));
  }
  SCRN_SEND("\n");
}

void read_file(TicReader& rd, Tic* t) {
  SCRN_LOG("File: ");
  FNAME[0] = 0;
  if (const char* tok = second_token(rd.line())) {
    SCRN_LOG(tok);
    snprintf(t->file, sizeof t->file, "%s", tok);
    t->name = classify(tok);
    if (t->name == Name::file) {
      snprintf(t->iname, sizeof t->iname, "%s%s", zelvik_parm.inbound, tok);
      snprintf(FNAME, sizeof FNAME, "%s", tok);
      // The name as the sender wrote it may differ in case from the file on disk.
      t->found = plat::find_existing(t->iname);
      if (!t->found.empty() && plat::file_exists(t->found.c_str()))
        t->crc = CRC32_CRC(t->found.c_str());
    }
  }
  SCRN_LOG("\n");
}

void read_desc(TicReader& rd, Tic* t) {
  rd.skip_rest();  // a description over 499 characters keeps its first piece
  const char* d = after_keyword(rd.line());
  t->desc[0] = 0;
  if (*d) {
    SCRN_LOG(d);
    snprintf(t->desc, sizeof t->desc, "%s", d);
  }
  SCRN_LOG("\n");
}

void read_crc(TicReader& rd, Tic* t) {
  SCRN_SEND("CRC: ");
  const char* v = after_keyword(rd.line());
  if (*v) {
    SCRN_SEND(v);
    t->crc_tic = hex_value(v);
    t->has_crc = v[strspn(v, kDelims)] != 0;
  }
  SCRN_SEND("\n");
}

// Lines 7 and on: the first line that begins exactly with "Pw " gives the password.
void read_password(TicReader& rd, Tic* t) {
  while (rd.next()) {
    if (!rd.line_start() || strncmp(rd.line(), "Pw ", 3) != 0) continue;
    if (const char* tok = second_token(rd.line())) {
      snprintf(t->pw, sizeof t->pw, "%s", tok);
      t->has_pw = true;
    }
    return;
  }
}

// Reads the TIC in line order; false when it names no configured area.
bool read_tic(FILE* in, Tic* t) {
  TicReader rd(in);
  if (!read_area(rd, t)) {
    if (rd.count() == 0) log_text("Tic Incomplete: only 0 lines\n");
    return false;
  }
  using Step = void (*)(TicReader&, Tic*);
  for (Step step : {read_origin, read_from, read_file, read_desc, read_crc}) {
    if (!rd.next()) return true;
    ++t->lines;
    withhold_password(rd);
    step(rd, t);
  }
  read_password(rd, t);
  return true;
}

// The checks in their order, the first that fails deciding; true when the file may be
// imported, else the reason is logged. Neither the TIC's nor the link's password is ever
// shown.
bool accepted(const Tic& t) {
  char text[kLineBuf + 64];
  if (t.lines < 6) {
    snprintf(text, sizeof text, "Tic Incomplete: only %d line%s\n", t.lines,
             t.lines == 1 ? "" : "s");
    log_text(text);
    return false;
  }
  if (t.name == Name::too_long) {
    log_text(std::string("File Name Too Long: ") + t.file + "\n");
    return false;
  }
  if (t.name == Name::path_long) {
    log_text(std::string("Path Too Long: ") + zelvik_parm.inbound + t.file +
             " (more than 80 characters)\n");
    return false;
  }
  if (t.name == Name::file && strlen(t.area->path) + strlen(t.file) > kMaxPath) {
    log_text(std::string("Path Too Long: ") + t.area->path + t.file +
             " (more than 80 characters)\n");
    return false;
  }
  if (t.crc == kNoFile) {
    log_text("File Non-Existant\n");
    return false;
  }
  // An empty file's CRC is 0, which a CRC line without digits would also give.
  if (!t.has_crc) {
    log_text("CRC Missing!\n");
    return false;
  }
  if (t.crc != t.crc_tic) {
    log_text("CRC Failed!\n");
    snprintf(text, sizeof text, "Ours: %X  Theirs: %X\n", static_cast<unsigned>(t.crc),
             static_cast<unsigned>(t.crc_tic));
    log_text(text);
    return false;
  }
  if (t.node == nullptr) {
    log_text(std::string("Can't Receive From ") + t.from + "\n");
    return false;
  }
  if (!t.has_pw || !src_same_text(t.pw, t.node->pwd)) {
    SCRN_LOG("Password Error: ");
    SCRN_LOG("\n");
    return false;
  }
  return true;
}

const char* index_failure(findex_outcome o) {
  switch (o) {
    case findex_outcome::no_file:
      return "the file is not in the area directory";
    case findex_outcome::open_failed:
      return "it cannot be opened or created";
    case findex_outcome::write_failed:
      return "the record could not be written";
    default:
      return nullptr;
  }
}

// Appends the file's line to the area's file list, on a line of its own: a list whose
// last byte is not a line end (or an empty one) gets one first.
// False only when a write failed (a full disk): the caller keeps the TIC for a later
// run. A list that cannot be opened at all is reported and the import goes on.
bool list_file(const zelvik_area_def* area, const char* desc) {
  if (area->fbbs[0] == 0) {
    // The area file gave this area no file list: most often its number is missing there.
    log_text(std::string("Area ") + area->tag + " has no file list (is area " +
             std::to_string(area->area) + " in dvnpath.ctl? see zelvik-admin check)\n");
    return true;
  }
  // Another run may have carried out a Replaces request for this very file since it was
  // copied: a line for a file that is gone is not written. (That run drops the lines
  // again after its removal, so a line written just before it goes too.)
  if (!plat::file_exists((std::string(area->path) + FNAME).c_str())) {
    log_text(std::string("Replaced Meanwhile: ") + FNAME + " is not listed\n");
    return true;
  }
  char line[3 * kLineBuf];
  // The list is what the BBS shows its callers: control characters of the TIC's
  // description go in by their stand-ins.
  snprintf(line, sizeof line, "%-14.14s [00] %s\n", FNAME, src_visible(desc).c_str());
  SrcAppend a = src_append_line(area->fbbs, line);
  if (a.result == SrcAppended::cannot_open) {
    log_text(std::string("Can't Open File List ") + area->fbbs + "\n");
    return true;
  }
  if (a.result == SrcAppended::write_failed) {
    log_text(std::string("Can't Write File List ") + area->fbbs + ": " + a.why() + "\n");
    return false;
  }
  return true;
}

constexpr const char* kKept = " - the file and its TIC stay in the inbound for the next run\n";

// On DOS "FOO.ZIP" and "foo.zip" are one file, so an import replaces whichever spelling
// the area holds. Here they would be two: the copy is made under the TIC's spelling, and
// any other spelling of the same name is removed, so the area, its index record and the
// flow-file entries all name the one new file.
void drop_other_spellings(const std::string& oname) {
  plat::FindState search;
  plat::FindData found;
  const std::string dir = oname.substr(0, oname.size() - strlen(FNAME));
  for (int more = plat::find_first(oname.c_str(), &search, &found); more == 0;
       more = plat::find_next(&search, &found)) {
    if (found.name != FNAME) plat::remove_file((dir + found.name).c_str());
  }
}

void remove_or_say(const char* file) {
  if (plat::remove_file(file) != 0) log_text(std::string("Can't Delete ") + file + "\n");
}

constexpr const char* kClaimTail = ".zvclaim";

// One run's hold on a TIC for the whole of its handling: a file beside it ("NAME.TIC"
// + ".zvclaim", which the "*.TIC" search never offers), created exclusively and held deny
// read and write until the TIC is done. The TIC's own open is
// closed while the file is imported (forwarding reads the TIC again), so without the hold
// a second run could read the same TIC meanwhile and import the file twice. A hold whose
// run was killed is held by nobody and is taken over.
class TicClaim {
 public:
  ~TicClaim() { release(); }
  // False when another live run holds the TIC, or it is gone (that run finished it).
  bool take(const char* name) {
    path_ = plat::host_name(name) + kClaimTail;
    SrcHold h = src_take_hold(path_.c_str(), &fp_);
    if (h == SrcHold::held) return false;
    if (h == SrcHold::unavailable) return true;  // no hold possible here: handled unheld
    return plat::file_exists(name);
  }
  void release() { src_drop_hold(path_.c_str(), &fp_); }

 private:
  std::string path_;
  FILE* fp_ = nullptr;
};

// Moves an accepted file into its area. Each step leaves a state a later run copes with:
// the TIC and the inbound copy stay until every other step is done, so a run that stops
// anywhere before (killed, or a write that failed) leaves the TIC to be handled again;
// the TIC goes first and the inbound copy last, so a kill between the two leaves no TIC
// whose file is gone. A step handled again repeats what it appends (an index record,
// the forwards, the list line) — the price of never losing one.
void import(const char* name, const Tic& t, TicClaim* claim) {
  zelvik_area_def* area = t.area;
  // Fits in 80 characters: the checks measured the area path and the name.
  const std::string oname = std::string(area->path) + FNAME;

  SCRN_SEND("Copying File...");
  std::string why;
  if (!SRC_COPY_VERIFIED(t.found.c_str(), oname.c_str(), &why)) {
    SCRN_SEND("\n");
    log_text(std::string("Copy Failed: ") + oname + ": " + why +
             " - the file and its TIC stay in the inbound\n");
    return;
  }
  drop_other_spellings(oname);
  const char* db_failure = nullptr;
  if (area->fdb[0] != 0) {
    SCRN_SEND("Adding to FDB...");
    ADD_DB(FNAME, area->fdb, area->path);
    db_failure = index_failure(findex_last_outcome());
  }
  SCRN_SEND("\n");
  if (db_failure) {
    log_text(std::string("Not Added to FDB ") + area->fdb + ": " + db_failure + "\n");
    // A record that could not be written (a full disk) is tried again by a later run; an
    // index database that cannot be opened at all does not hold the file back.
    if (findex_last_outcome() == findex_outcome::write_failed) {
      log_text(kKept);
      return;
    }
  }

  FOR_TIC(name, area);
  if (!forward_all_queued()) {
    if (forward_mark_served(name))
      log_text(
          "Not Forwarded To Every Downlink - the file and its TIC stay in the inbound; the "
          "next run sends it only to the downlinks that missed it\n");
    else
      log_text(std::string("Not Forwarded To Every Downlink") + kKept);
    return;
  }
  if (!list_file(area, t.desc)) {
    log_text(kKept);
    return;
  }
  remove_or_say(name);
  claim->release();
  remove_or_say(t.found.c_str());
}

}  // namespace

// A hold whose run was killed after its TIC was deleted has no TIC left to be met again
// by; the inbound scan clears such holds before it starts.
void PROC_TIC_CLEAR_HOLDS() {
  const std::string inbound = zelvik_parm.inbound;
  plat::FindState st;
  plat::FindData fd;
  for (int r = plat::find_first((inbound + "*" + kClaimTail).c_str(), &st, &fd); r == 0;
       r = plat::find_next(&st, &fd)) {
    std::string claim = inbound + fd.name;
    std::string tic = claim.substr(0, claim.size() - strlen(kClaimTail));
    if (plat::file_exists(tic.c_str())) continue;  // taken over when its TIC is handled
    src_clear_abandoned(claim.c_str());            // a live run's hold stays
  }
}

void PROC_TIC(const char* name) {
  if (FILE* in = SRC_OPEN(name, 0x4001, 0x10)) {
    TicClaim claim;
    if (!claim.take(name)) {
      SRC_CLOSE(in);
      SCRN_SEND("Handled By Another Run - skipped\n");
    } else {
      Tic t;
      bool defined = read_tic(in, &t);
      SRC_CLOSE(in);
      if (defined && accepted(t)) import(name, t, &claim);
    }
  }
  SCRN_LOG("\n");
}
