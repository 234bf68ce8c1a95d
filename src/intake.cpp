// intake.cpp — PROC_TIC: one incoming TIC read, checked, and its file imported.
//
// Owns the reading of incoming TICs (tic_read: every line, and the values by keyword in
// any order and any case; a TIC without any of the six keywords this program writes first
// is read by line position), the checks an incoming file must pass and the order in which
// they decide, the import into the area (copy, index record, forwarding, file-list line)
// and the format of the file-list line, which the replaced-file removal rewrites in the
// same form.
//
// Reads the TIC and its data file in the inbound; writes the area directory's copy, the
// area's file list, and (through ADD_DB and FOR_TIC) the index database and outbound.
//
// A rejected TIC and its data file are never touched, so the next run meets them again.
// An accepted file leaves the inbound only once the area holds a complete copy: the copy
// is verified and renamed into place before the inbound copy is deleted, and the TIC goes
// last, so a run that is killed half-way loses nothing.
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "crc32.h"
#include "net.h"
#include "platform.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

constexpr size_t kMaxName = 12;   // a DOS name: 8, a point, 3
constexpr size_t kMaxPath = 80;   // directory and name together
constexpr size_t kMaxLong = 255;  // a long name, as the host's file systems hold it
constexpr uint32_t kNoFile = 0xFFFFFFFFu;

void log_text(const std::string& text) {
  SCRN_LOG(text.c_str());
}

// What the File name may stand for in the inbound.
enum class Name {
  none,       // no name, or one that names no file there: "File Non-Existant"
  too_long,   // more than a long name holds
  path_long,  // the inbound and the name exceed the 80 characters of a full name
  file,       // a bare name that fits
};

Name classify(const std::string& token) {
  if (!tic_bare_name(token)) return Name::none;
  if (token.size() > kMaxLong) return Name::too_long;
  // A long name is held by the host's file system alone: only a DOS name must fit the
  // 80 characters of a full name.
  if (tic_fits_base(token) && strlen(zelvik_parm.inbound) + token.size() > kMaxPath)
    return Name::path_long;
  return Name::file;
}

// The long name a TIC gives its file, when the file base cannot hold the name as it
// is or the TIC names a long name beside an 8.3 File name; empty when there is none.
std::string long_name_of(const zelvik_tic_def& t) {
  const std::string& l = t.lfile.empty() ? t.file : t.lfile;
  if (l == t.file && tic_fits_base(t.file)) return "";
  return l;
}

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

// The first link with the TIC's From address that may send into the area (flag "*").
zelvik_node_def* find_sender(zelvik_area_def* area, const char* from) {
  for (zelvik_node_def* n = area->node; n; n = n->next)
    if (link_has_address(n, from) && n->recv != 1) return n;
  return nullptr;
}

// The inbound file of `name` as it is spelled on disk, with its CRC-32; false when there
// is none.
// Only a regular file with one name is read: a link would publish whatever it reaches
// (a private file, another TIC), and is never followed, not even for its CRC.
bool find_inbound(const std::string& name, tic_found_def* t) {
  // The name as the sender wrote it may differ in case from the file on disk.
  std::string found = plat::find_existing((zelvik_parm.inbound + name).c_str());
  if (found.empty()) return false;
  switch (plat::entry_kind(found.c_str())) {
    case plat::EntryKind::missing:
      return false;
    case plat::EntryKind::regular: {
      t->found = found;
      FILE* fp = SRC_OPEN(found.c_str(), plat::kBinary | plat::kRead, plat::kDenyWrite);
      t->data.reset(fp, [](FILE* f) { SRC_CLOSE(f); });
      t->size = fp ? plat::stream_size(fp) : -1;
      t->crc = fp ? crc32_of_open(fp, &t->checked) : kNoFile;
      return true;
    }
    case plat::EntryKind::symlink:
      t->not_plain = "a symbolic link";
      break;
    case plat::EntryKind::hard_link:
      t->not_plain = "a hard link (the file has another name too)";
      break;
    case plat::EntryKind::not_regular:
      t->not_plain = "not a regular file";
      break;
  }
  t->found = found;
  return true;
}

