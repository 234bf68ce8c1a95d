// Incoming TICs through whole runs in a temporary BBS tree: an accepted file in its area,
// index and file list with its log block; every reason to refuse a TIC, each leaving the
// TIC and its file as they were; and a copy that the file-size limit breaks for real.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform.h"
#include "run.h"
#include "scrn.h"
#include "zelvik.h"

namespace {

constexpr int64_t kT = 1700003600;

// 1:100/1 only sends (flags "*" and "&"); 1:100/2 only receives.
const std::string kSystem =
    "INBOUND inbound\\\n"
    "NODE 1:100/0\n"
    "OUTBOUND outbound\\\n"
    "AREA 1 TESTAREA\n"
    "1:100/1 SECRET *&\n"
    "1:100/2 OTHER\n";
const std::string kControl = "LOGFILE zelvik.log\n" + kSystem;

const std::string kData = std::string("PK\3\4 data\r\n\0\x1a\xff tail", 20);

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whether the lines of `block` appear in `text` in their order (other lines between).
bool has_lines(const std::string& text, const std::string& block) {
  size_t at = 0;
  for (size_t from = 0; from < block.size();) {
    size_t end = block.find('\n', from) + 1;
    at = text.find(block.substr(from, end - from), at);
    if (at == std::string::npos) return false;
    from = end;
  }
  return true;
}

// The tree every case starts from: the area "TESTAREA" in areas/TEST/ with its file list
// and index database, the inbound, the outbound and the log file zelvik.log.
struct Node {
  fx::BbsTree bbs;
  std::string area = bbs.area_dir("TEST");
  std::string console;

  Node() {
    bbs.areas({fx::area(1, "Test files", "areas\\TEST\\", "areas\\TEST\\files.bbs",
                        "areas\\TEST\\files.fdb")});
    bbs.control(kControl);
  }
  void run() { console = fx::run_in_process(bbs.root()); }
  std::string log() const { return fx::read_file(bbs.root() + "/zelvik.log"); }
  std::string in(const std::string& name) const { return fx::read_file(bbs.inbound() + name); }
};

class Intake : public ::testing::Test {
 protected:
  fx::DrivenClock clock{kT};
  Node n;
};

TEST_F(Intake, AnAcceptedFileIsImportedIndexedListedAndLeavesTheInbound) {
  fx::Tic tic;
  n.bbs.hatch("IN.TIC", tic, kData);
  n.run();

  EXPECT_EQ(fx::read_file(n.area + "TEST.ZIP"), kData);
  EXPECT_FALSE(fx::exists(n.bbs.inbound() + "TEST.ZIP"));
  EXPECT_FALSE(fx::exists(n.bbs.inbound() + "IN.TIC"));
  EXPECT_EQ(fx::read_file(n.area + "files.bbs"), fx::crlf("\nTEST.ZIP       [00] A test file\n"));

  std::string db = fx::read_file(n.area + "files.fdb");
  ASSERT_EQ(db.size(), 128u);
  EXPECT_EQ(db.substr(0, 9), std::string("TEST.ZIP\0", 9));
  EXPECT_EQ(db.substr(13, 12), std::string("areas\\TEST\\\0", 12));
  EXPECT_EQ(db.substr(73, 4), std::string("\x14\0\0\0", 4));  // 20 bytes

  EXPECT_EQ(n.log(), fx::crlf("Area: TESTAREA\nFile: TEST.ZIP\nA test file\n"
                              "Forwarding To: 1:100/2\n\n"));
  for (const char* part :
       {"Origin: 1:100/1\n", "From: 1:100/1\n", "Copying File...Adding to FDB...\n"})
    EXPECT_TRUE(has(n.console, part)) << part << "\n" << n.console;
  EXPECT_TRUE(has(n.console, "CRC: " + fx::hex(fx::reference_crc(kData)) + "\n")) << n.console;
  EXPECT_FALSE(has(n.console, "SECRET"));
  EXPECT_FALSE(has(n.log(), "SECRET"));
}

// A TIC without any of the keywords Area, Origin, From, File, Desc and Crc is read by line
// position; the CRC in any spelling; a description longer than one read keeps its first
// piece and the CRC line stays line 6; the first line whose keyword is "Pw" in any case,
// ended by a blank or a tab, gives the password, which matches without regard to case.
TEST_F(Intake, TheTicIsReadByLinePosition) {
  fx::write_file(n.bbs.inbound() + "DATA.ARJ", kData);
  char crc[16];
  snprintf(crc, sizeof crc, "000%08x", fx::reference_crc(kData));
  const std::string long_desc = "  two blanks " + std::string(600, 'd');
  fx::write_file(n.bbs.inbound() + "IN.TIC",
                 fx::crlf("X testarea\nX 2:2/2\nX 1:100/1\nX DATA.ARJ\nX" + long_desc + "\nX " +
                          crc + " trailing words\nPath 1:100/1 1\npW\tsecret\nPw LATER\n"));
  n.run();
  // One read is 499 characters; the keyword and its delimiter take two of them.
  const std::string desc = long_desc.substr(1, 497);
  EXPECT_EQ(fx::read_file(n.area + "DATA.ARJ"), kData);
  EXPECT_EQ(fx::read_file(n.area + "files.bbs"), fx::crlf("\nDATA.ARJ       [00] " + desc + "\n"));
  EXPECT_EQ(n.log(),
            fx::crlf("Area: TESTAREA\nFile: DATA.ARJ\n" + desc + "\nForwarding To: 1:100/2\n\n"));
  EXPECT_TRUE(has(n.console, "Origin: 2:2/2\n"));
}

// The password comes from the line whose keyword is "Pw" in any case, ended by a blank or
// a tab; it is never shown.
TEST(IntakePassword, APwLineInAnyCaseGivesThePassword) {
  fx::DrivenClock clock(kT);
  for (const char* line : {"pw SECRET", "PW SECRET", "Pw\tsecret", "pW \t SECRET"}) {
    SCOPED_TRACE(line);
    Node n;
    fx::Tic tic;
    tic.pw = "";
    tic.extra = {line};
    n.bbs.hatch("IN.TIC", tic, kData);
    n.run();
    EXPECT_EQ(fx::read_file(n.area + "TEST.ZIP"), kData) << n.log();
    EXPECT_FALSE(has(n.console + n.log(), "SECRET"));
    EXPECT_FALSE(has(n.console + n.log(), "secret"));
  }
}

TEST_F(Intake, TheFileIsFoundWhateverTheCaseOfItsName) {
  fx::write_file(n.bbs.inbound() + "test.zip", kData);
  fx::Tic tic;
  tic.crc = fx::hex(fx::reference_crc(kData));
  fx::write_file(n.bbs.inbound() + "IN.TIC", tic.to_text());
  n.run();
  EXPECT_EQ(fx::read_file(n.area + "TEST.ZIP"), kData);
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()), std::vector<std::string>{}) << n.log();
}

