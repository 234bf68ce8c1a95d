// badtic.cpp — refused TICs moved aside (BADTIC), so that each is logged once.
//
// Owns what BADTIC means: which refusals no later run can cure (moved at once), which
// wait for something that may still come (the file, or a file whose CRC matches: moved
// after the keyword's days), how a TIC and its file are moved into the BADTIC
// directory, and the small "NAME.why" text beside them that keeps the reason and the
// names to put back (zelvik-admin bad retry reads it).
//
// The move is renames only, on one file system, so nothing is ever copied or lost: the
// file goes first, then the .why text, then the TIC, whose departure from the inbound is
// what makes the refusal final. A run stopped in between leaves the TIC in the inbound,
// where the next run refuses it again and moves what is left. A name already taken in
// the BADTIC directory (a second TIC of the same name) gets ".1", ".2"... added.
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

// Moves `from` into the BADTIC directory under its own name, or with a suffix when that
// is taken; the name it got in *kept. False with errno when it could not be moved.
bool move_in(const std::string& from, std::string* kept) {
  const std::string dir = zelvik_parm.badtic;
  const std::string name = src_base_name(from);
  for (int n = 0; n <= kMaxSuffix; ++n) {
    std::string to = name + (n ? "." + std::to_string(n) : std::string());
    // The .why texts share the directory: a TIC or file must not take one's name.
    if (to.size() > 4 && src_same_text(to.substr(to.size() - 4).c_str(), ".why")) continue;
    if (plat::rename_new(from.c_str(), (dir + to).c_str()) == 0) {
      *kept = to;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

std::string now_text() {
  return src_local_time_text(plat::clock().now());
}

std::string why_text(const zelvik_tic_def& t, tic_refusal why, const std::string& tic_name,
                     const std::string& tic_kept, const std::string& file_name,
                     const std::string& file_kept) {
  std::string s = "Reason: " + badtic_reason(t, why) + "\r\n";
  s += "Tic: " + tic_name + "\r\n";
  if (tic_kept != tic_name) s += "Tic Kept As: " + tic_kept + "\r\n";
  if (!file_name.empty()) {
    s += "File: " + file_name + "\r\n";
    if (file_kept != file_name) s += "File Kept As: " + file_kept + "\r\n";
  } else {
    s += "File: (not in the inbound)\r\n";
  }
  s += "Area: " + src_visible(t.tag) + "\r\n";
  s += "From: " + src_visible(t.from) + "\r\n";
  s += "Moved: " + now_text() + "\r\n";
  return s;
}

}  // namespace

std::string badtic_reason(const zelvik_tic_def& t, tic_refusal why) {
  const std::string tag = src_visible(t.tag), from = src_visible(t.from);
  const std::string file = src_visible(t.file);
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
  return move_in(file, kept);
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
  std::string file_kept;
  if (!file.empty() && !move_in(file, &file_kept)) {
    SCRN_LOG(("Can't Move To Bad TICs " + dir + ": " + file + ": " + strerror(errno) +
              " - the TIC stays\n")
                 .c_str());
    return false;
  }
  // The .why text takes the TIC's name in the directory before the TIC does: find it.
  const std::string tic_name = src_base_name(name);
  std::string tic_kept;
  for (int n = 0; n <= kMaxSuffix && tic_kept.empty(); ++n) {
    std::string to = tic_name + (n ? "." + std::to_string(n) : std::string());
    if (!plat::file_exists((dir + to).c_str()) && !plat::file_exists((dir + to + ".why").c_str()))
      tic_kept = to;
  }
  const std::string file_name = file.empty() ? std::string() : src_base_name(file);
  const std::string text = why_text(t, why, tic_name, tic_kept, file_name, file_kept);
  std::string failed;
  bool written = !tic_kept.empty() &&
                 src_replace_file((dir + tic_kept + ".why").c_str(),
                                  [&](FILE* out, int* err) {
                                    bool ok =
                                        fwrite(text.data(), 1, text.size(), out) == text.size();
                                    if (!ok) *err = errno;
                                    return ok;
                                  },
                                  false, &failed);
  if (!written || plat::rename_new(name, (dir + tic_kept).c_str()) != 0) {
    if (failed.empty()) failed = strerror(errno);
    // The file, if it went, waits beside a .why that names it; the TIC stays to be moved
    // by the next run.
    SCRN_LOG(
        ("Can't Move To Bad TICs " + dir + ": " + tic_name + ": " + failed + " - the TIC stays\n")
            .c_str());
    return false;
  }
  SCRN_LOG(("Moved To Bad TICs: " + dir + tic_kept + " (zelvik-admin bad list)\n").c_str());
  return true;
}
