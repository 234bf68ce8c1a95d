// toss_bench.cpp — the built `zelvik` program tossing generated nodes, the way a SysOp
// runs it: a fresh process in the node's directory, the console to /dev/null, NOWAIT
// and the real clock. Every figure is wall time of the whole process; each is printed
// with the reference it is read against, measured in the same run.
//
//   build/toss_bench                 every workload (a few minutes; needs 2.2 GiB in $TMPDIR)
//                                    each row shows the machine's load as it was written
//   build/toss_bench --smoke         tiny sizes, a check that the benchmark itself works
//   build/toss_bench --only NAME     the workloads whose name contains NAME
//   build/toss_bench --repeat N      runs per figure (the median is shown; default 3, at least 7
//                                    for a run shorter than 0.2 s)
//   build/toss_bench --markdown      also every row as a Markdown table at the end
//
// Workloads (N TICs × D downlinks, small files of 1-3 KB):
//   toss N×D         1,000×1, 1,000×10 and 100 / 1,000 / 10,000 × 1 (the growth per TIC)
//   forwards         100 TICs × 1, 10, 50 and 200 downlinks: what one forward costs as the
//                    downlinks grow
//   full outbound    100×1 with 10,000 earlier outgoing TICs still in the outbound,
//                    against the same 100 with an empty outbound
//   5,000 areas      1,000 TICs spread over 1,000 of 5,000 areas
//   1 GiB file       one TIC of a 1 GiB file, against zlib's crc32 of it plus `cp` of it
//                    plus fdatasync of the copy, five rounds at least: on one file system
//                    (the area takes the checked file itself) and as across two
//                    (ZELVIK_NO_LINK=1: the checked copy)
//   floor            the same 1,000×1 node tossed by a program that makes only the system
//                    calls a toss needs and nothing else (this program, `floor`), and by
//                    its rename variant (`floor rename`: the file renamed into the area)
//   peer             1,000×1 and 1,000×10 tossed by htick too, where there is one
//                    (HTICK=/path/to/htick, or htick on PATH; see "the peer" below), with
//                    the floor and ours beside it; part of `toss`
//   no sync          1,000×1 with ZELVIK_NO_SYNC=1: what the durability syncs cost
//   wait             2 TICs × 2 downlinks without NOWAIT: the one-second wait per forward
//   syscalls         `strace -c -f` of the 1,000×1 toss and of the floor, calls per TIC
//
// Nodes are built under $TMPDIR (or /tmp) in a directory removed at the end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "areactl.h"
#include "crc32.h"
#include "zelvik.h"

#ifdef ZELVIK_HAVE_ZLIB
// zlib's header declares a function named crc32, which clashes with this program's
// namespace of that name: the one entry the reference needs, as zlib.h declares it.
extern "C" unsigned long crc32_z(unsigned long crc, const unsigned char* buf, size_t len);
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path root;        // every node of this run lives below it
std::string program;  // the zelvik binary
std::string self;     // this program (the floor runs as a child of it)
int repeats = 3;
bool smoke = false;
std::string only;

