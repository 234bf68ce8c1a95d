// Start-up cost of a large file base: a 10,000-record area file searched once per AREA
// line of the control file, the lines in ascending and in random order.
//
// "record_reads" is what the searches would have read from disk had they run on the
// file read by read; "disk_reads" is what the start-up read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "areactl.h"
#include "run.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAreas = 10000;

fs::path bench_root;
std::vector<uint16_t> ascending, shuffled;

void put_text(std::string& rec, size_t off, const std::string& text) {
  rec.replace(off, text.size(), text);
}

std::string area_file() {
  std::string all;
  for (int a = 1; a <= kAreas; ++a) {
    std::string rec(areactl::kRecordSize, '\0');
    rec[areactl::kArea] = static_cast<char>(a & 0xFF);
    rec[areactl::kArea + 1] = static_cast<char>(a >> 8);
    std::string n = std::to_string(a);
    put_text(rec, areactl::kName, "Area " + n);
    put_text(rec, areactl::kPath, "C:\\FILES\\A" + n + "\\");
    put_text(rec, areactl::kFbbs, "C:\\FILES\\A" + n + "\\FILES.BBS");
    put_text(rec, areactl::kFdb, "C:\\FILES\\A" + n + "\\FILES.FDB");
    all += rec;
  }
  return all;
}

void write(const fs::path& p, const std::string& bytes) {
  FILE* f = fopen(p.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// dvnpath.ctl and a zelvik.ctl whose AREA lines come in `order`.
void make_tree(const fs::path& dir, const std::string& areas, const std::vector<uint16_t>& order) {
  fs::create_directories(dir);
  write(dir / "dvnpath.ctl", areas);
  std::string ctl = "INBOUND C:\\IN\\\r\n";
  for (uint16_t a : order) ctl += "AREA " + std::to_string(a) + " TAG" + std::to_string(a) + "\r\n";
  write(dir / "zelvik.ctl", ctl);
}

void setup() {
  std::random_device rd;
  bench_root = fs::temp_directory_path() / ("zelvik-startup-" + std::to_string(rd()));
  ascending.resize(kAreas);
  std::iota(ascending.begin(), ascending.end(), uint16_t{1});
  shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
  std::string areas = area_file();
  make_tree(bench_root / "ascending", areas, ascending);
  make_tree(bench_root / "random", areas, shuffled);
  // Room for every area in the area table.
  setenv("ZELVIK_FREE_MEMORY", "268435456", 1);
}

const std::vector<uint16_t>& order_of(int arg) {
  return arg ? shuffled : ascending;
}
const char* dir_of(int arg) {
  return arg ? "random" : "ascending";
}

// Opening and loading the area file, then one exact search per area.
void BM_AreaSearches(benchmark::State& state) {
  const std::vector<uint16_t>& order = order_of(static_cast<int>(state.range(0)));
  std::string file = (bench_root / dir_of(static_cast<int>(state.range(0))) / "dvnpath.ctl");
  for (auto _ : state) {
    areactl_reset();
    DVNF = SRC_OPEN(file.c_str(), 0x8104, 0x40);
    RES_AREA();
    areactl_load();
    AREACTL rec;
    for (uint16_t a : order) {
      GETAREA(&rec, a, 0);
      benchmark::DoNotOptimize(rec.path[0]);
    }
    SRC_CLOSE(DVNF);
    DVNF = nullptr;
  }
  state.counters["disk_reads"] = static_cast<double>(areactl_disk_reads());
  state.counters["record_reads"] = static_cast<double>(areactl_record_reads());
  state.SetLabel(dir_of(static_cast<int>(state.range(0))));
  areactl_reset();
}
BENCHMARK(BM_AreaSearches)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The run's start-up: INIT and READ_CTL over a control file of 10,000 AREA lines.
void BM_StartUp(benchmark::State& state) {
  fs::path old = fs::current_path();
  fs::current_path(bench_root / dir_of(static_cast<int>(state.range(0))));
  std::string console;
  uint32_t configured = 0;
  for (auto _ : state) {
    zelvik_reset();
    console.clear();
    scrn_capture(&console);
    INIT();
    READ_CTL();
    scrn_capture(nullptr);
    configured = zelvik_parm.nbr_areas + 1;
  }
  state.counters["areas"] = configured;
  state.counters["disk_reads"] = static_cast<double>(areactl_disk_reads());
  state.counters["record_reads"] = static_cast<double>(areactl_record_reads());
  state.SetLabel(dir_of(static_cast<int>(state.range(0))));
  zelvik_reset();
  fs::current_path(old);
}
BENCHMARK(BM_StartUp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_root, ec);
  return 0;
}
