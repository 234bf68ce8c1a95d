// hub_test.cpp — what a hub carries beyond its own areas: files hatched as this node,
// passthrough areas, and the announcements of a run's new files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "areactl.h"
#include "findex.h"
#include "fixtures.h"
#include "net.h"
#include "robust_fixtures.h"
#include "src.h"
#include "zelvik.h"

namespace {

using Lines = std::vector<std::string>;

// 1700003600 = Tue Nov 14 23:13:20 2023 UTC.
constexpr int64_t kT = 1700003600;

Lines lines_of(const std::string& text) {
  Lines out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string l = text.substr(at, nl - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  if (at < text.size()) out.push_back(text.substr(at));
  return out;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// zelvik-admin with its arguments in `dir`; its exit status, stdout and stderr together.
int admin(const std::string& dir, std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), fx::admin_binary());
  std::vector<std::string> sh = {"/bin/sh", "-c", ""};
  for (const auto& a : args) sh[2] += "'" + a + "' ";
  sh[2] += "2>&1";
  int status = -1;
  std::string text = fx::run_child(sh, dir, &status);
  if (out) *out = text;
  return status;
}

// The flow-file lines of a link 2:250/N (normal flavour) in the outbound, CR LF cut.
Lines flow_of(const fx::BbsTree& bbs, int node) {
  char name[32];
  snprintf(name, sizeof name, "00FA%04X.FLO", node);
  Lines out;
  for (const auto& l : lines_of(fx::read_file(bbs.outbound() + name)))
    if (!l.empty()) out.push_back(l);
  return out;
}

// A hub 2:250/100 with one area of its own, NODELIST (number 1, list and index), whose
// uplink 2:250/1 may send ("*") and is sent files, two downlinks (2:250/2 normal,
// 2:250/3 never sent files: "&"), and a passthrough area PASS with the uplink and three
// downlinks 2:250/2, 2:250/4, 2:250/5.
struct Hub {
  fx::BbsTree bbs;
  std::string area;
  explicit Hub(const std::string& extra = "") {
    area = bbs.area_dir("nodes");
    bbs.areas({fx::area(1, "Nodelists", area, area + "files.bbs", area + "files.fdb")});
    bbs.control("NODE 2:250/100\nOUTBOUND " + bbs.outbound() + "\nINBOUND " + bbs.inbound() +
                "\nLOGFILE zelvik.log\nNOWAIT\n" + extra +
                "AREA 1 NODELIST\n2:250/1 UPPW *\n2:250/2 DPW2\n2:250/3 DPW3 &\n"
                "AREA 0 PASS passthrough\n2:250/1 UPPW *\n2:250/2 DPW2\n2:250/4 DPW4\n"
                "2:250/5 DPW5\n");
  }
  std::string root() const { return bbs.root(); }
  // A TIC of the uplink for `tag` with the file `name`.
  void from_uplink(const std::string& tic, const std::string& tag, const std::string& name,
                   const std::string& data, const std::string& desc = "A file") {
    fx::Tic t;
    t.area = tag;
    t.from = t.origin = "2:250/1";
    t.file = name;
    t.desc = desc;
    t.pw = "UPPW";
    t.extra = {"Path 2:250/1 1700000000", "Seenby 2:250/1"};
    bbs.hatch(tic, t, data);
  }
};

// ---- Hatching as this node -----------------------------------------------------------

TEST(HatchAsNode, EveryLinkThatIsSentFilesGetsItWithOurPathOnceAndOurAreaImportsIt) {
  Hub hub;
  fx::write_file(hub.root() + "/weekly.zip", "nodelist bytes");
  std::string out;
  ASSERT_EQ(admin(hub.root(),
                  {"hatch", "--area", "nodelist", "--file", hub.root() + "/weekly.zip", "--desc",
                   "Weekly nodelist", "--name", "NODELIST.Z45"},
                  &out),
            0)
      << out;
  EXPECT_TRUE(has(out, "hatched NODELIST.Z45 into NODELIST as 2:250/100")) << out;
  // Nothing reaches the inbound: a hatch is not a TIC from a link.
  EXPECT_TRUE(fx::list_dir(hub.bbs.inbound()).empty());

  std::string console;
  {
    fx::DrivenClock clock(kT);
    console = fx::run_in_process(hub.root());
  }
  // Imported into our own area: the file, its list line and its index record.
  EXPECT_EQ(fx::read_file(hub.area + "NODELIST.Z45"), "nodelist bytes");
  EXPECT_TRUE(
      has(fx::read_file(hub.area + "files.bbs"), "NODELIST.Z45   [00] Weekly nodelist\r\n"));
  EXPECT_EQ(fx::read_file(hub.area + "files.fdb").size(), findex::kRecordSize);
  // The uplink ("*": it sends and is sent files) and the downlink get it; the link marked
  // "&" does not.
  const Lines up = flow_of(hub.bbs, 1), down = flow_of(hub.bbs, 2);
  ASSERT_EQ(up.size(), 2u);
  ASSERT_EQ(down.size(), 2u);
  EXPECT_TRUE(flow_of(hub.bbs, 3).empty());
  EXPECT_EQ(up[0], hub.area + "NODELIST.Z45");
  const std::string crc = fx::hex(fx::reference_crc("nodelist bytes"));
  const Lines tic = lines_of(fx::read_file(up[1].substr(1)));
  const Lines want = {"Area NODELIST",
                      "Origin 2:250/100",
                      "From 2:250/100",
                      "File NODELIST.Z45",
                      "Desc Weekly nodelist",
                      "Crc " + std::string(8 - crc.size(), '0') + crc,
                      "Created by Zelvik 1.05",
                      "To 2:250/1",
                      "Lfile weekly.zip",
                      "Size 14",
                      "Path 2:250/100 1700003600 Tue Nov 14 23:13:20 2023 GMT",
                      "Seenby 2:250/1",
                      "Seenby 2:250/2",
                      "Seenby 2:250/3",
                      "Pw UPPW"};
  EXPECT_EQ(tic, want);
  EXPECT_EQ(lines_of(fx::read_file(down[1].substr(1))).back(), "Pw DPW2");
  // The hatch directory is empty again.
  EXPECT_TRUE(fx::list_dir(hub.root() + "/hatch").empty()) << console;
}

TEST(HatchAsNode, ReplacesRemovesOurOlderFileAndIsPassedOn) {
  Hub hub;
  fx::write_file(hub.area + "NODELIST.Z38", "old");
  fx::write_file(hub.area + "files.bbs",
                 fx::crlf("NODELIST.Z38   [00] Old list\nOTHER.ZIP      [00] Other\n"));
  fx::write_file(hub.root() + "/NODELIST.Z45", "new");
  ASSERT_EQ(admin(hub.root(), {"hatch", "--area", "NODELIST", "--file",
                               hub.root() + "/NODELIST.Z45", "--replaces", "NODELIST.Z38"}),
            0);
  fx::run_in_process(hub.root());
  EXPECT_FALSE(fx::exists(hub.area + "NODELIST.Z38"));
  EXPECT_EQ(fx::read_file(hub.area + "files.bbs"),
            fx::crlf("OTHER.ZIP      [00] Other\nNODELIST.Z45   [00] NODELIST.Z45\n"));
  const Lines down = flow_of(hub.bbs, 2);
  ASSERT_EQ(down.size(), 2u);
  const Lines tic = lines_of(fx::read_file(down[1].substr(1)));
  EXPECT_NE(std::find(tic.begin(), tic.end(), "Replaces NODELIST.Z38"), tic.end());
  // No Lfile line: the file's own name is its DOS name.
  for (const auto& l : tic) EXPECT_NE(l.rfind("Lfile", 0), 0u) << l;
}

TEST(HatchAsNode, RefusesWhatTheRunCouldNotSendAndSaysWhatToFix) {
  Hub hub;
  fx::write_file(hub.root() + "/A.ZIP", "a");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::string file = hub.root() + "/A.ZIP";
  const Case cases[] = {
      {{"hatch", "--area", "NOSUCH", "--file", file}, "area NOSUCH is not in"},
      {{"hatch", "--area", "NODELIST", "--file", hub.root() + "/missing"}, "does not exist"},
      {{"hatch", "--area", "NODELIST", "--file", file, "--name", "LONGER_THAN.DOS"},
       "is not a DOS name"},
      {{"hatch", "--file", file}, "hatch needs --area"},
      {{"hatch", "--area", "NODELIST", "--file", file, "--from", "2:250/5"},
       "sent from our main address 2:250/100"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(admin(hub.root(), c.args, &out), 1) << c.says;
    EXPECT_TRUE(has(out, c.says)) << out;
  }
  EXPECT_FALSE(fx::exists(hub.root() + "/hatch/A.ZIP"));

  // A second hatch of a name that still waits would overwrite it: refused.
  ASSERT_EQ(admin(hub.root(), {"hatch", "--area", "NODELIST", "--file", file}), 0);
  fx::write_file(file, "b");
  std::string out;
  EXPECT_EQ(admin(hub.root(), {"hatch", "--area", "NODELIST", "--file", file}, &out), 1);
  EXPECT_TRUE(has(out, "still waits")) << out;
  EXPECT_EQ(fx::read_file(hub.root() + "/hatch/A.ZIP"), "a");

  // A file no TIC names (a hatch killed before its TIC) does not block the name.
  fx::write_file(hub.root() + "/hatch/LEFT.ZIP", "left over");
  fx::write_file(hub.root() + "/LEFT.ZIP", "new");
  EXPECT_EQ(
      admin(hub.root(), {"hatch", "--area", "NODELIST", "--file", hub.root() + "/LEFT.ZIP"}, &out),
      0)
      << out;
  EXPECT_EQ(fx::read_file(hub.root() + "/hatch/LEFT.ZIP"), "new");

  // Without a NODE line there is no address to hatch as.
  fx::TempDir bare;
  fx::write_file(bare / "zelvik.ctl", "AREA 1 NODELIST\r\n");
  EXPECT_EQ(admin(bare.path(), {"hatch", "--area", "NODELIST", "--file", file}, &out), 1);
  EXPECT_TRUE(has(out, "no NODE line")) << out;
}

// Hatches made while runs toss: each file is imported once and queued once per link,
// and none is left behind.
TEST(HatchAsNode, HatchesRacingTossesNeitherLoseNorDouble) {
  Hub hub;
  constexpr int kFiles = 24;
  for (int i = 0; i < kFiles; ++i)
    fx::write_file(hub.root() + "/F" + std::to_string(i) + ".ZIP", std::string(100 + i, 'x'));
  std::atomic<bool> done{false};  // read by the tossing thread
  std::thread tosser([&] {
    while (!done) {
      rb::run(hub.root());
    }
  });
  for (int i = 0; i < kFiles; ++i) {
    std::string out;
    EXPECT_EQ(admin(hub.root(),
                    {"hatch", "--area", "NODELIST", "--file",
                     hub.root() + "/F" + std::to_string(i) + ".ZIP"},
                    &out),
              0)
        << out;
  }
  done = true;
  tosser.join();
  rb::run(hub.root());
  EXPECT_TRUE(fx::list_dir(hub.root() + "/hatch").empty());
  for (int link : {1, 2}) {
    std::map<std::string, int> queued;
    for (const auto& l : flow_of(hub.bbs, link))
      if (l[0] != '^') ++queued[l];
    EXPECT_EQ(queued.size(), static_cast<size_t>(kFiles)) << "link " << link;
    for (const auto& [file, n] : queued) EXPECT_EQ(n, 1) << file;
  }
  const Lines list = lines_of(fx::read_file(hub.area + "files.bbs"));
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](auto& l) { return !l.empty(); }), kFiles);
}

