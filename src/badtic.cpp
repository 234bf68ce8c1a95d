// badtic.cpp — refused TICs moved aside (BADTIC), so that each is logged once.
//
// Owns what BADTIC means: which refusals no later run can cure (moved at once), which
// wait for something that may still come (the file, or a file whose CRC matches: moved
// after the keyword's days), how a TIC and its file are moved into the BADTIC
// directory, and the small "NAME.why" text beside them that keeps the reason and the
// names to put back (zelvik-admin bad retry reads it).
//
// The move is renames only, on one file system, so nothing is ever copied or lost, and a
// kill at any point leaves nothing split: the .why is written first under a pending name
// ("NAME.why.part"), naming the TIC and its file as they are kept; then the file goes,
// then the TIC, and last the .why takes its own name. The next run finishes a move whose
// TIC arrived and undoes one whose TIC did not (the file goes back beside the TIC, still
// in the inbound, which is then refused and moved whole). A name already taken in the
// BADTIC directory (a second TIC of the same name) gets ".1", ".2"... added.
//
// Every name and value of a TIC in the .why is shown with the log's stand-ins, and a name
// kept in the directory has '_' for each control character, so neither the .why nor a
// listing of the directory prints what a sender put there.
#include "badtic.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int kMaxSuffix = 999;

enum class Cure { none, waits, never };

// Whether a later run could accept the TIC as it is.
Cure cure_of(tic_refusal why) {
  switch (why) {
    case tic_refusal::none:
    case tic_refusal::unreadable:  // not opened: it may be readable next time
      return Cure::none;
    case tic_refusal::file_missing:  // the mailer may still bring the file
    case tic_refusal::crc_failed:    // or the sender a good copy of it
    case tic_refusal::size_failed:
      return Cure::waits;
    case tic_refusal::duplicate:  // the area has it: nothing will change that
    case tic_refusal::incomplete:
    case tic_refusal::no_area:
    case tic_refusal::unknown_area:
    case tic_refusal::no_file:
    case tic_refusal::no_crc:
    case tic_refusal::no_from:
    case tic_refusal::name_too_long:
    case tic_refusal::path_too_long:
    case tic_refusal::crc_missing:
    case tic_refusal::sender_refused:
    case tic_refusal::password_wrong:
    case tic_refusal::not_plain_file:  // hostile, or a mistake the SysOp sees in the log
    case tic_refusal::forbidden_name:
    case tic_refusal::forbidden_replaces:
      return Cure::never;
  }
  return Cure::none;
}

constexpr const char* kPending = ".part";

// The name of a TIC or file as it is kept in the directory: a control character or DEL
// becomes '_'.
std::string safe_name(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  return s;
}

bool ends_with_why(const std::string& n) {
  return n.size() > 4 && src_same_text(n.substr(n.size() - 4).c_str(), ".why");
}

// Whether `to` is free in the directory for a TIC or file kept under it: no entry of
// that name, nor a .why (final or pending) that would be its own or could name it.
bool free_name(const std::string& dir, const std::string& to) {
  if (ends_with_why(to)) return false;  // the .why texts share the directory
  for (const std::string& n : {to, to + ".why", to + ".why" + kPending})
    if (plat::name_in_use((dir + n).c_str())) return false;
  return true;
}

// The first free name in the directory of `name`, `name.1`, `name.2`...; empty when none.
std::string free_kept_name(const std::string& dir, const std::string& name,
                           const std::string& besides = "") {
  for (int n = 0; n <= kMaxSuffix; ++n) {
    std::string to = name + (n ? "." + std::to_string(n) : std::string());
    if (to != besides && free_name(dir, to)) return to;
  }
  return "";
}

std::string now_text() {
  return src_local_time_text(plat::clock().now());
}

std::string why_text(const zelvik_tic_def& t, tic_refusal why, const std::string& tic_name,
                     const std::string& tic_kept, const std::string& file_name,
                     const std::string& file_kept) {
  std::string s = "Reason: " + badtic_reason(t, why) + "\r\n";
  s += "Tic: " + src_visible_line(tic_name.c_str()) + "\r\n";
  if (tic_kept != tic_name) s += "Tic Kept As: " + tic_kept + "\r\n";
  if (!file_name.empty()) {
    s += "File: " + src_visible_line(file_name.c_str()) + "\r\n";
    if (file_kept != file_name) s += "File Kept As: " + file_kept + "\r\n";
  } else {
    s += "File: (not in the inbound)\r\n";
  }
  s += "Area: " + src_visible_line(t.tag.c_str()) + "\r\n";
  s += "From: " + src_visible_line(t.from.c_str()) + "\r\n";
  s += "Moved: " + now_text() + "\r\n";
  return s;
}

