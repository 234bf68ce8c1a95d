// history_bench — what the import history costs a TIC as it grows: the built program
// tosses the same batch of new files into an area whose history already holds 1,000
// recorded files, and again into one that holds 100,000, and the cost per TIC of the
// two is compared (the goal: within 1.2x). Beside it, the history's own two calls per
// TIC (the duplicate look-up, and its share of the batch's record) timed alone.
//
//   history_bench            the two sizes, 7 rounds of 200 TICs each, medians
//   history_bench --smoke    small sizes and rounds: that it runs (CI)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "history.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One run of the program in `dir`; its wall and processor seconds (wall < 0: it failed).
struct Timing {
  double wall = -1, cpu = 0;
};
Timing run_program(const std::string& dir) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::string program = ZELVIK_PROGRAM;
  char* args[] = {program.data(), nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, args, environ);
  int status = 0;
  struct rusage ru {};
  if (rc == 0) wait4(pid, &status, 0, &ru);
  posix_spawn_file_actions_destroy(&fa);
  Timing t;
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return t;
  t.wall = seconds_since(start);
  t.cpu =
      ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return t;
}

history_entry_def filler(uint64_t i, int64_t now) {
  history_entry_def e;
  e.area = "TESTAREA";
  e.name = "Recorded-File-" + std::to_string(i) + ".zip";
  e.size = 1000 + i % 5000;
  e.crc = static_cast<uint32_t>(i * 2654435761u);
  e.time = now - static_cast<int64_t>(i % 86400);
  e.base = "REC" + std::to_string(i % 100000) + ".ZIP";
  e.tic = "FILL.TIC";
  return e;
}

struct Figures {
  std::vector<double> wall, cpu, lookup_us, record_us;
};

// A node whose history holds `recorded` files.
class Node {
 public:
  explicit Node(uint64_t recorded) : recorded_(recorded) {
    bbs_.area_dir("TEST");
    bbs_.areas(
        {fx::area(1, "Test files", "areas/TEST/", "areas/TEST/files.bbs", "areas/TEST/files.fdb")});
    bbs_.control(
        "INBOUND inbound/\nNODE 2:250/100\nOUTBOUND outbound/\nNOWAIT\nAREA 1 TESTAREA\n"
        "2:250/1 SECRET *&\n2:250/300 DOWNPW\n");
    fs::create_directories(bbs_.outbound());
    zelvik_history h;
    std::string why;
    ok_ = h.open(history(), &why);
    std::vector<history_entry_def> batch;
    for (uint64_t i = 0; ok_ && i < recorded; ++i) {
      batch.push_back(filler(i, now_));
      if (batch.size() == 10000 || i + 1 == recorded) {
        ok_ = h.record(batch, 0, &why);
        batch.clear();
      }
    }
    if (!ok_) fprintf(stderr, "history_bench: %s\n", why.c_str());
  }
  bool ok() const { return ok_; }

  // One run of the program over `tics` new TICs, then the history's own calls alone:
  // the look-up every new TIC makes, and a record of a batch of `tics` files.
  bool round(int r, int tics, Figures* f) {
    for (int i = 0; i < tics; ++i) {
      fx::Tic tic;
      tic.area = "TESTAREA";
      tic.origin = tic.from = "2:250/1";
      tic.file = "N" + std::to_string(r) + "X" + std::to_string(i) + ".ZIP";
      tic.desc = "New file";
      tic.extra = {"Seenby 2:250/1"};
      bbs_.hatch("T" + std::to_string(r) + "X" + std::to_string(i) + ".TIC", tic,
                 "round " + std::to_string(r) + " file " + std::to_string(i));
    }
    Timing t = run_program(bbs_.root());
    if (t.wall < 0 || !fx::list_dir(bbs_.inbound()).empty()) {
      fprintf(stderr, "history_bench: the run failed or left TICs in %s\n", bbs_.root().c_str());
      return false;
    }
    f->wall.push_back(t.wall / tics);
    f->cpu.push_back(t.cpu / tics);
    // The outbound is emptied as the mailer would, so every round finds it the same.
    for (const auto& e : fs::directory_iterator(bbs_.outbound())) fs::remove_all(e.path());

    zelvik_history h;
    std::string why;
    if (!h.open(history(), &why)) return false;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) {
      history_entry_def e = filler((static_cast<uint64_t>(i) * 7919u + r) % (recorded_ + 1), now_);
      e.crc ^= 1;  // not there: the walk a new file takes
      h.took(e.area, e.name, e.size, e.crc, now_ - 30 * 86400);
    }
    f->lookup_us.push_back(seconds_since(start) / 2000 * 1e6);
    std::vector<history_entry_def> batch;
    for (int i = 0; i < tics; ++i)
      batch.push_back(filler(recorded_ + 1000000 + static_cast<uint64_t>(r * tics + i), now_));
    start = std::chrono::steady_clock::now();
    if (!h.record(batch, now_ - 40 * 86400, &why)) return false;
    f->record_us.push_back(seconds_since(start) / tics * 1e6);
    return true;
  }

 private:
  std::string history() const { return bbs_.root() + "/" + kHistoryFile; }
  fx::BbsTree bbs_;
  uint64_t recorded_;
  int64_t now_ = time(nullptr);
  bool ok_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  const uint64_t small = smoke ? 100 : 1000, large = smoke ? 2000 : 100000;
  const int rounds = smoke ? 1 : 11, tics = smoke ? 10 : 200;
  Node a(small), b(large);
  if (!a.ok() || !b.ok()) return 1;
  // The two sizes take turns, round by round, so that the load of a shared machine
  // falls on both alike.
  Figures fa, fb;
  for (int r = 0; r < rounds; ++r)
    if (!a.round(r, tics, &fa) || !b.round(r, tics, &fb)) return 1;
  printf("history_bench: %d rounds of %d new TICs each, the sizes in turn; medians per TIC\n",
         rounds, tics);
  printf("  %-26s %12s %12s %8s\n", "(files already recorded)", std::to_string(small).c_str(),
         std::to_string(large).c_str(), "ratio");
  auto row = [](const char* what, const std::vector<double>& x, const std::vector<double>& y,
                double scale, const char* unit) {
    const double mx = median(x) * scale, my = median(y) * scale;
    printf("  %-26s %9.3f %s %9.3f %s %7.2fx\n", what, mx, unit, my, unit, mx > 0 ? my / mx : 0);
  };
  row("run, wall", fa.wall, fb.wall, 1e3, "ms");
  row("run, processor", fa.cpu, fb.cpu, 1e3, "ms");
  row("history look-up", fa.lookup_us, fb.lookup_us, 1, "us");
  row("history record", fa.record_us, fb.record_us, 1, "us");
  std::vector<double> ha, hb;
  for (size_t i = 0; i < fa.lookup_us.size(); ++i) {
    ha.push_back(fa.lookup_us[i] + fa.record_us[i]);
    hb.push_back(fb.lookup_us[i] + fb.record_us[i]);
  }
  row("history, both calls", ha, hb, 1, "us");
  return 0;
}
