// toss_bench.cpp — the toss of a full inbound, in this process, with the clock driven so
// the one-second wait between two forwards costs nothing: the figure is the program's own
// work. Also the Replaces rewrite of a long file list, and the real wait against NOWAIT.
//
//   build-x/toss_bench                                  (every benchmark)
//   build-x/toss_bench --benchmark_filter=Toss          (the toss only)
//
// BM_Toss/N/D: N small TICs for one area with D downlinks (and the sender, named on a
// Seenby line so it is not sent its own file). Each iteration gets a fresh BBS tree,
// built untimed: area file, control file with a log file, inbound TICs and their files.
// Only zelvik_main is timed (manual time), with the console written to /dev/null as a
// run with its output redirected would write it. "tics_per_s" is N over that time.
//
// Before the timed runs each configuration is run once with the console captured, and
// a digest of the console text and of every file the run left (the index database
// aside: its records hold file times) is printed on standard error, so a change made for
// speed can be checked to leave every output byte as it was.
//
// BM_Replaces/L: REM_FILE over a file list of L lines, which must grow linearly in L.
// BM_Wait/D/W: one TIC to D downlinks on the real clock, W = 1 with NOWAIT.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "crc32.h"
#include "platform.h"
#include "scrn.h"
#include "zelvik.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_root;

// The clock's pause moves time on by one second, so no forward ever sleeps.
using SteppedClock = plat::SteppedClock;