// The area's older copy under another spelling is the same file on DOS: it is replaced,
// and the index record describes the new copy.
TEST_F(Intake, AnOlderCopySpelledInAnotherCaseIsReplaced) {
  fx::write_file(n.area + "test.zip", "an older, longer copy of the file");
  fx::Tic tic;
  n.bbs.hatch("IN.TIC", tic, kData);
  n.run();
  EXPECT_EQ(fx::list_dir(n.area), (std::vector<std::string>{"TEST.ZIP", "files.bbs", "files.fdb"}));
  EXPECT_EQ(fx::read_file(n.area + "TEST.ZIP"), kData);
  std::string db = fx::read_file(n.area + "files.fdb");
  ASSERT_EQ(db.size(), 128u);
  EXPECT_EQ(static_cast<unsigned char>(db[73]), kData.size());
}

// The new line starts on a line of its own; what the list held stays.
TEST_F(Intake, TheFileListLineIsAppendedOnALineOfItsOwn) {
  struct Case {
    const char* before;  // null: no list yet
    std::string after;
  };
  const std::string line = "TEST.ZIP       [00] A test file\r\n";
  const Case cases[] = {
      {nullptr, "\r\n" + line},
      {"", "\r\n" + line},
      {"OLD.ZIP        [00] Old\r\n", "OLD.ZIP        [00] Old\r\n" + line},
      {"OLD.ZIP        [00] Old", "OLD.ZIP        [00] Old\r\n" + line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(no list)");
    if (c.before)
      fx::write_file(n.area + "files.bbs", c.before);
    else
      std::remove((n.area + "files.bbs").c_str());
    // Each case a new release of the file (another CRC), not a duplicate of the last.
    n.bbs.hatch("IN.TIC", fx::Tic{}, kData + (c.before ? c.before : "-"));
    n.run();
    EXPECT_EQ(fx::read_file(n.area + "files.bbs"), c.after);
  }
}

// The file is in the area and forwarded before the list is written, so a list that
// cannot be opened is only reported: the TIC still goes.
// A NUL byte hides the rest of its line from the string functions, the line end too: the
// line still ends where the file's line ends, and the next line is read as a line.
TEST_F(Intake, ALineHoldingANulByteEndsAtItsOwnLineEnd) {
  fx::Tic tic;
  tic.desc = std::string("A test\0file", 11);
  n.bbs.hatch("IN.TIC", tic, kData);
  n.run();
  EXPECT_EQ(fx::read_file(n.area + "TEST.ZIP"), kData);
  EXPECT_FALSE(fx::exists(n.bbs.inbound() + "IN.TIC"));
}

TEST_F(Intake, APwLineAfterALineHoldingANulByteIsNotShown) {
  fx::write_file(n.bbs.inbound() + "IN.TIC",
                 std::string("Area TESTAREA\r\nOrigin 1:100/1\r\nFrom 1:100/1\0x\r\n", 47) +
                     "Pw SECRET\r\nDesc d\r\nCrc 0\r\n");
  n.run();
  EXPECT_FALSE(has(n.console, "SECRET")) << n.console;
  EXPECT_FALSE(has(n.log(), "SECRET"));
}

TEST_F(Intake, AFileListThatCannotBeOpenedIsReportedAndTheTicStillGoes) {
  n.bbs.areas({fx::area(1, "Test files", "areas\\TEST\\", "areas\\NODIR\\files.bbs")});
  n.bbs.hatch("IN.TIC", fx::Tic{}, kData);
  n.run();
  EXPECT_EQ(fx::read_file(n.area + "TEST.ZIP"), kData);
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()), std::vector<std::string>{});
  EXPECT_EQ(n.log(), fx::crlf("Area: TESTAREA\nFile: TEST.ZIP\nA test file\n"
                              "Forwarding To: 1:100/2\n"
                              "Can't Open File List areas\\NODIR\\files.bbs\n\n"));
  EXPECT_TRUE(has(n.console, "Copying File...\n")) << n.console;  // no index database
}