void write_file(const fs::path& p, const std::string& bytes) {
  FILE* f = fopen(p.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "toss_bench: cannot write %s\n", p.c_str());
    exit(2);
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

std::string numbered(const char* prefix, int i, const char* ext) {
  char buf[32];
  snprintf(buf, sizeof buf, "%s%06d.%s", prefix, i, ext);
  return buf;
}

void put_text(std::string& rec, size_t off, const std::string& text) {
  rec.replace(off, text.size(), text);
}

// One area-file record by its field offsets.
std::string area_record(int number, const std::string& dir) {
  std::string rec(areactl::kRecordSize, '\0');
  rec[areactl::kArea] = static_cast<char>(number & 0xFF);
  rec[areactl::kArea + 1] = static_cast<char>(number >> 8);
  put_text(rec, areactl::kName, "Bench Area " + std::to_string(number));
  put_text(rec, areactl::kPath, dir);
  put_text(rec, areactl::kFbbs, dir + "FILES.BBS");
  put_text(rec, areactl::kFdb, dir + "FILES.FDB");
  return rec;
}

struct NodeSpec {
  int tics = 1000;
  int downlinks = 1;
  int areas = 1;          // TIC i goes to area (i * step) % areas
  int outbound_tics = 0;  // earlier outgoing TICs left in the outbound
  bool nowait = true;
  uint64_t big_file = 0;  // when set: one TIC of a file of this size instead
};

std::string area_tag(int a) {
  return "ECHO" + std::to_string(a);
}

// A node in `dir`: area file, control file with a log file, the inbound's TICs and files.
void build_node(const fs::path& dir, const NodeSpec& s) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "inbound");
  fs::create_directories(dir / "outbound");
  std::string records;
  std::string ctl =
      "NODE 1:100/0\r\nOUTBOUND outbound\\\r\nINBOUND inbound\\\r\nLOGFILE zelvik.log\r\n";
  if (s.nowait) ctl += "NOWAIT\r\n";
  for (int a = 0; a < s.areas; ++a) {
    std::string sub = "a" + std::to_string(a);
    fs::create_directories(dir / "areas" / sub);
    records += area_record(a + 1, "areas\\" + sub + "\\");
    ctl += "AREA " + std::to_string(a + 1) + " " + area_tag(a) + "\r\n1:100/1 SECRET *\r\n";
    for (int d = 0; d < s.downlinks; ++d)
      ctl += "1:100/" + std::to_string(d + 2) + " PW" + std::to_string(d + 2) + "\r\n";
  }
  write_file(dir / "dvnpath.ctl", records);
  write_file(dir / "zelvik.ctl", ctl);

  // Earlier outgoing TICs, named from the clock's low 16 bits on, as runs of the last
  // minutes would have left them: where this run's names begin.
  uint32_t now16 = static_cast<uint32_t>(time(nullptr)) & 0xFFFF;
  for (int i = 0; i < s.outbound_tics; ++i) {
    char name[32];
    snprintf(name, sizeof name, "TK%06X.TIC", (now16 + static_cast<uint32_t>(i)) & 0xFFFF);
    write_file(dir / "outbound" / name, "Area ECHO0\r\nPw PW2\r\n");
  }

  std::mt19937 rng(7);
  const int step = s.areas > 1 ? s.areas / std::max(1, std::min(s.tics, s.areas)) : 1;
  for (int i = 0; i < s.tics; ++i) {
    std::string file = numbered("F", i, "ZIP");
    uint32_t crc;
    if (s.big_file) {
      std::vector<unsigned char> chunk(1 << 20);
      for (size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<unsigned char>(k * 131 + 7);
      FILE* f = fopen((dir / "inbound" / file).c_str(), "wb");
      uint32_t reg = 0xFFFFFFFFu;
      for (uint64_t done = 0; done < s.big_file; done += chunk.size()) {
        fwrite(chunk.data(), 1, chunk.size(), f);
        reg = crc32::update_fast(reg, chunk.data(), chunk.size());
      }
      fclose(f);
      crc = ~reg;
    } else {
      std::string data(1024 + (i % 7) * 300, '\0');
      for (char& c : data) c = static_cast<char>(rng());
      write_file(dir / "inbound" / file, data);
      crc = crc32::of(data.data(), data.size());
    }
    std::string tic = "Area " + area_tag((i * step) % s.areas) +
                      "\r\nOrigin 1:100/1\r\nFrom 1:100/1\r\nFile " + file +
                      "\r\nDesc Bench file " + std::to_string(i) + "\r\nCrc " + hex(crc) +
                      "\r\nCreated by a hatcher\r\nPath 1:100/1 1700000000 Tue Nov 14 22:13:20 "
                      "2023 GMT\r\nSeenby 1:100/1\r\nPw SECRET\r\n";
    write_file(dir / "inbound" / numbered("T", i, "TIC"), tic);
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One run: wall time, and the processor time (user + system) of the process and its
// children, which other work on a shared machine disturbs far less than the wall time.
struct Timing {
  double wall = -1;
  double cpu = -1;
};

double seconds_of(const struct timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Runs argv in `dir` with standard input and output on /dev/null, `env` added to the
// environment. wall < 0 when it could not be run or did not exit 0.
Timing run(const fs::path& dir, const std::vector<std::string>& argv,
           const std::vector<std::string>& env = {}) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const std::string& e : env) envs.push_back(e);
  std::vector<char*> envp, args;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  fs::path old = fs::current_path();
  fs::current_path(dir);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  int status = 0;
  struct rusage ru {};
  if (rc == 0) wait4(pid, &status, 0, &ru);
  Timing t;
  t.wall = seconds_since(start);
  t.cpu = seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime);
  fs::current_path(old);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "toss_bench: %s failed in %s\n", argv[0].c_str(), dir.c_str());
    t.wall = -1;
  }
  return t;
}

size_t count_files(const fs::path& dir, const char* ext) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ext) ++n;
  return n;
}