void write(const fs::path& p, const std::string& bytes) {
  FILE* f = fopen(p.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string read(const fs::path& p) {
  std::string out;
  if (FILE* f = fopen(p.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

void put_text(std::string& rec, size_t off, const std::string& text) {
  rec.replace(off, text.size(), text);
}

// One area-file record by its field offsets: area 1 in areas/echo/.
std::string area_record() {
  std::string rec(areactl::kRecordSize, '\0');
  rec[areactl::kArea] = 1;
  put_text(rec, areactl::kName, "Bench Area");
  put_text(rec, areactl::kPath, "areas\\echo\\");
  put_text(rec, areactl::kFbbs, "areas\\echo\\FILES.BBS");
  put_text(rec, areactl::kFdb, "areas\\echo\\FILES.FDB");
  return rec;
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

// A BBS tree at `dir` with `tics` TICs for one area of `downlinks` downlinks.
void build_tree(const fs::path& dir, int tics, int downlinks, bool nowait) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "inbound");
  fs::create_directories(dir / "outbound");
  fs::create_directories(dir / "areas" / "echo");
  write(dir / "dvnpath.ctl", area_record());
  write(dir / "areas" / "echo" / "FILES.BBS", "OLD.ZIP        [00] An older file\r\n");

  std::string ctl =
      "NODE 1:100/0\r\nOUTBOUND outbound\\\r\nINBOUND inbound\\\r\nLOGFILE zelvik.log\r\n";
  if (nowait) ctl += "NOWAIT\r\n";
  ctl += "AREA 1 BENCHECHO\r\n1:100/1 SECRET *\r\n";
  for (int d = 0; d < downlinks; ++d)
    ctl += "1:100/" + std::to_string(d + 2) + " PW" + std::to_string(d + 2) + "\r\n";
  write(dir / "zelvik.ctl", ctl);

  std::mt19937 rng(7);
  for (int i = 0; i < tics; ++i) {
    std::string data(1024 + (i % 7) * 300, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    std::string file = numbered("F", i, "ZIP");
    write(dir / "inbound" / file, data);
    std::string tic = "Area BENCHECHO\r\nOrigin 1:100/1\r\nFrom 1:100/1\r\nFile " + file +
                      "\r\nDesc Bench file " + std::to_string(i) + "\r\nCrc " +
                      hex(crc32::of(data.data(), data.size())) +
                      "\r\nCreated by a hatcher\r\nPath 1:100/1 1700000000 Tue Nov 14 22:13:20 "
                      "2023 GMT\r\nSeenby 1:100/1\r\nPw SECRET\r\n";
    write(dir / "inbound" / numbered("T", i, "TIC"), tic);
  }
}

// Runs the program in `dir`; the console goes to `record` when given, else to /dev/null.
// Returns the run's wall time in seconds.
double run_program(const fs::path& dir, SteppedClock* clock, std::string* record) {
  fs::path old = fs::current_path();
  fs::current_path(dir);
  zelvik_reset();
  if (clock) {
    clock->set(1700000000);
    plat::set_clock(clock);
  }
  int saved = -1;
  if (record) {
    scrn_capture(record);
  } else {
    fflush(stdout);
    saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  char arg0[] = "zelvik";
  char* argv[] = {arg0, nullptr};
  auto start = std::chrono::steady_clock::now();
  zelvik_main(1, argv);
  zelvik_reset();  // closes the log, as the end of the process would
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (record) {
    scrn_capture(nullptr);
  } else {
    dup2(saved, 1);
    close(saved);
  }
  plat::set_clock(nullptr);
  fs::current_path(old);
  return secs;
}

// FNV-1a over the console text and every file under `dir` (names and bytes) but the index
// database, whose records carry the copied files' times.
uint64_t digest(const fs::path& dir, const std::string& console) {
  uint64_t h = 1469598103934665603ull;
  auto feed = [&](const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;
  };
  feed(console);
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename() != "FILES.FDB") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    feed(fs::relative(f, dir).string());
    feed(read(f));
  }
  return h;
}

void BM_Toss(benchmark::State& state) {
  const int tics = static_cast<int>(state.range(0));
  const int downlinks = static_cast<int>(state.range(1));
  const fs::path dir = bench_root / "toss";
  SteppedClock clock;

  build_tree(dir, tics, downlinks, false);
  std::string console;
  run_program(dir, &clock, &console);
  fprintf(stderr, "toss %d TICs, %d downlinks: digest %016llx\n", tics, downlinks,
          static_cast<unsigned long long>(digest(dir, console)));

  double total = 0;
  for (auto _ : state) {
    build_tree(dir, tics, downlinks, false);
    double secs = run_program(dir, &clock, nullptr);
    state.SetIterationTime(secs);
    total += secs;
  }
  state.counters["tics_per_s"] = static_cast<double>(tics) * state.iterations() / total;
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_Toss)
    ->Args({100, 1})
    ->Args({100, 10})
    ->Args({1000, 1})
    ->Args({1000, 10})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A file list of `lines` lines, one in every hundred naming the replaced file.
void BM_Replaces(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const fs::path dir = bench_root / "replace";
  fs::create_directories(dir);
  std::string list;
  for (int i = 0; i < lines; ++i) {
    std::string name = i % 100 == 0 ? std::string("OLD.ZIP") : numbered("F", i, "ZIP");
    char line[128];
    snprintf(line, sizeof line, "%-14.14s [00] A file of the area, number %d\r\n", name.c_str(), i);
    list += line;
  }
  fs::path old = fs::current_path();
  fs::current_path(dir);
  zelvik_area_def area{};
  snprintf(area.fbbs, sizeof area.fbbs, "FILES.BBS");
  std::string console;
  for (auto _ : state) {
    state.PauseTiming();
    write(dir / "FILES.BBS", list);
    state.ResumeTiming();
    scrn_capture(&console);
    REM_FILE("OLD.ZIP", &area);
    scrn_capture(nullptr);
  }
  state.counters["lines"] = lines;
  state.SetBytesProcessed(static_cast<int64_t>(list.size()) * state.iterations());
  fs::current_path(old);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_Replaces)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One TIC to `downlinks` downlinks with the real clock: each forward but the last waits
// for the next second unless the control file says NOWAIT.
void BM_Wait(benchmark::State& state) {
  const int downlinks = static_cast<int>(state.range(0));
  const bool nowait = state.range(1) != 0;
  const fs::path dir = bench_root / "wait";
  for (auto _ : state) {
    build_tree(dir, 1, downlinks, nowait);
    state.SetIterationTime(run_program(dir, nullptr, nullptr));
  }
  state.SetLabel(nowait ? "NOWAIT" : "waits");
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_Wait)->Args({3, 0})->Args({3, 1})->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::random_device rd;
  bench_root = fs::temp_directory_path() / ("zelvik-toss-" + std::to_string(rd()));
  fs::create_directories(bench_root);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_root, ec);
  return 0;
}
