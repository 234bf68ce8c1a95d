// autocreate.cpp — new areas from a link: an uplink that starts a file echo sends its
// first TIC for a tag this node does not carry yet, and when the control file lets that
// link create areas (AUTOCREATE ADDRESS DIR [PASSWORD]) the area is made on the spot.
//
// Owns the making of one area, in an order a kill cannot break: the directory and its
// empty file list and index database first, then the record in dvnpath.ctl (the whole
// file rewritten through a temporary and a rename), then the AREA block appended to
// zelvik.ctl through the control-file editor, which is the moment the area exists. A
// creation killed before that last step leaves a directory and maybe a record that no
// AREA line names: the next creation for the tag takes both up again instead of making
// new ones, so the node ends with the whole area or none.
//
// Writes the new directory and its two files, dvnpath.ctl, zelvik.ctl (and its backup).
#include "autocreate.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "areactl.h"
#include "ctlfile.h"
#include "intake.h"
#include "net.h"
#include "platform.h"
#include "scrn.h"
#include "src.h"
#include "tic.h"
#include "zelvik.h"

namespace {

constexpr size_t kPathRoom = 39;  // the area file's directory field, its terminator aside
constexpr size_t kListRoom = 59;  // its file-list and index-database fields
constexpr const char kList[] = "files.bbs";
constexpr const char kIndex[] = "files.fdb";

std::vector<zelvik_area_def*> configured() {
  std::vector<zelvik_area_def*> out;
  if (zelvik_parm.nbr_areas == 0xFFFFFFFFu || !zelvik_parm.areas) return out;
  for (uint64_t i = 0; i <= zelvik_parm.nbr_areas; ++i)
    out.push_back(static_cast<zelvik_area_def*>(
        GET_PTR(zelvik_parm.areas, static_cast<uint32_t>(i), sizeof(zelvik_area_def))));
  return out;
}

// The area file's records, as they are on disk (a trailing fragment is no record).
std::vector<std::string> read_records(std::string* whole) {
  whole->clear();
  if (FILE* in = SRC_OPEN("dvnpath.ctl", plat::kBinary | plat::kRead, plat::kDenyNone)) {
    char buf[8192];
    for (size_t n; (n = fread(buf, 1, sizeof buf, in)) > 0;) whole->append(buf, n);
    SRC_CLOSE(in);
  }
  std::vector<std::string> out;
  for (size_t at = 0; at + areactl::kRecordSize <= whole->size(); at += areactl::kRecordSize)
    out.push_back(whole->substr(at, areactl::kRecordSize));
  return out;
}

// Whether a directory holds nothing, or only the empty list and index a killed creation
// made.
bool empty_or_ours(const std::string& dir) {
  for (const std::string& n : plat::names_beginning(dir.c_str(), "")) {
    if (n == "." || n == "..") continue;
    if (n != kList && n != kIndex) return false;
    FILE* f = SRC_OPEN((dir + n).c_str(), plat::kBinary | plat::kRead, plat::kDenyNone);
    const int64_t size = f ? plat::stream_size(f) : -1;
    SRC_CLOSE(f);
    if (size != 0) return false;
  }
  return true;
}

const zelvik_parm_def::autocreate_def* right_of(const std::string& from) {
  net_addr_def a;
  if (!net_read_address(from.c_str(), &a)) return nullptr;
  for (uint16_t i = 0; i < zelvik_parm.nbr_autocreate; ++i)
    if (ctl_same_address(zelvik_parm.autocreate[i].at, a)) return &zelvik_parm.autocreate[i];
  return nullptr;
}

// The password agreed with the link: the AUTOCREATE line's, else its first link line's.
std::string password_of(const zelvik_parm_def::autocreate_def& right, const std::string& from) {
  if (right.pwd[0]) return right.pwd;
  for (zelvik_area_def* a : configured())
    for (const zelvik_node_def* n = a->node; n; n = n->next)
      if (link_has_address(n, from.c_str()) && n->pwd[0]) return n->pwd;
  return "";
}

}  // namespace

std::string autocreate_dir_name(const std::string& tag, size_t room) {
  std::string out;
  for (unsigned char c : tag) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out += static_cast<char>(c);
    else if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else
      out += '_';
  }
  if (out.size() > room) out.resize(room);
  if (out.empty()) out = "_";
  return out;
}