// The median of a few timings, wall and processor time each.
Timing median(std::vector<Timing> ts) {
  std::vector<double> walls, cpus;
  for (const Timing& t : ts) {
    walls.push_back(t.wall);
    cpus.push_back(t.cpu);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

// One run of argv on a fresh node that `prepare` builds in `dir`, checked by `tossed`
// afterwards, which says what the run left undone ("" when nothing); a failed or
// unfinished run ends the benchmark.
Timing checked_run(const std::function<void(const fs::path&)>& prepare,
                   const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::function<std::string(const fs::path&)>& tossed) {
  const fs::path dir = root / "node";
  prepare(dir);
  sync();  // the generated node's own write-back is not the toss's
  Timing t = run(dir, argv, env);
  std::string undone = t.wall < 0 ? "" : tossed(dir);
  if (t.wall < 0 || !undone.empty()) {
    fprintf(stderr, "toss_bench: %s\n", t.wall < 0 ? "the run failed" : undone.c_str());
    exit(1);
  }
  return t;
}

// The median (wall and processor time each) of `repeats` checked runs.
Timing median_runs(const std::function<void(const fs::path&)>& prepare,
                   const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::function<std::string(const fs::path&)>& tossed) {
  std::vector<Timing> ts;
  int n = smoke ? 1 : repeats;
  for (int r = 0; r < n; ++r) {
    // A run of a few tens of milliseconds moves with every other process's moment: its
    // figure is the median of at least seven.
    if (r + 1 == n && n < 7 && !smoke && !ts.empty() && ts[0].wall < 0.2) n = 7;
    ts.push_back(checked_run(prepare, argv, env, tossed));
  }
  return median(ts);
}

std::string tics_left(const fs::path& dir) {
  size_t left = count_files(dir / "inbound", ".TIC");
  return left ? std::to_string(left) + " TICs left in the inbound" : std::string();
}

// The same for a node that build_node makes, checked to have tossed every TIC (no TIC
// left in the inbound).
Timing median_of(const NodeSpec& s, const std::vector<std::string>& argv,
                 const std::vector<std::string>& env = {}) {
  return median_runs([&](const fs::path& dir) { build_node(dir, s); }, argv, env, tics_left);
}

// Medians of zelvik's runs of several nodes taken in turn, a run of each per round, over
// `rounds` rounds: two short runs compared side by side meet the same moments of the
// machine, where one series after the other would not.
std::vector<Timing> side_by_side(const std::vector<NodeSpec>& specs, int rounds) {
  std::vector<std::vector<Timing>> ts(specs.size());
  for (int r = 0; r < (smoke ? 1 : rounds); ++r)
    for (size_t i = 0; i < specs.size(); ++i)
      ts[i].push_back(checked_run([&](const fs::path& dir) { build_node(dir, specs[i]); },
                                  {program}, {}, tics_left));
  std::vector<Timing> medians;
  for (const auto& t : ts) medians.push_back(median(t));
  return medians;
}

Timing toss(const NodeSpec& s, const std::vector<std::string>& env = {}) {
  return median_of(s, {program}, env);
}

// ------------------------------------------------------------------ the floor program

// What a toss of one small TIC needs of the kernel and nothing more: read the TIC, read
// the file (its CRC), write the area's copy, append the file list, write the outgoing TIC,
// append the flow file, remove the TIC and the file. No sync: the floor is what a toss
// that promised nothing would cost. Run in a node's directory with one area of one
// downlink, as built above. With `rename`, the file is read for its CRC and renamed into
// the area (what a toss on one file system needs at the least: no copy, no removal of
// the file's blocks).
int floor_main(bool rename_file) {
  std::vector<std::string> tics;
  for (const auto& e : fs::directory_iterator("inbound"))
    if (e.path().extension() == ".TIC") tics.push_back(e.path().filename());
  std::sort(tics.begin(), tics.end());
  static char buf[1 << 16];
  int list = open("areas/a0/FILES.BBS", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  int flow = open("outbound/00640002.FLO", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  unsigned out_number = static_cast<unsigned>(time(nullptr)) & 0xFFFF;
  for (const std::string& t : tics) {
    std::string tic_path = "inbound/" + t;
    int fd = open(tic_path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t len = read(fd, buf, sizeof buf);
    close(fd);
    std::string text(buf, len > 0 ? static_cast<size_t>(len) : 0);
    size_t at = text.find("File ") + 5;
    std::string file = text.substr(at, text.find('\r', at) - at);
    std::string src = "inbound/" + file, dst = "areas/a0/" + file;
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    int out = rename_file ? -1 : open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    uint32_t reg = 0xFFFFFFFFu;
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) {
      reg = crc32::update_fast(reg, buf, static_cast<size_t>(n));
      if (!rename_file && write(out, buf, static_cast<size_t>(n)) != n) return 1;
    }
    close(in);
    if (rename_file && rename(src.c_str(), dst.c_str()) != 0) return 1;
    if (!rename_file) close(out);
    std::string line = file + " [00] " + hex(~reg) + "\r\n";
    if (write(list, line.data(), line.size()) < 0) return 1;
    char name[40];
    snprintf(name, sizeof name, "outbound/TK%06X.TIC", out_number++ & 0xFFFF);
    int ot = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (write(ot, text.data(), text.size()) < 0) return 1;
    close(ot);
    std::string entry = dst + "\r\n^" + name + "\r\n";
    if (write(flow, entry.data(), entry.size()) < 0) return 1;
    unlink(tic_path.c_str());
    if (!rename_file) unlink(src.c_str());
  }
  close(list);
  close(flow);
  return 0;
}

Timing floor_toss(const NodeSpec& s, bool rename_file = false) {
  if (rename_file) return median_of(s, {self, "floor", "rename"});
  return median_of(s, {self, "floor"});
}

// ------------------------------------------------------------------ the peer: htick
//
// htick, the husky project's TIC processor (public source), tosses the same workloads
// where one is at hand: HTICK=/path/to/htick, or `htick` on PATH. Its node is the one
// build_node makes, with an htick configuration instead of ours: the same areas (its
// file areas in the same directories), the uplink 1:100/1 (ticpwd SECRET) and the D
// downlinks 1:100/2... (PW2...), the same files and the same TICs, each with the two
// lines htick expects of a TIC meant for it: `To` its own address and the file's
// `Size` (without them it logs a warning for each TIC). htick refuses a TIC whose From
// is not a link of its, whose Pw is not that link's ticpwd or whose To is not one of
// its addresses; a refused TIC stays in its inbound renamed, which the check after the
// run finds, as it finds a file or an outgoing TIC not made.
//
// Its name wait taken off, as ours is by NOWAIT. htick names an outgoing TIC with
// makeUniqueDosFileName() of its configuration library (fidoconf, src/common.c): 36
// names for each second of the clock, counting on into the coming seconds when a run
// needs more, and at exit (an atexit handler) it sleeps until the clock has reached the
// last second it named: the first name is a second ahead already and each 36 more go
// a second further, so 1 s of a 10-TIC toss, 28 s of 1,000 × 1 and 278 s of
// 1,000 × 10, nearly all of its time. Nothing else waits (no lock file unless
// one is configured; its busy flags are created O_EXCL and a busy link's TIC goes to its
// busy directory without a wait). bench/htick-no-name-wait.patch takes that one sleep
// off: the exit handler returns at once; the names stay unique within a run (a run
// started before the clock catches up may reuse the last run's names, which is why
// htick waits). Below a row of an htick that was idle most of its run (as one built
// without the patch is) a line asks whether it was built with it.
//
// htick does not sync at all; its rows stand beside ours with our syncs on.

std::string htick;  // the peer program; empty when there is none

// HTICK, else `htick` on PATH; "" (and why, in `why`) when there is none to run.
std::string find_htick(std::string& why) {
  const char* given = getenv("HTICK");
  if (given && *given) {
    if (access(given, X_OK) == 0) return given;
    why = std::string("HTICK=") + given + " is not a program this user can run";
    return "";
  }
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string cand = (end > at ? dirs.substr(at, end - at) : ".") + "/htick";
    if (access(cand.c_str(), X_OK) == 0) return cand;
    at = end + 1;
  }
  why = "no htick on PATH and no HTICK=/path/to/htick";
  return "";
}

std::string read_text(const fs::path& p) {
  std::string text;
  FILE* f = fopen(p.c_str(), "rb");
  if (!f) return text;
  char buf[1 << 16];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  fclose(f);
  return text;
}

std::string flow_name(int downlink) {
  char name[32];
  snprintf(name, sizeof name, "0064%04x.flo", downlink + 2);  // 1:100/<d+2>, normal flavour
  return name;
}

// build_node's node (dir must be absolute), made a node of htick's: its configuration
// in dir/config and its TICs with To and Size.
void build_peer_node(const fs::path& dir, const NodeSpec& s) {
  build_node(dir, s);
  fs::remove(dir / "zelvik.ctl");
  fs::remove(dir / "dvnpath.ctl");
  for (const char* sub : {"log", "tmpin", "tmpout", "pass", "busy", "msg"})
    fs::create_directories(dir / sub);
  const std::string d = dir.string();
  std::string cfg = "address 1:100/0\nprotinbound " + d + "/inbound\noutbound " + d +
                    "/outbound\nticoutbound " + d + "/outbound\ntempinbound " + d +
                    "/tmpin\ntempoutbound " + d + "/tmpout\nlogfiledir " + d + "/log\nmsgbasedir " +
                    d + "/msg\npassfileareadir " + d + "/pass\nfileareabasedir " + d +
                    "/areas\nbusyfiledir " + d + "/busy\nlink Uplink\naka 1:100/1\nticpwd SECRET\n";
  std::string links = " 1:100/1";
  for (int k = 0; k < s.downlinks; ++k) {
    const std::string node = std::to_string(k + 2);
    cfg += "link Down" + node + "\naka 1:100/" + node + "\nticpwd PW" + node + "\n";
    links += " 1:100/" + node;
  }
  for (int a = 0; a < s.areas; ++a)
    cfg += "filearea " + area_tag(a) + " " + d + "/areas/a" + std::to_string(a) + " -a 1:100/0" +
           links + "\n";
  write_file(dir / "config", cfg);
  const std::string from = "From 1:100/1\r\n";
  for (int i = 0; i < s.tics; ++i) {
    const fs::path tic = dir / "inbound" / numbered("T", i, "TIC");
    std::string text = read_text(tic);
    size_t at = text.find(from);
    if (at == std::string::npos) {
      fprintf(stderr, "toss_bench: %s has no line \"From 1:100/1\" for htick\n", tic.c_str());
      exit(2);
    }
    const auto size = fs::file_size(dir / "inbound" / numbered("F", i, "ZIP"));
    text.insert(at + from.size(), "To 1:100/0\r\nSize " + std::to_string(size) + "\r\n");
    write_file(tic, text);
  }
}

// What htick's toss must have left: an empty inbound (a refused TIC stays there, renamed
// .bad, .sec, .acs or .ntu; a file not imported stays too), every file in its area, and
// in each downlink's flow file every file and an outgoing TIC of its own for each.
std::string peer_tossed(const fs::path& dir, const NodeSpec& s) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir / "inbound", ec))
    return "htick left " + e.path().filename().string() + " (and maybe more) in its inbound";
  size_t in_areas = 0;
  for (int a = 0; a < s.areas; ++a)
    for (const auto& e : fs::directory_iterator(dir / "areas" / ("a" + std::to_string(a)), ec))
      if (e.path().extension() == ".ZIP") ++in_areas;
  if (in_areas != static_cast<size_t>(s.tics))
    return "htick imported " + std::to_string(in_areas) + " of " + std::to_string(s.tics) +
           " files";
  for (int k = 0; k < s.downlinks; ++k) {
    const std::string flow = read_text(dir / "outbound" / flow_name(k));
    std::vector<std::string> tics;
    size_t files = 0;
    for (size_t at = 0; at < flow.size();) {
      size_t end = flow.find('\n', at);
      if (end == std::string::npos) end = flow.size();
      std::string line = flow.substr(at, end - at);
      at = end + 1;
      if (line.empty()) continue;
      if (line[0] != '^') {
        ++files;
      } else if (fs::is_regular_file(line.substr(1), ec)) {
        tics.push_back(line.substr(1));
      }
    }
    std::sort(tics.begin(), tics.end());
    tics.erase(std::unique(tics.begin(), tics.end()), tics.end());
    if (files != static_cast<size_t>(s.tics) || tics.size() != static_cast<size_t>(s.tics))
      return "htick queued " + std::to_string(files) + " files and " + std::to_string(tics.size()) +
             " TICs of " + std::to_string(s.tics) + " in " + flow_name(k);
  }
  return "";
}

