// zelvik.h — the main module's interface: the data model (the parameters, the area table
// and its links), the area file's stream, and the main module's own operations: the run
// (INIT, READ_CTL, TOSS_TIC), the control file's lines (PROCESS), the area records
// (GETAREA), the index database (ADD_DB, NORM_FIND), the intake (PROC_TIC), the
// forwarding (FOR_TIC, FORWARD) and the replaced files (REM_FILE), with the types their
// signatures carry. Each source of the module has its own header beside it for the rest
// (run.h, control.h, areactl.h, findex.h, intake.h, progress.h, badtic.h, forward.h,
// outbound.h, busyflag.h, longname.h, autocreate.h, announce.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "net.h"
#include "tic.h"

class tic_progress;
class zelvik_batch;
struct tic_landed_def;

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

// A directory the node uses for something of its own, by what it is called in a message.
struct zelvik_own_dir_def {
  const char* role;  // "the inbound", "an outbound", "the BADTIC directory" ...
  std::string path;  // as configured ("" is the current directory)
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

extern zelvik_parm_def zelvik_parm;
extern FILE* DVNF;

// ---- The TIC in hand ---------------------------------------------------------------
//
// One incoming TIC, read once by the intake (tic_read, tic.h) and handed on as it is to
// the checks, the import, the forwarding (which writes each outgoing TIC from it), the
// Replaces request and the file-list line; what the checks found of it travels beside it
// as a tic_found_def (intake.h). Nothing of a TIC's handling lives in globals.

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

// ---- Run driver (run.cpp) ---------------------------------------------------------

char INIT();
char READ_CTL();
// 0 when the inbound was scanned (whatever became of its TICs), non-zero when it could
// not be read.
char TOSS_TIC();

// ---- Control file (control.cpp) ---------------------------------------------------

void PROCESS(char* line);

// ---- Area control records (areactl.cpp) -------------------------------------------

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

// Searches by area number: dir 0 exact, > 0 the next area after anum, < 0 the previous
// one before it. Each search starts at the position the previous one left.
int16_t GETAREA(AREACTL* actl, uint16_t anum, int16_t dir);
// Puts the search position back at the first record.
void RES_AREA();

// ---- File index database (findex.cpp) ---------------------------------------------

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
