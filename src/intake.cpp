// intake.cpp — PROC_TIC: one incoming TIC read, checked, and its file imported.
//
// Owns the checks an incoming file must pass and the order in which they decide, and the
// import into the area (copy, index record, forwarding, file-list line). The TIC is read
// by tic_read (tic.h), the list line is made by filelist.h.
//
// Reads the TIC and its data file in the inbound; writes the area directory's copy, the
// area's file list, and (through ADD_DB and FOR_TIC) the index database and outbound.
//
// A rejected TIC and its data file stay in the inbound as they are, so the next run
// meets them again, unless BADTIC moves a refusal no run can cure aside (badtic.cpp).
// An accepted file leaves the inbound only once the area holds a complete copy: the copy
// is verified and renamed into place before the inbound copy is deleted, and the TIC goes
// last, so a run that is killed half-way loses nothing.
#include "intake.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "autocreate.h"
#include "badtic.h"
#include "crc32.h"
#include "filelist.h"
#include "findex.h"
#include "forward.h"
#include "longname.h"
#include "net.h"
#include "platform.h"
#include "progress.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

constexpr size_t kMaxName = 12;   // a DOS name: 8, a point, 3
constexpr size_t kMaxPath = 80;   // directory and name together
constexpr size_t kMaxLong = 255;  // a long name, as the host's file systems hold it
constexpr uint32_t kNoFile = 0xFFFFFFFFu;

// What the File name may stand for in the inbound.
enum class Name {
  none,       // no name, or one that names no file there: "File Non-Existant"
  too_long,   // more than a long name holds
  path_long,  // the inbound and the name exceed the 80 characters of a full name
  file,       // a bare name that fits
};

Name classify(const std::string& token, const std::string& dir) {
  if (!tic_bare_name(token)) return Name::none;
  if (token.size() > kMaxLong) return Name::too_long;
  // A long name is held by the host's file system alone: only a DOS name must fit the
  // 80 characters of a full name.
  if (tic_fits_base(token) && dir.size() + token.size() > kMaxPath) return Name::path_long;
  return Name::file;
}

// The long name a TIC gives its file: the Lfile / Fullname name when the file base cannot
// hold it, else the File name when the base cannot hold that; empty when there is none
// (an Lfile name the base holds is only passed on).
std::string long_name_of(const zelvik_tic_def& t) {
  if (!t.lfile.empty() && !tic_fits_base(t.lfile)) return t.lfile;
  return tic_fits_base(t.file) ? std::string() : t.file;
}