// ---- Passthrough areas ---------------------------------------------------------------

// The files a downlink's flow file queues with '^' (deleted by the mailer once sent),
// TICs left out.
Lines passed_files(const fx::BbsTree& bbs, int node) {
  Lines out;
  for (const auto& l : flow_of(bbs, node))
    if (l[0] == '^' && !has(l, ".TIC")) out.push_back(l.substr(1));
  return out;
}

// What a mailer does once it has sent a link's queue: '^' entries deleted, flow file gone.
void mailer_sends(const fx::BbsTree& bbs, int node) {
  for (const auto& l : flow_of(bbs, node))
    if (l[0] == '^') unlink(l.substr(1).c_str());
  char name[32];
  snprintf(name, sizeof name, "00FA%04X.FLO", node);
  unlink((bbs.outbound() + name).c_str());
}

// Every file under `dir`, recursively, relative to it.
Lines files_under(const std::string& dir) {
  Lines out;
  for (const auto& n : fx::list_dir(dir)) {
    const std::string p = dir + "/" + n;
    if (plat::is_directory(p.c_str()))
      for (const auto& m : files_under(p)) out.push_back(n + "/" + m);
    else
      out.push_back(n);
  }
  return out;
}

TEST(Passthrough, ForwardedToEveryDownlinkNeverImportedAndGoneOnceTheLastMailerSent) {
  Hub hub;
  hub.from_uplink("P1.TIC", "PASS", "FILE.ZIP", "first");
  const std::string console = fx::run_in_process(hub.root());
  EXPECT_TRUE(fx::list_dir(hub.bbs.inbound()).empty()) << console;
  // Nothing in any file base; the uplink named on a Seenby line is not sent it back.
  EXPECT_EQ(fx::read_file(hub.area + "files.bbs"), "");
  EXPECT_TRUE(flow_of(hub.bbs, 1).empty());
  const std::string pass = hub.root() + "/passthrough";
  std::map<int, std::string> names;
  for (int link : {2, 4, 5}) {
    const Lines f = passed_files(hub.bbs, link);
    ASSERT_EQ(f.size(), 1u) << link;
    names[link] = f[0];
    EXPECT_EQ(fx::read_file(f[0]), "first");
    EXPECT_EQ(f[0].rfind(pass + "/", 0), 0u) << f[0];
    // The mailer sends each under the file's own name.
    EXPECT_EQ(f[0].substr(f[0].size() - 9), "/FILE.ZIP");
  }
  EXPECT_NE(names[2], names[4]);
  // One name per downlink, and the held copy itself is gone.
  EXPECT_EQ(files_under(pass).size(), 3u);

  // Two mailers send; the slow third downlink still has its file after the next runs.
  mailer_sends(hub.bbs, 2);
  mailer_sends(hub.bbs, 4);
  fx::run_in_process(hub.root());
  EXPECT_EQ(fx::read_file(names[5]), "first");
  mailer_sends(hub.bbs, 5);
  fx::run_in_process(hub.root());
  EXPECT_TRUE(fx::list_dir(pass).empty()) << files_under(pass).size();
}

