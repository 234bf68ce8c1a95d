// run.cpp — the run driver: the program's fixed sequence from the banner to the end.
//
// Owns the globals of the run (zelvik_parm, DVNF) and the order of work: console
// and banner, INIT (area file, area table, defaults), READ_CTL (zelvik.ctl through
// PROCESS), TOSS_TIC (every inbound TIC through PROC_TIC, then the node's own TICs that
// zelvik-admin hatch left in hatch/, then the announcements of the run's new files and the
// optional summary netmail) and the release of the area table. Its own messages go to the
// console only.
//
// It also owns the command line (no arguments: one run in the current directory, as a
// mailer's exec line or cron starts it) and the exit status (zexit in run.h): 0 when
// the run did its work, refused TICs included; 1 when it could not work at all, so that
// binkd, cron or systemd can tell a failed run from a good one; 2 for a bad command line.
#include "run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "announce.h"
#include "areactl.h"
#include "badtic.h"
#include "busyflag.h"
#include "control.h"
#include "filefix.h"
#include "forward.h"
#include "intake.h"
#include "net.h"
#include "platform.h"
#include "progress.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

zelvik_parm_def zelvik_parm;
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

constexpr const char* kUsageText =
    "usage: zelvik [-C DIR | --dir DIR]\n"
    "       zelvik --help | --version\n"
    "\n"
    "Tosses the TICs waiting in the inbound: reads zelvik.ctl and dvnpath.ctl in the\n"
    "current directory, checks each TIC, imports and forwards the accepted files.\n"
    "\n"
    "  -C DIR, --dir DIR  work in DIR (the directory of zelvik.ctl and dvnpath.ctl)\n"
    "  --help             show this text and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Exit status: 0 the run did its work (refused TICs included); 1 it could not work\n"
    "(no zelvik.ctl, an inbound, work directory or area file it cannot use); 2 a bad\n"
    "command line, nothing done; 128+N stopped by signal N between two TICs.\n"
    "See zelvik(1).\n";

// What the command line asks for.
struct CommandLine {
  enum { run, help, version, bad } what = run;
  const char* dir = nullptr;  // -C DIR
  std::string error;
};

CommandLine read_command_line(int nbr_args, char** args) {
  CommandLine c;
  for (int i = 1; i < nbr_args && c.what != CommandLine::bad; ++i) {
    std::string a = args[i];
    if (a == "--help" || a == "-h") {
      c.what = CommandLine::help;
      return c;
    }
    if (a == "--version") {
      c.what = CommandLine::version;
    } else if (a == "-C" || a == "--dir" || a.rfind("--dir=", 0) == 0) {
      const char* dir = nullptr;
      if (a.size() > 6) {
        dir = args[i] + 6;
      } else if (i + 1 < nbr_args) {
        dir = args[++i];
      }
      if (!dir || !*dir) {
        c.error = "option " + a.substr(0, a.find('=')) + " needs a directory";
        c.what = CommandLine::bad;
      } else if (c.dir) {
        c.error = "give -C DIR only once";
        c.what = CommandLine::bad;
      } else {
        c.dir = dir;
      }
    } else {
      c.error = (a.size() > 1 && a[0] == '-' ? "unknown option " : "unexpected argument ") + a;
      c.what = CommandLine::bad;
    }
  }
  return c;
}

void say_console(const std::string& text) {
  SCRN_SEND(text.c_str());
}

