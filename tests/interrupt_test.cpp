// A batch of TICs over several areas, with downlinks and Replaces lines, tossed by runs
// that are killed (SIGKILL) at moments spread over the measured length of an uninterrupted
// run, until a run ends by itself with nothing left to import. In the default mode (the
// one-second wait between forwards) and with NOWAIT, whatever moment a kill meets: each
// file ends in its area once with its bytes, is indexed once, listed once and queued once
// per downlink; no outgoing TIC is left that no flow file names; no temporary or
// progress record is left; no data file stays in the inbound without its TIC.
//
// ZELVIK_KILLS_NOWAIT and ZELVIK_KILLS_WAIT set the number of kills in each mode (CI's
// .ci/extra-kill.sh raises them).
// The runs skip the sync itself (ZELVIK_NO_SYNC=1): a kill leaves what the page cache
// holds, so the sync changes nothing a kill can see, only how long a run takes; the
// order of syncs and deletes is the durability test's.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "robust_fixtures.h"
#include "src.h"

namespace {

struct Mode {
  const char* name;
  const char* kills_env;
  bool nowait;
  int tics;             // per batch
  int default_kills;    // kills in all, unless ZELVIK_KILLS says otherwise
  int kills_per_batch;  // then the next run is let finish, so every batch ends
};

int kills_wanted(const Mode& m) {
  const char* env = getenv(m.kills_env);
  int n = env ? atoi(env) : 0;
  return n > 0 ? n : m.default_kills;
}

bool nothing_acceptable_left(const rb::Net& net) {
  for (const auto& h : net.hatched)
    if (fx::exists(net.bbs.inbound() + h.tic) && fx::exists(net.bbs.inbound() + h.file))
      return false;
  return true;
}

using Clock = std::chrono::steady_clock;

// The length of one run over a fresh batch, uninterrupted, in microseconds.
long run_length_us(const Mode& m, unsigned seed, const std::vector<std::string>& env) {
  rb::Net net(3, "", true, m.nowait);
  net.hatch_batch(m.tics, true, seed);
  const auto t0 = Clock::now();
  pid_t pid = rb::start(net.root(), "", env);
  rb::finished(pid);
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
}

void kill_and_audit(const Mode& m) {
  std::mt19937 rng(20261222);
  const auto started = Clock::now();
  // A leftover busy flag of a killed run is waited for only briefly.
  const std::vector<std::string> env = {"ZELVIK_SHARE_WAIT=0.2", "ZELVIK_NO_SYNC=1"};
  // Measured once, perhaps while other tests load the machine: a kill that finds a fresh
  // batch's run already ended shortens it, so the kills keep meeting runs however fast
  // they become (the later runs of a batch have less left to do, and end sooner).
  long length = std::max(1000L, run_length_us(m, 1, env));
  const int wanted = kills_wanted(m);
  int kills = 0, batches = 0, runs = 0;
  std::map<std::string, int> repeats;

  while (kills < wanted) {
    rb::Net net(3, "", true, m.nowait);
    net.hatch_batch(m.tics, true, static_cast<unsigned>(rng()));
    ++batches;
    int clean_runs = 0, batch_kills = 0;
    for (bool fresh = true;; fresh = false) {
      pid_t pid = rb::start(net.root(), "", env);
      const bool sent = batch_kills < m.kills_per_batch && kills < wanted;
      if (sent) {
        usleep(static_cast<useconds_t>(rng() % static_cast<unsigned long>(length)));
        kill(pid, SIGKILL);
      }
      ++runs;
      if (!rb::finished(pid)) {
        ++kills;
        ++batch_kills;
        continue;
      }
      if (sent && fresh) length = std::max(1000L, length * 9 / 10);
      // A run that ended by itself and left an acceptable TIC behind twice is a fault
      // the audit shows.
      if (nothing_acceptable_left(net) || ++clean_runs == 2) break;
    }
    rb::Audit a = rb::audit(net);
    EXPECT_TRUE(a.faults.empty()) << m.name << " batch " << batches << ": " << rb::describe(a);
    EXPECT_TRUE(a.repeats.empty()) << m.name << " batch " << batches << ": " << rb::describe(a);
    EXPECT_EQ(a.waiting, 0) << rb::describe(a);
    EXPECT_EQ(a.stale, 0) << rb::describe(a);
    EXPECT_EQ(a.imported, m.tics - static_cast<int>(std::count_if(
                                       net.hatched.begin(), net.hatched.end(),
                                       [](const rb::Hatched& h) { return !h.replaces.empty(); })))
        << rb::describe(a);
    for (const auto& [kind, n] : a.repeats) repeats[kind] += n;
    if (::testing::Test::HasFailure()) break;
  }
  double secs = std::chrono::duration<double>(Clock::now() - started).count();
  printf("%s: %d kills over a run of %.1f ms, in %d runs over %d batches of %d TICs, %.1f s\n",
         m.name, kills, length / 1000.0, runs, batches, m.tics, secs);
  for (const auto& [kind, n] : repeats)
    printf("  repeated after a kill: %s x%d\n", kind.c_str(), n);
}

TEST(Interruption, KillsWithNowaitRepeatNothingAndLoseNothing) {
  kill_and_audit({"NOWAIT", "ZELVIK_KILLS_NOWAIT", true, 120, 40, 60});
}

// One second a forward: a run of 2 TICs with two downlinks each lasts about 4 s.
TEST(Interruption, KillsInTheDefaultModeRepeatNothingAndLoseNothing) {
  kill_and_audit({"default mode", "ZELVIK_KILLS_WAIT", false, 2, 5, 6});
}

// Temporaries a killed run left between making and renaming them (a copy into an area, a
// rewritten file list) go at the next scan's start, even when no later TIC writes beside
// them again; one a live process holds stays.
TEST(Interruption, TemporariesOfKilledRunsAreClearedAtTheScansStart) {
  rb::Net net(2);
  const std::string list0 = net.areas[0].list;
  const std::string list_dir = list0.substr(0, list0.rfind('/') + 1);
  const std::vector<std::string> left = {
      net.path(list_dir + "." + list0.substr(list_dir.size()) + ".zvtmp0"),
      net.path(net.areas[1].dir + ".NEW.ZIP.zvtmp2"), net.path("inbound/.T0001.TIC.zvtmp0")};
  for (const std::string& f : left) fx::write_file(f, "half");
  const std::string live = net.path(net.areas[1].dir + ".LIVE.ZIP.zvtmp0");
  FILE* held = nullptr;
  ASSERT_EQ(src_take_hold(live.c_str(), &held), SrcHold::taken);
  rb::run(net.root());
  for (const std::string& f : left) EXPECT_FALSE(fx::exists(f)) << f;
  EXPECT_TRUE(fx::exists(live));
  src_drop_hold(live.c_str(), &held);
}

}  // namespace
