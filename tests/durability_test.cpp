// Durable before delete: a TIC and its inbound file are deleted only after everything
// their import wrote is on stable storage. Seen two ways: through the platform layer's
// seam (the order of syncs and removals in a run in this process), and, where strace is
// installed, in the system calls of the real program (no write, rename or copy between
// the last sync and the delete of an inbound TIC or file, and a sync before each).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform.h"
#include "progress.h"
#include "robust_fixtures.h"
#include "zelvik.h"

namespace {

struct Recorder : plat::FsObserver {
  std::vector<std::string> events;  // "sync NAME" or "remove NAME"
  void synced(const std::string& name) override { events.push_back("sync " + name); }
  void removed(const std::string& name) override { events.push_back("remove " + name); }
};

bool in_inbound(const std::string& event) {
  return event.find("inbound/") != std::string::npos;
}

TEST(Durability, EveryInboundDeleteComesAfterTheBatchSync) {
  rb::Net net(2);
  net.hatch_batch(6, true, 11);
  Recorder rec;
  plat::set_fs_observer(&rec);
  fx::run_in_process(net.root());
  plat::set_fs_observer(nullptr);

  rb::Audit a = rb::audit(net);
  EXPECT_TRUE(a.faults.empty()) << rb::describe(a);
  EXPECT_EQ(a.waiting, 0) << rb::describe(a);
  // Every TIC and data file that left the inbound did so after a sync, and no sync
  // came between two deletes of the batch: the batch was synced once, then deleted.
  size_t first_sync = rec.events.size(), deletes = 0;
  for (size_t i = 0; i < rec.events.size(); ++i) {
    const std::string& e = rec.events[i];
    if (e.rfind("sync ", 0) == 0 && first_sync == rec.events.size()) first_sync = i;
    if (e.rfind("remove ", 0) == 0 && in_inbound(e)) {
      ++deletes;
      EXPECT_GT(i, first_sync) << e << " before any sync";
    }
  }
  EXPECT_GE(deletes, 12u) << [&] {
    std::string s;
    for (const auto& e : rec.events) s += e + "\n";
    return s;
  }();  // six TICs and their files, and their records
  std::string all;
  for (const auto& e : rec.events) all += e + "\n";
  EXPECT_NE(first_sync, rec.events.size()) << all;
}

// The progress record holds what was noted, in order, whether a line went at once or
// with the next one; a line a kill broke off is never read and is cut away before the
// next note; a TIC without a record reads as nothing done.
TEST(Durability, TheProgressRecordKeepsWhatWasNotedAndOnlyWholeLines) {
  fx::TempDir d;
  const std::string tic = d.path() + "/IN.TIC";
  const std::string record = tic + ".zvstep";
  {
    tic_progress p(tic.c_str());
    p.load();
    EXPECT_TRUE(p.empty());
    EXPECT_FALSE(fx::exists(record));  // looking made nothing
    p.note_later("file IN.ZIP");
    ASSERT_TRUE(p.note("crc 1A2B"));
    EXPECT_EQ(fx::read_file(record), "file IN.ZIP\ncrc 1A2B\n");
    p.note_later("copied");
    EXPECT_EQ(fx::read_file(record), "file IN.ZIP\ncrc 1A2B\n");  // not yet
    p.close();
    EXPECT_EQ(fx::read_file(record), "file IN.ZIP\ncrc 1A2B\ncopied\n");
  }
  // A kill in the middle of a write left half a line.
  fx::write_file(record, "file IN.ZIP\ncrc 1A2B\ncopied\nindex 12");
  tic_progress p(tic.c_str());
  p.load();
  EXPECT_TRUE(p.has("copied"));
  EXPECT_EQ(p.last("index"), "");
  p.note_later("indexed");
  ASSERT_TRUE(p.note("done"));
  p.close();
  EXPECT_EQ(fx::read_file(record), "file IN.ZIP\ncrc 1A2B\ncopied\nindexed\ndone\n");
}

// A link's busy flag is taken once per batch and goes after the batch's sync, so the
// mailer sends the new queue entries only once they are durable; in the default mode
// every pause lets go of it first, so the mailer is never kept from a link while the
// run waits.
TEST(Durability, ALinksBusyFlagLastsTheBatchAndNoPause) {
  struct Case {
    const char* name;
    bool nowait;
    size_t removals;  // of each link's flag
  };
  for (const Case& c : {Case{"NOWAIT", true, 1u}, Case{"default mode", false, 4u}}) {
    SCOPED_TRACE(c.name);
    rb::Net net(2, "", true, c.nowait);
    net.hatch_batch(4, false, 13);
    fx::DrivenClock clock(1700000000);
    Recorder rec;
    plat::set_fs_observer(&rec);
    fx::run_in_process(net.root());
    plat::set_fs_observer(nullptr);
    EXPECT_EQ(rb::audit(net).imported, 4);
    std::string all;
    for (const auto& e : rec.events) all += e + "\n";
    for (const char* flag : {"outbound/00640002.bsy", "outbound/00640003.bsy"}) {
      SCOPED_TRACE(flag);
      std::vector<size_t> at;
      for (size_t i = 0; i < rec.events.size(); ++i)
        if (rec.events[i] == std::string("remove ") + flag) at.push_back(i);
      EXPECT_EQ(at.size(), c.removals) << all;
      if (c.nowait && !at.empty()) {
        auto sync = std::find_if(rec.events.begin(), rec.events.end(),
                                 [](const std::string& e) { return e.rfind("sync ", 0) == 0; });
        EXPECT_LT(sync - rec.events.begin(), static_cast<long>(at[0])) << all;
      }
      EXPECT_FALSE(fx::exists(net.path(flag)));
    }
  }
}

// The real program under strace: between the last syncfs and each unlink of an inbound
// TIC or data file there is no write, rename, truncate or copy to any file but the
// console, and there is a syncfs before the first such unlink.
TEST(Durability, TheRealProgramSyncsBeforeItDeletesFromTheInbound) {
  if (!fx::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace";
  rb::Net net(2);
  net.hatch_batch(6, true, 12);
  const std::string trace = net.path("trace.txt");
  int status = -1;
  fx::run_child({"/usr/bin/strace", "-f", "-qq", "-o", trace, "-e",
                 "trace=write,pwrite64,writev,rename,renameat,renameat2,ftruncate,"
                 "copy_file_range,unlink,unlinkat,syncfs,fsync,fdatasync,sync",
                 fx::zelvik_binary()},
                net.root(), &status,
                // A leak checker cannot run under a tracer: a sanitized build does without.
                {"ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(status, 0);
  std::vector<std::string> calls;
  {
    FILE* f = fopen(trace.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[4096];
    while (fgets(line, sizeof line, f)) calls.emplace_back(line);
    fclose(f);
  }
  remove(trace.c_str());
  const std::regex console(R"(^\d+\s+write\([12],)");
  const std::regex changes(
      R"(^\d+\s+(write|pwrite64|writev|rename|renameat|renameat2|ftruncate|copy_file_range)\()");
  const std::regex syncs(R"(^\d+\s+(syncfs|fsync|fdatasync|sync)\()");
  const std::regex inbound_unlink(R"re(^\d+\s+unlink(at)?\(.*"[^"]*inbound/[^"]*\.(TIC|ZIP)")re");
  bool synced_since_change = false, any_sync = false;
  int unlinks = 0;
  std::string last_change;
  for (const std::string& c : calls) {
    if (std::regex_search(c, syncs)) {
      synced_since_change = any_sync = true;
    } else if (std::regex_search(c, changes) && !std::regex_search(c, console)) {
      synced_since_change = false;
      last_change = c;
    } else if (std::regex_search(c, inbound_unlink)) {
      ++unlinks;
      EXPECT_TRUE(synced_since_change) << c << "follows, with no sync between: " << last_change;
    }
  }
  EXPECT_TRUE(any_sync);
  EXPECT_EQ(unlinks, 12);  // six TICs and their six files
}

}  // namespace