TEST(Passthrough, ASecondFileOfTheSameNameNeverOverwritesTheQueuedOne) {
  Hub hub;
  hub.from_uplink("P1.TIC", "PASS", "FILE.ZIP", "first", "One");
  fx::run_in_process(hub.root());
  // With a Replaces line too: a passthrough area has nothing to remove (and no directory
  // of its own: the work directory's file of that name is not touched).
  fx::Tic t;
  t.area = "PASS";
  t.from = t.origin = "2:250/1";
  t.file = "FILE.ZIP";
  t.pw = "UPPW";
  t.extra = {"Replaces FILE.ZIP", "Seenby 2:250/1"};
  hub.bbs.hatch("P2.TIC", t, "second");
  fx::write_file(hub.root() + "/FILE.ZIP", "not ours");
  fx::run_in_process(hub.root());
  const Lines f = passed_files(hub.bbs, 5);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(fx::read_file(f[0]), "first");
  EXPECT_EQ(fx::read_file(f[1]), "second");
  EXPECT_EQ(fx::read_file(hub.root() + "/FILE.ZIP"), "not ours");
}

TEST(Passthrough, TheSameFileSentAgainIsADuplicateAndNotPassedOnTwice) {
  Hub hub;
  hub.from_uplink("P1.TIC", "PASS", "FILE.ZIP", "same bytes");
  fx::run_in_process(hub.root());
  hub.from_uplink("P2.TIC", "PASS", "FILE.ZIP", "same bytes");
  fx::run_in_process(hub.root());
  EXPECT_TRUE(has(fx::read_file(hub.root() + "/zelvik.log"), "Duplicate: FILE.ZIP"));
  for (int link : {2, 4, 5}) EXPECT_EQ(passed_files(hub.bbs, link).size(), 1u) << link;
}