// The file the TIC stands for: the File name in the inbound, or, when the mailer kept the
// long name the sender queued, the Lfile / Fullname name. Either way it is imported under
// the File name.
void find_file(const zelvik_tic_def& t, tic_found_def* f) {
  if (find_inbound(t.file, f)) return;
  if (tic_bare_name(t.lfile) && t.lfile.size() <= kMaxLong) find_inbound(t.lfile, f);
}

// The file a refused TIC names, when it lies in the inbound, for BADTIC to move with it:
// also one whose name the file base cannot hold, and one the checks never looked for
// (the area was unknown).
void find_any_file(const zelvik_tic_def& t, tic_found_def* f) {
  if (!f->found.empty()) return;
  for (const std::string* n : {&t.file, &t.lfile}) {
    if (!tic_bare_name(*n)) continue;
    std::string found = plat::find_regular_file((zelvik_parm.inbound + *n).c_str());
    if (!found.empty()) {
      f->found = found;
      return;
    }
  }
}

tic_refusal refuse(tic_refusal why, const std::string& text) {
  log_text(text);
  return why;
}

// Shows what the TIC says as the checks meet it, and decides: the checks in their order,
// the first that fails deciding and saying why. Neither the TIC's nor the link's password
// is ever shown. The log block keeps the shape it has always had: "Area: ", then for a TIC
// of four lines or more "File: ", then for one of five or more the description.
tic_refusal check(const zelvik_tic_def& t, tic_found_def* f) {
  const int n = static_cast<int>(t.lines.size());
  if (n == 0) return refuse(tic_refusal::incomplete, "Tic Incomplete: only 0 lines\n");

  SCRN_LOG("Area: ");
  if (!t.tag.empty()) {
    f->area = find_area(t.tag.c_str());
    SCRN_LOG(f->area ? f->area->tag : t.tag.c_str());
    if (!f->area) SCRN_LOG(" - Undefined!");
  }
  SCRN_LOG("\n");
  if (t.tag.empty()) {
    // A TIC of fewer than six lines has always been refused without a word here.
    if (n < 6) return tic_refusal::no_area;
    return refuse(tic_refusal::no_area, t.at_area() < 0
                                            ? "Tic Incomplete: no Area line\n"
                                            : "Tic Incomplete: the Area line names no area\n");
  }
  if (!f->area) return tic_refusal::unknown_area;

  SCRN_SEND(("Origin: " + t.origin + "\n").c_str());
  SCRN_SEND(("From: " + t.from + "\n").c_str());
  if (!t.from.empty()) f->node = find_sender(f->area, t.from.c_str());
  const Name name = classify(t.file);
  if (t.at_file() >= 0 || n >= 4) log_text("File: " + t.file + "\n");
  const char* forbidden = nullptr;
  std::string forbidden_what;
  for (const std::string* n : {&t.file, &t.lfile})
    if (!forbidden && tic_bare_name(*n) && (forbidden = zelvik_forbidden_name(*n, f->area)))
      forbidden_what = (n == &t.file ? "File " : "Lfile ") + *n;
  // The long name is a name this program creates: one that is no bare name, or longer than
  // the host's file systems hold, is refused, not passed over.
  if (!forbidden && !t.lfile.empty() && (!tic_bare_name(t.lfile) || t.lfile.size() > kMaxLong)) {
    forbidden = t.lfile.size() > kMaxLong ? "a name longer than 255 characters"
                                          : "a path (a drive or directory part, a wildcard, '..')";
    forbidden_what = "Lfile " + src_visible(t.lfile.c_str());
  }
  std::string replaces_what;
  const char* replaces_why = nullptr;
  for (const tic_line_def& line : t.lines) {
    if (line.key != tic_key::replaces || replaces_why) continue;
    const std::string old = tic_word(line.text, 1);
    // A name with a directory part is never acted on (the request is only passed on).
    if (tic_bare_name(old) && (replaces_why = zelvik_forbidden_name(old, f->area)))
      replaces_what = old;
  }
  if (name == Name::file && !forbidden) find_file(t, f);
  if (t.at_desc() >= 0 || n >= 5) log_text(t.desc + "\n");
  SCRN_SEND("CRC: ");
  if (t.at_crc() >= 0)
    SCRN_SEND(tic_after_keyword(t.lines[static_cast<size_t>(t.at_crc())].text).c_str());
  SCRN_SEND("\n");

  char text[160];
  if (n < 6 && (t.at_file() < 0 || t.at_crc() < 0 || t.at_from() < 0)) {
    snprintf(text, sizeof text, "Tic Incomplete: only %d line%s\n", n, n == 1 ? "" : "s");
    return refuse(tic_refusal::incomplete, text);
  }
  if (t.at_file() < 0) return refuse(tic_refusal::no_file, "Tic Incomplete: no File line\n");
  if (t.at_crc() < 0) return refuse(tic_refusal::no_crc, "Tic Incomplete: no Crc line\n");
  if (t.at_from() < 0) return refuse(tic_refusal::no_from, "Tic Incomplete: no From line\n");
  if (name == Name::too_long)
    return refuse(tic_refusal::name_too_long,
                  "File Name Too Long: " + src_visible(t.file.c_str()).substr(0, 60) +
                      "... (more than 255 characters)\n");
  if (name == Name::path_long)
    return refuse(tic_refusal::path_too_long, std::string("Path Too Long: ") + zelvik_parm.inbound +
                                                  t.file + " (more than 80 characters)\n");
  // The area holds the name as it is, or an alias of up to 12 characters.
  const size_t base_len = tic_fits_base(t.file) ? t.file.size() : kMaxName;
  if (name == Name::file && strlen(f->area->path) + base_len > kMaxPath)
    return refuse(tic_refusal::path_too_long, std::string("Path Too Long: ") + f->area->path +
                                                  t.file + " (more than 80 characters)\n");
  if (forbidden)
    return refuse(tic_refusal::forbidden_name, "Refused: " + forbidden_what + " names " +
                                                   forbidden +
                                                   " - a TIC may not bring it; "
                                                   "remove the TIC\n");
  if (replaces_why)
    return refuse(tic_refusal::forbidden_replaces,
                  "Refused: Replaces " + replaces_what + " names " + replaces_why +
                      " - a TIC may not remove it; remove the TIC\n");
  if (!f->not_plain.empty())
    return refuse(tic_refusal::not_plain_file,
                  "Refused: " + f->found + " is " + f->not_plain +
                      " - only a regular file with one name is taken; replace it with the file "
                      "itself or remove the TIC\n");
  if (f->crc == kNoFile) return refuse(tic_refusal::file_missing, "File Non-Existant\n");
  // A file of another size than the TIC says is one no downlink takes (it may be one
  // still arriving).
  if (t.has_size && f->size >= 0 && static_cast<uint64_t>(f->size) != t.size) {
    log_text("Size Failed!\n");
    snprintf(text, sizeof text, "Ours: %lld  Theirs: %llu (bytes)\n",
             static_cast<long long>(f->size), static_cast<unsigned long long>(t.size));
    return refuse(tic_refusal::size_failed, text);
  }
  // An empty file's CRC is 0, which a CRC line without digits would also give.
  if (!t.has_crc) return refuse(tic_refusal::crc_missing, "CRC Missing!\n");
  if (f->crc != t.crc_tic) {
    log_text("CRC Failed!\n");
    snprintf(text, sizeof text, "Ours: %X  Theirs: %X\n", static_cast<unsigned>(f->crc),
             static_cast<unsigned>(t.crc_tic));
    return refuse(tic_refusal::crc_failed, text);
  }
  if (f->node == nullptr)
    return refuse(tic_refusal::sender_refused, "Can't Receive From " + t.from + "\n");
  if (!t.has_pw || !tic_password_matches(t.pw, f->node->pwd)) {
    SCRN_LOG("Password Error: ");
    SCRN_LOG("\n");
    return tic_refusal::password_wrong;
  }
  return tic_refusal::none;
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

// The file's line in the area's file list. The list is what the BBS shows its callers:
// control characters of the TIC's description go in by their stand-ins.
std::string list_line(const zelvik_tic_def& t, const std::string& base) {
  char name[16];
  snprintf(name, sizeof name, "%-14.14s", base.c_str());
  return name + (" [00] " + src_visible(t.desc.c_str()));
}

// With LDESC, the TIC's Ldesc lines follow its list line, each as a line of its own that
// begins with blanks up to the description's column, as the common file lists (htick's
// among them) continue a description.
std::string list_continuation(const zelvik_tic_def& t) {
  std::string text;
  if (!zelvik_parm.ldesc) return text;
  for (const std::string& l : t.ldesc) text += std::string(20, ' ') + src_visible(l.c_str()) + "\n";
  return text;
}

// Appends the file's line to the area's file list, on a line of its own: a list whose
// last byte is not a line end (or an empty one) gets one first.
// False only when a write failed (a full disk): the caller keeps the TIC for a later
// run. A list that cannot be opened at all is reported and the import goes on.
bool list_file(const zelvik_tic_def& t, const zelvik_area_def* area, const std::string& base,
               const std::function<bool(int64_t)>& before_write) {
  if (area->fbbs[0] == 0) {
    // The area file gave this area no file list: most often its number is missing there.
    log_text(std::string("Area ") + area->tag + " has no file list (is area " +
             std::to_string(area->area) + " in dvnpath.ctl? see zelvik-admin check)\n");
    return true;
  }
  // Another run may have carried out a Replaces request for this very file since it was
  // copied: a line for a file that is gone is not written. The look is made with the
  // list held, so that run's rewrite of the list comes wholly before it or after the
  // line (and drops it again after its removal).
  const std::string copy = area->path + base;
  SrcAppend a = src_append_line(area->fbbs, list_line(t, base) + "\n" + list_continuation(t),
                                copy.c_str(), before_write);
  if (a.result == SrcAppended::not_wanted) {
    log_text("Replaced Meanwhile: " + base + " is not listed\n");
    return true;
  }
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
void drop_other_spellings(const std::string& dir, const std::string& file) {
  // The names alone (no look at each entry): the one just renamed into place is skipped.
  for (const std::string& n : plat::find_names((dir + file).c_str()))
    if (n != file) plat::remove_file((dir + n).c_str());
}

// One run's hold on a TIC for the whole of its handling: the TIC's own open, deny read
// and write, from before its first read until its import is handed to the batch. Another
// run's open of the TIC is refused meanwhile, so it cannot read the same TIC and import
// the file twice; a run that is killed lets go of it with its descriptors, and nothing is
// left behind to clear.
class TicHold {
 public:
  enum class Taken { ok, held, unopened };
  ~TicHold() { release(); }
  // `held` when another live run handles the TIC (it is skipped); `unopened` with errno
  // when it cannot be opened at all (gone: that run finished it, or no permission). Any
  // other program that holds it is waited for, as every open waits.
  Taken take(const char* name) {
    plat::OpenResult r = plat::OpenResult::failed;
    int err = 0;
    fp_ = plat::open_stream(name, 0x4001, 0x10, &r, &err);
    if (!fp_ && r == plat::OpenResult::sharing_conflict) {
      if (plat::handled_elsewhere(name)) return Taken::held;
      fp_ = SRC_OPEN(name, 0x4001, 0x10);
      err = errno;
    }
    if (!fp_) {
      errno = err;
      return Taken::unopened;
    }
    if (plat::mark_handling(fp_) == plat::OpenResult::sharing_conflict) {
      release();
      return Taken::held;
    }
    return Taken::ok;
  }
  FILE* stream() const { return fp_; }
  void release() {
    SRC_CLOSE(fp_);
    fp_ = nullptr;
  }
  // Hands the TIC to the batch and lets go of it: the progress record says the import is
  // done, so a run that meets the TIC before the batch deletes it only adds it to its own
  // batch (deleted after its own sync), and no descriptor is kept open per TIC.
  void hand_to(zelvik_batch* batch, const std::string& tic, const std::string& file,
               const history_entry_def* took = nullptr) {
    batch->finished(tic, file, took);
    release();
  }

 private:
  FILE* fp_ = nullptr;
};

// The bytes of a file from `from` on (from its start when it is shorter: it was rewritten).
std::string tail_of(const char* name, int64_t from) {
  FILE* fp = SRC_OPEN(name, plat::kBinary | plat::kRead, plat::kDenyNone);
  if (!fp) return std::string();
  if (from > plat::stream_size(fp) || fseek(fp, static_cast<long>(from), SEEK_SET) != 0)
    fseek(fp, 0, SEEK_SET);
  std::string text;
  char buf[8192];
  for (size_t n; (n = fread(buf, 1, sizeof buf, fp)) > 0;) text.append(buf, n);
  SRC_CLOSE(fp);
  return text;
}

// Whether the index database holds, from the record at `from` on, a record of `file`:
// the one an import killed after its append wrote.
bool index_holds(const char* fdb, const std::string& file, int64_t from) {
  from -= from % static_cast<int64_t>(findex::kRecordSize);
  const std::string db = tail_of(fdb, from);
  for (size_t off = 0; off + findex::kRecordSize <= db.size(); off += findex::kRecordSize) {
    FINDEX rec;
    findex_decode(reinterpret_cast<const unsigned char*>(db.data() + off), &rec);
    if (src_same_text(rec.file, file.c_str())) return true;
  }
  return false;
}

// Whether the file list holds, from `from` on, the line an import killed after its append
// wrote (an append always starts its line on a line of its own).
bool list_holds(const char* list, const std::string& line, int64_t from) {
  const std::string text = tail_of(list, from);
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    size_t end = nl > at && text[nl - 1] == '\r' ? nl - 1 : nl;
    if (text.compare(at, end - at, line) == 0 && end - at == line.size()) return true;
  }
  return false;
}

// The inbound file's name without its directory, as the progress record keeps it.
std::string base_name(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// What the area takes of a TIC, as the history keeps it.
history_entry_def took_of(const zelvik_tic_def& t, const tic_found_def& f, const std::string& base,
                          const char* tic_name) {
  history_entry_def e;
  e.area = f.area->tag;
  e.name = t.net_name();
  e.size = f.size < 0 ? 0 : static_cast<uint64_t>(f.size);
  e.crc = t.crc_tic;
  e.time = plat::clock().now();
  e.base = base;
  e.tic = base_name(tic_name);
  return e;
}

// The progress record's "took" line: AREA SIZE CRC TIME BASE NAME (none holds a blank).
std::string took_line(const history_entry_def& e) {
  char num[64];
  snprintf(num, sizeof num, " %llu %X %lld ", static_cast<unsigned long long>(e.size),
           static_cast<unsigned>(e.crc), static_cast<long long>(e.time));
  return e.area + num + e.base + " " + e.name;
}

bool parse_took(const std::string& line, const std::string& tic, history_entry_def* e) {
  e->area = tic_word(line, 0);
  e->size = strtoull(tic_word(line, 1).c_str(), nullptr, 10);
  e->crc = tic_hex_value(tic_word(line, 2).c_str());
  e->time = strtoll(tic_word(line, 3).c_str(), nullptr, 10);
  e->base = tic_word(line, 4);
  e->name = tic_word(line, 5);
  e->tic = base_name(tic);
  return !e->area.empty() && !e->name.empty();
}

// Whether the area took this very file (name, size, CRC) within the DUPEDAYS days: in
// the history, or earlier in this batch. A duplicate is said once, with when it came.
bool is_duplicate(const zelvik_tic_def& t, const tic_found_def& f, zelvik_batch* batch) {
  if (zelvik_parm.dupe_days == 0) return false;
  const history_entry_def e = took_of(t, f, "", "");
  history_entry_def had;
  bool dupe = batch->took_file(e);
  if (dupe) {
    had = e;
  } else if (zelvik_history* h = batch->history()) {
    std::string why;
    const int64_t since = e.time - int64_t{zelvik_parm.dupe_days} * 86400;
    dupe = h->took(e.area, e.name, e.size, e.crc, since, &had, &why);
    if (!dupe && !why.empty())
      log_text(std::string("Can't Read History ") + kHistoryFile + ": " + why +
               " - imported without the duplicate check\n");
  }
  if (!dupe) return false;
  struct tm lt;
  memset(&lt, 0, sizeof lt);
  plat::local_time(had.time, &lt);
  char when[32];
  if (strftime(when, sizeof when, "%Y-%m-%d %H:%M", &lt) == 0) when[0] = 0;
  char crc[16];
  snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(e.crc));
  log_text("Duplicate: " + e.name + " (" + std::to_string(e.size) + " bytes, CRC " + crc +
           ") came into " + e.area + " on " + when + " - not imported, not forwarded\n");
  return true;
}

// Moves an accepted file into its area, step by step, each step named in the TIC's
// progress record (see tic_progress): a run killed at any moment leaves a record from
// which the next run does what is left and nothing twice. The TIC and its file stay in
// the inbound until the batch that finished them is on disk (zelvik_batch), so a kill or
// a power cut never finds a TIC gone whose import is not on stable storage. A step that
// fails for a passing fault (a full disk) keeps the TIC for a later run, which resumes.
tic_outcome import(const char* name, const zelvik_tic_def& t, tic_found_def& f, TicHold* hold,
                   tic_progress* p, zelvik_batch* batch) {
  zelvik_area_def* area = f.area;
  tic_landed_def landed;
  landed.long_name = long_name_of(t);
  batch->wrote(name);
  batch->wrote(area->path[0] ? area->path : ".");
  if (area->fdb[0]) batch->wrote(area->fdb);
  if (area->fbbs[0]) batch->wrote(area->fbbs);
  auto kept = [] { return tic_outcome::kept; };
  char crc_text[16];
  snprintf(crc_text, sizeof crc_text, "%X", static_cast<unsigned>(t.crc_tic));
  if (p->empty()) {
    p->note_later("file " + base_name(f.found));
    if (!p->note(std::string("crc ") + crc_text)) return kept();
  }
  // The area's name for the file: the File name when the file base holds it, else its
  // alias, chosen once and named in the record before the copy lands under it, so a run
  // killed after the copy takes the same alias again.
  landed.base = tic_fits_base(t.file) ? t.file : p->last("alias");
  if (landed.base.empty()) {
    landed.base = longname_choose(area, landed.long_name);
    if (landed.base.empty()) {
      log_text("No Alias Free For " + landed.long_name + " in " + area->path + kKept);
      return kept();
    }
    if (!p->note("alias " + landed.base)) return kept();
    log_text("Alias: " + landed.base + " for " + landed.long_name + "\n");
  }
  // Fits in 80 characters: the checks measured the area path and the name.
  const std::string oname = area->path + landed.base;
  landed.sent = oname;

  // The copy: checked by its CRC as it is written, so what lands is what the TIC states.
  // A copy an earlier run recorded is taken when its CRC still says it is whole.
  if (!p->has("copied") || CRC32_CRC(oname.c_str()) != t.crc_tic) {
    SCRN_SEND("Copying File...");
    std::string why;
    if (!src_copy_checked(f.data.get(), oname.c_str(), t.crc_tic, &why, &f.checked)) {
      SCRN_SEND("\n");
      log_text(std::string("Copy Failed: ") + oname + ": " + why +
               " - the file and its TIC stay in the inbound\n");
      return kept();
    }
    drop_other_spellings(area->path, landed.base);
    // Lost to a kill, it costs the next run a copy once more: nothing was appended yet.
    p->note_later("copied");
  }
  // The long name the downlinks receive: the same file under a second name.
  if (!landed.long_name.empty()) {
    std::string why;
    if (longname_link(area, landed.base, landed.long_name, &why))
      landed.sent = longname_path(area, landed.long_name);
    else
      log_text("Can't Keep Long Name " + landed.long_name + ": " + why +
               " - the downlinks get it as " + landed.base + "\n");
  }

  if (area->fdb[0] != 0 && !p->has("indexed")) {
    const std::string at = p->last("index");
    if (at.empty() || !index_holds(area->fdb, landed.base, std::stoll(at))) {
      SCRN_SEND("Adding to FDB...");
      // The database's size is noted once the append holds it, just before the record.
      findex_outcome indexed =
          ADD_DB(landed.base.c_str(), area->fdb, area->path,
                 [p](int64_t size) { return p->note("index " + std::to_string(size)); });
      if (const char* db_failure = index_failure(indexed)) {
        log_text(std::string("Not Added to FDB ") + area->fdb + ": " + db_failure + "\n");
        // A record that could not be written (a full disk) is tried again by a later run;
        // an index database that cannot be opened at all does not hold the file back.
        if (indexed == findex_outcome::write_failed) {
          log_text(kKept);
          return kept();
        }
      }
    }
    p->note_later("indexed");
  }
  SCRN_SEND("\n");

  if (!p->has("forwarded")) {
    const forward_result_def forwarded = FOR_TIC(t, area, p, batch, &landed);
    if (!forwarded.all_queued) {
      if (forward_mark_served(name, hold->stream(), forwarded))
        log_text(
            "Not Forwarded To Every Downlink - the file and its TIC stay in the inbound; the "
            "next run sends it only to the downlinks that missed it\n");
      else
        log_text(std::string("Not Forwarded To Every Downlink") + kKept);
      return kept();
    }
    p->note_later("forwarded");
  }

  if (!p->has("listed")) {
    const std::string at = p->last("list");
    if (at.empty() || !area->fbbs[0] ||
        !list_holds(area->fbbs, list_line(t, landed.base), std::stoll(at))) {
      if (!list_file(t, area, landed.base,
                     [p](int64_t size) { return p->note("list " + std::to_string(size)); })) {
        log_text(kKept);
        return kept();
      }
    }
    p->note_later("listed");
  }
  // What the area took, for the history: in the record with its done line, so a run
  // that meets the TIC done records it too.
  history_entry_def took = took_of(t, f, landed.base, name);
  p->note_later("took " + took_line(took));
  if (!p->note("done")) return kept();
  p->close();
  hold->hand_to(batch, name, f.found, &took);
  return tic_outcome::imported;
}

}  // namespace