Timing peer_toss(const NodeSpec& s) {
  const fs::path dir = fs::absolute(root / "node");
  return median_runs([&](const fs::path& d) { build_peer_node(fs::absolute(d), s); },
                     {htick, "-c", (dir / "config").string(), "toss"}, {},
                     [&](const fs::path& d) { return peer_tossed(d, s); });
}

// True when the run was mostly idle, as an htick is that still sleeps at exit until the
// clock reaches its last TIC name: the first name already is a second ahead, each 36
// more another, and it sleeps in whole seconds (a 10-TIC run lasts 1 s, 1,000 TICs 28 s).
bool peer_idle(const Timing& t) {
  const double idle = t.wall - t.cpu;
  return idle >= 0.9 && idle > t.wall / 2;
}

// ------------------------------------------------------------------ reporting

std::string size_text(int tics, int downlinks) {
  auto thousands = [](int n) {
    std::string t = std::to_string(n);
    for (int i = static_cast<int>(t.size()) - 3; i > 0; i -= 3)
      t.insert(static_cast<size_t>(i), ",");
    return t;
  };
  return thousands(tics) + " × " + std::to_string(downlinks);
}

// The machine's load (the one-minute average of runnable processes) as a row is written:
// a shared machine's figures are read with it.
double load_now() {
  double l = -1;
  if (FILE* f = fopen("/proc/loadavg", "r")) {
    if (fscanf(f, "%lf", &l) != 1) l = -1;
    fclose(f);
  }
  return l;
}

