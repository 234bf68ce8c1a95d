// TICs as other TIC processors write them: the layouts of the common processors (keywords
// in any order and any case, several Desc lines, LDesc, a long name in Lfile or Fullname,
// To present and absent) and the TICs a real htick wrote (tests/peer/htick). For each:
// what is imported, listed and indexed, and the outgoing TIC line by line; then the
// outgoing TIC and its file go on to a second node of this program, which must import
// them too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace {

using Lines = std::vector<std::string>;

// 1700003600 = Tue Nov 14 23:13:20 2023 UTC.
constexpr int64_t kT = 1700003600;
const std::string kOurPath = "Path 2:250/100 1700003600 Tue Nov 14 23:13:20 2023 GMT";
const std::string kData = std::string("PK\3\4 layout\r\n\0\x1a\xff tail", 22);

Lines lines_of(const std::string& bytes) {
  Lines out;
  std::string cur;
  for (char c : bytes) {
    if (c != '\n') {
      cur += c;
      continue;
    }
    if (!cur.empty() && cur.back() == '\r') cur.pop_back();
    out.push_back(cur);
    cur.clear();
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string join_crlf(const Lines& lines) {
  std::string t;
  for (const auto& l : lines) t += l + "\r\n";
  return t;
}

// A node of this program with the area TESTAREA (file list and index database).
struct Node {
  fx::BbsTree bbs;
  std::string area = bbs.area_dir("TEST");
  std::string console;

  explicit Node(const std::string& links_and_address) {
    bbs.areas({fx::area(1, "Test files", "areas\\TEST\\", "areas\\TEST\\files.bbs",
                        "areas\\TEST\\files.fdb")});
    bbs.control("LOGFILE zelvik.log\nINBOUND inbound\\\nOUTBOUND outbound\\\n" + links_and_address);
    fx::make_dirs(bbs.outbound());
  }
  void run() { console = fx::run_in_process(bbs.root()); }
  std::string log() const { return fx::read_file(bbs.root() + "/zelvik.log"); }
  // The outgoing TICs in the outbound.
  Lines tics() const {
    Lines out;
    for (const auto& n : fx::list_dir(bbs.outbound()))
      if (n.size() > 4 && n.substr(n.size() - 4) == ".TIC") out.push_back(n);
    return out;
  }
};

// Our node 2:250/100: the uplink 2:250/1 (sends only), a point of it that sends too, and
// the downlink 2:250/300.
const std::string kOurs =
    "NODE 2:250/100\nAREA 1 TESTAREA\n2:250/1 SECRET *&\n2:250/1.5 PTPW *&\n2:250/300 DOWNPW\n";
// The downlink's node: its uplink is us.
const std::string kDownlink = "NODE 2:250/300\nAREA 1 TESTAREA\n2:250/100 DOWNPW *&\n";

// What one TIC must come to at our node and at the downlink's.
struct Expect {
  std::string imported;   // the name in the area directory, the index and the file list
  std::string desc;       // the file list's description
  Lines out;              // the outgoing TIC to 2:250/300 ("@PATH" is our Path line)
  std::string sent = "";  // the long name the downlink receives the file under; "": imported
};

// Runs `tic` (with its file `data` under `inbound_name`) through our node and the
// outgoing TIC and file through the downlink's, checking each step against `want`.
void toss_and_pass_on(const std::string& tic, const std::string& inbound_name,
                      const std::string& data, const Expect& want) {
  fx::DrivenClock clock(kT);
  Node ours(kOurs);
  fx::write_file(ours.bbs.inbound() + inbound_name, data);
  fx::write_file(ours.bbs.inbound() + "IN.TIC", tic);
  ours.run();

  EXPECT_EQ(fx::list_dir(ours.bbs.inbound()), Lines{}) << ours.log();
  EXPECT_EQ(fx::read_file(ours.area + want.imported), data) << ours.log();
  EXPECT_EQ(fx::read_file(ours.area + "files.bbs"),
            fx::crlf("\n" + (want.imported + std::string(14, ' ')).substr(0, 14) + " [00] " +
                     want.desc + "\n"));
  const std::string db = fx::read_file(ours.area + "files.fdb");
  ASSERT_EQ(db.size(), 128u);
  EXPECT_EQ(db.substr(0, want.imported.size() + 1), want.imported + std::string(1, '\0'));
  EXPECT_EQ(static_cast<unsigned char>(db[73]), data.size());

  ASSERT_EQ(ours.tics().size(), 1u) << ours.log();
  const std::string out_tic = fx::read_file(ours.bbs.outbound() + ours.tics()[0]);
  Lines expected;
  for (const auto& l : want.out) expected.push_back(l == "@PATH" ? kOurPath : l);
  EXPECT_EQ(lines_of(out_tic), expected);
  const std::string sent = want.sent.empty() ? want.imported : ".lfn\\" + want.sent;
  EXPECT_EQ(fx::read_file(ours.bbs.outbound() + "00FA012C.FLO"),
            fx::crlf("\nareas\\TEST\\" + sent + "\n^outbound\\" + ours.tics()[0] + "\n"));

  // The mailer carries the file and its TIC to 2:250/300, under the name it was sent.
  Node down(kDownlink);
  fx::write_file(down.bbs.inbound() + (want.sent.empty() ? want.imported : want.sent), data);
  fx::write_file(down.bbs.inbound() + "FROMUS.TIC", out_tic);
  down.run();
  EXPECT_EQ(fx::list_dir(down.bbs.inbound()), Lines{}) << down.log();
  EXPECT_EQ(fx::read_file(down.area + (want.sent.empty() ? want.imported : ".lfn/" + want.sent)),
            data)
      << down.log();
  EXPECT_NE(fx::read_file(down.area + "files.bbs").find(" [00] " + want.desc + "\r\n"),
            std::string::npos);
}

struct Layout {
  const char* what;
  Lines tic;                 // "@CRC" stands for the file's CRC-32 in hex
  std::string inbound_name;  // the data file's name in the inbound
  Expect want;
};

void PrintTo(const Layout& l, std::ostream* os) {
  *os << l.what;
}

class TicLayout : public testing::TestWithParam<Layout> {};

TEST_P(TicLayout, IsImportedListedIndexedAndForwardedInOurLayout) {
  const Layout& l = GetParam();
  const std::string crc = fx::hex(fx::reference_crc(kData));
  auto fill = [&](const std::string& line) {
    std::string s = line;
    for (size_t at; (at = s.find("@CRC")) != std::string::npos;) s.replace(at, 4, crc);
    for (size_t at; (at = s.find("@crc")) != std::string::npos;) {
      std::string lower = crc;
      for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      s.replace(at, 4, lower);
    }
    return s;
  };
  Lines tic;
  for (const auto& line : l.tic) tic.push_back(fill(line));
  Expect want = l.want;
  for (auto& line : want.out) line = fill(line);
  toss_and_pass_on(join_crlf(tic), l.inbound_name, kData, want);
}

const std::string kUpPath = "Path 2:250/1 1700000000 Tue Nov 14 22:13:20 2023 GMT";
const Lines kOurHead = {"From 2:250/100"};

INSTANTIATE_TEST_SUITE_P(
    Layouts, TicLayout,
    testing::Values(
        Layout{
            "this program's own layout",
            {"Area TESTAREA", "Origin 2:250/1", "From 2:250/1", "File OWN.ZIP", "Desc Own layout",
             "Crc @CRC", "Created by Zelvik 1.05", "Replaces OLD.ZIP", kUpPath, "Seenby 2:250/1",
             "Pw SECRET"},
            "OWN.ZIP",
            {"OWN.ZIP",
             "Own layout",
             {"Area TESTAREA", "Origin 2:250/1", "From 2:250/100", "File OWN.ZIP",
              "Desc Own layout", "Crc @CRC", "Created by Zelvik 1.05", "Replaces OLD.ZIP", kUpPath,
              "@PATH", "Seenby 2:250/1", "Seenby 2:250/1.5", "Seenby 2:250/300", "Pw DOWNPW"}}},
        // One of the most used processors on Linux writes this order.
        Layout{"Created by first, then File, Area, Desc, From, To, Origin, Size, Crc",
               {"Created by HTick 1.9", "File CREATED.ZIP", "Area TESTAREA", "Desc Created first",
                "From 2:250/1", "To 2:250/100", "Origin 2:250/1", "Size 22", "Crc @CRC", kUpPath,
                "Seenby 2:250/1", "Seenby 2:250/100", "Pw SECRET"},
               "CREATED.ZIP",
               {"CREATED.ZIP",
                "Created first",
                {"Area TESTAREA", "Origin 2:250/1", "From 2:250/100", "File CREATED.ZIP",
                 "Desc Created first", "Crc @CRC", "Created by Zelvik 1.05", "To 2:250/300",
                 "Size 22", kUpPath, "@PATH", "Seenby 2:250/1", "Seenby 2:250/100",
                 "Seenby 2:250/1.5", "Seenby 2:250/300", "Pw DOWNPW"}}},
        // Size stands before Crc: read by position, its value was taken for the CRC.
        Layout{"Hatch, Created, Area, Origin, From, Replaces, Magic, File, Fullname, Size, Desc",
               {"Hatch", "Created by Hatcher 2.0", "Area TESTAREA", "Origin 2:250/1",
                "From 2:250/1", "Replaces HATCH.ZIP", "Magic HATCHED", "File HATCH.ZIP",
                "Fullname hatched-file.zip", "Size 22", "Desc Hatched", "Crc @CRC", "Pw SECRET"},
               "HATCH.ZIP",
               {"HATCH.ZIP",
                "Hatched",
                {"Area TESTAREA", "Origin 2:250/1", "From 2:250/100", "File hatched-file.zip",
                 "Desc Hatched", "Crc @CRC", "Created by Zelvik 1.05", "Hatch",
                 "Replaces HATCH.ZIP", "Magic HATCHED", "Fullname hatched-file.zip", "Size 22",
                 "@PATH", "Seenby 2:250/1", "Seenby 2:250/1.5", "Seenby 2:250/300", "Pw DOWNPW"},
                "hatched-file.zip"}},
        // Read by position, the Replaces value was the description and no CRC was found.
        Layout{"Area, Origin, From, File, Replaces, Desc, LDesc, CRC, Created, Size, Date",
               {"Area TESTAREA", "Origin 2:250/1", "From 2:250/1", "File DATED.ZIP",
                "Replaces DATED.ZIP", "Desc Dated", "LDesc A longer description", "CRC @CRC",
                "Created by Mover 3", "Size 22", "Date 1700000000", kUpPath, "Seenby 2:250/1",
                "Pw SECRET"},
               "DATED.ZIP",
               {"DATED.ZIP",
                "Dated",
                {"Area TESTAREA", "Origin 2:250/1", "From 2:250/100", "File DATED.ZIP",
                 "Desc Dated", "Crc @CRC", "Created by Zelvik 1.05", "Replaces DATED.ZIP",
                 "LDesc A longer description", "Size 22", "Date 1700000000", kUpPath, "@PATH",
                 "Seenby 2:250/1", "Seenby 2:250/1.5", "Seenby 2:250/300", "Pw DOWNPW"}}},
        Layout{
            "lower-case keywords",
            {"area testarea", "origin 2:250/1", "from 2:250/1", "file LOWER.ZIP", "desc lower case",
             "crc @crc", "path 2:250/1 1700000000", "seenby 2:250/1", "pw secret"},
            "LOWER.ZIP",
            {"LOWER.ZIP",
             "lower case",
             {"Area testarea", "Origin 2:250/1", "From 2:250/100", "File LOWER.ZIP",
              "Desc lower case", "Crc @crc", "Created by Zelvik 1.05", "path 2:250/1 1700000000",
              "@PATH", "seenby 2:250/1", "Seenby 2:250/1.5", "Seenby 2:250/300", "Pw DOWNPW"}}},
        Layout{
            "upper-case keywords, To absent",
            {"AREA TESTAREA", "ORIGIN 2:250/1", "FROM 2:250/1", "FILE UPPER.ZIP", "DESC UPPER CASE",
             "CRC @CRC", "PATH 2:250/1 1700000000", "SEENBY 2:250/1", "PW SECRET"},
            "UPPER.ZIP",
            {"UPPER.ZIP",
             "UPPER CASE",
             {"Area TESTAREA", "Origin 2:250/1", "From 2:250/100", "File UPPER.ZIP",
              "Desc UPPER CASE", "Crc @CRC", "Created by Zelvik 1.05", "PATH 2:250/1 1700000000",
              "@PATH", "SEENBY 2:250/1", "Seenby 2:250/1.5", "Seenby 2:250/300", "Pw DOWNPW"}}},
        Layout{"several Desc lines and Ldesc lines: the first Desc is the description",
               {"Area TESTAREA", "Origin 2:250/1", "From 2:250/1", "File DESCS.ZIP",
                "Desc First line", "Desc Second line", "Ldesc Long one", "Ldesc Long two",
                "Crc @CRC", "Seenby 2:250/1", "Pw SECRET"},
               "DESCS.ZIP",
               {"DESCS.ZIP",
                "First line",
                {"Area TESTAREA", "Origin 2:250/1", "From 2:250/100", "File DESCS.ZIP",
                 "Desc First line", "Crc @CRC", "Created by Zelvik 1.05", "Desc Second line",
                 "Ldesc Long one", "Ldesc Long two", "@PATH", "Seenby 2:250/1", "Seenby 2:250/1.5",
                 "Seenby 2:250/300", "Pw DOWNPW"}}},
        // The mailer kept the long name the sender queued; the file base holds 8.3 names, the
        // downlink is sent the long name.
        Layout{"Lfile, the file in the inbound only under its long name",
               {"Area TESTAREA", "Origin 2:250/1", "From 2:250/1", "File LONGNA~1.ZIP",
                "Lfile long-name-of-the-file.zip", "Desc Long name", "Crc @CRC", "Seenby 2:250/1",
                "Pw SECRET"},
               "long-name-of-the-file.zip",
               {"LONGNA~1.ZIP",
                "Long name",
                {"Area TESTAREA", "Origin 2:250/1", "From 2:250/100",
                 "File long-name-of-the-file.zip", "Desc Long name", "Crc @CRC",
                 "Created by Zelvik 1.05", "Lfile long-name-of-the-file.zip", "@PATH",
                 "Seenby 2:250/1", "Seenby 2:250/1.5", "Seenby 2:250/300", "Pw DOWNPW"},
                "long-name-of-the-file.zip"}},
        Layout{"Fullname, the file in the inbound only under its long name",
               {"Area TESTAREA", "Origin 2:250/1", "From 2:250/1", "File FULLNA~1.ZIP",
                "Fullname Full-Name-Of-The-File.zip", "Desc Full name", "Crc @CRC",
                "Seenby 2:250/1", "Pw SECRET"},
               "Full-Name-Of-The-File.zip",
               {"FULLNA~1.ZIP",
                "Full name",
                {"Area TESTAREA", "Origin 2:250/1", "From 2:250/100",
                 "File Full-Name-Of-The-File.zip", "Desc Full name", "Crc @CRC",
                 "Created by Zelvik 1.05", "Fullname Full-Name-Of-The-File.zip", "@PATH",
                 "Seenby 2:250/1", "Seenby 2:250/1.5", "Seenby 2:250/300", "Pw DOWNPW"},
                "Full-Name-Of-The-File.zip"}},
        // A point link is a sender of its own (its password, not its boss node's).
        Layout{"4D sender: a point of the uplink",
               {"Area TESTAREA", "Origin 2:250/1.5", "From 2:250/1.5", "File POINT.ZIP",
                "Desc From a point", "Crc @CRC", "Seenby 2:250/1.5", "Pw PTPW"},
               "POINT.ZIP",
               {"POINT.ZIP",
                "From a point",
                {"Area TESTAREA", "Origin 2:250/1.5", "From 2:250/100", "File POINT.ZIP",
                 "Desc From a point", "Crc @CRC", "Created by Zelvik 1.05", "@PATH",
                 "Seenby 2:250/1.5", "Seenby 2:250/1", "Seenby 2:250/300", "Pw DOWNPW"}}}),
    [](const auto& info) { return "Layout" + std::to_string(info.index); });

// A TIC that names no keyword of the first six is read by line position, as this program
// always read TICs; the outgoing TIC gives its values their keywords.
TEST(TicLayoutByPosition, AKeywordlessTicIsReadByLinePosition) {
  const std::string crc = fx::hex(fx::reference_crc(kData));
  toss_and_pass_on(join_crlf({"X TESTAREA", "X 2:250/1", "X 2:250/1", "X PLACED.ZIP",
                              "X  Placed by position", "X " + crc, "Seenby 2:250/1", "Pw SECRET"}),
                   "PLACED.ZIP", kData,
                   {"PLACED.ZIP",
                    " Placed by position",
                    {"Area TESTAREA", "Origin 2:250/1", "From 2:250/100", "File PLACED.ZIP",
                     "Desc  Placed by position", "Crc " + crc, "Created by Zelvik 1.05", "@PATH",
                     "Seenby 2:250/1", "Seenby 2:250/1.5", "Seenby 2:250/300", "Pw DOWNPW"}});
}

// The TICs a real htick 1.9 wrote (see tests/peer/htick/README.txt), with the files
// beside them, addressed from its node 2:250/1 to ours.
struct PeerCase {
  const char* tic;
  const char* file;
  Expect want;
};

void PrintTo(const PeerCase& c, std::ostream* os) {
  *os << c.tic;
}

class HtickTic : public testing::TestWithParam<PeerCase> {};

const std::string kPeerDir = std::string(ZELVIK_SOURCE_DIR) + "/tests/peer/htick/";

TEST_P(HtickTic, IsImportedAndForwardedToADownlinkOfOurs) {
  const PeerCase& c = GetParam();
  toss_and_pass_on(fx::read_file(kPeerDir + c.tic), c.file, fx::read_file(kPeerDir + c.file),
                   c.want);
}

Lines htick_out(const std::string& file, const std::string& desc, const std::string& crc,
                const Lines& middle, const std::string& size, const Lines& path,
                const Lines& seenby) {
  Lines out = {"Area TESTAREA", "Origin 2:250/1", "From 2:250/100",         "File " + file,
               "Desc " + desc,  "Crc " + crc,     "Created by Zelvik 1.05", "Areadesc Test files"};
  // htick's lines between Desc and Origin, then its To line (now naming the downlink)
  // and its Size line.
  out.insert(out.end(), middle.begin(), middle.end());
  out.push_back("To 2:250/300");
  out.push_back(size);
  out.insert(out.end(), path.begin(), path.end());
  out.push_back("@PATH");
  out.insert(out.end(), seenby.begin(), seenby.end());
  out.push_back("Seenby 2:250/1.5");
  out.push_back("Seenby 2:250/300");
  out.push_back("Pw DOWNPW");
  return out;
}

const Lines kHtickSeen = {"Seenby 2:250/1", "Seenby 2:250/100"};

INSTANTIATE_TEST_SUITE_P(
    Htick, HtickTic,
    testing::Values(
        PeerCase{"1chovkoe.tic",
                 "HELLO.TXT",
                 {"HELLO.TXT", "A hello file",
                  htick_out("HELLO.TXT", "A hello file", "409109CB", {}, "Size 17",
                            {"Path 2:250/1 1798075463 Thu Dec 24 01:24:23 2026 UTC htick/lnx "
                             "1.9 2023-01-05"},
                            kHtickSeen)}},
        PeerCase{"1chovl4e.tic",
                 "TOOL2.ZIP",
                 {"TOOL2.ZIP", "Tool, release 2",
                  htick_out("TOOL2.ZIP", "Tool, release 2", "387E119D", {"Replaces TOOL1.ZIP"},
                            "Size 36",
                            {"Path 2:250/1 1798075479 Thu Dec 24 01:24:39 2026 UTC htick/lnx "
                             "1.9 2023-01-05"},
                            kHtickSeen)}},
        PeerCase{"1chovl6e.tic",
                 "INFO3.TXT",
                 {"INFO3.TXT", "Info, short line",
                  htick_out("INFO3.TXT", "Info, short line", "5A6426D5",
                            {"LDesc A long description of the third file, on its own LDesc line"},
                            "Size 41",
                            {"Path 2:250/1 1798075481 Thu Dec 24 01:24:41 2026 UTC htick/lnx "
                             "1.9 2023-01-05"},
                            kHtickSeen)}},
        PeerCase{"1chovm9e.tic",
                 "FWD5.TXT",
                 {"FWD5.TXT", "Forwarded through htick",
                  [] {
                    Lines out = htick_out(
                        "FWD5.TXT", "Forwarded through htick", "2790F4F3", {}, "Size 61",
                        {"Path 2:250/2 1798070000",
                         "Path 2:250/1 1798075520 Thu Dec 24 01:25:20 2026 UTC htick/lnx 1.9 "
                         "2023-01-05"},
                        {"Seenby 2:250/1", "Seenby 2:250/2", "Seenby 2:250/100"});
                    out[1] = "Origin 2:250/2";
                    return out;
                  }()}}),
    [](const auto& info) { return "Tic" + std::to_string(info.index); });

// htick writes a long name into the File line itself (it has no Lfile keyword): the file
// base gets a short alias of it, and the downlink gets the file under its long name.
TEST(HtickTicLongName, IsImportedUnderAnAliasAndSentOnUnderItsLongName) {
  fx::DrivenClock clock(kT);
  Node ours(kOurs);
  const std::string data = fx::read_file(kPeerDir + "release-notes-2026.txt");
  fx::write_file(ours.bbs.inbound() + "IN.TIC", fx::read_file(kPeerDir + "1chovl8e.tic"));
  fx::write_file(ours.bbs.inbound() + "release-notes-2026.txt", data);
  ours.run();
  EXPECT_EQ(fx::list_dir(ours.bbs.inbound()), Lines{}) << ours.log();
  EXPECT_EQ(fx::list_dir(ours.area), (Lines{".lfn", "RELE0BC8.TXT", "files.bbs", "files.fdb"}));
  EXPECT_EQ(fx::read_file(ours.area + "RELE0BC8.TXT"), data);
  EXPECT_EQ(fx::read_file(ours.area + ".lfn/release-notes-2026.txt"), data);
  EXPECT_EQ(fx::read_file(ours.area + "files.bbs"),
            fx::crlf("\nRELE0BC8.TXT   [00] Release notes\n"));
  EXPECT_NE(ours.log().find("Alias: RELE0BC8.TXT for release-notes-2026.txt\r\n"),
            std::string::npos)
      << ours.log();
  ASSERT_EQ(ours.tics().size(), 1u);
  const Lines out = lines_of(fx::read_file(ours.bbs.outbound() + ours.tics()[0]));
  ASSERT_GE(out.size(), 8u);
  EXPECT_EQ(out[3], "File release-notes-2026.txt");
  EXPECT_EQ(out[7], "Lfile release-notes-2026.txt");
  EXPECT_EQ(
      fx::read_file(ours.bbs.outbound() + "00FA012C.FLO"),
      fx::crlf("\nareas\\TEST\\.lfn\\release-notes-2026.txt\n^outbound\\" + ours.tics()[0] + "\n"));
}

// htick's Replaces line, with the older release in the area: the older file and its
// file-list line go while the new release is imported and sent on.
TEST(HtickTicReplaces, TheOlderReleaseAndItsListLineGo) {
  fx::DrivenClock clock(kT);
  Node ours(kOurs);
  fx::write_file(ours.area + "TOOL1.ZIP", "release 1");
  fx::write_file(ours.area + "files.bbs", fx::crlf("TOOL1.ZIP      [00] Tool, release 1\n"
                                                   "OTHER.TXT      [00] Another file\n"));
  fx::write_file(ours.bbs.inbound() + "1chovl4e.tic", fx::read_file(kPeerDir + "1chovl4e.tic"));
  fx::write_file(ours.bbs.inbound() + "TOOL2.ZIP", fx::read_file(kPeerDir + "TOOL2.ZIP"));
  ours.run();
  EXPECT_EQ(fx::list_dir(ours.area), (Lines{"TOOL2.ZIP", "files.bbs", "files.fdb"})) << ours.log();
  EXPECT_EQ(fx::read_file(ours.area + "TOOL2.ZIP"), fx::read_file(kPeerDir + "TOOL2.ZIP"));
  EXPECT_EQ(fx::read_file(ours.area + "files.bbs"),
            fx::crlf("OTHER.TXT      [00] Another file\nTOOL2.ZIP      [00] Tool, release 2\n"));
  EXPECT_EQ(ours.tics().size(), 1u);
}

// One htick session as the mailer leaves it: all of htick's TICs with their files in one
// inbound, tossed in one run. Everything the flow file then queues for 2:250/300, carried
// there as a mailer would (under the names it queues), is imported by that node.
TEST(HtickTicSession, AllOfOneSessionInOneRunAndOnToTheDownlink) {
  const std::vector<std::pair<std::string, std::string>> session = {
      {"1chovkoe.tic", "HELLO.TXT"},
      {"1chovl4e.tic", "TOOL2.ZIP"},
      {"1chovl6e.tic", "INFO3.TXT"},
      {"1chovl8e.tic", "release-notes-2026.txt"},
      {"1chovm9e.tic", "FWD5.TXT"}};
  fx::DrivenClock clock(kT);
  Node ours(kOurs);
  for (const auto& [tic, file] : session) {
    fx::write_file(ours.bbs.inbound() + tic, fx::read_file(kPeerDir + tic));
    fx::write_file(ours.bbs.inbound() + file, fx::read_file(kPeerDir + file));
  }
  ours.run();
  EXPECT_EQ(fx::list_dir(ours.bbs.inbound()), Lines{}) << ours.log();
  EXPECT_EQ(ours.tics().size(), 5u) << ours.log();

  Node down(kDownlink);
  int queued_tics = 0;
  for (const auto& entry : lines_of(fx::read_file(ours.bbs.outbound() + "00FA012C.FLO"))) {
    if (entry.empty()) continue;
    std::string rel = entry[0] == '^' ? entry.substr(1) : entry;
    for (char& c : rel)
      if (c == '\\') c = '/';
    fx::write_file(down.bbs.inbound() + rel.substr(rel.rfind('/') + 1),
                   fx::read_file(ours.bbs.root() + "/" + rel));
    queued_tics += entry[0] == '^';
  }
  EXPECT_EQ(queued_tics, 5);
  down.run();
  EXPECT_EQ(fx::list_dir(down.bbs.inbound()), Lines{}) << down.log();
  for (const auto& [tic, file] : session) {
    const std::string at = file.size() > 12 ? ".lfn/" + file : file;
    EXPECT_EQ(fx::read_file(down.area + at), fx::read_file(kPeerDir + file)) << file;
  }
}

}  // namespace
