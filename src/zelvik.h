// zelvik.h — the main module: run driver, control file and data model, TIC intake,
// forwarding, replaced-file removal, area control records and the file index database.
//
// Files it reads and writes: zelvik.ctl (control file, read), dvnpath.ctl (the file
// base's area file, read only), the inbound TICs and their files, the area directories,
// file lists and index databases, the outgoing TICs and flow files, "$temp.lis".
//
// Sources behind this header: run.cpp (main sequence, INIT, READ_CTL, TOSS_TIC),
// control.cpp (PROCESS), areactl.cpp (GETAREA), findex.cpp (ADD_DB), intake.cpp
// (PROC_TIC), progress.cpp (an import's progress record and the batch), badtic.cpp
// (refused TICs moved aside), forward.cpp (FOR_TIC, FORWARD), outbound.cpp (a link's
// flow-file and busy-flag names), busyflag.cpp (the busy flags), replace.cpp (REM_FILE),
// longname.cpp (long names' aliases in an area). The TIC itself is tic.h's, the import
// history history.h's, the control file's keywords ctlfile.h's, the file list's lines
// filelist.h's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "history.h"
#include "net.h"
#include "tic.h"

// ---- Data model -------------------------------------------------------------------

// One link of an area; an area's links form a list in control-file order. A point
// (point not 0) is a link of its own, apart from its boss node zone:net/node.
struct zelvik_node_def {
  int16_t zone;
  int16_t net;
  int16_t node;
  int16_t point;
  char recv;    // 1: TICs from this link are refused; 0 with flag "*"
  char mode;    // 'N', 'H', 'C', or 0: never sent files
  int8_t from;  // index into akas and outbound
  char pwd[9];
  zelvik_node_def* next;
};

// One file area (an entry of the area table).
struct zelvik_area_def {
  uint16_t area;
  char tag[81];
  char name[81];
  char path[61];
  char fdb[81];
  char fbbs[81];
  char pass;  // 1: a passthrough area (AREA ... PASSTHROUGH): forwarded, never imported
  zelvik_node_def* node;
};

constexpr int kMaxAkas = 20;
constexpr int kMaxOutbound = 20;

struct zelvik_parm_def {
  char log[81];
  char inbound[61];
  char outbound[kMaxOutbound][61];
  char akas[kMaxAkas][20];
  zelvik_area_def* areas;
  zelvik_area_def* cur_area;
  uint32_t max_areas;
  uint32_t nbr_areas;  // index of the last area in use; 0xFFFFFFFF while none
  uint16_t nbr_aka;
  uint16_t nbr_out;
  uint16_t nbr_tics;
  char msg;              // 1: flow files; 0: file-attach netmail (MSG)
  char kill;             // '^' or '#' (NOKILL)
  char msglog;           // 0: mail the log to the SysOp (LOGMSG)
  char ticaka;           // 1: "A" flag is an index; 0: a zone (TICAKA)
  char nowait;           // 1: forwarding does not wait for the next second (NOWAIT)
  char logdate;          // 1: the log is dated, each TIC's block with its time and outcome
  char badtic[61];       // BADTIC: where refused TICs are moved; empty: they stay in the inbound
  uint16_t badtic_days;  // BADTIC: days a TIC may wait for its file before it is moved
  uint16_t dupe_days;    // DUPEDAYS: days an area's file counts as taken; 0: no check
  char ldesc;            // LDESC: a TIC's Ldesc lines follow its file-list line
  char drop_links;       // control-file reader: links after a refused AREA line are dropped
  char passdir[61];      // PASSDIR: where passthrough files wait for the mailers
  char announce;         // ANNOUNCE: a netmail of the run's new files
  char announce_to[36];  // ANNOUNCE: addressee's name ("SysOp" when none is given)
  char announce_at[20];  // ANNOUNCE: addressee's address (the main address when none)
  char report[81];       // REPORT: the text file the run's new files are appended to
  // AUTOCREATE: the links whose TICs for an unknown area create it, each with the
  // directory the new areas' directories go under and an optional password.
  struct autocreate_def {
    net_addr_def at;
    char dir[41];
    char pwd[9];
  } autocreate[kMaxAkas];
  uint16_t nbr_autocreate;
  char netmail[61];  // NETMAIL: the netmail directory FileFix answers in; empty: no FileFix
};