TEST(Passthrough, KillsAtAnyMomentLoseNothingAndQueueNothingTwice) {
  constexpr int kTics = 12, kBatches = 16;
  auto data = [](int b, int i) {
    return std::string(size_t(1000) << ((b + i) % 8), static_cast<char>('a' + i));
  };
  auto name = [](int b, int i) {
    char n[16];
    snprintf(n, sizeof n, "B%02dF%02d.ZIP", b, i);
    return std::string(n);
  };
  auto batch = [&](Hub* hub, int b) {
    for (int i = 0; i < kTics; ++i)
      hub->from_uplink(name(b, i).substr(0, 6) + ".TIC", "PASS", name(b, i), data(b, i));
  };
  const std::vector<std::string> env = {"ZELVIK_NO_SYNC=1", "ZELVIK_SHARE_WAIT=1"};
  // An uninterrupted run over one batch gives the span the kills are spread over.
  long span_us = 0;
  {
    Hub probe;
    batch(&probe, 0);
    const auto t0 = std::chrono::steady_clock::now();
    rb::finished(rb::start(probe.root(), "", env));
    span_us = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count());
  }
  // Each batch: one run killed somewhere in that span (or a second run, when the first
  // was quicker), then one let finish.
  Hub hub;
  std::mt19937 rng(25);
  int kills = 0;
  for (int b = 0; b < kBatches; ++b) {
    batch(&hub, b);
    for (int tries = 0; tries < 3; ++tries) {
      pid_t pid = rb::start(hub.root(), "", env);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span_us + 1)));
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        rb::finished(pid);
        ++kills;
        break;
      }
      // The run was quicker than the probe (a machine less loaded now): the kills of the
      // next batches are spread over a shorter span.
      span_us = span_us * 2 / 3;
    }
    rb::run(hub.root());
    ASSERT_TRUE(fx::list_dir(hub.bbs.inbound()).empty()) << "batch " << b;
  }
  EXPECT_GE(kills, kBatches / 2);
  for (int link : {2, 4, 5}) {
    std::map<std::string, int> got;  // file name -> times queued
    for (const auto& f : passed_files(hub.bbs, link)) {
      const std::string leaf = f.substr(f.rfind('/') + 1);
      ++got[leaf];
      const int b = std::stoi(leaf.substr(1, 2)), i = std::stoi(leaf.substr(4, 2));
      EXPECT_EQ(fx::read_file(f), data(b, i)) << f;
    }
    EXPECT_EQ(got.size(), static_cast<size_t>(kTics * kBatches)) << "link " << link;
    for (const auto& [leaf, n] : got) EXPECT_EQ(n, 1) << leaf << " to link " << link;
    // Every queued TIC is there, and no outgoing TIC is left that no flow file names.
    for (const auto& l : flow_of(hub.bbs, link))
      if (has(l, ".TIC")) {
        EXPECT_TRUE(fx::exists(l.substr(1))) << l;
      }
  }
  int tics = 0;
  for (const auto& n : fx::list_dir(hub.bbs.outbound())) tics += has(n, ".TIC");
  EXPECT_EQ(tics, 3 * kTics * kBatches);
  // Nothing is held but the downlinks' names: 3 per file.
  EXPECT_EQ(files_under(hub.root() + "/passthrough").size(), size_t(3 * kTics * kBatches));
  for (int link : {2, 4, 5}) mailer_sends(hub.bbs, link);
  rb::run(hub.root());
  EXPECT_TRUE(fx::list_dir(hub.root() + "/passthrough").empty());
}

// ---- What came in --------------------------------------------------------------------