zelvik_area_def* autocreate_area(const zelvik_tic_def& tic) {
  zelvik_parm_def& p = zelvik_parm;
  const auto* right = right_of(tic.from);
  if (!right || tic.tag.empty()) return nullptr;
  const std::string pwd = password_of(*right, tic.from);
  if (pwd.empty() || !tic.has_pw || !tic_password_matches(tic.pw, pwd.c_str())) {
    scrn_log_text("Area Not Created: the TIC's password is not the one agreed with " + tic.from +
                  " (give it on the AUTOCREATE line)\n");
    return nullptr;
  }
  if (p.nbr_areas + 1u >= p.max_areas) {
    scrn_log_text("Area Not Created: the area table is full\n");
    return nullptr;
  }
  // A ';' would start a comment when zelvik.ctl is read again: the tag would never match.
  if (tic.tag.size() > 80 || src_needs_stand_in(tic.tag.c_str()) ||
      tic.tag.find_first_of(";\x7f") != std::string::npos) {
    scrn_log_text(
        "Area Not Created: the tag is longer than 80 characters or holds control "
        "characters or a ';'\n");
    return nullptr;
  }

  // The directory: the tag made safe, with ".2", ".3"... when another area (or a
  // directory of something else) has that name already, in any case.
  std::string whole;
  std::vector<std::string> records = read_records(&whole);
  const std::string base = right->dir;
  // Room for the name and its '/' in the directory field, and for the list's name after.
  const size_t room = std::min(kPathRoom - base.size() - 1, kListRoom - base.size() - 1 - 9);
  // Three characters stay free for a clash's ".2" to ".99".
  const std::string stem = autocreate_dir_name(tic.tag, room - 3);
  std::string dir;
  uint16_t number = 0;
  for (int k = 1; k < 100 && dir.empty(); ++k) {
    const std::string leaf = stem + (k > 1 ? "." + std::to_string(k) : "");
    const std::string cand = base + leaf + "/";
    bool taken = false;
    for (zelvik_area_def* a : configured()) taken = taken || strcasecmp(a->path, cand.c_str()) == 0;
    // A directory of that name in any case that holds anything but an empty list and
    // index (the SysOp's own, or another area's made by hand) is not ours to take.
    for (const std::string& n : plat::names_beginning(base.c_str(), ""))
      taken = taken || (strcasecmp(n.c_str(), leaf.c_str()) == 0 && !empty_or_ours(base + n + "/"));
    if (taken) continue;
    dir = cand;
    // A record a killed creation left for this directory is taken up again.
    for (const std::string& r : records) {
      AREACTL rec;
      areactl_decode(reinterpret_cast<const unsigned char*>(r.data()), &rec);
      if (strcmp(rec.path, cand.c_str()) != 0) continue;
      bool used = false;
      for (zelvik_area_def* a : configured()) used = used || a->area == rec.area;
      if (!used) number = rec.area;
    }
  }
  if (dir.empty()) {
    scrn_log_text("Area Not Created: no free directory for " + tic.tag + " under " + base + "\n");
    return nullptr;
  }
  int err = 0;
  if (plat::make_directory(base.c_str(), &err) != 0 ||
      plat::make_directory(dir.c_str(), &err) != 0) {
    scrn_log_text("Area Not Created: can't make " + dir + ": " + strerror(err) + "\n");
    return nullptr;
  }
  for (const char* leaf : {kList, kIndex}) {
    FILE* f = SRC_OPEN((dir + leaf).c_str(), 0x8104, plat::kDenyNone);
    if (!f || SRC_CLOSE(f) != 0) {
      scrn_log_text("Area Not Created: can't create " + dir + leaf + ": " + strerror(errno) + "\n");
      return nullptr;
    }
  }

  // The record, with the next free number.
  AREACTL rec;
  memset(&rec, 0, sizeof rec);
  if (number == 0) {
    uint16_t top = 0;
    for (const std::string& r : records) {
      AREACTL old;
      areactl_decode(reinterpret_cast<const unsigned char*>(r.data()), &old);
      top = std::max(top, old.area);
    }
    for (zelvik_area_def* a : configured()) top = std::max(top, a->area);
    if (top == 0xFFFF) {
      scrn_log_text("Area Not Created: no free area number in dvnpath.ctl\n");
      return nullptr;
    }
    number = static_cast<uint16_t>(top + 1);
    rec.area = number;
    src_copy_field(rec.name, sizeof rec.name, tic.tag.c_str());
    src_copy_field(rec.path, sizeof rec.path, dir.c_str());
    src_copy_field(rec.fbbs, sizeof rec.fbbs, (dir + kList).c_str());
    src_copy_field(rec.fdb, sizeof rec.fdb, (dir + kIndex).c_str());
    unsigned char bytes[areactl::kRecordSize];
    areactl_encode(rec, bytes);
    std::string text = whole.substr(0, records.size() * areactl::kRecordSize);
    text.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    std::string why;
    if (!src_replace_file(
            "dvnpath.ctl",
            [&](FILE* out, int* werr) {
              bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
              *werr = ok ? 0 : errno;
              return ok;
            },
            true, &why)) {
      scrn_log_text("Area Not Created: can't write dvnpath.ctl: " + why + "\n");
      return nullptr;
    }
  } else {
    for (const std::string& r : records) {
      areactl_decode(reinterpret_cast<const unsigned char*>(r.data()), &rec);
      if (rec.area == number) break;
    }
  }

  // The AREA block: from here on the area exists.
  const std::string link = tic.from + " " + pwd + " *";
  std::string why;
  if (!ctl_change(
          "zelvik.ctl",
          [&](ctl_doc& doc, std::string* no) {
            // Another run made it since this one read the file: that one is the area.
            if (doc.find_area(tic.tag) >= 0) {
              *no = "another run created the area meanwhile; the next run tosses the TIC";
              return false;
            }
            doc.append_area(std::to_string(number), tic.tag, {link});
            return true;
          },
          &why)) {
    scrn_log_text("Area Not Created: zelvik.ctl: " + why + "\n");
    return nullptr;
  }

  // Into this run's table, as the control file's reader would have taken it.
  std::string area_line = "AREA " + std::to_string(number) + " " + tic.tag;
  PROCESS(area_line.data());
  zelvik_area_def* a = p.cur_area;
  src_copy_field(a->path, sizeof a->path, rec.path);
  src_copy_field(a->fbbs, sizeof a->fbbs, rec.fbbs);
  src_copy_field(a->fdb, sizeof a->fdb, rec.fdb);
  src_copy_field(a->name, sizeof a->name, rec.name);
  std::string link_line = link;
  PROCESS(link_line.data());
  scrn_log_text("Area Created: " + tic.tag + " (area " + std::to_string(number) + ", " + dir +
                ") for " + tic.from + "\n");
  return a;
}
