// crc32_bench.cpp — CRC-32 throughput on one 1 GiB in-memory buffer: zlib's crc32 as the
// reference point, the byte table, slicing, folding, the dispatching entry, and the file
// CRC of a 1 GiB file read from the page cache.
//
//   build-x/crc32_bench --benchmark_counters_tabular=true
//
// The file lives at $TMPDIR (or /tmp)/zelvik-crc-bench.bin; it is written once and kept,
// and read once before the timed runs so the figure is the cached-file figure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "crc32.h"

#ifdef ZELVIK_HAVE_ZLIB
// zlib's header declares a function named crc32, which clashes with this program's
// namespace of that name; the one entry the reference run needs is declared here, as
// zlib.h declares it (uLong, const Bytef*, z_size_t).
extern "C" unsigned long crc32_z(unsigned long crc, const unsigned char* buf, size_t len);
#endif

namespace {

constexpr size_t kSize = size_t{1} << 30;

const unsigned char* data() {
  static std::unique_ptr<unsigned char[]> buf = [] {
    std::unique_ptr<unsigned char[]> b(new unsigned char[kSize]);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < kSize; i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      for (int k = 0; k < 8; ++k) b[i + k] = static_cast<unsigned char>(x >> (8 * k));
    }
    return b;
  }();
  return buf.get();
}

uint32_t expected() {
  static const uint32_t v = crc32::of(data(), kSize);
  return v;
}

std::string file_path() {
  const char* base = getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/zelvik-crc-bench.bin";
}

// Writes the buffer to the file unless a file of the right size is already there.
const std::string& cached_file() {
  static const std::string path = [] {
    std::string p = file_path();
    FILE* f = fopen(p.c_str(), "rb");
    bool ok = f && fseek(f, 0, SEEK_END) == 0 && static_cast<size_t>(ftell(f)) == kSize;
    if (f) fclose(f);
    if (!ok) {
      f = fopen(p.c_str(), "wb");
      if (!f || fwrite(data(), 1, kSize, f) != kSize || fclose(f) != 0) return std::string();
    }
    CRC32_CRC(p.c_str());  // bring it into the page cache
    return p;
  }();
  return path;
}

template <typename F>
void run(benchmark::State& state, F f) {
  const unsigned char* p = data();
  uint32_t want = expected();
  for (auto _ : state) {
    uint32_t got = f(p, kSize);
    benchmark::DoNotOptimize(got);
    if (got != want) {
      state.SkipWithError("wrong CRC");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

uint32_t finish(uint32_t reg) {
  return reg ^ 0xFFFFFFFFu;
}

#ifdef ZELVIK_HAVE_ZLIB
void BM_Zlib(benchmark::State& state) {
  run(state,
      [](const unsigned char* p, size_t n) { return static_cast<uint32_t>(crc32_z(0, p, n)); });
}
BENCHMARK(BM_Zlib)->Unit(benchmark::kMillisecond);
#endif

void BM_Bytewise(benchmark::State& state) {
  run(state, [](const unsigned char* p, size_t n) {
    return finish(crc32::update_bytewise(0xFFFFFFFFu, p, n));
  });
}
BENCHMARK(BM_Bytewise)->Unit(benchmark::kMillisecond);

void BM_Slicing(benchmark::State& state) {
  run(state, [](const unsigned char* p, size_t n) {
    return finish(crc32::update_slicing(0xFFFFFFFFu, p, n));
  });
}
BENCHMARK(BM_Slicing)->Unit(benchmark::kMillisecond);

void BM_Folding(benchmark::State& state) {
  if (!crc32::has_folding()) {
    state.SkipWithError("no carry-less multiply on this processor");
    return;
  }
  run(state, [](const unsigned char* p, size_t n) {
    return finish(crc32::update_folding(0xFFFFFFFFu, p, n));
  });
}
BENCHMARK(BM_Folding)->Unit(benchmark::kMillisecond);

// The 128-bit form alone, for processors without the 256-bit multiply.
void BM_Folding128(benchmark::State& state) {
  if (!crc32::has_folding()) {
    state.SkipWithError("no carry-less multiply on this processor");
    return;
  }
  run(state, [](const unsigned char* p, size_t n) {
    return finish(crc32::update_folding_128(0xFFFFFFFFu, p, n));
  });
}
BENCHMARK(BM_Folding128)->Unit(benchmark::kMillisecond);

void BM_CachedFile(benchmark::State& state) {
  const std::string& path = cached_file();
  if (path.empty()) {
    state.SkipWithError("could not write the 1 GiB file");
    return;
  }
  run(state, [&](const unsigned char*, size_t) { return CRC32_CRC(path.c_str()); });
}
// Wall time: the file CRC may fold parts of the file on more than one thread.
BENCHMARK(BM_CachedFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