bool write_text(const std::string& name, const std::string& text, std::string* why) {
  return src_replace_file(
      name.c_str(),
      [&](FILE* out, int* err) {
        bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
        if (!ok) *err = errno;
        return ok;
      },
      false, why);
}

// The names a .why gives: as they were in the inbound and as they are kept.
struct WhyNames {
  std::string tic, tic_kept, file, file_kept;
};

WhyNames read_why_names(const std::string& text) {
  WhyNames w;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "Tic") w.tic = value;
    if (key == "Tic Kept As") w.tic_kept = value;
    if (key == "File" && value != "(not in the inbound)") w.file = value;
    if (key == "File Kept As") w.file_kept = value;
  }
  if (w.tic_kept.empty()) w.tic_kept = w.tic;
  if (w.file_kept.empty()) w.file_kept = w.file;
  return w;
}

// A name a .why gives is used only as a bare name inside its own directory.
bool bare(const std::string& n) {
  return !n.empty() && n.find_first_of("/\\:") == std::string::npos && n != "." && n != "..";
}

}  // namespace

std::string badtic_reason(const zelvik_tic_def& t, tic_refusal why) {
  const std::string tag = src_visible_line(t.tag.c_str()), from = src_visible_line(t.from.c_str());
  const std::string file = src_visible_line(t.file.c_str());
  switch (why) {
    case tic_refusal::none:
      return "accepted";
    case tic_refusal::unreadable:
      return "the TIC cannot be opened";
    case tic_refusal::incomplete:
      return "Tic Incomplete: fewer than six lines";
    case tic_refusal::no_area:
      return "Tic Incomplete: no Area";
    case tic_refusal::unknown_area:
      return "Area " + tag + " - Undefined! (no AREA line has this tag)";
    case tic_refusal::no_file:
      return "Tic Incomplete: no File line";
    case tic_refusal::no_crc:
      return "Tic Incomplete: no Crc line";
    case tic_refusal::no_from:
      return "Tic Incomplete: no From line";
    case tic_refusal::name_too_long:
      return "File Name Too Long: " + file.substr(0, 60) + "... (more than 255 characters)";
    case tic_refusal::path_too_long:
      return "Path Too Long: " + file + " (more than 80 characters with its directory)";
    case tic_refusal::file_missing:
      return "File Non-Existant: " + file + " never arrived";
    case tic_refusal::crc_missing:
      return "CRC Missing!";
    case tic_refusal::crc_failed:
      return "CRC Failed! " + file + " stayed damaged";
    case tic_refusal::size_failed:
      return "Size Failed! " + file + " is not of the size its TIC gives";
    case tic_refusal::duplicate:
      return "Duplicate: area " + tag + " took " + src_visible(t.net_name().c_str()) +
             " (same size and CRC) before";
    case tic_refusal::sender_refused:
      return "Can't Receive From " + from + " (not a link of area " + tag + " that may send)";
    case tic_refusal::password_wrong:
      return "Password Error (the Pw line is missing or not the password of " + from + ")";
    case tic_refusal::not_plain_file:
      return "Refused: " + file + " in the inbound is a link or not a regular file";
    case tic_refusal::forbidden_name:
      return "Refused: " + file + " names a file a TIC may not bring into an area";
    case tic_refusal::forbidden_replaces:
      return "Refused: its Replaces line names a file a TIC may not remove";
  }
  return "refused";
}

bool badtic_due(tic_refusal why, const char* name) {
  const zelvik_parm_def& p = zelvik_parm;
  if (p.badtic[0] == 0) return false;
  switch (cure_of(why)) {
    case Cure::none:
      return false;
    case Cure::never:
      return true;
    case Cure::waits: {
      int64_t arrived = plat::file_arrived(name);
      return arrived >= 0 && plat::clock().now() - arrived >= p.badtic_days * kSecondsPerDay;
    }
  }
  return false;
}

bool badtic_keep_file(const std::string& file, std::string* kept) {
  const std::string dir = zelvik_parm.badtic;
  for (std::string besides;;) {
    *kept = free_kept_name(dir, safe_name(src_base_name(file)), besides);
    if (kept->empty()) {
      errno = EEXIST;
      return false;
    }
    if (plat::rename_new(file.c_str(), (dir + *kept).c_str()) == 0) return true;
    if (errno != EEXIST) return false;
    besides = *kept;
  }
}