// The directory, in the work directory, where zelvik-admin hatch leaves this node's own
// files and their TICs; every run tosses it after the inbound.
constexpr const char kHatchDir[] = "hatch/";
// Where passthrough files wait without a PASSDIR line, in the work directory.
constexpr const char kPassDir[] = "passthrough/";
// The passthrough directory as a full path (the mailer reads it from the flow files in
// a directory of its own), ending in '/'.
std::string zelvik_passdir();

extern zelvik_parm_def zelvik_parm;
extern FILE* DVNF;

// ---- The TIC in hand ---------------------------------------------------------------
//
// One incoming TIC, read once by the intake (tic_read, tic.h) and handed on as it is to
// the checks, the import, the forwarding (which writes each outgoing TIC from it), the
// Replaces request and the file-list line; what the checks found of it travels beside it
// as a tic_found_def. Nothing of a TIC's handling lives in globals.

// Why an incoming TIC is refused; none when it passed every check. A refused TIC and its
// file stay in the inbound, unchanged, for a later run, unless BADTIC moves them aside
// (badtic_due says which refusals it moves, and when).
enum class tic_refusal : uint8_t {
  none,
  unreadable,          // the TIC could not be opened
  incomplete,          // fewer than six lines, and the area, file, CRC or sender among the missing
  no_area,             // six lines or more, but no Area line, or one without a tag
  unknown_area,        // the tag names no configured area
  no_file,             // no File line
  no_crc,              // no Crc line
  no_from,             // no From line
  name_too_long,       // the File name is longer than 255 characters
  path_too_long,       // a directory and the name exceed the 80 characters of a full name
  file_missing,        // no such file in the inbound, or a name that points outside it
  crc_missing,         // the Crc line holds no digits
  crc_failed,          // the file's CRC-32 differs from the TIC's
  size_failed,         // the file's size differs from the TIC's Size line
  duplicate,           // the area took this very file (name, size, CRC) within the days
                       // the history looks back
  sender_refused,      // the From address is no link of the area that may send
  password_wrong,      // no Pw line, or its password is not the link's
  not_plain_file,      // the inbound entry is a symbolic link, a hard link, or not a file
  forbidden_name,      // File (or Lfile) names what may not enter an area or leave the
                       // inbound: the area's file list or index database, this program's own
                       // files, a hidden name, a TIC
  forbidden_replaces,  // a Replaces line would remove one of those
};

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

// ---- Long names in an area (longname.cpp) -------------------------------------------
//
// A file whose name the file base cannot hold (longer than 8.3, or characters a DOS name
// cannot hold) lies in the area under a short alias (tic_alias), and under its long name
// in the area's directory ".lfn" as a second name of the very same file: that second
// name is what the downlinks are sent, so they receive the long name. Which alias
// belongs to which long name is read from the disk (the two names are one file), so
// nothing else has to be kept in step with the area.

// How many aliases of one long name are tried before the area is taken to hold no room.
constexpr unsigned kAliasTries = 64;
// The long name's second name in the area: "<area path>.lfn/<long name>" (with the
// separator the area's directory text uses).
std::string longname_path(const zelvik_area_def* area, const std::string& long_name);
// The alias the area holds `long_name` under; empty when it holds none.
std::string longname_find(const zelvik_area_def* area, const std::string& long_name);
// The alias an import of `long_name` goes to: the one it has in the area already (a new
// release replaces it), else the first that names no file there (nothing is ever
// overwritten); empty when all are taken.
std::string longname_choose(const zelvik_area_def* area, const std::string& long_name);
// Gives the area's copy `base` its long name (anew: an earlier one goes). False, with
// *why, when it cannot: the downlinks are then sent the alias.
bool longname_link(const zelvik_area_def* area, const std::string& base,
                   const std::string& long_name, std::string* why);