TEST(Announce, OneNetmailAndOneReportBlockPerRunGroupedByArea) {
  fx::BbsTree bbs;
  const std::string a = bbs.area_dir("a"), b = bbs.area_dir("b");
  bbs.areas({fx::area(1, "A", a, a + "files.bbs"), fx::area(2, "B", b, b + "files.bbs")});
  bbs.control("NODE 2:250/100\nOUTBOUND " + bbs.outbound() + "\nINBOUND " + bbs.inbound() +
              "\nNOWAIT\nANNOUNCE 2:250/7 Joe User\nREPORT newfiles.txt\n"
              "AREA 1 AAA\n2:250/1 PW *\nAREA 2 BBB\n2:250/1 PW *\nAREA 0 PASS passthrough\n"
              "2:250/1 PW *\n");
  auto tic = [&](const std::string& name, const std::string& area, const std::string& file,
                 const std::string& data, const std::string& desc, const std::string& lfile = "") {
    fx::Tic t;
    t.area = area;
    t.from = "2:250/1";
    t.file = file;
    t.desc = desc;
    t.pw = "PW";
    if (!lfile.empty()) t.extra = {"Lfile " + lfile};
    bbs.hatch(name, t, data);
  };
  tic("T1.TIC", "AAA", "ONE.ZIP", "12345", "First file");
  tic("T2.TIC", "BBB", "TWO.ZIP", "12", "Second file", "two-long-name.zip");
  tic("T3.TIC", "AAA", "THREE.ZIP", "1", "Third file");
  tic("T4.TIC", "PASS", "PASSED.ZIP", "1", "Not imported");
  {
    fx::DrivenClock clock(kT);
    setenv("TZ", "UTC", 1);
    tzset();
    fx::run_in_process(bbs.root());
  }
  const std::string text =
      "New files at 2:250/100, 2023-11-14 23:13\n"
      "\n"
      "Area AAA\n"
      "  ONE.ZIP                 5  First file\n"
      "  THREE.ZIP               1  Third file\n"
      "\n"
      "Area BBB\n"
      "  TWO.ZIP (two-long-name.zip)          2  Second file\n";
  EXPECT_EQ(fx::read_file(bbs.root() + "/newfiles.txt"), fx::crlf("\n" + text));

  Lines msgs;
  for (const auto& n : fx::list_dir(bbs.outbound()))
    if (n.size() > 4 && n.substr(n.size() - 4) == ".msg") msgs.push_back(n);
  ASSERT_EQ(msgs.size(), 1u);
  const std::string m = fx::read_file(bbs.outbound() + msgs[0]);
  ASSERT_GT(m.size(), netmsg::kHeaderSize);
  net_msg_def h;
  net_decode_header(reinterpret_cast<const unsigned char*>(m.data()), &h);
  EXPECT_STREQ(h.toname, "Joe User");
  EXPECT_STREQ(h.fromname, "Auto Control Tic");
  EXPECT_STREQ(h.subject, "New Files");
  EXPECT_EQ(h.to_zone, 2);
  EXPECT_EQ(h.to_net, 250);
  EXPECT_EQ(h.to_node, 7);
  EXPECT_EQ(h.fm_node, 100);
  EXPECT_EQ(h.attribute, 0x0180);
  std::string body = m.substr(netmsg::kHeaderSize);
  EXPECT_TRUE(has(body, "Area BBB\r\n  TWO.ZIP (two-long-name.zip)")) << body;
  EXPECT_FALSE(has(body, "PASSED.ZIP"));
  // The body file is gone.
  for (const auto& n : fx::list_dir(bbs.root())) EXPECT_NE(n.rfind("announce.", 0), 0u) << n;

  // A run that imports nothing writes neither.
  fx::run_in_process(bbs.root());
  EXPECT_EQ(fx::read_file(bbs.root() + "/newfiles.txt"), fx::crlf("\n" + text));

  // A file whose import a killed run finished (its record says done) is announced by the
  // run that looks it over and deletes its TIC.
  tic("K.TIC", "AAA", "K.ZIP", "kkk", "Finished later");
  fx::write_file(bbs.inbound() + "K.TIC.zvstep",
                 "file K.ZIP\ncrc " + fx::hex(fx::reference_crc("kkk")) + "\ndone\n");
  {
    fx::DrivenClock clock(kT + 60);
    fx::run_in_process(bbs.root());
  }
  EXPECT_TRUE(fx::list_dir(bbs.inbound()).empty());
  EXPECT_EQ(fx::read_file(bbs.root() + "/newfiles.txt"),
            fx::crlf("\n" + text + "New files at 2:250/100, 2023-11-14 23:14\n\nArea AAA\n" +
                     "  K.ZIP                   3  Finished later\n"));
  msgs.clear();
  for (const auto& n : fx::list_dir(bbs.outbound()))
    if (n.size() > 4 && n.substr(n.size() - 4) == ".msg") msgs.push_back(n);
  EXPECT_EQ(msgs.size(), 2u);
}

}  // namespace

// ---- New areas from the uplink -------------------------------------------------------