// The run creates and rewrites files in its working directory ("$temp.lis", a missing
// dvnpath.ctl), so it does not start where it may not write: it would lose every area's
// directory and leave each TIC to fail on its own.
bool work_directory_usable() {
  int err = plat::directory_access(".", true);
  if (err == 0) return true;
  say_console("Can't Write Work Directory " + plat::current_directory() + ": " + strerror(err) +
              " - Aborting; run Zelvik in a directory this user may write (-C DIR)\n");
  return false;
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
  if (!work_directory_usable()) return 1;
  // The run only reads the area file: it is opened for reading, so a run leaves it as
  // it was (no write open a watcher would see), and created empty only when missing.
  DVNF = SRC_OPEN("dvnpath.ctl", plat::kBinary | plat::kRead, plat::kDenyNone);
  if (!DVNF && errno == ENOENT)
    DVNF =
        SRC_OPEN("dvnpath.ctl", plat::kBinary | plat::kCreate | plat::kReadWrite, plat::kDenyNone);
  if (!DVNF) {
    int err = errno;
    say_console(std::string("Can't Open Area File dvnpath.ctl: ") +
                (err ? strerror(err) : "cannot open") +
                " - Aborting; give this user read access to it (zelvik-admin areas add "
                "creates it)\n");
    return 1;
  }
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
  p.dupe_days = kDupeDays;
  p.ldesc = 0;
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
  FILE* ctl = SRC_OPEN("zelvik.ctl", plat::kText | plat::kRead, plat::kDenyWrite);
  if (ctl) {
    // A line longer than the buffer comes in parts, each handled as a line of its own.
    SrcLines rd(ctl, SrcLines::Mode::pieces);
    while (rd.next()) {
      SRC_COMMENT(rd.head());
      PROCESS(rd.head());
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

namespace {

// Temporaries (copies and rewrites made beside their file, then renamed over it) that a
// killed run left are cleared at the start of a scan in every directory a run writes them
// to: the inbound, each area's directory and each file list's, each listed once.
void clear_abandoned_temps() {
  std::set<std::string> dirs{zelvik_parm.inbound};
  auto add = [&dirs](const std::string& d) { dirs.insert(d); };
  if (zelvik_parm.nbr_areas != 0xFFFFFFFFu && zelvik_parm.areas != nullptr) {
    for (uint64_t i = 0; i <= zelvik_parm.nbr_areas; ++i) {
      const auto* a = static_cast<const zelvik_area_def*>(
          GET_PTR(zelvik_parm.areas, static_cast<uint32_t>(i), sizeof(zelvik_area_def)));
      if (a->path[0]) add(a->path);
      if (a->fbbs[0]) add(src_dir_part(a->fbbs));
    }
  }
  // Not the hatch directory: its temporaries are zelvik-admin hatch's, which clears its
  // own (a run's clearing could meet one just created, before its maker holds it).
  if (zelvik_parm.badtic[0]) add(zelvik_parm.badtic);  // the .why texts' temporaries
  for (const std::string& d : dirs) src_clear_abandoned_temps(d.c_str());
}

// Passthrough files wait in directories of their own, "PASSDIR/Pxxxxxxxx/Lk/", until the
// downlinks' mailers have sent and deleted them: the directories they leave empty go.
// One that still holds a name stays (rmdir refuses it), so a file that waits is never
// touched, and a directory an import under way has just made is made again by it.
void sweep_passthrough() {
  const std::string base = zelvik_passdir();
  if (!plat::is_directory(base.c_str())) return;
  for (const std::string& held : plat::names_beginning(base.c_str(), "P")) {
    const std::string dir = base + held + "/";
    for (const std::string& link : plat::names_beginning(dir.c_str(), "L"))
      plat::remove_directory((dir + link).c_str());
    plat::remove_directory(dir.c_str());
  }
}

// The TICs of one directory, each through proc_tic in name order. False when a stop
// request ended the scan.
bool scan(const tic_source_def& source, zelvik_batch* batch,
          std::vector<zelvik_new_file_def>* news) {
  // The TICs imported in this scan are deleted in batches, each after one sync of every
  // file system it wrote to: one sync for up to this many TICs.
  constexpr size_t kBatchTics = 1000;
  zelvik_parm_def& p = zelvik_parm;
  char name[81];
  snprintf(name, sizeof name, "%.60s*.TIC", source.dir);
  plat::FindState search;
  plat::FindData found;
  for (int more = plat::find_first(name, &search, &found); more == 0;
       more = plat::find_next(&search, &found)) {
    // A stop request (Ctrl-C, SIGTERM, SIGHUP) is honoured here, between two TICs,
    // where nothing is half done; the summary netmail is left to the run that finishes.
    if (plat::stop_signal()) {
      SCRN_SEND(("\nStopped by signal " + std::to_string(plat::stop_signal()) +
                 " - the TICs not yet tossed stay in the inbound for the next run\n")
                    .c_str());
      return false;
    }
    p.nbr_tics += 1;
    SCRN_SEND("\nProcessing Tic: ");
    // A name from the inbound is a sender's text: shown with stand-ins, on one line.
    SCRN_SEND(src_visible_line(found.name).c_str());
    SCRN_SEND("\n");
    // A DOS name has at most 12 characters; this host allows longer ones, which the
    // 80-character names of the TIC processing cannot hold.
    std::string full = std::string(source.dir) + found.name;
    if (!src_copy_field(name, sizeof name, full.c_str())) {
      // The driver's own messages stay on the console; the log holds TIC blocks only.
      SCRN_SEND((std::string("TIC name ") + src_visible_line(found.name) +
                 " too long (inbound directory and name 80 characters at most) - TIC left in "
                 "the inbound; rename it\n")
                    .c_str());
      continue;
    }
    proc_tic(name, batch, source, news);
    if (batch->size() >= kBatchTics) batch->complete();
    scrn_flush();  // what this TIC said is out before the next begins
  }
  return true;
}

}  // namespace

char TOSS_TIC() {
  zelvik_parm_def& p = zelvik_parm;
  // An inbound that is not there finds no TICs like an empty one would; say which it is.
  // One that cannot be written would have its TICs imported again on every run.
  int err = plat::directory_access(p.inbound[0] ? p.inbound : ".", true);
  if (err == ENOENT || err == ENOTDIR) {
    say_console(std::string("Can't Read Inbound ") + p.inbound +
                ": not a directory - fix the INBOUND line\n");
    return 1;
  }
  if (err != 0) {
    say_console(std::string("Can't Read Inbound ") + p.inbound + ": " + strerror(err) +
                " - this user must read and write it (handled TICs are deleted); fix its "
                "rights\n");
    return 1;
  }
  zelvik_finish_orphan_records(p.inbound);
  const bool hatched = plat::is_directory(kHatchDir);
  if (hatched) zelvik_finish_orphan_records(kHatchDir);
  BUSY_CLEAR_ABANDONED();
  clear_abandoned_temps();
  sweep_passthrough();
  badtic_finish_interrupted();
  zelvik_batch batch;
  batch.inherit_sizes(p.inbound);
  if (batch.after_unclean_end()) forward_clear_cut_tics();
  std::vector<zelvik_new_file_def> news;
  // The inbound first, then this node's own files that zelvik-admin hatch left.
  bool stopped = !scan({p.inbound, false}, &batch, &news);
  if (!stopped && hatched) stopped = !scan({kHatchDir, true}, &batch, &news);
  batch.complete();
  batch.end_scan(!stopped);
  // Announced once the batch is on disk: what is named in them has landed.
  zelvik_announce(news);
  if (p.nbr_tics > 0 && p.msglog == 0 && !stopped) {
    // The log file is the message text: what this run wrote must be on disk first.
    scrn_log_flush();
    NET_MAKE_MSG(p.outbound[0], "Auto Control Tic", "SysOp", "Tossed .TICs", nullptr, p.log,
                 NET_ZONE(p.akas[0]), NET_NET(p.akas[0]), NET_NODE(p.akas[0]), -1, -1, -1, 0x0182);
  }
  return 0;
}

int zelvik_main(int nbr_args, char** args) {
  CommandLine cl = read_command_line(nbr_args, args);
  switch (cl.what) {
    case CommandLine::help:
      fputs(kUsageText, stdout);
      return zexit::kWorked;
    case CommandLine::version:
      printf("zelvik %s\n", kZelvikVersion);
      return zexit::kWorked;
    case CommandLine::bad:
      fprintf(stderr, "zelvik: %s (try zelvik --help)\n", cl.error.c_str());
      return zexit::kUsage;
    case CommandLine::run:
      break;
  }
  if (cl.dir) {
    if (int err = plat::change_directory(cl.dir)) {
      fprintf(stderr, "zelvik: cannot work in %s: %s\n", cl.dir, strerror(err));
      return zexit::kCouldNotWork;
    }
  }
  SCRN_INIT(0, 2);
  show_banner();
  int status = zexit::kCouldNotWork;
  if (INIT() == 0) {
    if (READ_CTL() == 0 && TOSS_TIC() == 0) {
      status = zexit::kWorked;
      // FileFix after the inbound scan: what it changes takes effect from the next run.
      if (zelvik_parm.netmail[0] && !plat::stop_signal()) filefix_answer_all("zelvik.ctl");
    }
    free_area_table();
  }
  SCRN_COLOR(7);
  scrn_finish();
  return status;
}

void zelvik_reset() {
  if (zelvik_parm.areas) free_area_table();
  control_reset();
  areactl_reset();
  SRC_CLOSE(DVNF);
  DVNF = nullptr;
  memset(&zelvik_parm, 0, sizeof zelvik_parm);
  net_reset();
  forward_reset();
  scrn_reset();
}