// The first area whose tag equals `tag` without regard to case; areas 0 to nbr_areas.
zelvik_area_def* find_area(const std::string& tag) {
  if (zelvik_parm.nbr_areas == 0xFFFFFFFFu || zelvik_parm.areas == nullptr) return nullptr;
  for (uint64_t i = 0; i <= zelvik_parm.nbr_areas; ++i) {
    auto* a = static_cast<zelvik_area_def*>(
        GET_PTR(zelvik_parm.areas, static_cast<uint32_t>(i), sizeof(zelvik_area_def)));
    if (src_same_text(tag, a->tag)) return a;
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
// Only a regular file with one name is read (or with its name in the area, `in_area`,
// besides): a link would publish whatever it reaches (a private file, another TIC), and
// is never followed, not even for its CRC.
bool find_inbound(const std::string& name, const std::string& in_area, tic_found_def* t) {
  // The name as the sender wrote it may differ in case from the file on disk.
  std::string found = plat::find_existing((t->dir + name).c_str());
  if (found.empty()) return false;
  plat::EntryKind kind = plat::entry_kind(found.c_str());
  // The one second name allowed is the area's, which an import that did not finish gave
  // the file (the area then holds this very file already).
  if (kind == plat::EntryKind::hard_link && plat::two_names_of_one(found.c_str(), in_area.c_str()))
    kind = plat::EntryKind::regular;
  // A passthrough file whose import did not finish has the names that import gave it:
  // its hold's, and each downlink's that the mailers have not sent yet.
  if (kind == plat::EntryKind::hard_link && !t->hold.empty()) {
    std::vector<std::string> ours;
    const std::string leaf = in_area.substr(t->hold.size());
    if (plat::file_exists(in_area.c_str())) ours.push_back(in_area);
    for (const std::string& l : plat::names_beginning(t->hold.c_str(), "L"))
      if (plat::file_exists((t->hold + l + "/" + leaf).c_str()))
        ours.push_back(t->hold + l + "/" + leaf);
    if (plat::names_of_one(found.c_str(), ours)) kind = plat::EntryKind::regular;
  }
  switch (kind) {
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

// A mailer that receives a file whose name is taken in the inbound (a resend, while the
// damaged first copy is still there) stores it under a name of its own: binkd, by its
// default rename style, as NAME.1, NAME.2 and on, and with "rename-style extension" with
// the extension's last character counted on, NAME.ZI0 to NAME.ZIz for NAME.ZIP. Each
// series is filled from its start, so it is looked at up to its first gap.
constexpr int kMaxResends = 99;

// The name part of an inbound path.
std::string leaf(const std::string& path) {
  return path.substr(path.find_last_of("/\\") + 1);
}

// A resent copy of the TIC's file whose CRC is the TIC's: taken in place of the file
// found under the name (damaged, or not there), which is kept in `damaged` to be set
// aside once the import is done.
void find_resend(const zelvik_tic_def& t, const std::string& in_area, tic_found_def* f) {
  const std::string name = f->found.empty() ? t.file : leaf(f->found);
  for (const std::string& n : zelvik_resend_copies(f->dir, name)) {
    // Never a name a TIC may not bring (another TIC, a hidden file, one of ours).
    if (zelvik_forbidden_name(n, f->area)) continue;
    tic_found_def copy;
    copy.dir = f->dir;
    copy.area = f->area;
    if (!find_inbound(n, in_area, &copy) || !copy.not_plain.empty() || copy.crc != t.crc_tic)
      continue;
    if (!f->found.empty() && f->not_plain.empty()) f->damaged = f->found;
    f->found = copy.found;
    f->data = copy.data;
    f->checked = std::move(copy.checked);
    f->crc = copy.crc;
    f->size = copy.size;
    f->not_plain.clear();
    return;
  }
}

// The file the TIC stands for: the File name in the inbound, or, when the mailer kept the
// long name the sender queued, the Lfile / Fullname name. Either way it is imported under
// the File name. When that file fails the TIC's CRC, or is not there, a copy the mailer
// stored under a name of its own because the name was taken is taken if it matches.
// A long name stands for the file only when no other TIC of the inbound names that file:
// a TIC may not take another TIC's file by naming it in its Lfile line.
void find_file(const char* tic_name, const zelvik_tic_def& t, tic_found_def* f,
               tic_claims* claims) {
  // The area's name of the file: a long name's alias, which an import that did not finish
  // may have given the inbound file already.
  const std::string long_name = long_name_of(t);
  if (tic_fits_base(t.file)) {
    f->alias.clear();
  } else if (f->alias.empty()) {
    f->alias = longname_find(f->area, long_name);
  }
  // A passthrough file's is its hold's, which an earlier run named.
  const std::string in_area =
      f->hold.empty() ? f->area->path + (f->alias.empty() ? t.file : f->alias) : f->hold + t.file;
  // Such an import may also have given it its long name's second name: that goes, and the
  // import makes it anew.
  if (!long_name.empty()) {
    const std::string second = longname_path(f->area, long_name);
    for (const std::string* n : {&t.file, &t.lfile})
      if (tic_bare_name(*n) && plat::same_file((f->dir + *n).c_str(), second.c_str()))
        plat::remove_file(second.c_str());
  }
  if (!find_inbound(t.file, in_area, f) && tic_bare_name(t.lfile) && t.lfile.size() <= kMaxLong &&
      find_inbound(t.lfile, in_area, f) && claims->named_elsewhere(tic_name, leaf(f->found))) {
    f->found.clear();
    f->data.reset();
    f->not_plain.clear();
    f->crc = kNoFile;
  }
  if (t.has_crc && f->not_plain.empty() && f->crc != t.crc_tic) find_resend(t, in_area, f);
}

// Whether the TIC's file, taken by another TIC of this scan, is a resend that TIC
// imported into this TIC's own area: the area's copy under the File name has its CRC.
bool resent_here(const zelvik_tic_def& t, const tic_found_def& f) {
  if (f.damaged.empty() && leaf(f.found) == t.file) return false;
  const std::string copy = std::string(f.area->path) + (f.alias.empty() ? t.file : f.alias);
  return plat::file_exists(copy.c_str()) && CRC32_CRC(copy.c_str()) == t.crc_tic;
}

// The damaged first copy of a file whose resent copy was imported goes aside, so that
// nothing in the inbound names a file that was dealt with, and the mailer stores the
// next file of that name under the name itself: into the BADTIC directory where there is
// one, else beside itself in the inbound as NAME.damaged.
void set_aside_damaged(const tic_found_def& f) {
  if (f.damaged.empty()) return;
  scrn_log_flush();  // the log tells what came before the move
  std::string where;
  if (zelvik_parm.badtic[0] && plat::is_directory(zelvik_parm.badtic) &&
      plat::same_filesystem(f.damaged.c_str(), zelvik_parm.badtic)) {
    std::string kept;
    if (badtic_keep_file(f.damaged, &kept)) where = zelvik_parm.badtic + kept;
  }
  for (int n = 0; where.empty() && n <= kMaxResends; ++n) {
    std::string to = f.damaged + ".damaged" + (n ? "." + std::to_string(n) : std::string());
    if (plat::rename_new(f.damaged.c_str(), to.c_str()) == 0)
      where = to;
    else if (errno != EEXIST)
      break;
  }
  if (where.empty())
    scrn_log_text("Can't Set Aside Damaged " + f.damaged + ": " + strerror(errno) +
                  " - delete it; its resent copy was imported\n");
  else
    scrn_log_text("Damaged Copy Set Aside: " + where + " - the resent " + leaf(f.found) +
                  " was imported\n");
}

// Whether `path` is one of this program's own files, under whatever name: the control
// file, the area file, the log, the work file, an area's file list or index database.
bool is_ours(const std::string& path) {
  std::vector<std::string> own = {"zelvik.ctl", "dvnpath.ctl", "$temp.lis", kHistoryFile};
  if (zelvik_parm.log[0]) own.push_back(zelvik_parm.log);
  if (zelvik_parm.nbr_areas != 0xFFFFFFFFu && zelvik_parm.areas != nullptr)
    for (uint64_t i = 0; i <= zelvik_parm.nbr_areas; ++i) {
      const auto* a = static_cast<const zelvik_area_def*>(
          GET_PTR(zelvik_parm.areas, static_cast<uint32_t>(i), sizeof(zelvik_area_def)));
      if (a->fbbs[0]) own.push_back(a->fbbs);
      if (a->fdb[0]) own.push_back(a->fdb);
    }
  for (const std::string& o : own)
    if (plat::same_file(path.c_str(), o.c_str())) return true;
  return false;
}

// The inbound file a refused TIC takes with it into the bad directory: only one the checks
// would have accepted as its file. A name the hostile-name checks refuse, a link, a file
// whose CRC is not the one the TIC states (unless a damaged copy is what refused it), one
// of this program's own files and a file another TIC of the inbound names all stay where
// they are. Empty when none goes.
std::string file_to_move_aside(const char* name, const zelvik_tic_def& t, tic_found_def* f,
                               tic_refusal why, tic_claims* claims) {
  if (f->found.empty()) {
    // The checks never looked (the area was unknown, the name too long for the file base).
    for (const std::string* n : {&t.file, &t.lfile}) {
      if (!tic_bare_name(*n) || n->size() > kMaxLong || zelvik_forbidden_name(*n, f->area))
        continue;
      if (find_inbound(*n, std::string(), f)) break;
    }
  }
  if (f->found.empty() || !f->not_plain.empty() || f->crc == kNoFile) return "";
  if (why != tic_refusal::crc_failed && (!t.has_crc || f->crc != t.crc_tic)) return "";
  if (is_ours(f->found) || claims->named_elsewhere(name, leaf(f->found))) return "";
  return f->found;
}

// "Tic Incomplete: only N lines", for a TIC of fewer than six lines that lacks a value.
const char* only_lines(char* text, size_t cap, int n) {
  snprintf(text, cap, "Tic Incomplete: only %d line%s\n", n, n == 1 ? "" : "s");
  return text;
}

tic_refusal refuse(tic_refusal why, const std::string& text) {
  scrn_log_text(text);
  return why;
}

// Shows what the TIC says as the checks meet it, and decides: the checks in their order,
// the first that fails deciding and saying why. Neither the TIC's nor the link's password
// is ever shown. The log block keeps the shape it has always had: "Area: ", then for a TIC
// of four lines or more "File: ", then for one of five or more the description. A file
// that another TIC of this batch imported is gone as far as this TIC is concerned: it
// leaves the inbound with that TIC.
tic_refusal check(const char* tic_name, const zelvik_tic_def& t, zelvik_batch& batch,
                  tic_found_def* f) {
  const int n = static_cast<int>(t.lines.size());
  if (n == 0) return refuse(tic_refusal::incomplete, "Tic Incomplete: only 0 lines\n");

  SCRN_LOG("Area: ");
  if (!t.tag.empty()) {
    f->area = find_area(t.tag);
    SCRN_LOG(f->area ? f->area->tag : src_visible(t.tag).c_str());
    if (!f->area) SCRN_LOG(" - Undefined!");
  }
  SCRN_LOG("\n");
  char text[160];
  if (t.tag.empty()) {
    // A short TIC is most likely cut off: its length tells the SysOp more than the one
    // line it lacks.
    if (n < 6) return refuse(tic_refusal::incomplete, only_lines(text, sizeof text, n));
    return refuse(tic_refusal::no_area, t.at_area() < 0
                                            ? "Tic Incomplete: no Area line\n"
                                            : "Tic Incomplete: the Area line names no area\n");
  }
  if (!f->area) return tic_refusal::unknown_area;

  scrn_send_text("Origin: " + t.origin + "\n");
  scrn_send_text("From: " + t.from + "\n");
  if (!t.from.empty()) f->node = find_sender(f->area, t.from.c_str());
  const Name name = classify(t.file, f->dir);
  if (t.at_file() >= 0 || n >= 4) scrn_log_text("File: " + t.file + "\n");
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
    forbidden_what = "Lfile " + t.lfile;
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
  if (name == Name::file && !forbidden) find_file(tic_name, t, f, &batch.claims());
  if (t.at_desc() >= 0 || n >= 5) scrn_log_text(t.desc + "\n");
  SCRN_SEND("CRC: ");
  if (t.at_crc() >= 0)
    scrn_send_text(tic_after_keyword(t.lines[static_cast<size_t>(t.at_crc())].text));
  SCRN_SEND("\n");

  if (n < 6 && (t.at_file() < 0 || t.at_crc() < 0 || t.at_from() < 0))
    return refuse(tic_refusal::incomplete, only_lines(text, sizeof text, n));
  if (t.at_file() < 0) return refuse(tic_refusal::no_file, "Tic Incomplete: no File line\n");
  if (t.at_crc() < 0) return refuse(tic_refusal::no_crc, "Tic Incomplete: no Crc line\n");
  if (t.at_from() < 0) return refuse(tic_refusal::no_from, "Tic Incomplete: no From line\n");
  if (name == Name::too_long)
    return refuse(tic_refusal::name_too_long, "File Name Too Long: " + t.file.substr(0, 60) +
                                                  "... (more than 255 characters)\n");
  if (name == Name::path_long)
    return refuse(tic_refusal::path_too_long,
                  "Path Too Long: " + f->dir + t.file + " (more than 80 characters)\n");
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
  // A resend another TIC of this batch imported into this area is done with it.
  if (f->crc == kNoFile || (batch.took(f->found) && !resent_here(t, *f)))
    return refuse(tic_refusal::file_missing, "File Non-Existant\n");
  // A file of another size than the TIC says is one no downlink takes (it may be one
  // still arriving).
  if (t.has_size && f->size >= 0 && static_cast<uint64_t>(f->size) != t.size) {
    scrn_log_text("Size Failed!\n");
    snprintf(text, sizeof text, "Ours: %lld  Theirs: %llu (bytes)\n",
             static_cast<long long>(f->size), static_cast<unsigned long long>(t.size));
    return refuse(tic_refusal::size_failed, text);
  }
  // An empty file's CRC is 0, which a CRC line without digits would also give.
  if (!t.has_crc) return refuse(tic_refusal::crc_missing, "CRC Missing!\n");
  if (f->crc != t.crc_tic) {
    scrn_log_text("CRC Failed!\n");
    snprintf(text, sizeof text, "Ours: %X  Theirs: %X\n", static_cast<unsigned>(f->crc),
             static_cast<unsigned>(t.crc_tic));
    return refuse(tic_refusal::crc_failed, text);
  }
  // A file this node hatched has no sending link and no password to match.
  if (f->ours) return tic_refusal::none;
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
  return filelist::line(base, t.desc);
}

// With LDESC, the TIC's Ldesc lines follow its list line as continuation lines.
std::string list_text(const zelvik_tic_def& t, const std::string& base) {
  std::string text = list_line(t, base);
  if (zelvik_parm.ldesc)
    for (const std::string& l : t.ldesc) text += "\n" + filelist::continuation(l);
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
    scrn_log_text(std::string("Area ") + area->tag + " has no file list (is area " +
                  std::to_string(area->area) + " in dvnpath.ctl? see zelvik-admin check)\n");
    return true;
  }
  // Another run may have carried out a Replaces request for this very file since it was
  // copied: a line for a file that is gone is not written. The look is made with the
  // list held, so that run's rewrite of the list comes wholly before it or after the
  // line (and drops it again after its removal).
  const std::string copy = area->path + base;
  SrcAppend a = filelist::append(area->fbbs, list_text(t, base), copy.c_str(), before_write);
  if (a.result == SrcAppended::not_wanted) {
    scrn_log_text("Replaced Meanwhile: " + base + " is not listed\n");
    return true;
  }
  if (a.result == SrcAppended::cannot_open) {
    scrn_log_text(std::string("Can't Open File List ") + area->fbbs + "\n");
    return true;
  }
  if (a.result == SrcAppended::write_failed) {
    scrn_log_text(std::string("Can't Write File List ") + area->fbbs + ": " + a.why() + "\n");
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

// One run's hold on a TIC for the whole of its handling: the TIC's own open with the
// handling mark, from before its first read until its import is handed to the batch.
// Another run is refused the mark meanwhile and skips the TIC, so it cannot read the same
// TIC and import the file twice; a run that is killed lets go of it with its
// descriptors, and nothing is left behind to clear.
class TicHold {
 public:
  enum class Taken { ok, held, unopened };
  ~TicHold() { release(); }
  // `held` when another live run handles the TIC (it is skipped); `unopened` with errno
  // when it cannot be opened at all (gone: that run finished it, or no permission). Any
  // other program that holds it is waited for, as every open waits.
  //
  // The TIC is opened for reading only, deny write, with the handling mark that another
  // run meets: a TIC that only waits is never opened for writing, which inotify, a path
  // unit or a mailer would take for a change. Where the file system has no lock for that,
  // the hold is the deny read and write open, with the handling byte.
  Taken take(const char* name) {
    std::optional<Taken> t = take_as(name, plat::kDenyWrite);
    return t ? *t : *take_as(name, plat::kDenyReadWrite);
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
  // One open under `share`; none when the handling mark cannot be had there (only
  // under deny write: under deny read and write the sharing mode alone keeps other runs
  // out).
  std::optional<Taken> take_as(const char* name, int share) {
    plat::OpenResult r = plat::OpenResult::failed;
    int err = 0;
    fp_ = plat::open_stream(name, plat::kText | plat::kRead, share, &r, &err);
    if (!fp_ && r == plat::OpenResult::sharing_conflict) {
      if (plat::handled_elsewhere(name)) return Taken::held;
      fp_ = SRC_OPEN(name, plat::kText | plat::kRead, share);
      err = errno;
    }
    if (!fp_) {
      errno = err;
      return Taken::unopened;
    }
    plat::OpenResult marked = plat::mark_handling(fp_);
    if (marked == plat::OpenResult::ok) return Taken::ok;
    if (marked == plat::OpenResult::failed && share == plat::kDenyReadWrite) return Taken::ok;
    release();
    if (marked == plat::OpenResult::sharing_conflict) return Taken::held;
    return std::nullopt;
  }

  FILE* fp_ = nullptr;
};

// A size the progress record noted before an append. One that is not a number (a record
// damaged on disk) is taken as 0: the look for the append goes through the whole file,
// instead of the run stopping at this TIC, and at it again on every run after.
int64_t noted_offset(const std::string& at) {
  char* end = nullptr;
  const long long v = strtoll(at.c_str(), &end, 10);
  return end == at.c_str() || v < 0 ? 0 : static_cast<int64_t>(v);
}

// Whether the index database holds, from the record at `from` on, a record of `file`:
// the one an import killed after its append wrote.
bool index_holds(const char* fdb, const std::string& file, int64_t from) {
  from -= from % static_cast<int64_t>(findex::kRecordSize);
  const std::string db = src_read_from(fdb, from);
  for (size_t off = 0; off + findex::kRecordSize <= db.size(); off += findex::kRecordSize) {
    FINDEX rec;
    findex_decode(reinterpret_cast<const unsigned char*>(db.data() + off), &rec);
    if (src_same_text(rec.file, file.c_str())) return true;
  }
  return false;
}

// Before a resumed import looks for its append in a list or an index database: NUL bytes
// after the size noted before the append, up to the file's end, are an append a power cut
// kept the length of and lost the text of. They go first, so the append made again
// follows the text before them instead of the NULs staying in the file for good. The
// look starts at the earlier of the TIC's own size and the size the run before noted
// for its first append (`run_from`): TICs resumed out of their order must not leave an
// earlier TIC's NULs in front of a later TIC's append.
void cut_torn_append(const char* file, int64_t from, int64_t run_from, int64_t unit) {
  if (from < 0) return;
  if (run_from >= 0 && run_from < from) from = run_from;
  const int64_t cut = src_cut_torn_tail(file, from, unit, unit > 1);
  if (cut > 0)
    scrn_log_text(std::string(file) + " ended in " + std::to_string(cut) +
                  " NUL bytes (an append a power cut broke off) - cut back before it is made "
                  "again\n");
  else if (cut < 0)
    scrn_log_text(
        std::string("Can't Cut Back ") + file + ": " + strerror(errno) +
        " - the NUL bytes a power cut left at its end stay there; cut them off by hand\n");
}

}  // namespace

std::string zelvik_passdir() {
  std::string base = zelvik_parm.passdir[0] ? zelvik_parm.passdir : kPassDir;
  if (base[0] == '/') return base;
  std::string here = plat::current_directory();
  return here + (here.empty() || here.back() == '/' ? "" : "/") + base;
}

namespace {

// The directory of its own that a passthrough file is held in until it is forwarded,
// "PASSDIR/Pxxxxxxxx/": made new (two runs never share one, and a second file of the same
// name never meets the first) and named in the progress record once made, so a run that
// resumes the import uses it again. An empty one left by a run killed before its record
// line is cleared by the next run's sweep.
bool passthrough_hold(tic_found_def* f, tic_progress* p) {
  std::string dir = p->last("hold");
  int err = 0;
  if (!dir.empty()) {
    // The sweep of an empty directory may have taken it meanwhile.
    if (plat::make_directory(dir.c_str(), &err) == 0) {
      f->hold = dir;
      return true;
    }
  } else {
    const std::string base = zelvik_passdir();
    if (plat::make_directory(base.c_str(), &err) == 0) {
      uint32_t n = static_cast<uint32_t>(plat::clock().now());
      for (int tries = 0; tries < 100000; ++tries, ++n) {
        char leaf[16];
        snprintf(leaf, sizeof leaf, "P%08X/", static_cast<unsigned>(n));
        dir = base + leaf;
        if (plat::make_new_directory(dir.c_str(), &err) == 0) {
          if (!p->note("hold " + dir)) return false;
          f->hold = dir;
          return true;
        }
        if (err != EEXIST) break;
      }
    } else {
      dir = base;
    }
  }
  scrn_log_text("Can't Create Passthrough Directory " + dir + ": " + strerror(err) + kKept);
  return false;
}

// What the area takes of a TIC, as the history keeps it.
history_entry_def took_of(const zelvik_tic_def& t, const tic_found_def& f, const std::string& base,
                          const char* tic_name) {
  history_entry_def e;
  e.area = f.area->tag;
  e.name = t.net_name();
  int64_t size = f.size >= 0 ? f.size : f.data ? plat::stream_size(f.data.get()) : 0;
  e.size = size > 0 ? static_cast<uint64_t>(size) : 0;
  e.crc = t.crc_tic;
  e.time = plat::clock().now();
  e.base = base;
  e.tic = src_base_name(tic_name);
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
  e->tic = src_base_name(tic);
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
      scrn_log_text(std::string("Can't Read History ") + kHistoryFile + ": " + why +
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
  scrn_log_text("Duplicate: " + e.name + " (" + std::to_string(e.size) + " bytes, CRC " + crc +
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
  // An area whose directory is one the node keeps other files in would take the file
  // from under its TIC (the inbound's file imported onto itself, then removed with the
  // TIC) or mix it with the mailer's queue: such an area takes nothing until it has a
  // directory of its own.
  if (!area->pass) {
    if (const char* clash = batch->area_dir_clash(area)) {
      scrn_log_text("Area Directory Not Its Own: area " + std::to_string(area->area) + " (" +
                    area->tag + ") directory " + (area->path[0] ? area->path : "(none)") + " is " +
                    clash + " - give the area a directory of its own (zelvik-admin areas change " +
                    std::to_string(area->area) + " --dir DIR/)" + kKept);
      return tic_outcome::kept;
    }
  }
  batch->wrote(name);
  batch->wrote(area->path[0] ? area->path : ".");
  if (area->fdb[0]) batch->wrote(area->fdb);
  if (area->fbbs[0]) batch->wrote(area->fbbs);
  auto kept = [] { return tic_outcome::kept; };
  // Where the area's appends begin, on the disk before any of them: one sync per area and
  // scan.
  if (!batch->before_append({area->fdb, area->fbbs})) return kept();
  char crc_text[16];
  snprintf(crc_text, sizeof crc_text, "%X", static_cast<unsigned>(t.crc_tic));
  if (p->empty()) {
    p->note_later("file " + src_base_name(f.found));
    if (!p->note(std::string("crc ") + crc_text)) return kept();
  }
  if (area->pass) {
    if (!passthrough_hold(&f, p)) return kept();
    batch->wrote(f.hold);
  }
  // The area's name for the file: the File name when the file base holds it, else its
  // alias, chosen once and named in the record before the file lands under it, so a run
  // killed after that takes the same alias again. A passthrough hold keeps the name.
  tic_landed_def landed;
  landed.long_name = area->pass ? std::string() : long_name_of(t);
  landed.base = area->pass || tic_fits_base(t.file) ? t.file : f.alias;
  if (landed.base.empty()) {
    landed.base = longname_choose(area, landed.long_name);
    if (landed.base.empty()) {
      scrn_log_text("No Alias Free For " + landed.long_name + " in " + area->path + kKept);
      return kept();
    }
  }
  if (!area->pass && !tic_fits_base(t.file) && p->last("alias") != landed.base) {
    if (!p->note("alias " + landed.base)) return kept();
    scrn_log_text("Alias: " + landed.base + " for " + landed.long_name + "\n");
  }
  // Fits in 80 characters: the checks measured the area path and the name.
  const std::string oname = (area->pass ? f.hold : std::string(area->path)) + landed.base;
  landed.sent = oname;

  // The file into the area: the checked file itself where the area shares the inbound's
  // file system, else a copy checked by its CRC as it is written, so what lands is what
  // the TIC states. A copy an earlier run recorded is taken when its CRC still says it is
  // whole; a file linked in is the very file the checks read, and needs no second look.
  // A passthrough copy that was forwarded and let go is not made again.
  if (!p->has("passed") && (!p->has("copied") || (!plat::is_file_of(f.data.get(), oname.c_str()) &&
                                                  CRC32_CRC(oname.c_str()) != t.crc_tic))) {
    SCRN_SEND("Copying File...");
    std::string why;
    // On the inbound's file system the area (or a passthrough file's hold) takes the
    // checked file itself, by a further name; the inbound name goes with the TIC, after
    // the batch's sync. A run that resumes the import knows the names it gave the file
    // (find_inbound), so the inbound file's further names do not make it a stranger's.
    if (src_take_checked(f.data.get(), oname.c_str(), t.crc_tic, &why, &f.checked) ==
        SrcTaken::failed) {
      SCRN_SEND("\n");
      scrn_log_text(std::string("Copy Failed: ") + oname + ": " + why +
                    " - the file and its TIC stay in the inbound\n");
      return kept();
    }
    if (!area->pass) drop_other_spellings(area->path, landed.base);
    // Lost to a kill, it costs the next run a copy once more: nothing was appended yet.
    p->note_later("copied");
  }
  // The long name the downlinks receive: the same file under a second name.
  if (!landed.long_name.empty()) {
    std::string why;
    if (longname_link(area, landed.base, landed.long_name, &why))
      landed.sent = longname_path(area, landed.long_name);
    else
      scrn_log_text("Can't Keep Long Name " + landed.long_name + ": " + why +
                    " - the downlinks get it as " + landed.base + "\n");
  }

  // A step's done line is never trusted alone: after a power cut it may be on the disk
  // while what it vouches for is not. The append is looked for from the size noted before
  // it (the TIC's own intent, or the size an earlier run's scan noted when the TIC's
  // record did not reach the disk), and made when it is not there.
  if (area->fdb[0] != 0) {
    const std::string at = p->last("index");
    const int64_t from = at.empty() ? batch->size_before(area->fdb) : noted_offset(at);
    cut_torn_append(area->fdb, from, batch->size_before(area->fdb),
                    static_cast<int64_t>(findex::kRecordSize));
    if (from < 0 || !index_holds(area->fdb, landed.base, from)) {
      SCRN_SEND("Adding to FDB...");
      // The database's size is noted once the append holds it, just before the record.
      findex_outcome indexed =
          ADD_DB(landed.base.c_str(), area->fdb, area->path,
                 [p](int64_t size) { return p->note("index " + std::to_string(size)); });
      if (const char* db_failure = index_failure(indexed)) {
        scrn_log_text(std::string("Not Added to FDB ") + area->fdb + ": " + db_failure + "\n");
        // A record that could not be written (a full disk) is tried again by a later run;
        // an index database that cannot be opened at all does not hold the file back.
        if (indexed == findex_outcome::write_failed) {
          scrn_log_text(kKept);
          return kept();
        }
      }
    }
    p->note_later("indexed");
  }
  SCRN_SEND("\n");

  {  // FOR_TIC looks at each downlink the record names queued before it trusts it
    const forward_result_def forwarded =
        FOR_TIC(t, area, p, batch, f.hold, area->pass ? nullptr : &landed);
    if (!forwarded.all_queued) {
      if (forward_mark_served(name, hold->stream(), forwarded))
        scrn_log_text(
            "Not Forwarded To Every Downlink - the file and its TIC stay in the inbound; the "
            "next run sends it only to the downlinks that missed it\n");
      else
        scrn_log_text(std::string("Not Forwarded To Every Downlink") + kKept);
      return kept();
    }
    if (!forwarded.replaced) {
      // The downlinks have it; only the older file's removal waits for the next run.
      forward_mark_served(name, hold->stream(), forwarded);
      scrn_log_text(
          "Replaces Not Carried Out - the TIC stays in the inbound; the next run tries "
          "the request again\n");
      return kept();
    }
    p->note_later("forwarded");
  }

  // A passthrough file is not listed: its copy goes once every downlink has a name of
  // its own for it, and the file leaves the disk when the last mailer has sent it.
  if (area->pass) {
    if (!p->has("passed")) {
      if (plat::remove_file(oname.c_str()) != 0 && errno != ENOENT)
        scrn_log_text("Can't Delete " + oname + ": " + strerror(errno) + "\n");
      if (!p->note("passed")) return kept();
    }
    // Into the history too: a file sent again is refused as a duplicate, not passed on
    // to every downlink once more.
    history_entry_def took = took_of(t, f, landed.base, name);
    p->note_later("took " + took_line(took));
    if (!p->note("done")) return kept();
    p->close();
    hold->hand_to(batch, name, f.found, &took);
    return tic_outcome::imported;
  }

  if (area->fbbs[0]) {
    const std::string at = p->last("list");
    const int64_t from = at.empty() ? batch->size_before(area->fbbs) : noted_offset(at);
    cut_torn_append(area->fbbs, from, batch->size_before(area->fbbs), 1);
    // A Replaces rewrite since `from` was taken moves the later lines up, before it: a
    // line not found after `from` is looked for in the whole list.
    if (from < 0 || (!filelist::holds(area->fbbs, list_line(t, landed.base), from) &&
                     !filelist::holds(area->fbbs, list_line(t, landed.base), 0))) {
      if (!list_file(t, area, landed.base,
                     [p](int64_t size) { return p->note("list " + std::to_string(size)); })) {
        scrn_log_text(kKept);
        return kept();
      }
    }
    p->note_later("listed");
  } else if (!list_file(t, area, landed.base, {})) {  // says that the area has no file list
    return kept();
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

namespace {

// One TIC's handling; *moved says whether BADTIC moved it aside.
tic_result_def handle(const char* name, zelvik_batch* batch, const tic_source_def& source,
                      std::vector<zelvik_new_file_def>* news, bool* moved) {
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
      zelvik_tic_def t;
      tic_read(hold.stream(), &t);
      // Imported by a run that ended before its batch was on disk and deleted: the import
      // is looked over step by step (a power cut may have kept the record and lost what it
      // vouches for) and the deletes follow this batch's sync. Not a passthrough file (its
      // copy is meant to be gone), nor when a later TIC of the same batch, still in the
      // inbound, replaced the file: its copy and list line are rightly gone.
      if (progress.load(), progress.has("done")) {
        SCRN_SEND("Imported By An Earlier Run - the TIC goes once this run's work is on disk\n");
        if (progress.has("passed") || batch->claims().replaced_elsewhere(name, t.file)) {
          std::string file = progress.last("file");
          history_entry_def took;
          const bool has_took = parse_took(progress.last("took"), name, &took);
          hold.hand_to(batch, name, file.empty() ? file : source.dir + file,
                       has_took ? &took : nullptr);
          result = {tic_outcome::imported, tic_refusal::none};
          break;
        }
      }
      tic_found_def f;
      f.dir = source.dir;
      f.ours = source.ours;
      // A passthrough import an earlier run began: the hold it named.
      f.hold = progress.last("hold");
      f.alias = progress.last("alias");
      result.why = check(name, t, *batch, &f);
      // A link that may create areas starts a new one: made, then the TIC checked again.
      // Steps no progress record names (a new area, a TIC moved to the bad ones, a file
      // set aside) have the log's lines written before them, as a note has.
      if (result.why == tic_refusal::unknown_area && !f.ours && (scrn_log_flush(), true) &&
          autocreate_area(t)) {
        f = tic_found_def{};
        f.dir = source.dir;
        result.why = check(name, t, *batch, &f);
      }
      // A file another TIC of this scan imported is that TIC's to move, not this one's.
      const bool taken = !f.found.empty() && batch->took(f.found);
      // A TIC whose import an earlier run began is this program's own work, never a
      // duplicate of it; nor is a file this node hatched.
      if (!taken && result.why == tic_refusal::none && progress.empty() && !f.ours &&
          is_duplicate(t, f, batch))
        result.why = tic_refusal::duplicate;
      if (taken && result.why == tic_refusal::none) {
        // The same file, resent with a TIC of its own, that another TIC of this scan
        // imported into this area: this TIC goes with it.
        scrn_log_text("Imported With Another TIC Of This Run: " + std::string(f.area->path) +
                      (f.alias.empty() ? t.file : f.alias) + "\n");
        set_aside_damaged(f);
        hold.hand_to(batch, name, std::string());
        result = {tic_outcome::imported, tic_refusal::none};
        break;
      }
      result.outcome = result.why == tic_refusal::none ? import(name, t, f, &hold, &progress, batch)
                                                       : tic_outcome::refused;
      if (result.outcome == tic_outcome::imported) set_aside_damaged(f);
      if (result.outcome == tic_outcome::imported && news && !f.area->pass)
        news->push_back({f.area->tag, t.file, t.lfile, t.desc,
                         f.size >= 0 ? f.size
                         : f.data    ? plat::stream_size(f.data.get())
                                     : 0});
      // With BADTIC, a refusal no later run can cure goes aside with its file, once. A
      // hatched TIC stays in the hatch directory, where the SysOp who made it looks.
      if (result.outcome == tic_outcome::refused && !taken && !f.ours &&
          badtic_due(result.why, name)) {
        const std::string file = file_to_move_aside(name, t, &f, result.why, &batch->claims());
        scrn_log_flush();
        *moved = badtic_move(name, t, file, result.why);
      }
      break;
    }
  }
  return result;
}

// With LOGDATE, the first line of a TIC's block in the log: when, and which TIC.
void log_block_start(const char* name) {
  struct tm lt;
  memset(&lt, 0, sizeof lt);
  plat::local_time(plat::clock().now(), &lt);
  char when[64];
  if (strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &lt) == 0) when[0] = 0;
  std::string tic = name;
  scrn_log_text(std::string(when) + "  " + tic.substr(tic.find_last_of("/\\") + 1) + "\n");
}

// With LOGDATE, the last line of a TIC's block: what became of it.
void log_block_end(const tic_result_def& r, bool moved) {
  const char* what = "";
  switch (r.outcome) {
    case tic_outcome::imported:
      what = "Result: Imported - the TIC goes once this run's work is on disk";
      break;
    case tic_outcome::kept:
      what = "Result: Kept - the next run completes it";
      break;
    case tic_outcome::skipped:
      what = "Result: Skipped - another run handles it";
      break;
    case tic_outcome::unopened:
      what = "Result: Not Read - the TIC cannot be opened (gone, or no permission)";
      break;
    case tic_outcome::refused:
      if (moved)
        what = "Result: Refused - moved to the bad TICs";
      else if (r.why == tic_refusal::file_missing || r.why == tic_refusal::crc_failed ||
               r.why == tic_refusal::size_failed)
        what = "Result: Waits - stays in the inbound for the next run";
      else
        what = "Result: Refused - stays in the inbound";
      break;
  }
  scrn_log_text(std::string(what) + "\n");
}

}  // namespace

tic_result_def proc_tic(const char* name, zelvik_batch* batch) {
  return proc_tic(name, batch, {zelvik_parm.inbound, false}, nullptr);
}

tic_result_def proc_tic(const char* name, zelvik_batch* batch, const tic_source_def& source,
                        std::vector<zelvik_new_file_def>* news) {
  scrn_log_gather(true);
  if (zelvik_parm.logdate) log_block_start(name);
  bool moved = false;
  tic_result_def result = handle(name, batch, source, news, &moved);
  if (zelvik_parm.logdate) log_block_end(result, moved);
  SCRN_LOG("\n");
  scrn_log_gather(false);
  return result;
}

tic_result_def PROC_TIC(const char* name) {
  zelvik_batch batch;
  tic_result_def result = proc_tic(name, &batch);
  batch.complete();
  batch.end_scan();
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
  if (src_needs_stand_in(name)) return "a name with control characters";
  if (name[0] == '.') return "a hidden file (a name beginning with '.')";
  if (name.size() >= 4 && src_same_text(name.substr(name.size() - 4).c_str(), ".TIC"))
    return "a TIC";
  if (area && same(name, base(area->fbbs))) return "the area's file list";
  if (area && same(name, base(area->fdb))) return "the area's index database";
  // Progress and size records lie beside the TICs in the inbound, wherever that is.
  for (const std::string tail : {".zvstep", ".zvsize"})
    if (name.size() > tail.size() &&
        src_same_text(name.substr(name.size() - tail.size()).c_str(), tail.c_str()))
      return "one of this program's own files (a progress record)";
  // A file of ours that lies in the inbound or in the area's directory: the control file,
  // the area file and the work file (in the work directory), the log, and every area's
  // file list and index database, wherever the configuration puts them. The directories
  // are looked at only for a name that is one of these.
  struct Own {
    std::string path;
    const char* what;
  };
  std::vector<Own> own = {{"zelvik.ctl", "one of this program's own files"},
                          {"dvnpath.ctl", "one of this program's own files"},
                          {"$temp.lis", "one of this program's own files"},
                          {kHistoryFile, "one of this program's own files"},
                          {"zelvik-history.db-wal", "one of this program's own files"},
                          {"zelvik-history.db-shm", "one of this program's own files"}};
  if (zelvik_parm.log[0]) own.push_back({zelvik_parm.log, "this program's log file"});
  if (zelvik_parm.nbr_areas != 0xFFFFFFFFu && zelvik_parm.areas != nullptr)
    for (uint64_t i = 0; i <= zelvik_parm.nbr_areas; ++i) {
      const auto* a = static_cast<const zelvik_area_def*>(
          GET_PTR(zelvik_parm.areas, static_cast<uint32_t>(i), sizeof(zelvik_area_def)));
      if (a->fbbs[0]) own.push_back({a->fbbs, "another area's file list"});
      if (a->fdb[0]) own.push_back({a->fdb, "another area's index database"});
    }
  auto same_dir = [](const std::string& a, const char* b) {
    return plat::same_file(a.empty() ? "." : a.c_str(), *b ? b : ".");
  };
  for (const Own& o : own) {
    const std::string b = base(o.path.c_str());
    if (!same(name, b)) continue;
    const std::string dir = o.path.substr(0, o.path.size() - b.size());
    if (same_dir(dir, zelvik_parm.inbound) || (area && same_dir(dir, area->path))) return o.what;
  }
  return nullptr;
}

std::vector<zelvik_own_dir_def> zelvik_own_dirs() {
  std::vector<zelvik_own_dir_def> own;
  own.push_back({"the inbound", zelvik_parm.inbound});
  own.push_back({"the hatch directory", kHatchDir});
  for (int i = 0; i < zelvik_parm.nbr_out; ++i)
    own.push_back({"an outbound", zelvik_parm.outbound[i]});
  if (zelvik_parm.badtic[0]) own.push_back({"the BADTIC directory", zelvik_parm.badtic});
  own.push_back({"the passthrough directory", zelvik_passdir()});
  if (zelvik_parm.netmail[0]) own.push_back({"the netmail directory", zelvik_parm.netmail});
  return own;
}

const char* zelvik_dir_clash(const std::string& dir, const std::vector<zelvik_own_dir_def>& own) {
  plat::FileId area;
  if (!plat::file_id(dir.c_str(), &area)) return nullptr;
  for (const zelvik_own_dir_def& d : own) {
    plat::FileId id;
    if (plat::file_id(d.path.c_str(), &id) && id == area) return d.role;
  }
  return nullptr;
}

void tic_claims::look() {
  const std::string pattern = std::string(zelvik_parm.inbound) + "*.TIC";
  plat::FindState st;
  plat::FindData fd;
  for (int r = plat::find_first(pattern.c_str(), &st, &fd); r == 0; r = plat::find_next(&st, &fd)) {
    const std::string other = zelvik_parm.inbound + fd.name;
    if (names_.count(other)) continue;
    // Never waited for: a TIC another run holds is read at a later look.
    plat::OpenResult res = plat::OpenResult::failed;
    FILE* in = plat::open_stream(other.c_str(), plat::kText | plat::kRead, plat::kDenyNone, &res);
    if (!in) continue;
    zelvik_tic_def t;
    tic_read(in, &t);
    SRC_CLOSE(in);
    std::vector<std::string>& names = names_[other];
    for (const std::string* n : {&t.file, &t.lfile})
      if (!n->empty()) names.push_back(*n);
    std::vector<std::string>& replaces = replaces_[other];
    for (const tic_line_def& line : t.lines)
      if (line.key == tic_key::replaces && !tic_word(line.text, 1).empty())
        replaces.push_back(tic_word(line.text, 1));
  }
}

bool tic_claims::any_other(const std::map<std::string, std::vector<std::string>>& by_tic,
                           const std::string& tic, const std::string& file) const {
  const std::string self = plat::host_name(tic.c_str());
  for (const auto& [other, names] : by_tic) {
    if (src_same_text(plat::host_name(other.c_str()).c_str(), self.c_str())) continue;
    for (const std::string& n : names)
      if (src_same_text(n.c_str(), file.c_str())) return true;
  }
  return false;
}

bool tic_claims::named_elsewhere(const std::string& tic, const std::string& file) {
  look();
  return any_other(names_, tic, file);
}

bool tic_claims::replaced_elsewhere(const std::string& tic, const std::string& file) {
  look();
  return any_other(replaces_, tic, file);
}

std::vector<std::string> zelvik_resend_copies(const std::string& dir, const std::string& name) {
  std::vector<std::string> series[2];
  for (int i = 1; i <= kMaxResends; ++i) series[0].push_back(name + "." + std::to_string(i));
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot + 1 < name.size())
    for (const char* c = "0123456789abcdefghijklmnopqrstuvwxyz"; *c; ++c)
      if (tolower(static_cast<unsigned char>(name.back())) != *c)
        series[1].push_back(name.substr(0, name.size() - 1) + *c);
  std::vector<std::string> there;
  for (const auto& names : series)
    for (const std::string& n : names) {
      if (plat::find_regular_file((dir + n).c_str()).empty()) break;
      there.push_back(n);
    }
  return there;
}
