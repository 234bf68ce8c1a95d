// replace_bench.cpp — REM_FILE, the Replaces rewrite of an area's file list, on long
// lists in this process: the one function, which must grow linearly in the list's lines.
//
//   build/replace_bench
//
// BM_Replaces/L: a file list of L lines, one in every hundred naming the replaced file,
// written afresh (untimed) before each rewrite.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "scrn.h"
#include "zelvik.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_root;

void write(const fs::path& p, const std::string& bytes) {
  FILE* f = fopen(p.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string numbered(const char* prefix, int i, const char* ext) {
  char buf[32];
  snprintf(buf, sizeof buf, "%s%06d.%s", prefix, i, ext);
  return buf;
}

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

}  // namespace

int main(int argc, char** argv) {
  std::random_device rd;
  bench_root = fs::temp_directory_path() / ("zelvik-replace-" + std::to_string(rd()));
  fs::create_directories(bench_root);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_root, ec);
  return 0;
}
