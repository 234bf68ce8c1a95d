// robust_fixtures.h — a node with several areas, uplinks and downlinks, a batch of TICs
// hatched into its inbound, the real program run as a child (killed, limited or side by
// side with another), and an audit of everything the runs left behind.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures.h"

namespace rb {

// One hatched TIC and what it should become.
struct Hatched {
  std::string tic;       // name in the inbound
  std::string file;      // the data file's name
  int area = 0;          // index into Net::areas
  std::string bytes;     // the data file's content
  std::string replaces;  // the name its Replaces line gives, or empty
  std::string desc;      // its description
};

struct AreaDirs {
  std::string tag;
  std::string dir;   // relative to the root, '/' separators, ends in '/'
  std::string list;  // file list, relative
  std::string fdb;   // index database, relative; empty: none
};

// The node 1:100/100 with `nareas` areas (every second one has an index database); in each
// area 1:100/1 sends ("*"), 1:100/2 receives normal flavour, 1:100/3 hold. NOWAIT (unless
// `nowait` is false: the default one-second wait between forwards), a log.
struct Net {
  fx::BbsTree bbs;
  std::vector<AreaDirs> areas;
  std::vector<Hatched> hatched;

  // Without `with_log` the control file names no log file (two runs at once then share
  // nothing but the TIC processing's own files).
  explicit Net(int nareas, const std::string& extra_control = "", bool with_log = true,
               bool nowait = true);
  // Hatches `count` TICs T0000.TIC... spread over the areas, data of varied sizes (a few
  // large ones so a kill often meets a copy); with `replaces`, some TICs replace the file
  // of an earlier TIC of the same area. Deterministic for a given seed.
  void hatch_batch(int count, bool replaces, unsigned seed);
  std::string root() const { return bbs.root(); }
  std::string path(const std::string& rel) const { return bbs.root() + "/" + rel; }
  std::string log() const { return fx::read_file(path("zelvik.log")); }
};

// Starts build/zelvik in `dir`, its console to `console_file` (or /dev/null).
pid_t start(const std::string& dir, const std::string& console_file = "",
            const std::vector<std::string>& env = {});
// Waits for it; true when it ended by itself.
bool finished(pid_t pid);
// A run under a file-size limit of `limit` bytes (SIGXFSZ ignored, so a write past it
// fails with EFBIG); the console's text is returned.
std::string run_limited(const std::string& dir, long long limit);
// A run without limit; the console's text.
std::string run(const std::string& dir);

// What the audit found.
struct Audit {
  std::vector<std::string> faults;  // anything that must never be
  // Repeats a kill between two steps can cause, by kind ("index record", "list line",
  // "forward"), each the number of extra entries.
  std::map<std::string, int> repeats;
  int imported = 0;  // files found in their areas
  int waiting = 0;   // TICs still in the inbound with their file
  int stale = 0;     // TICs left in the inbound without their file
  int orphans = 0;   // data files left in the inbound without their TIC
};
// Checks the whole tree against what was hatched: each file in its area once with its
// bytes (unless a later imported TIC replaced it) or still in the inbound with its TIC;
// every file-list line, index record and flow-file entry naming a file that is there
// (entries of replaced files excepted: the list drops their lines, the index database and
// the queued entries keep theirs); each outgoing TIC whole and queued; no temporary file
// but "$temp.lis".
Audit audit(const Net& net);
std::string describe(const Audit& a);

}  // namespace rb
