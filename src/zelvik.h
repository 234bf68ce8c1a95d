// zelvik.h — the main module: run driver, control file and data model, TIC intake,
// forwarding, replaced-file removal, area control records and the file index database.
//
// Files it reads and writes: zelvik.ctl (control file, read), dvnpath.ctl (the file
// base's area file, read only), the inbound TICs and their files, the area directories,
// file lists and index databases, the outgoing TICs and flow files, "$temp.lis".
//
// Sources behind this header: run.cpp (main sequence, INIT, READ_CTL, TOSS_TIC),
// control.cpp (PROCESS), areactl.cpp (GETAREA), findex.cpp (ADD_DB), intake.cpp
// (PROC_TIC), forward.cpp (FOR_TIC, FORWARD), replace.cpp (REM_FILE).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "net.h"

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
  char send;    // forwarding scratch: named on a Seenby line of the TIC in hand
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
  char msg;         // 1: flow files; 0: file-attach netmail (MSG)
  char kill;        // '^' or '#' (NOKILL)
  char msglog;      // 0: mail the log to the SysOp (LOGMSG)
  char ticaka;      // 1: "A" flag is an index; 0: a zone (TICAKA)
  char nowait;      // 1: forwarding does not wait for the next second (NOWAIT)
  char drop_links;  // control-file reader: links after a refused AREA line are dropped
};

extern zelvik_parm_def zelvik_parm;
extern char FNAME[81];
extern FILE* DVNF;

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
extern fparm_def FPARM;

int16_t ADD_DB(char* db_file, const char* db_f, const char* path);
// What the last ADD_DB did. ADD_DB always returns 0, so a caller that wants to log a
// failed index write asks here.
enum class findex_outcome {
  written,       // one record appended and the file closed cleanly
  no_file,       // the file is not in the area directory: nothing written
  no_database,   // the area names no index database: nothing written
  open_failed,   // the database could not be opened or created: nothing written
  write_failed,  // the write or the close failed: the record may be missing or partial
};
findex_outcome findex_last_outcome();
int16_t NORM_FIND(const char* norm_file, const char* path);
// Local DOS date and time words to calendar seconds, with the 29 February rule.
uint32_t findex_dos_time(uint16_t date, uint16_t time);

// ---- TIC intake (intake.cpp) ------------------------------------------------------

void PROC_TIC(const char* name);
// Clears the holds on TICs that runs killed after their TIC was gone left in the inbound.
void PROC_TIC_CLEAR_HOLDS();

// ---- Forwarding (forward.cpp) and replaced files (replace.cpp) ---------------------

void FOR_TIC(const char* name, zelvik_area_def* area);
void FORWARD(const char* name, zelvik_area_def* area, zelvik_node_def* node);
void REM_FILE(const char* name, zelvik_area_def* area);
// Whether the last FOR_TIC wrote and queued a TIC for every downlink it forwarded to
// (file-attach netmails count as queued). The intake keeps a TIC whose forwarding
// failed, so a later run forwards it again.
bool forward_all_queued();
// Marks, in the incoming TIC kept for a later run, the downlinks this run has served
// (as Seenby lines), so that run forwards only to the ones that missed the file.
bool forward_mark_served(const char* name);
// Forgets the outgoing TIC names read from the outbound directories, so the next run
// (or test) reads them afresh.
void forward_reset();

// ---- The mailer's busy flag (busyflag.cpp) ------------------------------------------

// Takes the link's busy flag in `outbound`: "nnnnnnnn.bsy" (net and node in lower-case
// hex) for a node, "nnnnnnnn.pnt/0000pppp.bsy" for a point (zelvik_queue_place), created
// exclusively, waiting while another process holds it up to the sharing wait's
// bound. False, with a warning naming the node in the log, when the flag could not be
// taken: the caller appends anyway. Only one flag is held at a time.
bool BUSY_ACQUIRE(const char* outbound, int16_t zone, int16_t net, int16_t node, int16_t point = 0);
// Removes the flag BUSY_ACQUIRE created; does nothing when it created none.
void BUSY_RELEASE();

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
