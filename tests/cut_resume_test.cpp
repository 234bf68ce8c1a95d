// What the next run does with the states a power cut leaves: a progress record on the disk
// while what it vouches for is not (a list line, an index record, an outgoing TIC's text),
// or the other way round (the appends on the disk, the record lost). Each state is made
// from a run stopped right after its batch's sync, before its deletes, and then damaged
// as a cut may damage it; the next run must end with every count right and nothing
// doubled. (.ci/extra-powercut.sh replays real cuts on a recording disk.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform.h"
#include "robust_fixtures.h"
#include "zelvik.h"

namespace {

// Ends the process at the batch's sync, once every TIC's record says done: the imports
// are done and noted, nothing is deleted yet. (The size record's own syncs come earlier.)
struct StopAtSync : plat::FsObserver {
  std::string inbound;
  size_t tics = 0;
  void synced(const std::string&) override {
    size_t done = 0;
    for (const std::string& n : fx::list_dir(inbound))
      if (n.size() > 7 && n.compare(n.size() - 7, 7, ".zvstep") == 0 &&
          fx::read_file(inbound + n).find("\ndone\n") != std::string::npos)
        ++done;
    if (done == tics) _exit(0);
  }
};

void toss_until_sync(const std::string& root) {
  StopAtSync stop;
  stop.inbound = root + "/inbound/";
  stop.tics = 6;
  plat::set_fs_observer(&stop);
  fx::run_in_process(root);
  _exit(1);  // no sync came
}

// The inbound's names that end in `tail`.
std::vector<std::string> named(const rb::Net& net, const std::string& tail) {
  std::vector<std::string> out;
  for (const std::string& n : fx::list_dir(net.bbs.inbound()))
    if (n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0)
      out.push_back(n);
  return out;
}

std::string drop_lines_naming(const std::string& text, const std::string& what) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (line.find(what) == std::string::npos) out += line;
  }
  return out;
}

// The text from the first line naming `what` to the end turned into NUL bytes, the length
// kept: an append whose size reached the disk and whose data did not.
std::string torn_from(const std::string& text, const std::string& what) {
  size_t at = text.find(what);
  if (at == std::string::npos) return text;
  at = text.rfind('\n', at);
  at = at == std::string::npos ? 0 : at + 1;
  return text.substr(0, at) + std::string(text.size() - at, '\0');
}

// NUL bytes in a list, or an index record of nothing but NULs: a torn append left behind.
bool holds_torn_append(const std::string& text, size_t record) {
  if (record == 1) return text.find('\0') != std::string::npos;
  for (size_t at = 0; at < text.size(); at += record)
    if (text.find_first_not_of('\0', at) >= std::min(text.size(), at + record)) return true;
  return false;
}

TEST(CutResume, NeitherARecordAheadOfTheDiskNorAppendsAheadOfTheRecordCostAnything) {
  struct Case {
    const char* what;
    std::function<void(rb::Net&)> cut;  // what the power cut lost
    // Without its record a forward cannot be told from one not made: it is made again,
    // the one thing a cut may cost.
    bool forwards_doubled = false;
  };
  const Case cases[] = {
      {"records say done, the list lines are lost",
       [](rb::Net& net) {
         for (const auto& a : net.areas) {
           const std::string list = net.path(a.list);
           fx::write_file(list, drop_lines_naming(fx::read_file(list), ".ZIP"));
         }
       }},
      {"records say done, the index records are lost",
       [](rb::Net& net) { fx::write_file(net.path(net.areas[0].fdb), ""); }},
      {"records say done, the list lines' text is lost, their length kept",
       [](rb::Net& net) {
         for (const auto& a : net.areas) {
           const std::string list = net.path(a.list);
           fx::write_file(list, torn_from(fx::read_file(list), ".ZIP"));
         }
       }},
      {"records say done, the index records' text is lost, their length kept",
       [](rb::Net& net) {
         const std::string db = net.path(net.areas[0].fdb);
         fx::write_file(db, std::string(fx::read_file(db).size(), '\0'));
       }},
      {"records say done, the outgoing TICs' text is lost",
       [](rb::Net& net) {
         for (const std::string& n : fx::list_dir(net.bbs.outbound()))
           if (n.rfind("TK", 0) == 0) fx::write_file(net.bbs.outbound() + n, "");
       }},
      {"the records are lost, every append is on the disk",
       [](rb::Net& net) {
         for (const std::string& n : named(net, ".zvstep")) unlink((net.bbs.inbound() + n).c_str());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rb::Net net(2);
    net.hatch_batch(6, false, 5);
    EXPECT_EXIT(toss_until_sync(net.root()), testing::ExitedWithCode(0), "");
    ASSERT_FALSE(named(net, ".zvstep").empty());  // the state: done, not yet deleted
    ASSERT_FALSE(named(net, ".zvsize").empty());
    c.cut(net);

    const std::string console = rb::run(net.root());
    rb::Audit a = rb::audit(net);
    EXPECT_TRUE(a.faults.empty()) << rb::describe(a) << "\n" << console;
    if (c.forwards_doubled) a.repeats.erase("forward");
    EXPECT_TRUE(a.repeats.empty()) << rb::describe(a);
    EXPECT_EQ(a.imported, 6) << rb::describe(a);
    EXPECT_EQ(a.waiting, 0);
    EXPECT_TRUE(named(net, ".zvsize").empty());  // a clean end takes its record away
    for (const auto& area : net.areas) {
      EXPECT_FALSE(holds_torn_append(fx::read_file(net.path(area.list)), 1)) << area.list;
      if (!area.fdb.empty()) {
        EXPECT_FALSE(holds_torn_append(fx::read_file(net.path(area.fdb)), 128)) << area.fdb;
      }
    }
  }
}

}  // namespace