// Zone, net, node and point, as net_read_address reads them out of the text: a point is
// its own link, "2:250/30.1" is not its boss 2:250/30.
bool link_has_address(const zelvik_node_def* n, const char* addr) {
  net_addr_def a;
  net_read_address(addr, &a);
  return n->zone == a.zone && n->net == a.net && n->node == a.node && n->point == a.point;
}

tic_result_def proc_tic(const char* name, zelvik_batch* batch) {
  tic_result_def result{tic_outcome::unopened, tic_refusal::unreadable};
  TicHold hold;
  switch (hold.take(name)) {
    case TicHold::Taken::unopened:
      break;
    case TicHold::Taken::held:
      SCRN_SEND("Handled By Another Run - skipped\n");
      result = {tic_outcome::skipped, tic_refusal::none};
      break;
    case TicHold::Taken::ok: {
      tic_progress progress(name);
      if (progress.load(), progress.has("done")) {
        // Imported by a run that ended before its batch was on disk and deleted: only the
        // deletes are left, after this batch's sync.
        SCRN_SEND("Imported By An Earlier Run - the TIC goes once this run's work is on disk\n");
        std::string file = progress.last("file");
        history_entry_def took;
        const bool has_took = parse_took(progress.last("took"), name, &took);
        hold.hand_to(batch, name, file.empty() ? file : zelvik_parm.inbound + file,
                     has_took ? &took : nullptr);
        result = {tic_outcome::imported, tic_refusal::none};
        break;
      }
      zelvik_tic_def t;
      tic_read(hold.stream(), &t);
      tic_found_def f;
      result.why = check(t, &f);
      const bool taken = result.why == tic_refusal::none && batch->took(f.found);
      if (taken) {
        // Another TIC of this scan imported this very file; it leaves the inbound with
        // that TIC.
        log_text("File Non-Existant\n");
        result.why = tic_refusal::file_missing;
      }
      // A TIC whose import an earlier run began is this program's own work, never a
      // duplicate of it.
      if (result.why == tic_refusal::none && progress.empty() && is_duplicate(t, f, batch))
        result.why = tic_refusal::duplicate;
      result.outcome = result.why == tic_refusal::none ? import(name, t, f, &hold, &progress, batch)
                                                       : tic_outcome::refused;
      // With BADTIC, a refusal no later run can cure goes aside with its file, once.
      if (result.outcome == tic_outcome::refused && !taken && badtic_due(result.why, name)) {
        find_any_file(t, &f);
        badtic_move(name, t, f.found, result.why);
      }
      break;
    }
  }
  SCRN_LOG("\n");
  return result;
}