bool badtic_move(const char* name, const zelvik_tic_def& t, const std::string& file,
                 tic_refusal why) {
  const std::string dir = zelvik_parm.badtic;
  if (!plat::is_directory(dir.c_str()) || !plat::same_filesystem(name, dir.c_str())) {
    SCRN_LOG(("Can't Move To Bad TICs " + dir +
              (plat::is_directory(dir.c_str())
                   ? ": not on the inbound's file system - the TIC stays; fix the BADTIC line\n"
                   : ": not a directory - the TIC stays; create it or fix the BADTIC line\n"))
                 .c_str());
    return false;
  }
  const std::string tic_name = src_base_name(name);
  const std::string tic_visible = src_visible_line(tic_name.c_str());
  auto cannot = [&](const std::string& what) {
    SCRN_LOG(
        ("Can't Move To Bad TICs " + dir + ": " + tic_visible + ": " + what + " - the TIC stays\n")
            .c_str());
    return false;
  };
  const std::string tic_kept = free_kept_name(dir, safe_name(tic_name));
  if (tic_kept.empty()) return cannot("no free name left in the directory");
  const std::string file_name = file.empty() ? std::string() : src_base_name(file);
  const std::string pending = dir + tic_kept + ".why" + kPending;

  // The .why first, naming where the file will be; a name another run takes meanwhile
  // gets the next one, and the .why is written anew.
  std::string file_kept, failed;
  for (std::string besides = tic_kept;;) {
    if (!file.empty()) {
      file_kept = free_kept_name(dir, safe_name(file_name), besides);
      if (file_kept.empty()) return cannot("no free name left in the directory");
    }
    if (!write_text(pending, why_text(t, why, tic_name, tic_kept, file_name, file_kept), &failed))
      return cannot(failed);
    if (file.empty() || plat::rename_new(file.c_str(), (dir + file_kept).c_str()) == 0) break;
    const int err = errno;
    if (err != EEXIST) {
      plat::remove_file(pending.c_str());
      return cannot(file + ": " + strerror(err));
    }
    besides = file_kept;
  }
  if (plat::rename_new(name, (dir + tic_kept).c_str()) != 0) {
    const int err = errno;
    // Undone at once: the file goes back beside the TIC, for the next run.
    if (!file.empty()) plat::rename_new((dir + file_kept).c_str(), file.c_str());
    plat::remove_file(pending.c_str());
    return cannot(strerror(err));
  }
  if (plat::rename_new(pending.c_str(), (dir + tic_kept + ".why").c_str()) != 0 &&
      !plat::file_exists((dir + tic_kept + ".why").c_str()))
    return cannot(std::string("its .why: ") + strerror(errno));
  SCRN_LOG(("Moved To Bad TICs: " + dir + tic_kept + " (zelvik-admin bad list)\n").c_str());
  return true;
}

void badtic_finish_interrupted() {
  const std::string dir = zelvik_parm.badtic, inbound = zelvik_parm.inbound;
  if (dir.empty() || !plat::is_directory(dir.c_str())) return;
  const std::string tail = std::string(".why") + kPending;
  plat::FindState st;
  plat::FindData fd;
  for (int r = plat::find_first((dir + "*").c_str(), &st, &fd); r == 0;
       r = plat::find_next(&st, &fd)) {
    const std::string& n = fd.name;
    if (n.size() <= tail.size() || n.compare(n.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    const std::string pending = dir + n;
    std::string text;
    if (plat::read_exact(pending.c_str(), &text) != 0) continue;
    const WhyNames w = read_why_names(text);
    const std::string kept = n.substr(0, n.size() - tail.size());
    if (!bare(w.tic_kept) || w.tic_kept != kept || (!w.file.empty() && !bare(w.file_kept)) ||
        (!w.file.empty() && !bare(w.file)))
      continue;  // not one of ours: left for the SysOp
    const std::string tic_in = inbound + w.tic;
    if (plat::file_exists(tic_in.c_str()) && plat::handled_elsewhere(tic_in.c_str()))
      continue;  // another run is moving it now
    if (plat::file_exists((dir + w.tic_kept).c_str())) {
      // The TIC arrived: only the .why's own name was left to give.
      plat::rename_new(pending.c_str(), (dir + kept + ".why").c_str());
      continue;
    }
    if (!w.file.empty() && plat::file_exists((dir + w.file_kept).c_str()) &&
        plat::rename_new((dir + w.file_kept).c_str(), (inbound + w.file).c_str()) != 0) {
      SCRN_SEND(("Bad TIC move of " + w.tic + " was interrupted; " + w.file +
                 " cannot go back into the inbound: " + strerror(errno) + " - both stay in " + dir +
                 " for the SysOp\n")
                    .c_str());
      continue;
    }
    plat::remove_file(pending.c_str());
  }
}