void header(const std::string& title) {
  printf("\n%s\n", title.c_str());
  printf("  %-38s %9s %9s %10s %5s  %s\n", "", "wall", "cpu", "TICs/s", "load", "against");
}

// Every row again, as the Markdown table doc/performance.md shows (--markdown).
std::vector<std::string> table;
bool markdown = false;

void row(const std::string& what, const Timing& t, int tics, const std::string& ref) {
  const double load = load_now();
  printf("  %-38s %8.3fs %8.3fs %10.0f %5.1f  %s\n", what.c_str(), t.wall, t.cpu,
         t.wall > 0 ? tics / t.wall : 0.0, load, ref.c_str());
  fflush(stdout);
  char line[640];
  snprintf(line, sizeof line, "| %s | %.3f s (%.3f s) | %.0f | %.1f | %s |", what.c_str(), t.wall,
           t.cpu, t.wall > 0 ? tics / t.wall : 0.0, load, ref.c_str());
  table.push_back(line);
}

void note_row(const std::string& what, const std::string& figure, const std::string& ref) {
  char load[16];
  snprintf(load, sizeof load, "%.1f", load_now());
  table.push_back("| " + what + " | " + figure + " | | " + load + " | " + ref + " |");
}

// "1.23× (cpu 1.10×) NAME": a figure against its reference, wall and processor time.
std::string ratio(const Timing& a, const Timing& b, const std::string& of) {
  char buf[160];
  snprintf(buf, sizeof buf, "%.2f× %s (cpu %.2f×)", b.wall > 0 ? a.wall / b.wall : 0.0, of.c_str(),
           b.cpu > 0 ? a.cpu / b.cpu : 0.0);
  return buf;
}

Timing per_tic(const Timing& t, int tics) {
  return {t.wall / tics, t.cpu / tics};
}

bool wanted(const char* name) {
  return only.empty() || std::string(name).find(only) != std::string::npos;
}

int scaled(int n) {
  return smoke ? std::max(2, n / 100) : n;  // the smoke run is a hundredth of each size
}

// One workload by htick, beside ours: "zelvik N× the peer". No row without an htick.
void peer_row(const NodeSpec& s, const Timing& ours) {
  if (htick.empty()) return;
  Timing peer = peer_toss(s);
  row("htick " + size_text(s.tics, s.downlinks) + " (the peer, no syncs)", peer, s.tics,
      "zelvik " + ratio(ours, peer, "the peer"));
  if (peer_idle(peer))
    printf(
        "  (htick was idle most of its run, as it is when it sleeps at exit for its TIC"
        " names: is it built with bench/htick-no-name-wait.patch?)\n");
}

void toss_series() {
  const bool series = wanted("toss");
  if (!series && !wanted("peer")) return;
  header("toss: N small TICs × D downlinks (NOWAIT, real clock, durability syncs on)");
  std::string why;
  htick = find_htick(why);
  if (htick.empty()) printf("  the peer's rows are skipped: %s\n", why.c_str());
  NodeSpec s;
  s.tics = scaled(1000);
  Timing floor = floor_toss(s);
  row("floor program, " + size_text(s.tics, 1), floor, s.tics,
      "only the system calls a toss needs");
  Timing renamed = floor_toss(s, true);
  row("floor program, rename, " + size_text(s.tics, 1), renamed, s.tics,
      "the same, the file renamed into the area");
  Timing t1000 = toss(s);
  row("zelvik " + size_text(s.tics, 1), t1000, s.tics,
      ratio(t1000, floor, "the floor") + "; " + ratio(t1000, renamed, "the rename floor"));
  peer_row(s, t1000);
  s.downlinks = 10;
  Timing t10 = toss(s);
  row("zelvik " + size_text(s.tics, 10), t10, s.tics, ratio(t10, t1000, "1 downlink"));
  peer_row(s, t10);
  if (!series) return;
  s.downlinks = 1;
  const int n100 = scaled(100), n10000 = scaled(10000);
  s.tics = n100;
  Timing t100 = toss(s);
  row("zelvik " + size_text(n100, 1), t100, n100, "");
  s.tics = n10000;
  Timing t10000 = toss(s);
  row("zelvik " + size_text(n10000, 1), t10000, n10000, "");
  const std::string r1000 =
      ratio(per_tic(t1000, scaled(1000)), per_tic(t100, n100), "of " + size_text(n100, 1));
  const std::string r10000 =
      ratio(per_tic(t10000, n10000), per_tic(t100, n100), "of " + size_text(n100, 1));
  printf("  per-TIC cost: %s: %s; %s: %s\n", size_text(scaled(1000), 1).c_str(), r1000.c_str(),
         size_text(n10000, 1).c_str(), r10000.c_str());
  note_row("per-TIC cost, " + size_text(scaled(1000), 1), "", r1000);
  note_row("per-TIC cost, " + size_text(n10000, 1), "", r10000);
}