namespace autocreate {

// A node 2:250/100 whose uplink 2:250/1 may create areas under new/; 2:250/9 is a link
// of an existing area that may not.
struct Node {
  fx::BbsTree bbs;
  std::string ctl;
  explicit Node(const std::string& extra = "") {
    const std::string a = bbs.area_dir("own");
    bbs.areas({fx::area(1, "Own", a, a + "files.bbs")});
    ctl = "NODE 2:250/100\r\nOUTBOUND " + bbs.outbound() + "\r\nINBOUND " + bbs.inbound() +
          "\r\nLOGFILE zelvik.log\r\nNOWAIT\r\nAUTOCREATE 2:250/1 new/\r\n" + extra +
          "AREA 1 OWN   ; our own\r\n2:250/1 UPPW *\r\n2:250/9 PW9 *\r\n";
    fx::write_file(bbs.root() + "/zelvik.ctl", ctl);
  }
  void tic(const std::string& name, const std::string& tag, const std::string& file,
           const std::string& from = "2:250/1", const std::string& pw = "UPPW") {
    fx::Tic t;
    t.area = tag;
    t.from = t.origin = from;
    t.file = file;
    t.desc = "First of " + tag;
    t.pw = pw;
    bbs.hatch(name, t, "data of " + tag);
  }
  std::vector<fx::AreaRecord> records() const {
    const std::string bytes = fx::read_file(bbs.root() + "/dvnpath.ctl");
    std::vector<fx::AreaRecord> out;
    for (size_t at = 0; at + areactl::kRecordSize <= bytes.size(); at += areactl::kRecordSize) {
      AREACTL r;
      areactl_decode(reinterpret_cast<const unsigned char*>(bytes.data() + at), &r);
      out.push_back(fx::area(r.area, r.name, r.path, r.fbbs, r.fdb));
    }
    return out;
  }
};

TEST(Autocreate, NewAreasFromTheAllowedLinkEachWithADirectoryOfItsOwn) {
  Node node;
  // A directory of the SysOp's own that the tag would be given.
  fx::make_dirs(node.bbs.root() + "/new/plain");
  fx::write_file(node.bbs.root() + "/new/plain/README", "mine");
  struct Case {
    std::string tag, dir;  // the directory it gets, under new/
  };
  const std::string long_tag(60, 'L');
  const Case cases[] = {
      {"NODELIST", "nodelist"},
      {"lower_case", "lower_case"},
      {long_tag, std::string(31, 'l')},
      {"A/B", "a_b"},
      {"..", "__"},
      {"A_B", "a_b.2"},      // the same once made safe as A/B
      {"PLAIN", "plain.2"},  // new/plain/ holds the SysOp's own file
  };
  int i = 0;
  for (const Case& c : cases) {
    ++i;
    node.tic("T" + std::to_string(i) + ".TIC", c.tag, "F" + std::to_string(i) + ".ZIP");
  }
  const std::string console = fx::run_in_process(node.bbs.root());
  EXPECT_TRUE(fx::list_dir(node.bbs.inbound()).empty()) << console;

  const auto recs = node.records();
  ASSERT_EQ(recs.size(), 1 + std::size(cases));
  std::string appended;
  i = 0;
  for (const Case& c : cases) {
    const fx::AreaRecord& r = recs[static_cast<size_t>(i + 1)];
    const std::string dir = "new/" + c.dir + "/";
    EXPECT_EQ(r.area, i + 2) << c.tag;
    EXPECT_EQ(r.path, dir) << c.tag;
    EXPECT_EQ(r.fbbs, dir + "files.bbs");
    EXPECT_EQ(r.fdb, dir + "files.fdb");
    EXPECT_EQ(r.name, c.tag.substr(0, 40));
    // The TIC that made the area is tossed into it in the same run.
    const std::string file = "F" + std::to_string(i + 1) + ".ZIP";
    EXPECT_EQ(fx::read_file(node.bbs.root() + "/" + dir + file), "data of " + c.tag);
    EXPECT_EQ(fx::read_file(node.bbs.root() + "/" + dir + "files.bbs"),
              fx::crlf("\n" + file + std::string(14 - file.size(), ' ') + " [00] First of " +
                       c.tag + "\n"));
    EXPECT_EQ(fx::read_file(node.bbs.root() + "/" + dir + "files.fdb").size(), findex::kRecordSize);
    EXPECT_TRUE(has(fx::read_file(node.bbs.root() + "/zelvik.log"),
                    "Area Created: " + c.tag + " (area " + std::to_string(i + 2) + ", " + dir +
                        ") for 2:250/1"))
        << c.tag;
    appended += "AREA " + std::to_string(i + 2) + " " + c.tag + "\r\n2:250/1 UPPW *\r\n";
    ++i;
  }
  // Every byte of the control file kept, the blocks appended in the order they came.
  EXPECT_EQ(fx::read_file(node.bbs.root() + "/zelvik.ctl"), node.ctl + appended);
  EXPECT_EQ(fx::read_file(node.bbs.root() + "/new/plain/README"), "mine");
  // A second run reads the new areas from the control file like any other.
  node.tic("U.TIC", "A/B", "AGAIN.ZIP");
  fx::run_in_process(node.bbs.root());
  EXPECT_TRUE(fx::exists(node.bbs.root() + "/new/a_b/AGAIN.ZIP"));
  EXPECT_EQ(node.records().size(), recs.size());
}

TEST(Autocreate, RefusedWithoutTheRightOrThePasswordAndNothingIsMade) {
  Node node;
  node.tic("T1.TIC", "NEWECHO", "A.ZIP", "2:250/9", "PW9");  // a link without AUTOCREATE
  node.tic("T2.TIC", "OTHERECHO", "B.ZIP", "2:250/1", "WRONG");
  node.tic("T3.TIC", std::string("BAD\x01TAG"), "C.ZIP");
  node.tic("T4.TIC", "SEMI;COLON", "D.ZIP");
  const std::string console = fx::run_in_process(node.bbs.root());
  EXPECT_EQ(fx::list_dir(node.bbs.inbound()).size(), 8u) << console;
  EXPECT_EQ(node.records().size(), 1u);
  EXPECT_EQ(fx::read_file(node.bbs.root() + "/zelvik.ctl"), node.ctl);
  EXPECT_FALSE(fx::exists(node.bbs.root() + "/new"));
  const std::string log = fx::read_file(node.bbs.root() + "/zelvik.log");
  EXPECT_TRUE(has(log, "Area: NEWECHO - Undefined!")) << log;
  EXPECT_FALSE(has(log, "Area Created")) << log;
  EXPECT_TRUE(has(log, "Area Not Created: the TIC's password is not the one agreed with 2:250/1"))
      << log;
  EXPECT_TRUE(has(log, "Area Not Created: the tag is longer than 80 characters or holds control"))
      << log;
}

// Runs killed while they create areas leave each area whole or not at all: once a run ends
// by itself, every tag has one AREA block, one record and one directory, and holds its
// file; no record or directory is left that no area uses.
TEST(Autocreate, AKillDuringCreationLeavesNoHalfArea) {
  constexpr int kAreas = 10;
  const std::vector<std::string> env = {"ZELVIK_NO_SYNC=1", "ZELVIK_SHARE_WAIT=1"};
  auto fill = [](Node* n) {
    for (int i = 0; i < kAreas; ++i)
      n->tic("T" + std::to_string(i) + ".TIC", "ECHO" + std::to_string(i),
             "F" + std::to_string(i) + ".ZIP");
  };
  long span_us = 0;
  {
    Node probe;
    fill(&probe);
    const auto t0 = std::chrono::steady_clock::now();
    rb::finished(rb::start(probe.bbs.root(), "", env));
    span_us = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count());
  }
  std::mt19937 rng(28);
  for (int round = 0; round < 8; ++round) {
    Node node;
    fill(&node);
    for (int k = 0; k < 4; ++k) {
      pid_t pid = rb::start(node.bbs.root(), "", env);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span_us + 1)));
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == 0) kill(pid, SIGKILL);
      rb::finished(pid);
    }
    rb::run(node.bbs.root());
    ASSERT_TRUE(fx::list_dir(node.bbs.inbound()).empty()) << "round " << round;
    const std::string ctl = fx::read_file(node.bbs.root() + "/zelvik.ctl");
    ASSERT_EQ(ctl.compare(0, node.ctl.size(), node.ctl), 0);
    std::map<std::string, int> blocks;  // tag -> AREA lines
    std::map<int, std::string> numbers;
    for (const auto& l : lines_of(ctl.substr(node.ctl.size()))) {
      if (l.rfind("AREA ", 0) != 0) continue;
      const std::string rest = l.substr(5);
      const int n = std::stoi(rest);
      const std::string tag = rest.substr(rest.find(' ') + 1);
      ++blocks[tag];
      numbers[n] = tag;
    }
    EXPECT_EQ(blocks.size(), static_cast<size_t>(kAreas)) << ctl;
    for (const auto& [tag, n] : blocks) EXPECT_EQ(n, 1) << tag;
    const auto recs = node.records();
    EXPECT_EQ(recs.size(), static_cast<size_t>(kAreas + 1));
    std::set<std::string> dirs;
    for (const auto& r : recs) {
      if (r.area == 1) continue;
      ASSERT_TRUE(numbers.count(r.area)) << "record " << r.area << " names no area";
      const std::string tag = numbers[r.area];
      EXPECT_EQ(fx::read_file(node.bbs.root() + "/" + r.path + "F" + tag.substr(4) + ".ZIP"),
                "data of " + tag);
      dirs.insert(r.path);
    }
    for (const auto& d : fx::list_dir(node.bbs.root() + "/new"))
      EXPECT_TRUE(dirs.count("new/" + d + "/")) << "directory new/" << d << " is no area's";
  }
}