tic_result_def PROC_TIC(const char* name) {
  zelvik_batch batch;
  tic_result_def result = proc_tic(name, &batch);
  batch.complete();
  return result;
}

const char* zelvik_forbidden_name(const std::string& name, const zelvik_area_def* area) {
  auto base = [](const char* path) {
    std::string p = path;
    size_t cut = p.find_last_of("/\\:");
    return cut == std::string::npos ? p : p.substr(cut + 1);
  };
  auto same = [&](const std::string& a, const std::string& b) {
    return !b.empty() && src_same_text(a.c_str(), b.c_str());
  };
  if (name.empty()) return nullptr;
  if (src_needs_stand_in(name.c_str()) || name.find('\x7f') != std::string::npos)
    return "a name with control characters";
  if (name[0] == '.') return "a hidden file (a name beginning with '.')";
  if (name.size() >= 4 && src_same_text(name.substr(name.size() - 4).c_str(), ".TIC"))
    return "a TIC";
  if (area && same(name, base(area->fbbs))) return "the area's file list";
  if (area && same(name, base(area->fdb))) return "the area's index database";
  // One of this program's own names, which matters only where the files are ours: the
  // directories are looked at only for such a name.
  const char* own = nullptr;
  const std::string tail = ".zvstep";
  for (const char* n : {"zelvik.ctl", "dvnpath.ctl", "$temp.lis", kHistoryFile,
                        "zelvik-history.db-wal", "zelvik-history.db-shm"})
    if (!own && same(name, n)) own = "one of this program's own files";
  if (!own && same(name, base(zelvik_parm.log))) own = "this program's log file";
  if (!own && name.size() > tail.size() &&
      src_same_text(name.substr(name.size() - tail.size()).c_str(), tail.c_str()))
    own = "one of this program's own files";
  if (own && (plat::is_work_directory(zelvik_parm.inbound) ||
              (area && plat::is_work_directory(area->path))))
    return own;
  return nullptr;
}