// The cost of one forward as the downlinks grow: 100 TICs to 1, 10, 50 and 200
// downlinks, taken in turn over the rounds; a forward's cost is what a downlink adds to
// the toss of one (the toss's own cost per TIC left out), per TIC and downlink.
void forward_cost() {
  if (!wanted("forwards")) return;
  header("forwards: 100 TICs × 1, 10, 50, 200 downlinks (the cost a downlink adds)");
  const std::vector<int> downlinks = {1, 10, 50, 200};
  std::vector<NodeSpec> specs;
  for (int d : downlinks) {
    NodeSpec s;
    s.tics = scaled(100);
    s.downlinks = smoke ? std::min(d, 10) : d;
    specs.push_back(s);
  }
  const std::vector<Timing> t = side_by_side(specs, std::max(repeats, 5));
  std::vector<Timing> per(specs.size());
  for (size_t i = 1; i < specs.size(); ++i) {
    const double forwards = static_cast<double>(specs[i].tics) * (specs[i].downlinks - 1);
    per[i] = {(t[i].wall - t[0].wall) / forwards, (t[i].cpu - t[0].cpu) / forwards};
  }
  for (size_t i = 0; i < specs.size(); ++i) {
    char ref[160] = "";
    if (i > 0)
      snprintf(ref, sizeof ref, "%.0f µs (cpu %.0f µs) per forward%s", per[i].wall * 1e6,
               per[i].cpu * 1e6, i > 1 ? (", " + ratio(per[i], per[1], "of 10")).c_str() : "");
    row("zelvik " + size_text(specs[i].tics, specs[i].downlinks), t[i], specs[i].tics, ref);
  }
}

void sync_cost() {
  if (!wanted("nosync")) return;
  header("durability: the same toss with and without its syncs (ZELVIK_NO_SYNC=1)");
  NodeSpec s;
  s.tics = scaled(1000);
  Timing with = toss(s);
  Timing without = toss(s, {"ZELVIK_NO_SYNC=1"});
  row("zelvik " + size_text(s.tics, 1) + ", no syncs", without, s.tics, "");
  row("zelvik " + size_text(s.tics, 1) + ", syncs", with, s.tics,
      ratio(with, without, "without syncs"));
}

void full_outbound() {
  if (!wanted("outbound")) return;
  const int earlier = scaled(10000);
  header("full outbound: new TICs while " +
         size_text(earlier, 1).substr(0, size_text(earlier, 1).find(' ')) +
         " earlier outgoing TICs wait");
  NodeSpec empty_spec;
  empty_spec.tics = scaled(100);
  NodeSpec full_spec = empty_spec;
  full_spec.outbound_tics = earlier;
  const std::vector<Timing> t = side_by_side({empty_spec, full_spec}, std::max(repeats, 11));
  const Timing &empty = t[0], &full = t[1];
  const NodeSpec& s = empty_spec;
  row("zelvik " + size_text(s.tics, 1) + ", empty outbound", empty, s.tics, "");
  row("zelvik " + size_text(s.tics, 1) + ", full outbound", full, s.tics,
      ratio(full, empty, "the empty outbound"));
}

void many_areas() {
  if (!wanted("areas")) return;
  NodeSpec s;
  s.tics = scaled(1000);
  s.areas = smoke ? 50 : 5000;
  header("many areas: " + size_text(s.tics, 1).substr(0, size_text(s.tics, 1).find(' ')) +
         " TICs spread over " + std::to_string(s.areas) + " areas, 1 downlink each");
  Timing many = toss(s);
  NodeSpec one;
  one.tics = s.tics;
  Timing single = toss(one);
  row("zelvik " + size_text(one.tics, 1) + ", one area", single, one.tics, "");
  row("zelvik " + size_text(s.tics, 1) + ", " + std::to_string(s.areas) + " areas", many, s.tics,
      ratio(many, single, "one area"));
}

// zlib's crc32 over `file` in 1 MiB reads, in this process.
Timing crc32_of_file(const fs::path& file) {
  static char buf[1 << 20];
  auto start = std::chrono::steady_clock::now();
  struct rusage r0, r1;
  getrusage(RUSAGE_SELF, &r0);
  int fd = open(file.c_str(), O_RDONLY);
  unsigned long crc = 0;
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
#ifdef ZELVIK_HAVE_ZLIB
    crc = crc32_z(crc, reinterpret_cast<const unsigned char*>(buf), static_cast<size_t>(n));
#else
    crc = crc32::update_fast(static_cast<uint32_t>(crc), buf, static_cast<size_t>(n));
#endif
  }
  close(fd);
  getrusage(RUSAGE_SELF, &r1);
  if (crc == 1) printf(" ");  // the CRC is used, so the loop stays
  return {seconds_since(start), seconds_of(r1.ru_utime) + seconds_of(r1.ru_stime) -
                                    seconds_of(r0.ru_utime) - seconds_of(r0.ru_stime)};
}