// The long name whose second name is the area's file `base` (a look through the area's
// long names, for a Replaces request that names the alias); empty when none is.
std::string longname_owner(const zelvik_area_def* area, const std::string& base);
// Removes the long name's second name, when there is one.
void longname_unlink(const zelvik_area_def* area, const std::string& long_name);

// Why a name from a TIC (File, Lfile, Replaces) may not be used in `area`: the area's
// own file list or index database (base names compared without regard to case), one
// of this program's own files (zelvik.ctl, dvnpath.ctl, $temp.lis, the history, the log, the
// progress records) when the inbound or the area directory is the work directory, a name beginning
// with '.', a TIC, a name with control characters. Null when it may.
const char* zelvik_forbidden_name(const std::string& name, const zelvik_area_def* area);

// A directory the node uses for something of its own, by what it is called in a message.
struct zelvik_own_dir_def {
  const char* role;  // "the inbound", "an outbound", "the BADTIC directory" ...
  std::string path;  // as configured ("" is the current directory)
};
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

// ---- Run driver (run.cpp) ---------------------------------------------------------

// The program's version, as the banner, --version and the LOGDATE line show it.
constexpr const char kZelvikVersion[] = "1.05";

// The exit status, the one thing a scheduler (binkd's exec, cron, systemd) reads of a
// run. Every status the program can end with is named here.
namespace zexit {
constexpr int kWorked = 0;        // the run did its work; refused TICs are normal work
constexpr int kCouldNotWork = 1;  // no control file, an unusable inbound, area file or
                                  // work directory, no memory: nothing was tossed
constexpr int kUsage = 2;         // a bad command line: nothing was done
constexpr int kSignalBase = 128;  // stopped by signal N at a safe point: 128 + N
}  // namespace zexit

// The whole program: the command line, then one run. Returns the exit status.
int zelvik_main(int nbr_args, char** args);
char INIT();
char READ_CTL();
// 0 when the inbound was scanned (whatever became of its TICs), non-zero when it could
// not be read.
char TOSS_TIC();
// Frees and clears every module's run state, so a process can run twice (tests).
void zelvik_reset();

// ---- Control file (control.cpp) ---------------------------------------------------

void PROCESS(char* line);
// Frees every link the control file allocated. A run never frees its links (they live
// until the program ends); this is for zelvik_reset, so tests can run again.
void control_reset();

// ---- Area control records (areactl.cpp) -------------------------------------------

namespace areactl {
constexpr size_t kRecordSize = 376;
constexpr size_t kRevision = 0, kArea = 2, kName = 4, kDesc = 44, kPath = 104, kFbbs = 144;
constexpr size_t kUlarea = 204, kSec = 206, kFlags = 208, kDlsec = 212, kDflags = 214;
constexpr size_t kUlsec = 218, kUflags = 220, kAreat = 224, kFree = 225, kNewscan = 226;
constexpr size_t kDupe = 227, kKilldays = 228, kPassword = 230, kDlpass = 247, kUlpass = 264;
constexpr size_t kFdb = 281, kAge = 341, kResv = 342, kDiskid = 374;
}  // namespace areactl

// One record of the area file, decoded. Text fields carry one more byte than on disk so
// a field that fills its width still ends in NUL here.
struct AREACTL {
  int16_t revision;
  uint16_t area;
  char name[41];
  char desc[61];
  char path[41];
  char fbbs[61];
  uint16_t ularea, sec;
  char flags[4];
  uint16_t dlsec;
  char dflags[4];
  uint16_t ulsec;
  char uflags[4];
  uint8_t areat, free, newscan, dupe;
  uint16_t killdays;
  char password[18], dlpass[18], ulpass[18];
  char fdb[61];
  uint8_t age;
  char resv[32];
  int16_t diskid;
};
void areactl_decode(const unsigned char in[areactl::kRecordSize], AREACTL* out);
void areactl_encode(const AREACTL& in, unsigned char out[areactl::kRecordSize]);