// What a creation killed before its AREA block left is taken up by the next one: the
// directory (with or without its record) is used again, and the record's number with it.
TEST(Autocreate, WhatAKilledCreationLeftIsTakenUpAgain) {
  for (bool with_record : {false, true}) {
    Node node;
    fx::make_dirs(node.bbs.root() + "/new/echo");
    fx::write_file(node.bbs.root() + "/new/echo/files.bbs", "");
    fx::write_file(node.bbs.root() + "/new/echo/files.fdb", "");
    const std::string a = node.bbs.root() + "/areas/own/";
    std::vector<fx::AreaRecord> recs = {fx::area(1, "Own", a, a + "files.bbs")};
    if (with_record)
      recs.push_back(fx::area(7, "ECHO", "new/echo/", "new/echo/files.bbs", "new/echo/files.fdb"));
    node.bbs.areas(recs);
    node.tic("T.TIC", "ECHO", "E.ZIP");
    fx::run_in_process(node.bbs.root());
    const std::string number = with_record ? "7" : "2";
    EXPECT_EQ(fx::read_file(node.bbs.root() + "/zelvik.ctl"),
              node.ctl + "AREA " + number + " ECHO\r\n2:250/1 UPPW *\r\n");
    EXPECT_EQ(node.records().size(), 2u) << with_record;
    EXPECT_EQ(fx::list_dir(node.bbs.root() + "/new"), std::vector<std::string>{"echo"});
    EXPECT_TRUE(fx::exists(node.bbs.root() + "/new/echo/E.ZIP"));
  }
}

}  // namespace autocreate