// fdatasync of `file`, in this process: what writing a fresh copy out to the disk costs.
Timing fdatasync_of(const fs::path& file) {
  auto start = std::chrono::steady_clock::now();
  struct rusage r0, r1;
  getrusage(RUSAGE_SELF, &r0);
  int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0 || fdatasync(fd) != 0)
    fprintf(stderr, "toss_bench: fdatasync %s failed\n", file.c_str());
  if (fd >= 0) close(fd);
  getrusage(RUSAGE_SELF, &r1);
  return {seconds_since(start), seconds_of(r1.ru_utime) + seconds_of(r1.ru_stime) -
                                    seconds_of(r0.ru_utime) - seconds_of(r0.ru_stime)};
}

// "max/min of N runs R× (LO-HI s)": the largest wall time over the smallest of a series.
std::string spread(const std::vector<Timing>& ts) {
  double lo = ts[0].wall, hi = ts[0].wall;
  for (const Timing& t : ts) lo = std::min(lo, t.wall), hi = std::max(hi, t.wall);
  char text[96];
  snprintf(text, sizeof text, "max/min of %zu runs %.2f× (%.3f-%.3f s)", ts.size(),
           lo > 0 ? hi / lo : 0.0, lo, hi);
  return text;
}

void big_file() {
  if (!wanted("big")) return;
  NodeSpec s;
  s.tics = 1;
  s.big_file = smoke ? (uint64_t{1} << 24) : (uint64_t{1} << 30);
  const char* size = smoke ? "16 MiB" : "1 GiB";
  header(std::string("one ") + size +
         " file (in the page cache), against zlib's crc32 + cp + fdatasync of it");
  const fs::path dir = root / "node";
  const fs::path copy = root / "cp.out";
  // Rounds of every measure in turn, each figure the median over the rounds. On a
  // virtual machine a copy of 1 GiB costs up to ten times as much when its page cache is
  // memory the guest has not used lately (seen in the kernel's copy itself, as if the host
  // gave each page again at its first touch). So right before each timed copy, the
  // reference's and the import's alike, an untimed copy takes that memory and gives it
  // back, and each then writes into memory in use.
  const auto warm = [&](const fs::path& file) {
    run(root, {"/bin/cp", file.string(), copy.string()});
    std::error_code ec;
    fs::remove(copy, ec);
  };
  std::vector<Timing> crcs, cps, datasyncs, rms, linked, copied;
  const int rounds = smoke ? 1 : std::max(5, repeats);
  const auto import = [&](const std::vector<std::string>& env, std::vector<Timing>* into) {
    build_node(dir, s);
    sync();
    warm(dir / "inbound" / numbered("F", 0, "ZIP"));
    into->push_back(run(dir, {program}, env));
    if (count_files(dir / "inbound", ".TIC") != 0 || into->back().wall < 0) {
      fprintf(stderr, "toss_bench: the big file's TIC was not tossed\n");
      exit(1);
    }
  };
  for (int r = 0; r < rounds; ++r) {
    build_node(dir, s);
    const fs::path file = dir / "inbound" / numbered("F", 0, "ZIP");
    crc32_of_file(file);  // warms the cache
    crcs.push_back(crc32_of_file(file));
    sync();
    warm(file);
    cps.push_back(run(root, {"/bin/cp", file.string(), copy.string()}));
    datasyncs.push_back(fdatasync_of(copy));
    // The copy's import also removes the inbound file once its batch is on disk: rm of
    // the written-out copy is what that removal costs here (a file system that discards
    // freed blocks at once makes it far from free).
    sync();
    rms.push_back(run(root, {"/bin/rm", copy.string()}));
    std::error_code ec;
    fs::remove(copy, ec);
    sync();
    // The import as it is on one file system (the area takes the checked file itself),
    // then as it is across two (ZELVIK_NO_LINK=1: the checked copy on this same disk).
    import({}, &linked);
    import({"ZELVIK_NO_LINK=1"}, &copied);
  }
  const Timing crc_t = median(crcs), cp_t = median(cps), ds_t = median(datasyncs),
               rm_t = median(rms);
  const Timing one = median(linked), two = median(copied);
  const Timing plain{crc_t.wall + cp_t.wall, crc_t.cpu + cp_t.cpu};
  const Timing ref{plain.wall + ds_t.wall, plain.cpu + ds_t.cpu};
#ifdef ZELVIK_HAVE_ZLIB
  row("zlib crc32", crc_t, 1, "");
#else
  row("crc32 (zlib missing: this program's)", crc_t, 1, "");
#endif
  row("cp", cp_t, 1, "");
  row("fdatasync of the copy", ds_t, 1, "");
  row("rm of the written-out copy", rm_t, 1, "");
  auto against = [&](const Timing& z, const std::vector<Timing>& all) {
    char cpu[32];
    snprintf(cpu, sizeof cpu, "; cpu %.2f× crc32 + cp; ", plain.cpu > 0 ? z.cpu / plain.cpu : 0.0);
    return ratio(z, ref, "crc32 + cp + fdatasync") + cpu + spread(all);
  };
  row(std::string("zelvik, ") + size + ", one file system", one, 1, against(one, linked));
  row(std::string("zelvik, ") + size + ", copied (two)", two, 1, against(two, copied));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void wait_cost() {
  if (!wanted("wait")) return;
  header("the default wait: 2 TICs × 2 downlinks, the default mode against NOWAIT");
  NodeSpec s;
  s.tics = 2;
  s.downlinks = 2;
  Timing nowait = toss(s);
  s.nowait = false;
  Timing waits = toss(s);
  row("zelvik 2 × 2, NOWAIT", nowait, s.tics, "");
  char per[96];
  snprintf(per, sizeof per, "%.2f s per forward more than NOWAIT", (waits.wall - nowait.wall) / 4);
  row("zelvik 2 × 2, the wait", waits, s.tics, per);
}

// Calls per TIC of the whole process tree, from the total line of `strace -c -f`.
double syscalls_per_tic(const NodeSpec& s, const std::vector<std::string>& argv) {
  const fs::path dir = root / "node";
  build_node(dir, s);
  fs::path out = root / "strace.txt";
  std::vector<std::string> full = {"/usr/bin/strace", "-c", "-f", "-o", out.string()};
  full.insert(full.end(), argv.begin(), argv.end());
  if (run(dir, full).wall < 0) return -1;
  FILE* f = fopen(out.c_str(), "r");
  if (!f) return -1;
  char line[512];
  double calls = -1;
  while (fgets(line, sizeof line, f)) {
    // "100.00    0.012345           1     12345       12 total" (errors may be missing)
    if (!strstr(line, " total")) continue;
    double pct, secs;
    long usecs, n;
    if (sscanf(line, "%lf %lf %ld %ld", &pct, &secs, &usecs, &n) == 4)
      calls = static_cast<double>(n);
  }
  fclose(f);
  return calls / s.tics;
}

void syscalls() {
  if (!wanted("syscalls")) return;
  NodeSpec s;
  s.tics = scaled(1000);
  printf("\nsystem calls per TIC, strace -c -f of %s (process start and end included)\n",
         size_text(s.tics, 1).c_str());
  if (access("/usr/bin/strace", X_OK) != 0) {
    printf("  strace is not installed: skipped (apt-get install strace)\n");
    return;
  }
  double z = syscalls_per_tic(s, {program});
  double f = syscalls_per_tic(s, {self, "floor"});
  printf("  zelvik %.1f, floor program %.1f: %.2f× the floor\n", z, f, f > 0 ? z / f : 0.0);
  char fig[64], ref[96];
  snprintf(fig, sizeof fig, "%.0f calls per TIC", z);
  snprintf(ref, sizeof ref, "%.2f× the floor program (%.0f)", f > 0 ? z / f : 0.0, f);
  note_row("system calls, " + size_text(s.tics, 1) + " (strace -c -f)", fig, ref);
  s.downlinks = 10;
  double z10 = syscalls_per_tic(s, {program});
  printf("  zelvik %s: %.1f\n", size_text(s.tics, 10).c_str(), z10);
  snprintf(fig, sizeof fig, "%.0f calls per TIC", z10);
  snprintf(ref, sizeof ref, "%.2f× 1 downlink", z > 0 ? z10 / z : 0.0);
  note_row("system calls, " + size_text(s.tics, 10), fig, ref);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "floor") == 0)
    return floor_main(argc > 2 && strcmp(argv[2], "rename") == 0);
  if (argc == 5 && strcmp(argv[1], "node") == 0) {
    // toss_bench node DIR N D: only build a node of N TICs × D downlinks (for profiling).
    NodeSpec s;
    s.tics = atoi(argv[3]);
    s.downlinks = atoi(argv[4]);
    build_node(argv[2], s);
    return 0;
  }
  self = fs::canonical("/proc/self/exe").string();
  program = ZELVIK_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--smoke") {
      smoke = true;
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--repeat" && i + 1 < argc) {
      repeats = std::max(1, atoi(argv[++i]));
    } else if (a == "--markdown") {
      markdown = true;
    } else if (a == "--zelvik" && i + 1 < argc) {
      program = argv[++i];
    } else {
      fprintf(
          stderr,
          "usage: toss_bench [--smoke] [--only NAME] [--repeat N] [--zelvik PATH] [--markdown]\n"
          "  NAME: toss, peer, forwards, nosync, outbound, areas, big, wait, syscalls\n"
          "  HTICK=/path/to/htick: the peer's rows (default: htick on PATH)\n");
      return 2;
    }
  }
  std::random_device rd;
  const char* tmp = getenv("TMPDIR");
  root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("zelvik-toss-" + std::to_string(rd()));
  fs::create_directories(root);
  printf("toss_bench: %s%s, median of %d runs per figure (7 for runs under 0.2 s)\n",
         program.c_str(), smoke ? " (smoke sizes)" : "", smoke ? 1 : repeats);
  toss_series();
  forward_cost();
  sync_cost();
  full_outbound();
  many_areas();
  big_file();
  wait_cost();
  syscalls();
  if (markdown) {
    printf(
        "\n| workload | wall (processor) time | TICs/s | load | against its reference, same run "
        "|\n");
    printf("|---|---|---|---|---|\n");
    for (const std::string& l : table) printf("%s\n", l.c_str());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