// Searches by area number: dir 0 exact, > 0 the next area after anum, < 0 the previous
// one before it. Each search starts at the position the previous one left.
int16_t GETAREA(AREACTL* actl, uint16_t anum, int16_t dir);
// Puts the search position back at the first record.
void RES_AREA();
// Reads the whole records of the area file behind DVNF once into memory (start-up, after
// DVNF is opened); GETAREA works on that copy. A null DVNF counts as an empty file and
// the console says so. GETAREA loads on first use when this was not called.
void areactl_load();
// The search's file position, a byte offset (signed: a search may leave it before 0).
int32_t areactl_position();
// Reads of the area file from disk, and record reads the searches made on the copy.
uint64_t areactl_disk_reads();
uint64_t areactl_record_reads();
// Forgets the loaded copy, the position and the counts (a new run in the same process).
void areactl_reset();

// ---- File index database (findex.cpp) ---------------------------------------------

namespace findex {
constexpr size_t kRecordSize = 128;
constexpr size_t kFile = 0, kPath = 13, kSize = 73, kTime = 77, kDown = 81, kHide = 83;
constexpr size_t kDesc = 84, kUl = 97;
}  // namespace findex

struct FINDEX {
  char file[13];
  char path[60];
  uint32_t size;
  uint32_t time;
  uint16_t down;
  uint8_t hide;
  char desc[13];
  char ul[31];
};
void findex_encode(const FINDEX& in, unsigned char out[findex::kRecordSize]);
void findex_decode(const unsigned char in[findex::kRecordSize], FINDEX* out);

// The looked-up file's size and converted time, from NORM_FIND to ADD_DB.
// (st_ctime is a macro of <sys/stat.h> on this host, hence st_time for the time member.)
struct fparm_def {
  int32_t st_size;
  uint32_t st_time;
};

// What ADD_DB did with the file `db_file` of the area directory `path`.
enum class findex_outcome {
  written,       // one record appended and the file closed cleanly
  no_file,       // the file is not in the area directory: nothing written
  no_database,   // the area names no index database: nothing written
  open_failed,   // the database could not be opened or created: nothing written
  write_failed,  // the write or the close failed: the record may be missing or partial
};
// Appends the index record of `db_file` (a bare name in the area directory `path`) to the
// index database `db_f`. With `before_write`, it is told the offset the record goes to
// once the database is held and before the record is written; false from it writes
// nothing (write_failed).
findex_outcome ADD_DB(const char* db_file, const char* db_f, const char* path,
                      const std::function<bool(int64_t)>& before_write = {});
// Looks `norm_file` up in `path`: -1 with its size and time in *found, else 0.
int16_t NORM_FIND(const char* norm_file, const char* path, fparm_def* found);
// Local DOS date and time words to calendar seconds, with the 29 February rule.
uint32_t findex_dos_time(uint16_t date, uint16_t time);

// ---- Import progress and the batch (progress.cpp) -------------------------------------

