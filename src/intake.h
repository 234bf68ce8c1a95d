// intake.h — the intake's view of one TIC beyond PROC_TIC: what its checks found, where
// its file landed, where it was found, what a run imported, and the name checks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "progress.h"
#include "zelvik.h"

// The directory, in the work directory, where zelvik-admin hatch leaves this node's own
// files and their TICs; every run tosses it after the inbound.
constexpr const char kHatchDir[] = "hatch/";
// Where passthrough files wait without a PASSDIR line, in the work directory.
constexpr const char kPassDir[] = "passthrough/";
// The passthrough directory as a full path (the mailer reads it from the flow files in
// a directory of its own), ending in '/'.
std::string zelvik_passdir();

// What the checks found for one TIC: its area, the sending link, and its file in the
// inbound.
struct tic_found_def {
  // Where the TIC was found: the directory of the TIC and its file (the inbound, or the
  // hatch directory), and whether it is this node's own (hatched: no sending link, no
  // password).
  std::string dir;
  bool ours = false;
  // A passthrough area's file: the directory of its own that holds the checked copy
  // until every downlink's name of it is queued (ending in '/'); empty otherwise.
  std::string hold;
  zelvik_area_def* area = nullptr;
  zelvik_node_def* node = nullptr;  // the sending link
  std::string found;                // the inbound file as it is spelled on disk
  // The one open of that file: its CRC is read through it, and the import copies from
  // it, so what is checked and what lands come from the same file whatever is renamed
  // over its name meanwhile.
  std::shared_ptr<FILE> data;
  // A file of up to one piece (crc32::kFilePiece): its bytes as its CRC was taken of
  // them, which the import writes into the area as they are (no second read).
  std::string checked;
  std::string not_plain;       // what the inbound entry is when not a plain file
  uint32_t crc = 0xFFFFFFFFu;  // the inbound file's CRC-32; FFFFFFFF: no file
  int64_t size = -1;           // the inbound file's size; -1: not known
  // The name the area holds (or will hold) the file under when the file base cannot hold
  // its own: the alias an earlier run of this TIC chose, or the one its long name has in
  // the area already; empty: chosen at the import.
  std::string alias;
  // A damaged first copy under the File name, when `found` is a resent copy the mailer
  // stored under a name of its own (NAME.1): set aside once the import is done.
  std::string damaged;
};

// Where an imported file landed in its area, for the forwarding, the Replaces request
// and the file-list line.
struct tic_landed_def {
  std::string base;       // the name the area, its index record and its list line hold
  std::string long_name;  // the name the network knows it by, when the base is not it
  std::string sent;       // what the downlinks are sent: the area's copy, or under its
                          // long name the same file in the area's long-name directory
};

// PROC_TIC within an inbound scan's batch: an imported TIC is handed to `batch`, which
// deletes it after the batch's sync.
tic_result_def proc_tic(const char* name, zelvik_batch* batch);
// Where a scanned TIC lies: the inbound (a link's) or the hatch directory (our own).
struct tic_source_def {
  const char* dir;  // ending in its separator
  bool ours;
};
// What one run imported, for the announcements and the report.
struct zelvik_new_file_def {
  std::string tag;    // the area as configured
  std::string file;   // the name it was imported under
  std::string lfile;  // its long name, when the TIC gave one
  std::string desc;
  int64_t size = 0;
};
// proc_tic of a TIC found in `source`; an import is added to `news` when given.
tic_result_def proc_tic(const char* name, zelvik_batch* batch, const tic_source_def& source,
                        std::vector<zelvik_new_file_def>* news);
// Whether an address a TIC gives (its From line, the first address of a Seenby line)
// names the link `n`: the one match of a TIC's addresses against the links.
bool link_has_address(const zelvik_node_def* n, const char* addr);

// Why a name from a TIC (File, Lfile, Replaces) may not be used in `area`: the area's
// own file list or index database (base names compared without regard to case), one
// of this program's own files (zelvik.ctl, dvnpath.ctl, $temp.lis, the history, the log, the
// progress records) when the inbound or the area directory is the work directory, a name beginning
// with '.', a TIC, a name with control characters. Null when it may.
const char* zelvik_forbidden_name(const std::string& name, const zelvik_area_def* area);

// The node's own directories that no area may have for its directory: the inbound, the
// hatch directory, the outbounds, the BADTIC, passthrough and netmail directories. Each
// holds files another part of the run (or the mailer) takes, renames or removes by name,
// so a file imported there is lost or mistaken for one of theirs.
std::vector<zelvik_own_dir_def> zelvik_own_dirs();
// Which of `own` the area directory `dir` is, by what it is (another spelling, a relative
// path or a symbolic link to it counts), or null when none. A directory that cannot be
// looked at is none of them.
const char* zelvik_dir_clash(const std::string& dir, const std::vector<zelvik_own_dir_def>& own);

// The copies of the file `name` that a mailer stored in `dir` under names of its own
// because the name was taken (binkd: NAME.1, NAME.2 ..., or NAME.ZI0 ... with its
// extension rename style), in the order it gives them; each series up to its first gap.
std::vector<std::string> zelvik_resend_copies(const std::string& dir, const std::string& name);
