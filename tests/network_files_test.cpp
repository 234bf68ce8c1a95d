// Every file a file echo carries, through whole runs of a node with two uplinks and a
// downlink: long names (kept under a short alias, sent on under the long name), hostile
// long names, the Size line, duplicates, and the sender never sent its own file back.
// One table: each row is the TICs that arrive, run by run, and what the area, its list,
// its index, the outbound and the log then hold.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform.h"
#include "zelvik.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int64_t kT = 1700003600;

// Our node 2:250/100: uplinks 2:250/1 (sends only) and 2:250/2 (sends and receives), and
// the downlink 2:250/300.
const std::string kOurs =
    "LOGFILE zelvik.log\nINBOUND inbound\\\nOUTBOUND outbound\\\nNODE 2:250/100\n"
    "AREA 1 TESTAREA\n2:250/1 SECRET *&\n2:250/2 SECRET2 *\n2:250/300 DOWNPW\n";

Lines lines_of(const std::string& bytes) {
  Lines out;
  std::string cur;
  for (char c : bytes) {
    if (c == '\r') continue;
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One TIC arriving with its file, handled by a run of its own. "@CRC" and "@SIZE" in its
// lines stand for the file's CRC-32 and size.
struct Arrival {
  Lines tic;
  std::string file;  // the data file's name in the inbound
  std::string data;
};

struct Row {
  const char* what;
  std::vector<Arrival> arrivals;
  Lines area;        // the area directory afterwards ("files.bbs", "files.fdb" left out)
  Lines list;        // the file list's lines afterwards (the first, empty line left out)
  Lines sent;        // the files queued for the downlinks, in the flow files' order
  Lines file_lines;  // the File and Lfile lines of the outgoing TICs, in order
  Lines logged;      // parts of the log, in no order
  Lines inbound;     // what stays in the inbound
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << r.what;
}

Arrival from1(const std::string& file, const std::string& data, const Lines& extra = {}) {
  Lines tic = {"Area TESTAREA", "Origin 2:250/1", "From 2:250/1",
               "File " + file,  "Desc A file",    "Crc @CRC"};
  tic.insert(tic.end(), extra.begin(), extra.end());
  tic.push_back("Seenby 2:250/1");
  tic.push_back("Pw SECRET");
  return {tic, file, data};
}

Arrival from2(const std::string& file, const std::string& data, const Lines& extra = {}) {
  Arrival a = from1(file, data, extra);
  a.tic[1] = "Origin 2:250/2";
  a.tic[2] = "From 2:250/2";
  a.tic.back() = "Pw SECRET2";
  return a;
}

class NetworkFiles : public testing::TestWithParam<Row> {};

TEST_P(NetworkFiles, AreImportedListedIndexedForwardedAndLoggedOnce) {
  const Row& row = GetParam();
  fx::DrivenClock clock(kT);
  fx::BbsTree bbs;
  const std::string area = bbs.area_dir("TEST");
  bbs.areas({fx::area(1, "Test files", "areas\\TEST\\", "areas\\TEST\\files.bbs",
                      "areas\\TEST\\files.fdb")});
  bbs.control(kOurs);
  fx::make_dirs(bbs.outbound());
  int n = 0;
  for (const Arrival& a : row.arrivals) {
    std::string text;
    for (std::string line : a.tic) {
      for (size_t at; (at = line.find("@CRC")) != std::string::npos;)
        line.replace(at, 4, fx::hex(fx::reference_crc(a.data)));
      for (size_t at; (at = line.find("@SIZE")) != std::string::npos;)
        line.replace(at, 5, std::to_string(a.data.size()));
      text += line + "\r\n";
    }
    fx::write_file(bbs.inbound() + a.file, a.data);
    fx::write_file(bbs.inbound() + "IN" + std::to_string(++n) + ".TIC", text);
    fx::run_in_process(bbs.root());
  }
  const std::string log = fx::read_file(bbs.root() + "/zelvik.log");

  Lines in_area;
  for (const std::string& f : fx::list_dir(area))
    if (f != "files.bbs" && f != "files.fdb") in_area.push_back(f);
  EXPECT_EQ(in_area, row.area) << log;

  // Every long name in the area's .lfn/ is a second name of a file the area holds: none
  // is left behind by a file that went.
  for (const std::string& l : fx::list_dir(area + ".lfn")) {
    bool owned = false;
    for (const std::string& f : in_area)
      owned = owned || plat::same_file((area + ".lfn/" + l).c_str(), (area + f).c_str());
    EXPECT_TRUE(owned) << l << " is left in .lfn/";
  }

  Lines list = lines_of(fx::read_file(area + "files.bbs"));
  if (!list.empty() && list[0].empty()) list.erase(list.begin());
  EXPECT_EQ(list, row.list) << log;

  // Every listed file has its index record (a replaced file's record stays), and
  // nothing that was refused has one.
  const std::string db = fx::read_file(area + "files.fdb");
  Lines indexed, listed;
  for (size_t off = 0; off + 128 <= db.size(); off += 128) indexed.push_back(db.c_str() + off);
  for (const std::string& l : list)
    if (!l.empty() && l[0] != ' ') listed.push_back(l.substr(0, l.find(' ')));
  for (const std::string& l : listed)
    EXPECT_NE(std::find(indexed.begin(), indexed.end(), l), indexed.end()) << l;
  EXPECT_EQ(indexed.size(), row.arrivals.size() - row.inbound.size() / 2);

  Lines sent, file_lines;
  for (const std::string& e : lines_of(fx::read_file(bbs.outbound() + "00FA012C.FLO"))) {
    if (e.empty()) continue;
    if (e[0] != '^') {
      sent.push_back(e);
      continue;
    }
    std::string tic = e.substr(1);
    tic = tic.substr(tic.find('\\') + 1);
    for (const std::string& l : lines_of(fx::read_file(bbs.outbound() + tic)))
      if (l.rfind("File ", 0) == 0 || l.rfind("Lfile ", 0) == 0) file_lines.push_back(l);
  }
  EXPECT_EQ(sent, row.sent) << log;
  EXPECT_EQ(file_lines, row.file_lines);
  for (const std::string& part : row.logged) EXPECT_TRUE(has(log, part)) << part << "\n" << log;
  EXPECT_EQ(fx::list_dir(bbs.inbound()), row.inbound) << log;
}

const std::string kA = "first release";
const std::string kB = "second release, longer";
const std::string kLong = "LongFileName-Release-2026.zip";

INSTANTIATE_TEST_SUITE_P(
    Table, NetworkFiles,
    testing::Values(
        Row{"a long name in File, as htick writes it",
            {from1(kLong, kA)},
            {".lfn", "LONG8BF1.ZIP"},
            {"LONG8BF1.ZIP   [00] A file"},
            {"areas\\TEST\\.lfn\\" + kLong},
            {"File " + kLong, "Lfile " + kLong},
            {"Alias: LONG8BF1.ZIP for " + kLong},
            {}},
        Row{"a long name in Lfile beside an 8.3 File",
            {from1("LONGFI~1.ZIP", kA, {"Lfile " + kLong})},
            {".lfn", "LONGFI~1.ZIP"},
            {"LONGFI~1.ZIP   [00] A file"},
            {"areas\\TEST\\.lfn\\" + kLong},
            {"File " + kLong, "Lfile " + kLong},
            {},
            {}},
        Row{"two long names that share their first characters",
            {from1("LongFileName-A.zip", kA), from1("LongFileName-B.zip", kB)},
            {".lfn", "LONG196F.ZIP", "LONG63BF.ZIP"},
            {"LONG63BF.ZIP   [00] A file", "LONG196F.ZIP   [00] A file"},
            {"areas\\TEST\\.lfn\\LongFileName-A.zip", "areas\\TEST\\.lfn\\LongFileName-B.zip"},
            {"File LongFileName-A.zip", "Lfile LongFileName-A.zip", "File LongFileName-B.zip",
             "Lfile LongFileName-B.zip"},
            {},
            {}},
        Row{"a long name that replaces another",
            {from1("Tool-Release-1.zip", kA),
             from1("Tool-Release-2.zip", kB, {"Replaces Tool-Release-1.zip"})},
            {".lfn", "TOOL05B9.ZIP"},
            {"TOOL05B9.ZIP   [00] A file"},
            {"areas\\TEST\\.lfn\\Tool-Release-1.zip", "areas\\TEST\\.lfn\\Tool-Release-2.zip"},
            {"File Tool-Release-1.zip", "Lfile Tool-Release-1.zip", "File Tool-Release-2.zip",
             "Lfile Tool-Release-2.zip"},
            {"Replacing areas\\TEST\\TOOL7F69.ZIP."},
            {}},
        Row{"a Replaces that names a long name's alias takes its long name too",
            {from1("Tool-Release-1.zip", kA), from1("TOOL2.ZIP", kB, {"Replaces TOOL7F69.ZIP"})},
            {".lfn", "TOOL2.ZIP"},
            {"TOOL2.ZIP      [00] A file"},
            {"areas\\TEST\\.lfn\\Tool-Release-1.zip", "areas\\TEST\\TOOL2.ZIP"},
            {"File Tool-Release-1.zip", "Lfile Tool-Release-1.zip", "File TOOL2.ZIP"},
            {"Replacing areas\\TEST\\TOOL7F69.ZIP."},
            {}},
        Row{"a long name with a directory part",
            {from1("OK.ZIP", kA, {"Lfile ../escape.zip"})},
            {},
            {},
            {},
            {},
            {"Refused: Lfile ../escape.zip names a path"},
            {"IN1.TIC", "OK.ZIP"}},
        Row{"a long name with a control character",
            {from1("OK.ZIP", kA, {"Lfile bell\x07.zip"})},
            {},
            {},
            {},
            {},
            {"names a name with control characters"},
            {"IN1.TIC", "OK.ZIP"}},
        Row{"a long name of 256 characters",
            {from1("OK.ZIP", kA, {"Lfile " + std::string(252, 'x') + ".zip"})},
            {},
            {},
            {},
            {},
            {"names a name longer than 255 characters"},
            {"IN1.TIC", "OK.ZIP"}},
        Row{"a long name that is the area's own file list",
            {from1("OK.ZIP", kA, {"Lfile files.bbs"})},
            {},
            {},
            {},
            {},
            {"Refused: Lfile files.bbs names the area's file list"},
            {"IN1.TIC", "OK.ZIP"}},
        Row{"Size right",
            {from1("SIZED.ZIP", kA, {"Size @SIZE"})},
            {"SIZED.ZIP"},
            {"SIZED.ZIP      [00] A file"},
            {"areas\\TEST\\SIZED.ZIP"},
            {"File SIZED.ZIP"},
            {},
            {}},
        Row{"Size wrong: refused with both sizes, and kept",
            {from1("SIZED.ZIP", kA, {"Size 14"})},
            {},
            {},
            {},
            {},
            {"Size Failed!\r\nOurs: 13  Theirs: 14 (bytes)\r\n"},
            {"IN1.TIC", "SIZED.ZIP"}},
        Row{"no Size line",
            {from1("PLAIN.ZIP", kA)},
            {"PLAIN.ZIP"},
            {"PLAIN.ZIP      [00] A file"},
            {"areas\\TEST\\PLAIN.ZIP"},
            {"File PLAIN.ZIP"},
            {},
            {}},
        Row{"the same TIC twice: the second is a duplicate",
            {from1("TWICE.ZIP", kA), from1("TWICE.ZIP", kA)},
            {"TWICE.ZIP"},
            {"TWICE.ZIP      [00] A file"},
            {"areas\\TEST\\TWICE.ZIP"},
            {"File TWICE.ZIP"},
            {"Duplicate: TWICE.ZIP (13 bytes, CRC "},
            {"IN2.TIC", "TWICE.ZIP"}},
        Row{"the same file from two uplinks",
            {from1("BOTH.ZIP", kA), from2("BOTH.ZIP", kA)},
            {"BOTH.ZIP"},
            {"BOTH.ZIP       [00] A file"},
            {"areas\\TEST\\BOTH.ZIP"},
            {"File BOTH.ZIP"},
            {"Duplicate: BOTH.ZIP"},
            {"BOTH.ZIP", "IN2.TIC"}},
        Row{"the same long name twice",
            {from1(kLong, kA), from1(kLong, kA)},
            {".lfn", "LONG8BF1.ZIP"},
            {"LONG8BF1.ZIP   [00] A file"},
            {"areas\\TEST\\.lfn\\" + kLong},
            {"File " + kLong, "Lfile " + kLong},
            {"Duplicate: " + kLong},
            {"IN2.TIC", kLong}},
        Row{"the same name with another CRC: a new release",
            {from1("NEWREL.ZIP", kA), from1("NEWREL.ZIP", kB)},
            {"NEWREL.ZIP"},
            {"NEWREL.ZIP     [00] A file", "NEWREL.ZIP     [00] A file"},
            {"areas\\TEST\\NEWREL.ZIP", "areas\\TEST\\NEWREL.ZIP"},
            {"File NEWREL.ZIP", "File NEWREL.ZIP"},
            {},
            {}},
        Row{"a new release of a long name keeps its alias",
            {from1(kLong, kA), from1(kLong, kB)},
            {".lfn", "LONG8BF1.ZIP"},
            {"LONG8BF1.ZIP   [00] A file", "LONG8BF1.ZIP   [00] A file"},
            {"areas\\TEST\\.lfn\\" + kLong, "areas\\TEST\\.lfn\\" + kLong},
            {"File " + kLong, "Lfile " + kLong, "File " + kLong, "Lfile " + kLong},
            {},
            {}},
        Row{"a TIC from a link its Seenby lines do not name goes to the others only",
            {from2("FROM2.ZIP", kA)},
            {"FROM2.ZIP"},
            {"FROM2.ZIP      [00] A file"},
            {"areas\\TEST\\FROM2.ZIP"},
            {"File FROM2.ZIP"},
            {"Forwarding To: 2:250/300"},
            {}}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

// The outgoing TIC of a file from 2:250/2, which its Seenby lines do not name: the
// sender is added to them (it has the file), so no downlink sends it back either.
TEST(NetworkFilesSender, IsAddedToTheSeenbyLinesItWasNotOn) {
  fx::DrivenClock clock(kT);
  fx::BbsTree bbs;
  bbs.area_dir("TEST");
  bbs.areas({fx::area(1, "Test files", "areas\\TEST\\", "areas\\TEST\\files.bbs",
                      "areas\\TEST\\files.fdb")});
  bbs.control(kOurs);
  fx::make_dirs(bbs.outbound());
  Arrival a = from2("FROM2.ZIP", kA);
  std::string text;
  for (std::string line : a.tic) {
    if (line == "Crc @CRC") line = "Crc " + fx::hex(fx::reference_crc(a.data));
    text += line + "\r\n";
  }
  fx::write_file(bbs.inbound() + a.file, a.data);
  fx::write_file(bbs.inbound() + "IN.TIC", text);
  fx::run_in_process(bbs.root());
  Lines seenby;
  for (const std::string& name : fx::list_dir(bbs.outbound()))
    if (name.rfind("TK", 0) == 0)
      for (const std::string& l : lines_of(fx::read_file(bbs.outbound() + name)))
        if (l.rfind("Seenby ", 0) == 0) seenby.push_back(l);
  EXPECT_EQ(seenby, (Lines{"Seenby 2:250/1", "Seenby 2:250/2", "Seenby 2:250/300"}));
  EXPECT_FALSE(fx::exists(bbs.outbound() + "00FA0002.FLO"));
}

// A node of this program with the area TESTAREA and `extra` control lines.
struct Node {
  fx::BbsTree bbs;
  std::string area = bbs.area_dir("TEST");
  explicit Node(const std::string& extra) {
    bbs.areas({fx::area(1, "Test files", "areas\\TEST\\", "areas\\TEST\\files.bbs",
                        "areas\\TEST\\files.fdb")});
    bbs.control(extra + kOurs);
    fx::make_dirs(bbs.outbound());
  }
  void toss(const Arrival& a, const std::string& tic_name = "IN.TIC") {
    std::string text;
    for (std::string line : a.tic) {
      if (line == "Crc @CRC") line = "Crc " + fx::hex(fx::reference_crc(a.data));
      text += line + "\r\n";
    }
    fx::write_file(bbs.inbound() + a.file, a.data);
    fx::write_file(bbs.inbound() + tic_name, text);
    fx::run_in_process(bbs.root());
  }
  std::string log() const { return fx::read_file(bbs.root() + "/zelvik.log"); }
};

// With LDESC the Ldesc lines follow the file's line, indented to its description; a
// Replaces request takes them with the line. Without it the list is one line a file.
TEST(NetworkFilesLdesc, FollowTheListLineAndGoWithIt) {
  fx::DrivenClock clock(kT);
  const Lines ldesc = {"Ldesc The first long line", "Ldesc The second long line"};
  {
    Node n("");
    n.toss(from1("TOOL1.ZIP", kA, ldesc));
    EXPECT_EQ(fx::read_file(n.area + "files.bbs"), "\r\nTOOL1.ZIP      [00] A file\r\n");
  }
  Node n("LDESC\n");
  fx::write_file(n.area + "files.bbs", "OTHER.ZIP      [00] Other\r\n   its own continuation\r\n");
  n.toss(from1("TOOL1.ZIP", kA, ldesc));
  const std::string tool1 =
      "TOOL1.ZIP      [00] A file\r\n"
      "                    The first long line\r\n"
      "                    The second long line\r\n";
  EXPECT_EQ(fx::read_file(n.area + "files.bbs"),
            "OTHER.ZIP      [00] Other\r\n   its own continuation\r\n" + tool1);
  n.toss(from1("TOOL2.ZIP", kB, {"Replaces TOOL1.ZIP", "Ldesc Release two"}));
  EXPECT_EQ(fx::read_file(n.area + "files.bbs"),
            "OTHER.ZIP      [00] Other\r\n   its own continuation\r\n"
            "TOOL2.ZIP      [00] A file\r\n"
            "                    Release two\r\n")
      << n.log();
}

// DUPEDAYS says how long a file counts as taken; 0 turns the check off.
TEST(NetworkFilesDupedays, ATakenFileCountsForTheDaysGiven) {
  struct Case {
    const char* what;
    std::string control;
    int64_t later;  // seconds between the two arrivals
    bool second_imported;
  };
  const Case cases[] = {
      {"within the default 30 days", "", 29 * 86400, false},
      {"after the default 30 days", "", 31 * 86400, true},
      {"within DUPEDAYS 2", "DUPEDAYS 2\n", 86400, false},
      {"after DUPEDAYS 2", "DUPEDAYS 2\n", 3 * 86400, true},
      {"DUPEDAYS 0: no check", "DUPEDAYS 0\n", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::DrivenClock clock(kT);
    Node n(c.control);
    n.toss(from1("AGAIN.ZIP", kA));
    clock.clock().set(kT + c.later);
    n.toss(from1("AGAIN.ZIP", kA));
    EXPECT_EQ(fx::list_dir(n.bbs.inbound()).empty(), c.second_imported) << n.log();
    EXPECT_EQ(has(n.log(), "Duplicate: AGAIN.ZIP"), !c.second_imported) << n.log();
  }
}

// A run killed after the area took a long name's file (under its alias, and under its
// long name beside it) and before its forward: the next run finishes the import, with the
// same alias, and nothing twice.
TEST(NetworkFilesKilled, ALongNameImportResumesUnderTheSameAlias) {
  fx::DrivenClock clock(kT);
  Node n("");
  Arrival a = from1(kLong, kA);
  std::string text;
  for (std::string line : a.tic) {
    if (line == "Crc @CRC") line = "Crc " + fx::hex(fx::reference_crc(a.data));
    text += line + "\r\n";
  }
  fx::write_file(n.bbs.inbound() + a.file, a.data);
  fx::write_file(n.bbs.inbound() + "IN.TIC", text);
  // The kill: the first outgoing TIC's create ends the child.
  struct KillAtForward : plat::FsObserver {
    int create_error(const std::string& name) override {
      if (name.find("outbound/TK") != std::string::npos) _exit(0);
      return 0;
    }
  };
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    KillAtForward kill;
    plat::set_fs_observer(&kill);
    fx::run_in_process(n.bbs.root());
    _exit(3);  // never reached: the forward ends it
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << n.log();
  ASSERT_TRUE(fx::exists(n.area + "LONG8BF1.ZIP")) << n.log();
  ASSERT_TRUE(fx::exists(n.bbs.inbound() + "IN.TIC"));

  fx::run_in_process(n.bbs.root());
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()), Lines{}) << n.log();
  EXPECT_EQ(fx::list_dir(n.area), (Lines{".lfn", "LONG8BF1.ZIP", "files.bbs", "files.fdb"}));
  EXPECT_EQ(fx::list_dir(n.area + ".lfn"), Lines{kLong});
  EXPECT_EQ(fx::read_file(n.area + ".lfn/" + kLong), kA);
  EXPECT_EQ(fx::read_file(n.area + "files.bbs"), "\r\nLONG8BF1.ZIP   [00] A file\r\n");
  EXPECT_EQ(lines_of(fx::read_file(n.bbs.outbound() + "00FA012C.FLO")).size(), 3u) << n.log();
  EXPECT_FALSE(has(n.log(), "Duplicate")) << n.log();
  EXPECT_FALSE(has(n.log(), "Refused")) << n.log();
}

// An alias another file already holds is never overwritten: the next one is taken, and
// the same long name finds it again.
TEST(NetworkFilesAlias, ATakenAliasIsNeverOverwritten) {
  fx::DrivenClock clock(kT);
  Node n("");
  fx::write_file(n.area + "LONG8BF1.ZIP", "another file, not a long name's");
  n.toss(from1(kLong, kA));
  EXPECT_EQ(fx::read_file(n.area + "LONG8BF1.ZIP"), "another file, not a long name's");
  EXPECT_EQ(fx::read_file(n.area + "LONG8BF2.ZIP"), kA) << n.log();
  // A new release of it replaces its own alias (a Replaces of its own name drops only
  // the older list line).
  n.toss(from1(kLong, kB, {"Replaces " + kLong}));
  EXPECT_EQ(fx::read_file(n.area + "LONG8BF1.ZIP"), "another file, not a long name's");
  EXPECT_EQ(fx::read_file(n.area + "LONG8BF2.ZIP"), kB) << n.log();
  EXPECT_EQ(fx::read_file(n.area + ".lfn/" + kLong), kB);
  EXPECT_EQ(fx::read_file(n.area + "files.bbs"), "\r\nLONG8BF2.ZIP   [00] A file\r\n") << n.log();
}

// With BADTIC a duplicate goes aside at once, with its file and why.
TEST(NetworkFilesBadtic, ADuplicateIsMovedAsideWithItsReason) {
  fx::DrivenClock clock(kT);
  Node n("BADTIC bad/\n");
  fx::make_dirs(n.bbs.root() + "/bad");
  n.toss(from1("TWICE.ZIP", kA), "ONE.TIC");
  n.toss(from2("TWICE.ZIP", kA), "TWO.TIC");
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()), Lines{}) << n.log();
  EXPECT_EQ(fx::list_dir(n.bbs.root() + "/bad"), (Lines{"TWICE.ZIP", "TWO.TIC", "TWO.TIC.why"}));
  const std::string why = fx::read_file(n.bbs.root() + "/bad/TWO.TIC.why");
  EXPECT_TRUE(has(why, "Reason: Duplicate: area TESTAREA took TWICE.ZIP (same size and CRC)"))
      << why;
  // Imported, listed and forwarded once.
  EXPECT_EQ(fx::read_file(n.area + "files.bbs"), "\r\nTWICE.ZIP      [00] A file\r\n");
  EXPECT_EQ(lines_of(fx::read_file(n.bbs.outbound() + "00FA012C.FLO")).size(), 3u);
}

}  // namespace