// The record of what one TIC's import has done, "NAME.TIC.zvstep" beside the TIC, from
// its first step until the batch deletes the TIC. One step a line, written through at
// once: an intent before a step that appends (with what lets a later run see whether
// the append happened), a done line after it.
//   file NAME          the inbound file as spelled on disk (the first line)
//   crc HEX            the CRC-32 the TIC states (the second)
//   copied             the area holds the checked copy
//   index SIZE/indexed the index database's size before its record / the record is in
//   fwd KEY TICNAME    the outgoing TIC about to be created for downlink KEY ("z:n/n#k",
//                      the k-th link of that address)
//   queued KEY         that downlink's TIC is in its flow file (or its netmails written)
//   replace owed       a Replaces request whose list rewrite failed / carried out since
//   replaced
//   list SIZE/listed   the file list's size before the line / the line is in
//   done               every step done: the TIC waits for the batch's sync to be deleted
class tic_progress {
 public:
  explicit tic_progress(const char* tic_name);
  ~tic_progress();
  tic_progress(const tic_progress&) = delete;
  tic_progress& operator=(const tic_progress&) = delete;
  static std::string record_name(const char* tic_name);
  // Reads what an earlier run recorded (nothing when there is no record).
  void load();
  bool empty() const { return lines_.empty(); }
  bool has(const std::string& line) const;
  // The text after "key " of the last line that begins so; empty when none.
  std::string last(const std::string& key) const;
  // Appends one line, with the lines noted for later before it, in one write; false (and
  // logged) when it cannot be written: the import stops there, since a step done without
  // its line would be done again.
  bool note(const std::string& line);
  // A line whose loss to a kill a later run sees for itself (a done line whose intent is
  // on disk, which the later run checks against the file): written with the next note,
  // or at close.
  void note_later(const std::string& line);
  void close();
  const std::string& path() const { return path_; }

 private:
  bool note_text(const std::string& line);
  bool fail_note();
  std::string path_;
  std::vector<std::string> lines_;
  std::string pending_;  // noted for later, not yet written
  bool on_disk_ = true;  // a record file may exist (false: load found none)
  FILE* fp_ = nullptr;
};

// The TICs one inbound scan has finished, kept until the scan's end (or the batch's size):
// then each file system the batch wrote to is synced once, and only then are the TICs,
// their inbound files and their records deleted. A power cut can so never find a TIC
// gone whose import is not on the disk; the price is one sync per batch.
class zelvik_batch {
 public:
  zelvik_batch() = default;
  ~zelvik_batch();
  zelvik_batch(const zelvik_batch&) = delete;
  zelvik_batch& operator=(const zelvik_batch&) = delete;
  // A file or directory the batch wrote to (its file system is synced).
  void wrote(const std::string& name);
  // A TIC whose import is done, with its inbound file and what its area took (when
  // given: recorded in the history after the batch's sync, before the TIC is deleted).
  void finished(const std::string& tic, const std::string& file,
                const history_entry_def* took = nullptr);
  // The import history, opened in the work directory at its first use; null (said once
  // in the log) when it cannot be opened: files are then imported without the check.
  zelvik_history* history();
  // Whether a TIC of the batch took this file for its area (not yet in the history).
  bool took_file(const history_entry_def& e) const;
  size_t size() const { return done_.size(); }
  // Whether a TIC of the batch imported this inbound file: it is gone for every other TIC
  // (as it was when a TIC's file left the inbound at once), though still on disk.
  bool took(const std::string& file) const;
  // Sync, then delete; the links' busy flags are let go.
  void complete();
  // Which of the node's own directories the area's directory is (see zelvik_dir_clash),
  // looked at once per area and batch; null when none.
  const char* area_dir_clash(const zelvik_area_def* area);

 private:
  struct Done {
    std::string tic, file, record;
  };
  std::vector<std::string> written_;
  std::vector<Done> done_;
  std::vector<history_entry_def> took_;
  std::set<std::string> took_keys_;  // took_'s files as took_file() compares them
  zelvik_history history_;
  bool history_tried_ = false;
  std::set<std::string> taken_;  // the finished TICs' files, in lower case: took() looks here
  std::vector<zelvik_own_dir_def> own_dirs_;
  bool own_dirs_read_ = false;
  std::map<std::string, const char*> dir_clash_;  // area directory -> area_dir_clash()
};
// At the start of a scan: records whose TIC is gone get their deletes finished.
void zelvik_finish_orphan_records(const char* inbound);

// ---- TIC intake (intake.cpp) ------------------------------------------------------

// What became of one inbound TIC.
enum class tic_outcome : uint8_t {
  imported,  // the file is in its area, listed, and forwarded; the TIC is gone
  refused,   // a check failed (`why` says which); the TIC and its file stay
  kept,      // accepted, but a passing fault holds it for the next run
  skipped,   // another run is handling it
  unopened,  // the TIC could not be opened (`why` is unreadable)
};
struct tic_result_def {
  tic_outcome outcome;
  tic_refusal why;
};

