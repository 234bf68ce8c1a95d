// run.cpp — the run driver: the program's fixed sequence from the banner to the end.
//
// Owns the globals of the run (zelvik_parm, FNAME, DVNF) and the order of work: console
// and banner, INIT (area file, area table, defaults), READ_CTL (zelvik.ctl through
// PROCESS), TOSS_TIC (every inbound TIC through PROC_TIC, then the optional summary
// netmail) and the release of the area table. Its own messages go to the console only.
// The exit status is 0 whatever happens: the mailer's batch that starts the program
// has nothing to do with a failure, which the console and the log explain.
#include <cstdio>
#include <cstring>
#include <string>

#include "net.h"
#include "platform.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

zelvik_parm_def zelvik_parm;
char FNAME[81];
FILE* DVNF;

namespace {

// Each exactly 80 characters: together they fill the two status rows.
constexpr const char* kBanner =
    "Program: ZELVIK         Version 1.05        by Quorrent     Written for Dorvane ";
constexpr const char* kModeLine =
    "   Mode: Searching and Tossing                                                  ";

void show_banner() {
  SCRN_STATUS(1);
  SCRN_CLEAR();
  SCRN_SET_POS(24, 1);
  SCRN_COLOR(15);
  SCRN_BACK(0x10);
  SCRN_SEND(kBanner);
  SCRN_SEND(kModeLine);
  SCRN_STATUS(0);
  SCRN_CLEAR();
  SCRN_COLOR(15);
}

void free_area_table() {
  void* table = zelvik_parm.areas;
  SRC_FREE(&table);
  // Cleared so that nothing can reach the freed block (a reset frees what is still set).
  zelvik_parm.areas = nullptr;
  zelvik_parm.cur_area = nullptr;
}

}  // namespace

char INIT() {
  zelvik_parm_def& p = zelvik_parm;
  DVNF = SRC_OPEN("dvnpath.ctl", 0x8104, 0x40);
  RES_AREA();
  areactl_load();
  void* table = nullptr;
  int count = SRC_ALLOCATE(&table, static_cast<int>(sizeof(zelvik_area_def)), 0, 60);
  p.areas = static_cast<zelvik_area_def*>(table);
  p.cur_area = p.areas;
  if (count <= 0) {
    SCRN_SEND("Can't Allocate Memory");
    SCRN_SEND(" - Aborting");
    return 1;
  }
  p.max_areas = static_cast<uint32_t>(count);
  p.nbr_areas = 0xFFFFFFFFu;
  p.nbr_tics = 0;
  p.msg = 1;
  p.msglog = 1;
  p.ticaka = 1;
  p.kill = '^';
  p.nbr_aka = 0;
  p.inbound[0] = 0;
  p.log[0] = 0;
  char text[500];
  snprintf(text, sizeof text, "Allocated %hu Area Entries\n", static_cast<uint16_t>(p.max_areas));
  SCRN_SEND(text);
  return 0;
}

char READ_CTL() {
  char status = 0;
  SCRN_SEND("Reading Areas Into Memory..\n");
  FILE* ctl = SRC_OPEN("zelvik.ctl", 0x4001, 0x20);
  if (ctl) {
    // A line longer than the buffer comes in parts, each handled as a line of its own.
    char line[500];
    while (fgets(line, sizeof line, ctl)) {
      SRC_COMMENT(line);
      PROCESS(line);
    }
    SRC_CLOSE(ctl);
  } else {
    SCRN_SEND("ZELVIK.CTL Missing!");
    SCRN_SEND(" - Aborting");
    status = 1;
  }
  SCRN_SEND("Inbound: ");
  SCRN_SEND(zelvik_parm.inbound);
  SCRN_SEND("\n");
  return status;
}

void TOSS_TIC() {
  zelvik_parm_def& p = zelvik_parm;
  char name[81];
  snprintf(name, sizeof name, "%.60s*.TIC", p.inbound);
  // An inbound that is not there finds no TICs like an empty one would; say which it is.
  if (p.inbound[0] != 0 && !plat::is_directory(p.inbound)) {
    SCRN_SEND("Can't Read Inbound ");
    SCRN_SEND(p.inbound);
    SCRN_SEND(": not a directory - fix the INBOUND line\n");
    return;
  }
  PROC_TIC_CLEAR_HOLDS();
  plat::FindState search;
  plat::FindData found;
  for (int more = plat::find_first(name, &search, &found); more == 0;
       more = plat::find_next(&search, &found)) {
    p.nbr_tics += 1;
    SCRN_SEND("\nProcessing Tic: ");
    SCRN_SEND(found.name.c_str());
    SCRN_SEND("\n");
    // A DOS name has at most 12 characters; this host allows longer ones, which the
    // 80-character names of the TIC processing cannot hold.
    std::string full = std::string(p.inbound) + found.name;
    if (!src_copy_field(name, sizeof name, full.c_str())) {
      // The driver's own messages stay on the console; the log holds TIC blocks only.
      SCRN_SEND((std::string("TIC name ") + found.name +
                 " too long (inbound directory and name 80 characters at most) - TIC left in "
                 "the inbound; rename it\n")
                    .c_str());
      continue;
    }
    PROC_TIC(name);
  }
  if (p.nbr_tics > 0 && p.msglog == 0) {
    // The log file is the message text: what this run wrote must be on disk first.
    scrn_log_flush();
    NET_MAKE_MSG(p.outbound[0], "Auto Control Tic", "SysOp", "Tossed .TICs", nullptr, p.log,
                 NET_ZONE(p.akas[0]), NET_NET(p.akas[0]), NET_NODE(p.akas[0]), -1, -1, -1, 0x0182);
  }
}

int zelvik_main(int, char**) {
  SCRN_INIT(0, 2);
  show_banner();
  if (INIT() == 0) {
    if (READ_CTL() == 0) TOSS_TIC();
    free_area_table();
  }
  SCRN_COLOR(7);
  scrn_finish();
  return 0;
}

void zelvik_reset() {
  if (zelvik_parm.areas) free_area_table();
  control_reset();
  areactl_reset();
  SRC_CLOSE(DVNF);
  DVNF = nullptr;
  memset(&zelvik_parm, 0, sizeof zelvik_parm);
  memset(FNAME, 0, sizeof FNAME);
  net_reset();
  scrn_reset();
}