// An area whose number the area file lacks has no directory and no list: the log says
// where to look.
TEST_F(Intake, AnAreaWithoutFileListSaysWhy) {
  n.bbs.areas({});
  n.bbs.hatch("IN.TIC", fx::Tic{}, kData);
  n.run();
  EXPECT_TRUE(has(n.log(),
                  "Area TESTAREA has no file list (is area 1 in dvnpath.ctl? see "
                  "zelvik-admin check)\r\n"))
      << n.log();
}

// Each row is refused: the TIC and its file stay byte for byte, the area, its index and
// its file list gain nothing, nothing is forwarded, and the log says why.
TEST(IntakeRefusal, RefusedTicsAreLeftAsTheyWere) {
  fx::DrivenClock clock(kT);
  const std::string ours = fx::hex(fx::reference_crc(kData));
  const std::string head = "Area: TESTAREA\nFile: TEST.ZIP\nA test file\n";
  const auto file_block = [](const std::string& name) {
    return "Area: TESTAREA\nFile: " + name + "\nA test file\n";
  };
  struct Row {
    const char* what;
    std::function<void(fx::Tic&)> change;
    std::string log;                 // the whole block
    std::string data_name = "";      // the data file in the inbound; "" the TIC's name
    const char* tic_text = nullptr;  // the TIC's exact text instead of the built one
  };
  const auto same = [](fx::Tic&) {};
  const std::vector<Row> rows = {
      {"undefined area", [](fx::Tic& t) { t.area = "NOSUCH"; }, "Area: NOSUCH - Undefined!\n\n"},
      {"no area tag", same, "Area: \nTic Incomplete: only 2 lines\n\n", "",
       "Area\r\nOrigin 1:100/1\r\n"},
      {"empty TIC", same, "Tic Incomplete: only 0 lines\n\n", "", ""},
      {"short TIC", same, "Area: TESTAREA\nFile: TEST.ZIP\nTic Incomplete: only 4 lines\n\n", "",
       "Area TESTAREA\r\nOrigin 1:100/1\r\nFrom 1:100/1\r\nFile TEST.ZIP\r\n"},
      {"missing file", same, head + "File Non-Existant\n\n", "OTHER.ZIP"},
      {"name with a slash", [](fx::Tic& t) { t.file = "../TEST.ZIP"; },
       file_block("../TEST.ZIP") + "File Non-Existant\n\n"},
      {"name with a backslash", [](fx::Tic& t) { t.file = "..\\TEST.ZIP"; },
       file_block("..\\TEST.ZIP") + "File Non-Existant\n\n", "TEST.ZIP"},
      {"name with a drive", [](fx::Tic& t) { t.file = "C:TEST.ZIP"; },
       file_block("C:TEST.ZIP") + "File Non-Existant\n\n", "TEST.ZIP"},
      {"name of a directory",
       [](fx::Tic& t) {
         t.file = "..";
         t.crc = "0";
       },
       file_block("..") + "File Non-Existant\n\n", "TEST.ZIP"},
      {"no file name", [](fx::Tic& t) { t.file = ""; }, file_block("") + "File Non-Existant\n\n",
       "TEST.ZIP"},
      {"a name longer than the host's file systems hold",
       [](fx::Tic& t) { t.file = std::string(252, 'L') + ".ZIP"; },
       file_block(std::string(252, 'L') + ".ZIP") + "File Name Too Long: " + std::string(60, 'L') +
           "... (more than 255 characters)\n\n",
       "TEST.ZIP"},
      {"CRC mismatch", [](fx::Tic& t) { t.crc = "deadbeef"; },
       head + "CRC Failed!\nOurs: " + ours + "  Theirs: DEADBEEF\n\n"},
      {"no CRC value", [](fx::Tic& t) { t.crc = " "; }, head + "CRC Missing!\n\n"},
      {"sender not linked", [](fx::Tic& t) { t.from = "1:100/9"; },
       head + "Can't Receive From 1:100/9\n\n"},
      {"link without *", [](fx::Tic& t) { t.from = "1:100/2"; },
       head + "Can't Receive From 1:100/2\n\n"},
      {"no sender address", [](fx::Tic& t) { t.from = ""; }, head + "Can't Receive From \n\n"},
      {"CRC decides before the sender",
       [](fx::Tic& t) {
         t.crc = "1";
         t.from = "1:100/9";
       },
       head + "CRC Failed!\nOurs: " + ours + "  Theirs: 1\n\n"},
      {"the sender decides before the password",
       [](fx::Tic& t) {
         t.from = "1:100/9";
         t.pw = "";
       },
       head + "Can't Receive From 1:100/9\n\n"},
      {"wrong password", [](fx::Tic& t) { t.pw = "SECRETX"; }, head + "Password Error: \n\n"},
      // A NUL byte is a character of its value like any other control character: it
      // neither ends the value nor lets a part of it stand for the whole.
      {"a NUL inside the area tag", [](fx::Tic& t) { t.area = std::string("TESTAREA\0X", 10); },
       "Area: TESTAREA^@X - Undefined!\n\n"},
      {"a NUL inside the file name", [](fx::Tic& t) { t.file = std::string("TEST.ZIP\0X", 10); },
       file_block("TEST.ZIP^@X") +
           "Refused: File TEST.ZIP^@X names a name with control characters - a TIC may not "
           "bring it; remove the TIC\n\n",
       "TEST.ZIP"},
      {"a NUL inside the password", [](fx::Tic& t) { t.pw = std::string("SECRET\0X", 8); },
       head + "Password Error: \n\n"},
      {"no password line", [](fx::Tic& t) { t.pw = ""; }, head + "Password Error: \n\n"},
      {"a Pw line where the area stands is not shown", same,
       "Area: \nTic Incomplete: only 2 lines\n\n", "", "Pw SECRET\r\nOrigin 1:100/1\r\n"},
      {"a Pw line where the description stands is not shown", same,
       "Area: TESTAREA\nFile: TEST.ZIP\n\nTic Incomplete: only 5 lines\n\n", "",
       "Area TESTAREA\r\nOrigin 1:100/1\r\nFrom 1:100/1\r\nFile TEST.ZIP\r\nPw SECRET\r\n"},
      {"only the first password line counts",
       [](fx::Tic& t) {
         t.pw = "SECRET";
         t.extra = {"PW WRONG"};
       },
       head + "Password Error: \n\n"},
      {"a \"Pwd\" line gives no password",
       [](fx::Tic& t) {
         t.pw = "";
         t.extra = {"Pwd SECRET"};
       },
       head + "Password Error: \n\n"},
      // What a TIC of six lines or more lacks is named.
      {"no Area line", same, "Area: \nTic Incomplete: no Area line\n\n", "",
       "Origin 1:100/1\r\nFrom 1:100/1\r\nFile TEST.ZIP\r\nDesc d\r\nCrc 0\r\nPw SECRET\r\n"},
      {"an Area line without a tag", same,
       "Area: \nTic Incomplete: the Area line names no area\n\n", "",
       "Area\r\nFrom 1:100/1\r\nFile TEST.ZIP\r\nDesc d\r\nCrc 0\r\nPw SECRET\r\n"},
      {"a word before the Area line is no area tag", same,
       "Area: TESTAREA\nFile: \nd\nTic Incomplete: no File line\n\n", "",
       "Created by Hatcher\r\nArea TESTAREA\r\nFrom 1:100/1\r\nDesc d\r\nCrc 0\r\n"
       "Pw SECRET\r\n"},
      {"no Crc line", same, "Area: TESTAREA\nFile: TEST.ZIP\nd\nTic Incomplete: no Crc line\n\n",
       "", "Area TESTAREA\r\nFrom 1:100/1\r\nFile TEST.ZIP\r\nDesc d\r\nSize 20\r\nPw SECRET\r\n"},
      {"no From line", same, "Area: TESTAREA\nFile: TEST.ZIP\nd\nTic Incomplete: no From line\n\n",
       "", "Area TESTAREA\r\nOrigin 1:100/1\r\nFile TEST.ZIP\r\nDesc d\r\nCrc 0\r\nPw SECRET\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Node n;
    fx::Tic tic;
    row.change(tic);
    if (tic.crc.empty()) tic.crc = ours;
    const std::string data_name = row.data_name.empty() ? tic.file : row.data_name;
    const std::string tic_text = row.tic_text ? row.tic_text : tic.to_text();
    fx::write_file(n.bbs.inbound() + data_name, kData);
    fx::write_file(n.bbs.inbound() + "IN.TIC", tic_text);

    n.run();

    EXPECT_EQ(n.in("IN.TIC"), tic_text);
    EXPECT_EQ(n.in(data_name), kData);
    EXPECT_EQ(fx::list_dir(n.area), std::vector<std::string>{});
    EXPECT_EQ(fx::list_dir(n.bbs.outbound()), std::vector<std::string>{});
    EXPECT_EQ(n.log(), fx::crlf(row.log));
    EXPECT_TRUE(has_lines(n.console, row.log)) << n.console;
    EXPECT_FALSE(has(n.console, "SECRET"));
    EXPECT_FALSE(has(n.log(), "SECRET"));
  }
}

// Of two TICs of one run that name one file, the first imports it; for the second the
// file is gone, whatever else is wrong with it (its own CRC, sender or password would
// send the SysOp after a fault that is not there).
TEST(IntakeRefusal, AFileAnEarlierTicOfTheRunTookIsNonExistantForTheNext) {
  fx::DrivenClock clock(kT);
  struct Row {
    const char* what;
    std::function<void(fx::Tic&)> change;
  };
  const std::vector<Row> rows = {
      {"the same TIC twice", [](fx::Tic&) {}},
      {"another CRC", [](fx::Tic& t) { t.crc = "deadbeef"; }},
      {"a sender that may not send", [](fx::Tic& t) { t.from = "1:100/9"; }},
      {"a wrong password", [](fx::Tic& t) { t.pw = "WRONG"; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Node n;
    fx::Tic first;
    n.bbs.hatch("A.TIC", first, kData);
    fx::Tic second;
    second.crc = fx::hex(fx::reference_crc(kData));
    row.change(second);
    fx::write_file(n.bbs.inbound() + "B.TIC", second.to_text());

    n.run();

    EXPECT_EQ(fx::read_file(n.area + "TEST.ZIP"), kData);
    EXPECT_EQ(fx::read_file(n.area + "files.bbs"), fx::crlf("\nTEST.ZIP       [00] A test file\n"));
    const std::string block = "Area: TESTAREA\nFile: TEST.ZIP\nA test file\n";
    EXPECT_EQ(n.log(),
              fx::crlf(block + "Forwarding To: 1:100/2\n\n" + block + "File Non-Existant\n\n"));
    EXPECT_TRUE(fx::exists(n.bbs.inbound() + "B.TIC"));
  }
}

// PROC_TIC says what became of a TIC and, for a refused one, why: the run's caller can
// act on the reason (set a refused TIC aside, say) without reading the log.
TEST(IntakeResult, ProcTicReturnsTheOutcomeAndTheReason) {
  fx::DrivenClock clock(kT);
  const std::string ours = fx::hex(fx::reference_crc(kData));
  struct Row {
    const char* what;
    std::function<void(fx::Tic&)> change;
    tic_outcome outcome;
    tic_refusal why;
    const char* tic_text = nullptr;
  };
  const auto same = [](fx::Tic&) {};
  const std::vector<Row> rows = {
      {"accepted", same, tic_outcome::imported, tic_refusal::none},
      {"a short TIC", same, tic_outcome::refused, tic_refusal::incomplete,
       "Area TESTAREA\r\nFile TEST.ZIP\r\n"},
      {"a short TIC without its area", same, tic_outcome::refused, tic_refusal::incomplete,
       "Area\r\nFrom 1:100/1\r\nFile TEST.ZIP\r\n"},
      {"no Area line", same, tic_outcome::refused, tic_refusal::no_area,
       "Origin 1:100/1\r\nFrom 1:100/1\r\nFile TEST.ZIP\r\nDesc d\r\nCrc 0\r\nPw SECRET\r\n"},
      {"unknown area", [](fx::Tic& t) { t.area = "NOSUCH"; }, tic_outcome::refused,
       tic_refusal::unknown_area},
      {"no File line", same, tic_outcome::refused, tic_refusal::no_file,
       "Area TESTAREA\r\nFrom 1:100/1\r\nDesc d\r\nCrc 0\r\nSize 1\r\nPw SECRET\r\n"},
      {"no Crc line", same, tic_outcome::refused, tic_refusal::no_crc,
       "Area TESTAREA\r\nFrom 1:100/1\r\nFile TEST.ZIP\r\nDesc d\r\nSize 1\r\nPw x\r\n"},
      {"no From line", same, tic_outcome::refused, tic_refusal::no_from,
       "Area TESTAREA\r\nOrigin 1:1/1\r\nFile TEST.ZIP\r\nDesc d\r\nCrc 0\r\nPw x\r\n"},
      {"name too long", [](fx::Tic& t) { t.file = std::string(256, 'L'); }, tic_outcome::refused,
       tic_refusal::name_too_long},
      {"size differs", [](fx::Tic& t) { t.extra = {"Size 1"}; }, tic_outcome::refused,
       tic_refusal::size_failed},
      {"file missing", [](fx::Tic& t) { t.file = "OTHER.ZIP"; }, tic_outcome::refused,
       tic_refusal::file_missing},
      {"no CRC value", [](fx::Tic& t) { t.crc = " "; }, tic_outcome::refused,
       tic_refusal::crc_missing},
      {"CRC mismatch", [](fx::Tic& t) { t.crc = "1"; }, tic_outcome::refused,
       tic_refusal::crc_failed},
      {"sender not linked", [](fx::Tic& t) { t.from = "1:100/9"; }, tic_outcome::refused,
       tic_refusal::sender_refused},
      {"wrong password", [](fx::Tic& t) { t.pw = "WRONG"; }, tic_outcome::refused,
       tic_refusal::password_wrong},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Node n;
    fx::Tic tic;
    row.change(tic);
    if (tic.crc.empty()) tic.crc = ours;
    fx::write_file(n.bbs.inbound() + "TEST.ZIP", kData);
    fx::write_file(n.bbs.inbound() + "IN.TIC", row.tic_text ? row.tic_text : tic.to_text());

    fx::ChangeDir cd(n.bbs.root());
    zelvik_reset();
    std::string console;
    scrn_capture(&console);
    ASSERT_EQ(INIT(), 0);
    ASSERT_EQ(READ_CTL(), 0);
    const tic_result_def result = PROC_TIC("inbound\\IN.TIC");
    scrn_capture(nullptr);
    zelvik_reset();
    EXPECT_EQ(result.outcome, row.outcome) << console;
    EXPECT_EQ(result.why, row.why) << console;
  }
}

// Where the area shares the inbound's file system, the area gets the very file that was
// checked (no copy), under the time of the import; the inbound name goes after the sync.
// A run killed after that link and before the TIC went leaves the file with two names
// (the inbound's and the area's): the next run takes it as its own import's, and the file
// is imported once. A second name anywhere else is still refused.
TEST_F(Intake, TheCheckedFileItselfGoesIntoTheAreaAndAKilledImportsLinkIsKnown) {
  struct stat st;
  fx::Tic tic;
  n.bbs.hatch("IN.TIC", tic, kData);
  ASSERT_EQ(stat((n.bbs.inbound() + "TEST.ZIP").c_str(), &st), 0);
  n.run();
  struct stat area;
  ASSERT_EQ(stat((n.area + "TEST.ZIP").c_str(), &area), 0);
  EXPECT_EQ(area.st_ino, st.st_ino);
  EXPECT_EQ(area.st_nlink, 1u);
  EXPECT_FALSE(fx::exists(n.bbs.inbound() + "TEST.ZIP"));
  EXPECT_EQ(fx::read_file(n.area + "TEST.ZIP"), kData);

  // What a kill between the link and the TIC's removal leaves.
  ASSERT_EQ(unlink((n.area + "TEST.ZIP").c_str()), 0);
  fx::write_file(n.area + "files.bbs", "");
  n.bbs.hatch("IN.TIC", tic, kData);
  ASSERT_EQ(link((n.bbs.inbound() + "TEST.ZIP").c_str(), (n.area + "TEST.ZIP").c_str()), 0);
  fx::write_file(n.bbs.inbound() + "IN.TIC.zvstep",
                 "file TEST.ZIP\ncrc " + fx::hex(fx::reference_crc(kData)) + "\n");
  n.run();
  EXPECT_FALSE(fx::exists(n.bbs.inbound() + "IN.TIC")) << n.console;
  EXPECT_FALSE(fx::exists(n.bbs.inbound() + "TEST.ZIP"));
  ASSERT_EQ(stat((n.area + "TEST.ZIP").c_str(), &area), 0);
  EXPECT_EQ(area.st_nlink, 1u);
  EXPECT_EQ(fx::read_file(n.area + "files.bbs"), fx::crlf("\nTEST.ZIP       [00] A test file\n"));

  // The same two names, but the second is not the area's.
  n.bbs.hatch("IN.TIC", tic, kData);
  ASSERT_EQ(link((n.bbs.inbound() + "TEST.ZIP").c_str(), (n.bbs.root() + "/ELSEWHERE").c_str()), 0);
  n.run();
  EXPECT_TRUE(fx::exists(n.bbs.inbound() + "IN.TIC"));
  EXPECT_TRUE(has(n.log(), "is a hard link")) << n.log();
}

// A progress record damaged on disk (its noted sizes no numbers) neither stops the run
// nor doubles the work: the import is finished, the file indexed and listed once.
TEST_F(Intake, ADamagedProgressRecordIsResumedNotFatal) {
  fx::Tic tic;
  n.bbs.hatch("IN.TIC", tic, kData);
  fx::write_file(n.bbs.inbound() + "IN.TIC.zvstep", "file TEST.ZIP\ncrc " +
                                                        fx::hex(fx::reference_crc(kData)) +
                                                        "\ncopied\nindex x9\nlist \x01\n");
  n.run();

  EXPECT_EQ(fx::read_file(n.area + "TEST.ZIP"), kData);
  EXPECT_EQ(fx::read_file(n.area + "files.fdb").size(), 128u);
  EXPECT_EQ(fx::read_file(n.area + "files.bbs"), fx::crlf("\nTEST.ZIP       [00] A test file\n"));
  EXPECT_FALSE(fx::exists(n.bbs.inbound() + "IN.TIC"));
}

// A copy that cannot be completed keeps everything: here a directory stands where the
// area's file would go, so the finished copy cannot be renamed into place.
TEST_F(Intake, AFailedCopyKeepsTheTicAndItsFile) {
  fx::make_dirs(n.area + "TEST.ZIP");
  fx::write_file(n.area + "TEST.ZIP/inside", "x");
  fx::Tic tic;
  n.bbs.hatch("IN.TIC", tic, kData);
  const std::string tic_text = n.in("IN.TIC");
  n.run();
  EXPECT_EQ(n.in("IN.TIC"), tic_text);
  EXPECT_EQ(n.in("TEST.ZIP"), kData);
  EXPECT_EQ(fx::list_dir(n.area), std::vector<std::string>{"TEST.ZIP"});
  EXPECT_EQ(fx::list_dir(n.bbs.outbound()), std::vector<std::string>{});
  const std::string log = n.log();
  const std::string start = fx::crlf(
      "Area: TESTAREA\nFile: TEST.ZIP\nA test file\n"
      "Copy Failed: areas\\TEST\\TEST.ZIP: ");
  const std::string end = fx::crlf(" - the file and its TIC stay in the inbound\n\n");
  EXPECT_EQ(log.substr(0, start.size()), start) << log;
  ASSERT_GE(log.size(), start.size() + end.size());
  EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
}

// The real program under a file-size limit, its area taken for another file system's:
// the copy into the area runs out of room half-way. The older file of that name in the area stays
// as it was, and so do the inbound file and its TIC; no partial copy is left behind.
TEST_F(Intake, ACopyCutShortByTheFileSizeLimitLosesNothing) {
  const std::string big(64 * 1024, 'B');
  fx::write_file(n.area + "TEST.ZIP", "older version");
  fx::Tic tic;
  n.bbs.hatch("IN.TIC", tic, big);
  const std::string tic_text = n.in("IN.TIC");
  // What the run says is read from its console record; the log is covered in process.
  n.bbs.control(kSystem);
  int status = -1;
  // A limit of 16 blocks of 512 bytes; SIGXFSZ ignored so a write fails instead.
  const std::string console =
      fx::run_child({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 16; ZELVIK_NO_LINK=1 exec \"$0\"",
                     fx::zelvik_binary()},
                    n.bbs.root(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(n.in("IN.TIC"), tic_text);
  EXPECT_EQ(n.in("TEST.ZIP"), big);
  EXPECT_EQ(fx::list_dir(n.area), std::vector<std::string>{"TEST.ZIP"});
  EXPECT_EQ(fx::read_file(n.area + "TEST.ZIP"), "older version");
  EXPECT_TRUE(has(console, "Copy Failed: areas\\TEST\\TEST.ZIP: ")) << console;
}

// A downlink that misses the file for a passing fault (its flow file meets a full disk)
// holds the TIC back for the next run, which then sends the file to that downlink only;
// one whose outbound is missing is a setup fault: logged, and the import completes.
class ForwardFault : public ::testing::Test {
 protected:
  fx::DrivenClock clock{kT};
  Node n;
  void SetUp() override {
    n.bbs.control(kControl + "1:100/3 THIRD\n");
    fx::make_dirs(n.bbs.root() + "/outbound");
    fx::Tic tic;
    n.bbs.hatch("IN.TIC", tic, kData);
  }
  // How many TICs a flow file queues (each TIC line carries the kill prefix).
  long queued(const std::string& flow) {
    std::string text = fx::read_file(n.bbs.root() + "/outbound/" + flow);
    return std::count(text.begin(), text.end(), '^');
  }
};

TEST_F(ForwardFault, AFullDiskHoldsTheTicAndTheNextRunServesOnlyWhoMissedIt) {
  const std::string full = n.bbs.root() + "/outbound/00640003.FLO";
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  n.run();
  EXPECT_TRUE(has(n.log(), "Write Failed: outbound\\00640003.FLO")) << n.log();
  EXPECT_TRUE(has(n.log(), "next run sends it only to the downlinks that missed it"));
  EXPECT_TRUE(has(n.in("IN.TIC"), "Seenby 1:100/2\r\nPw SECRET\r\n")) << n.in("IN.TIC");
  EXPECT_EQ(n.in("TEST.ZIP"), kData);

  ASSERT_EQ(unlink(full.c_str()), 0);
  n.run();
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()), std::vector<std::string>{}) << n.log();
  EXPECT_EQ(queued("00640002.FLO"), 1);
  EXPECT_EQ(queued("00640003.FLO"), 1);
  EXPECT_EQ(fx::read_file(n.area + "files.bbs"), fx::crlf("\nTEST.ZIP       [00] A test file\n"));
}

TEST_F(ForwardFault, AMissingOutboundIsReportedAndTheImportCompletes) {
  n.bbs.control("NODE 1:100/0\nNODE 1:100/9\nOUTBOUND outbound\\\nOUTBOUND missing\\\n" + kControl +
                "1:100/3 THIRD A1\n");
  n.run();
  EXPECT_TRUE(has(n.log(), "Can't Create TIC missing\\TK")) << n.log();
  EXPECT_TRUE(has(n.log(), "Not Queued For 1:100/3"));
  EXPECT_EQ(fx::list_dir(n.bbs.inbound()), std::vector<std::string>{}) << n.log();
  EXPECT_EQ(queued("00640002.FLO"), 1);
  EXPECT_EQ(fx::read_file(n.area + "files.bbs"), fx::crlf("\nTEST.ZIP       [00] A test file\n"));
}

// In netmail mode a message that cannot be written is a passing fault too: the file
// attach already written for that downlink is taken back with its TIC, the inbound TIC
// stays, and the next run serves that downlink only.
TEST_F(ForwardFault, ANetmailThatCannotBeWrittenHoldsTheTicForThatDownlink) {
  n.bbs.control("MSG\n" + kControl + "1:100/3 THIRD\n");
  struct FailOne : plat::FsObserver {
    std::string name;
    int create_error(const std::string& host) override {
      return host.size() >= name.size() &&
                     host.compare(host.size() - name.size(), name.size(), name) == 0
                 ? ENOSPC
                 : 0;
    }
  } fault;
  // Downlink 1:100/2 gets 2.msg and 3.msg; 1:100/3's file attach is 4.msg, its TIC 5.msg.
  fault.name = "/5.msg";
  plat::set_fs_observer(&fault);
  n.run();
  plat::set_fs_observer(nullptr);
  auto count = [&](const std::string& tail) {
    int k = 0;
    for (const auto& f : fx::list_dir(n.bbs.outbound()))
      if (f.size() > tail.size() && f.compare(f.size() - tail.size(), tail.size(), tail) == 0) ++k;
    return k;
  };
  EXPECT_TRUE(has(n.log(), "Netmail Not Written For 1:100/3")) << n.log();
  EXPECT_EQ(count(".msg"), 2);  // 4.msg was taken back
  EXPECT_EQ(count(".TIC"), 1);
  EXPECT_EQ(n.in("TEST.ZIP"), kData);
  EXPECT_TRUE(fx::exists(n.bbs.inbound() + "IN.TIC"));

  n.run();
  EXPECT_EQ(count(".msg"), 4) << n.log();
  EXPECT_EQ(count(".TIC"), 2);
  EXPECT_FALSE(fx::exists(n.bbs.inbound() + "IN.TIC"));
  EXPECT_EQ(fx::read_file(n.area + "files.bbs"), fx::crlf("\nTEST.ZIP       [00] A test file\n"));
}

}  // namespace

namespace {

// A TIC's log lines are written together, but never after a step they tell of is
// recorded as done: when its progress record is made, the log on disk already holds what
// the TIC said so far, and when the next TIC's record is made, the whole block of the
// one before, its forward included. A kill at any step so leaves the log telling every
// step the next run will not do again.
TEST_F(Intake, TheLogTellsEachStepBeforeItsRecordSaysItIsDone) {
  fx::Tic one, two;
  two.file = "TWO.ZIP";
  n.bbs.hatch("ONE.TIC", one, kData);
  n.bbs.hatch("TWO.TIC", two, kData);
  struct LogAtRecord : plat::FsObserver {
    std::string log_path;
    std::vector<std::string> seen;  // the log as the disk held it at each record's create
    int create_error(const std::string& host) override {
      const std::string tail = ".zvstep";
      if (host.size() > tail.size() &&
          host.compare(host.size() - tail.size(), tail.size(), tail) == 0)
        seen.push_back(fx::read_file(log_path));
      return 0;
    }
  } watch;
  watch.log_path = n.bbs.root() + "/zelvik.log";
  plat::set_fs_observer(&watch);
  n.run();
  plat::set_fs_observer(nullptr);
  ASSERT_EQ(watch.seen.size(), 2u) << n.log();
  EXPECT_TRUE(has(watch.seen[0], "Area: TESTAREA\r\nFile: ")) << watch.seen[0];
  EXPECT_FALSE(has(watch.seen[0], "Forwarding To")) << watch.seen[0];
  EXPECT_TRUE(has(watch.seen[1], "Forwarding To: 1:100/2\r\n")) << watch.seen[1];
  EXPECT_TRUE(has_lines(n.log(), "File: TEST.ZIP\r\nForwarding To: 1:100/2\r\n")) << n.log();
  EXPECT_TRUE(has_lines(n.log(), "File: TWO.ZIP\r\nForwarding To: 1:100/2\r\n")) << n.log();
}

}  // namespace