// ---- What came in, listed ------------------------------------------------------------

TEST(New, ListsTheImportsFromTheHistoryByDateAndArea) {
  Hub hub;
  std::string out;
  // Before any import: nothing to list, and nothing created by the look.
  ASSERT_EQ(admin(hub.root(), {"new"}, &out), 0);
  EXPECT_TRUE(has(out, "nothing imported yet")) << out;
  EXPECT_FALSE(fx::exists(hub.root() + "/zelvik-history.db"));
  fx::write_file(hub.root() + "/A.ZIP", "aaaa");
  hub.from_uplink("T1.TIC", "NODELIST", "UP.ZIP", "up", "From the uplink");
  setenv("TZ", "UTC", 1);
  tzset();
  {
    fx::DrivenClock clock(kT);  // 2023-11-14 23:13 UTC
    fx::run_in_process(hub.root());
  }
  hub.from_uplink("T2.TIC", "NODELIST", "LATER.ZIP", "later", "A day later");
  hub.from_uplink("T3.TIC", "PASS", "PASSED.ZIP", "p", "Passed on only");
  {
    fx::DrivenClock clock(kT + 86400);
    fx::run_in_process(hub.root());
  }
  ASSERT_EQ(admin(hub.root(), {"new"}, &out), 0) << out;
  const std::string first = "2023-11-14 23:13  NODELIST                  2  UP.ZIP\n";
  const std::string second = "2023-11-15 23:13  NODELIST                  5  LATER.ZIP\n";
  // A passthrough file came in too, though it was only passed on.
  const std::string passed = "2023-11-15 23:13  PASS                      1  PASSED.ZIP\n";
  EXPECT_EQ(out, first + second + passed);
  ASSERT_EQ(admin(hub.root(), {"new", "--since", "2023-11-15"}, &out), 0);
  EXPECT_EQ(out, second + passed);
  ASSERT_EQ(admin(hub.root(), {"new", "--area", "nodelist"}, &out), 0);
  EXPECT_EQ(out, first + second);
  ASSERT_EQ(admin(hub.root(), {"new", "--area", "OTHER"}, &out), 0);
  EXPECT_EQ(out, "no files imported that match\n");
  EXPECT_EQ(admin(hub.root(), {"new", "--since", "yesterday"}, &out), 1);
  EXPECT_TRUE(has(out, "--since wants a date YYYY-MM-DD")) << out;
}

// ---- What zelvik-admin check says of the hub's lines ---------------------------------

TEST(HubCheck, EveryNewKeywordIsReadAndItsMistakesNamed) {
  struct Case {
    std::string lines;  // added to a sound control file
    std::string says;   // a finding that names the mistake; empty: none at all
  };
  const Case cases[] = {
      {"ANNOUNCE\nREPORT newfiles.txt\nPASSDIR pass/\nAREA 0 PASS PASSTHROUGH\n2:250/2 PW\n", ""},
      {"ANNOUNCE 2:250/x Joe\n", "ANNOUNCE address 2:250/x cannot be read"},
      {"ANNOUNCE 2:250/7 " + std::string(40, 'n') + "\n", "is longer than 35 characters"},
      {"REPORT\n", "REPORT without a file name"},
      {"REPORT nodir/newfiles.txt\n",
       "report file nodir/newfiles.txt: its directory does not exist"},
      {"PASSDIR " + std::string(70, 'p') + "/\n", "PASSDIR directory"},
      {"AREA 0 ODD SOMETHING\n", "'SOMETHING' after the tag is ignored"},
      {"AUTOCREATE 2:250/1\n", "AUTOCREATE needs an address and a directory"},
      {"AUTOCREATE 2:250/q new/\n", "AUTOCREATE address 2:250/q cannot be read"},
      {"AUTOCREATE 2:250/1 " + std::string(40, 'd') + "/\n", "is too long: at most 30 characters"},
      {"AUTOCREATE 2:250/9 new/\n", "AUTOCREATE link has no password"},
      {"AUTOCREATE 2:250/9 new/ SECRET\n", "is relative"},
  };
  for (const Case& c : cases) {
    fx::BbsTree bbs;
    const std::string a = bbs.area_dir("a");
    bbs.areas({fx::area(1, "A", a, a + "files.bbs")});
    fx::make_dirs(bbs.outbound());
    bbs.control("NODE 2:250/100\nOUTBOUND " + bbs.outbound() + "\nINBOUND " + bbs.inbound() + "\n" +
                c.lines + "AREA 1 OWN\n2:250/1 UPPW *\n");
    std::string out;
    const int status = admin(bbs.root(), {"check"}, &out);
    if (c.says.empty()) {
      EXPECT_EQ(status, 0) << c.lines << out;
      EXPECT_EQ(out.find("zelvik.ctl:"), std::string::npos) << c.lines << out;
    } else {
      EXPECT_TRUE(has(out, c.says)) << c.lines << out;
    }
  }
}