// Handles the TIC file `name` of the inbound: reads it, checks it, imports its file.
// The TIC goes, with its file, once its import is on stable storage (a batch of one).
tic_result_def PROC_TIC(const char* name);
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

// ---- New areas from a link (autocreate.cpp) ------------------------------------------

// An area for the TIC `tic`, whose tag names no configured area, when its sender may
// create areas (AUTOCREATE) and its password is that link's: a record in dvnpath.ctl
// with the next free number, a directory under the AUTOCREATE directory named from the
// tag, an empty file list and index database, and an AREA block with the sender as its
// sending link appended to zelvik.ctl, all before the area joins the area table. Null
// when the sender may not, or (logged) when the area could not be made; what a killed
// creation left is taken up again by the next one, so there is never half an area.
zelvik_area_def* autocreate_area(const zelvik_tic_def& tic);
// The directory name a tag is given: letters, digits, '-' and '_' kept (in lower case),
// anything else '_', cut to `room` characters; never empty, never "." or "..".
std::string autocreate_dir_name(const std::string& tag, size_t room);

// ---- What came in (announce.cpp) -----------------------------------------------------

// The text of a run's new files, grouped by area, as of the calendar time `when`.
std::string announce_text(const std::vector<zelvik_new_file_def>& news, int64_t when);
// After a run that imported files: the REPORT file gets the text appended, and with
// ANNOUNCE a netmail carries it. Nothing when `news` is empty.
void zelvik_announce(const std::vector<zelvik_new_file_def>& news);

// ---- Refused TICs moved aside (badtic.cpp) -------------------------------------------

// The days a TIC may wait for its file when the BADTIC line gives none.
constexpr uint16_t kBadticDays = 14;
// Whether BADTIC moves the TIC `name`, refused for `why`, now: at once for a refusal no
// later run can cure, badtic_days after it arrived for one that waits for its file (or for
// a good copy of it); never without BADTIC or for a TIC that could not be opened.
bool badtic_due(tic_refusal why, const char* name);
// Moves the TIC `name` and its inbound file (`file`; none when empty) into the BADTIC
// directory, with NAME.why beside it, and logs where it went. False, logged, when it could
// not be moved: what is left stays in the inbound for the next run.
bool badtic_move(const char* name, const zelvik_tic_def& t, const std::string& file,
                 tic_refusal why);
// Moves a file (no TIC with it) into the BADTIC directory under its name, or with a
// suffix when that is taken; the name it got in *kept. False with errno otherwise.
bool badtic_keep_file(const std::string& file, std::string* kept);
// One line that says why a TIC was refused, for the .why text.
std::string badtic_reason(const zelvik_tic_def& t, tic_refusal why);

// ---- Forwarding (forward.cpp) and replaced files (replace.cpp) ---------------------

// What one FORWARD did for its downlink.
enum class forward_status : uint8_t {
  queued,  // the outgoing TIC is written and queued with the file
  retry,   // a passing fault (a full disk) stopped it: worth another try by a later run
  missed,  // a fault of the setup (a missing outbound, a flow file that cannot be
           // opened): logged, and not tried again for this TIC
};
// What one FOR_TIC did: whether every forward that met a passing fault still queued its
// TIC (file-attach netmails count as queued), and the downlinks that were served. The
// intake keeps a TIC whose forwarding met a passing fault, so a later run forwards it
// again to the downlinks that missed it.
struct forward_result_def {
  bool all_queued = true;
  // False when a Replaces request could not be carried out (its list rewrite failed):
  // the older file stays listed, and the TIC waits for a later run to try again.
  bool replaced = true;
  std::vector<const zelvik_node_def*> served;
};

