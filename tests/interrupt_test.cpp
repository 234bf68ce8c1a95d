// A batch of TICs over several areas, with downlinks and Replaces lines, tossed by runs
// that are killed (SIGKILL) at random moments until a run ends by itself with nothing
// left to import. Whatever moment a kill meets, each file ends in its area once with its
// bytes, every list line, index record and flow-file entry names a file that is there,
// and nothing half-made stays behind. The repeats that a kill between two steps can cause
// are counted and shown.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>

#include "robust_fixtures.h"

namespace {

// Enough runs killed to meet every step of an import many times over.
constexpr int kKillsWanted = 300;
constexpr int kTicsPerBatch = 300;
constexpr int kMaxDelayUs = 30000;
// After this many kills in one batch the next run is let finish, so every batch ends
// even when runs grow slower than the kill delays.
constexpr int kKillsPerBatch = 150;

bool nothing_acceptable_left(const rb::Net& net) {
  for (const auto& h : net.hatched)
    if (fx::exists(net.bbs.inbound() + h.tic) && fx::exists(net.bbs.inbound() + h.file))
      return false;
  return true;
}

TEST(Interruption, RunsKilledAtRandomMomentsLoseNothing) {
  std::mt19937 rng(20261222);
  const auto started = std::chrono::steady_clock::now();
  int kills = 0, batches = 0, runs = 0;
  std::map<std::string, int> repeats;
  // A leftover busy flag of a killed run is waited for only briefly.
  const std::vector<std::string> env = {"ZELVIK_SHARE_WAIT=0.2"};

  while (kills < kKillsWanted) {
    rb::Net net(3);
    net.hatch_batch(kTicsPerBatch, true, static_cast<unsigned>(rng()));
    ++batches;
    int clean_runs = 0, batch_kills = 0;
    for (;;) {
      pid_t pid = rb::start(net.root(), "", env);
      if (batch_kills < kKillsPerBatch) {
        usleep(rng() % kMaxDelayUs);
        kill(pid, SIGKILL);
      }
      ++runs;
      if (!rb::finished(pid)) {
        ++kills;
        ++batch_kills;
        continue;
      }
      // A run that ended by itself and left an acceptable TIC behind twice is a fault
      // the audit shows.
      if (nothing_acceptable_left(net) || ++clean_runs == 2) break;
    }
    rb::Audit a = rb::audit(net);
    EXPECT_TRUE(a.faults.empty()) << "batch " << batches << ": " << rb::describe(a);
    EXPECT_EQ(a.waiting, 0) << rb::describe(a);
    for (const auto& [kind, n] : a.repeats) repeats[kind] += n;
    printf("batch %d: %s\n", batches, rb::describe(a).c_str());
    if (HasFailure()) break;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  printf("%d kills survived in %d runs over %d batches of %d TICs, %.1f s\n", kills, runs, batches,
         kTicsPerBatch, secs);
  for (const auto& [kind, n] : repeats)
    printf("  repeated after a kill: %s x%d\n", kind.c_str(), n);
}

}  // namespace
