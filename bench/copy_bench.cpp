// copy_bench.cpp — copying a 1 GiB file: SRC_COPY and the intake's verified copy against
// the system's `cp` on the same file, timed in the same program.
//
//   build-x/copy_bench
//
// The source lives at $TMPDIR (or /tmp)/zelvik-copy-bench.bin (written once, kept); the
// copy goes beside it. Between runs, untimed, the copy is removed and the dirty pages are
// written out, so every run starts from the same state and none pays for another's
// write-back. Wall time, since `cp` runs as a child process.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src.h"

extern char** environ;

namespace {

constexpr size_t kSize = size_t{1} << 30;

std::string tmp(const char* name) {
  const char* base = getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/" + name;
}

off_t size_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The source file, written once with a pattern that is not all one byte.
const std::string& source() {
  static const std::string path = [] {
    std::string p = tmp("zelvik-copy-bench.bin");
    if (size_of(p) == static_cast<off_t>(kSize)) return p;
    FILE* f = fopen(p.c_str(), "wb");
    if (!f) return std::string();
    std::vector<unsigned char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 131 + 7);
    bool ok = true;
    for (size_t done = 0; ok && done < kSize; done += chunk.size())
      ok = fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
    if (fclose(f) != 0 || !ok) return std::string();
    return p;
  }();
  return path;
}

const std::string& dest() {
  static const std::string path = tmp("zelvik-copy-bench.out");
  return path;
}

bool run_cp(const std::string& from, const std::string& to) {
  const char* argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename F>
void run(benchmark::State& state, F copy) {
  const std::string& src = source();
  if (src.empty()) {
    state.SkipWithError("could not write the 1 GiB source file");
    return;
  }
  // Brings the source into the page cache, as it is after a mailer has just received it.
  (void)!system(("cat '" + src + "' > /dev/null").c_str());
  for (auto _ : state) {
    state.PauseTiming();
    unlink(dest().c_str());
    sync();
    state.ResumeTiming();
    bool ok = copy(src, dest());
    state.PauseTiming();
    if (!ok || size_of(dest()) != static_cast<off_t>(kSize)) {
      state.SkipWithError("the copy failed or is incomplete");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
  unlink(dest().c_str());
}

void BM_Cp(benchmark::State& state) {
  run(state, run_cp);
}
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SrcCopy(benchmark::State& state) {
  run(state, [](const std::string& from, const std::string& to) {
    SRC_COPY(from.c_str(), to.c_str());  // always 0: the size check tells
    return true;
  });
}
BENCHMARK(BM_SrcCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SrcCopyVerified(benchmark::State& state) {
  run(state, [](const std::string& from, const std::string& to) {
    std::string why;
    return SRC_COPY_VERIFIED(from.c_str(), to.c_str(), &why);
  });
}
BENCHMARK(BM_SrcCopyVerified)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