// Forwards the imported file of `tic` (landed->sent) to the links of `area` that its
// Seenby lines do not name, but never back to the link it came from.
// With a progress record, each downlink's forward is named in it before its outgoing TIC
// is created and marked queued after its flow-file lines (or netmails) are written; a
// downlink the record shows queued is not served again, and a TIC an earlier run named
// but did not queue is removed before the forward is done anew. `batch` learns the
// outbound directories written. A passthrough file lies in `hold` (its own directory)
// instead: each downlink is queued a name of its own for it, which its mailer deletes.
// `landed` says where an imported file lies (null: under the TIC's File name, no long
// name).
forward_result_def FOR_TIC(const zelvik_tic_def& tic, zelvik_area_def* area,
                           tic_progress* progress = nullptr, zelvik_batch* batch = nullptr,
                           const std::string& hold = std::string(),
                           const tic_landed_def* landed = nullptr);
// Writes the outgoing TIC of `tic` for the downlink `node` and queues it with the file.
forward_status FORWARD(const zelvik_tic_def& tic, zelvik_area_def* area, zelvik_node_def* node);
// Drops the lines of `name` from the area's file list; false (and logged) when the list
// could not be rewritten and still holds them: the older file must then stay.
bool REM_FILE(const char* name, zelvik_area_def* area);
// Marks, in the incoming TIC `name` kept for a later run, the downlinks `done` served
// (as Seenby lines), so that run forwards only to the ones that missed the file. `held`,
// when given, is the caller's open of the TIC, through which it is read.
bool forward_mark_served(const char* name, FILE* held, const forward_result_def& done);
// Forgets the outgoing TIC names read from the outbound directories, so the next run
// (or test) reads them afresh.
void forward_reset();

// ---- The mailer's busy flag (busyflag.cpp) ------------------------------------------

// Takes the link's busy flag in `outbound`: "nnnnnnnn.bsy" (net and node in lower-case
// hex) for a node, "nnnnnnnn.pnt/0000pppp.bsy" for a point (zelvik_queue_place), created
// exclusively, waiting while another process holds it up to the sharing wait's
// bound. False, with a warning naming the node in the log, when the flag could not be
// taken: the caller appends anyway. A flag this process holds already is kept as it is:
// a batch of TICs takes each link's flag once and lets go of all at its end.
bool BUSY_ACQUIRE(const char* outbound, int16_t zone, int16_t net, int16_t node, int16_t point = 0);
// Removes every flag BUSY_ACQUIRE created; does nothing when it created none.
void BUSY_RELEASE();
// At the start of a scan: own marks that runs killed around a flag left in the work
// directory go, and with them a flag such a run made and did not remove.
void BUSY_CLEAR_ABANDONED();

// ---- A link's place in the mailer's outbound (outbound.cpp) -------------------------

// Where a BinkleyTerm-style outbound queues one link. A node zone:net/node is queued in
// the outbound directory itself under "NNNNnnnn" (net and node in hex); a point under
// "0000PPPP" (the point in hex) in its boss node's point directory "nnnnnnnn.pnt/",
// named in lower case as binkd looks it up. The zone is not part of any name: another
// zone has an outbound directory of its own (outbound.ZZZ), which the link's own address
// (flag A) selects.
struct zelvik_queue_def {
  std::string dir;   // where the link's flow files and busy flag go, "" or ending in '/', '\'
  std::string base;  // 8 upper-case hex digits
  // The flow file of a flavour letter ('F' normal, 'H' hold, 'C' crash): "<base>.FLO"...
  std::string flow(char flavour) const;
  // The busy flag, in lower case as the mailers write it: "<base>.bsy".
  std::string busy() const;
};
// Fills `out` for the link `who` in `outbound` (a directory text that ends in its
// separator, or "" for the current one). With `make`, a point directory that does not
// exist yet is created; false with *err (errno) when it cannot be, out->dir then naming
// the directory that could not be made.
bool zelvik_queue_place(const char* outbound, const net_addr_def& who, bool make,
                        zelvik_queue_def* out, int* err);
