// Stored-message writer: the header bytes, the message numbers, the text, and the two
// kinds of netmail a run writes (file attaches to downlinks, the SysOp's summary).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fixtures.h"
#include "net.h"
#include "platform_fixtures.h"
#include "scrn.h"

namespace {

// Sets TZ for the scope and puts the old setting back.
class ScopedTz {
 public:
  // Keeps whether TZ was set apart from its value, so an unset variable is unset again at the end
  // and not left as an empty one.
  explicit ScopedTz(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    // Copied before the setenv below, which may invalidate the pointer getenv returned.
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    // The C library rereads TZ here; without this call, local times could go on following the old
    // zone.
    tzset();
  }
  ~ScopedTz() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Collects what the console (and so SCRN_LOG) receives for the scope.
class Console {
 public:
  // The capture is given a pointer into this object, so the destructor has to withdraw it before
  // the string goes away.
  Console() { scrn_capture(&text); }
  ~Console() { scrn_capture(nullptr); }
  std::string text;
};

struct Message {
  net_msg_def h;
  std::string body;  // everything after the header, closing NUL included
};

// A file shorter than the 190-byte header fails the test but still yields a zeroed message, so the
// decoder never reads past the end and the caller's own checks go on.
Message read_message(const std::string& path) {
  std::string bytes = fx::read_file(path);
  Message m{};
  if (bytes.size() < 190) {
    ADD_FAILURE() << path << " holds " << bytes.size() << " bytes";
    return m;
  }
  net_decode_header(reinterpret_cast<const unsigned char*>(bytes.data()), &m.h);
  m.body = bytes.substr(190);
  return m;
}

// A message with neither text nor origin, to the given directory.
void plain_message(const std::string& outbound) {
  // The first three numbers are the destination's zone, net and node, the next three the sender's:
  // to 1:2/3, from 1:2/4. The last is the attribute.
  NET_MAKE_MSG(outbound.c_str(), "Auto Control Tic", "File Master", "x", nullptr, nullptr, 1, 2, 3,
               1, 2, 4, 0x0190);
}

// The writer carries its message number from call to call within the process. Resetting it before
// and after each test makes the first message of a test 2.msg, whatever ran before.
class NetmailTest : public ::testing::Test {
 protected:
  void SetUp() override { net_reset(); }
  void TearDown() override { net_reset(); }
  fx::TempDir dir;
  // The writer puts the message name straight after this text, so the slash must be there.
  std::string out() const { return dir.path() + "/"; }
};

TEST_F(NetmailTest, HeaderIsTheStoredMessageLayoutByteForByte) {
  ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
  fx::DrivenClock clock(1720083903);  // 2024-07-04 09:05:03 UTC, 11:05:03 summer time
  NET_MAKE_MSG(out().c_str(), "Auto Control Tic", "File Master", "areas/test/TEST.ZIP", nullptr,
               nullptr, 2, 5020, 1042, 1, 100, -1, 0x0192);

  // Starting from zeros also checks the gaps: a byte that no line below sets must be zero in the
  // file.
  std::string expected(190, '\0');
  auto text = [&](size_t at, const std::string& s) { expected.replace(at, s.size(), s); };
  // Words are stored low byte first: 5020 is 0x139C, so offset 174 holds 9C and offset 175 holds
  // 13.
  auto word = [&](size_t at, uint16_t v) {
    expected[at] = static_cast<char>(v & 0xFF);
    expected[at + 1] = static_cast<char>(v >> 8);
  };
  text(0, "Auto Control Tic");
  text(36, "File Master");
  text(72, "areas/test/TEST.ZIP");
  text(144, "04 Jul 24  11:05:03");
  word(166, 1042);    // to node
  word(168, 0xFFFF);  // from node -1
  word(172, 100);     // from net
  word(174, 5020);    // to net
  word(176, 2);       // to zone
  word(178, 1);       // from zone
  word(186, 0x0192);  // attribute
  // Without text and origin the header is followed by the closing NUL alone.
  EXPECT_EQ(fx::read_file(out() + "2.msg"), expected + std::string(1, '\0'));

  Message m = read_message(out() + "2.msg");
  EXPECT_STREQ(m.h.subject, "areas/test/TEST.ZIP");
  EXPECT_EQ(m.h.fm_node, -1);
  EXPECT_EQ(m.h.to_net, 5020);
  EXPECT_EQ(m.h.attribute, 0x0192);
}

TEST_F(NetmailTest, DateIsAlwaysNineteenCharactersOfLocalTime) {
  ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
  fx::DrivenClock clock(1042155000);  // 2003-01-09 23:30:00 UTC: the day before locally
  plain_message(out());
  // January is standard time, five hours behind UTC. The day keeps its leading zero, and two
  // blanks stand before the time, which makes 2+1+3+1+2+2+8 = 19 characters.
  EXPECT_STREQ(read_message(out() + "2.msg").h.datetime, "09 Jan 03  18:30:00");
}

TEST_F(NetmailTest, OverlongTextsAreCutAtTheirFields) {
  struct Case {
    int16_t attrib;
    size_t subject_len;
    bool warned;
  };
  // The attributes differ in the file attach bit, 0x0010: 0x0190 has it and 0x0182 does not. The
  // warning needs both that bit and a subject longer than 71 characters.
  const Case cases[] = {
      {0x0190, 80, true},   // a cut attach path names another file: say so
      {0x0190, 71, false},  // fills the field exactly
      {0x0182, 80, false},  // not a file attach
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attrib " << c.attrib << " subject " << c.subject_len);
    fx::TempDir d;
    // Each case has a fresh directory but shares the process, so without the reset the second case
    // would write 3.msg.
    net_reset();
    std::string subject(c.subject_len, 's');
    Console console;
    // The names' fields hold 35 characters and a NUL; 36 is the shortest length that gets cut.
    NET_MAKE_MSG((d.path() + "/").c_str(), std::string(40, 'f').c_str(),
                 std::string(36, 't').c_str(), subject.c_str(), nullptr, nullptr, 1, 1, 1, 1, 1, 1,
                 c.attrib);
    std::string bytes = fx::read_file(d / "2.msg");
    ASSERT_EQ(bytes.size(), 191u);
    EXPECT_EQ(bytes.substr(0, 36), std::string(35, 'f') + '\0');
    EXPECT_EQ(bytes.substr(36, 36), std::string(35, 't') + '\0');
    // 80 characters leave 71 and one NUL; 71 characters stay whole and also leave one NUL.
    EXPECT_EQ(bytes.substr(72, 72),
              subject.substr(0, 71) + std::string(72 - std::min<size_t>(71, c.subject_len), '\0'));
    EXPECT_EQ(strnlen(bytes.data() + 144, 20), 19u);  // the date still has its own field
    if (c.warned)
      EXPECT_EQ(console.text,
                "Subject cut to 71 characters: the mailer may not find " + subject + "\n");
    else
      EXPECT_EQ(console.text, "");
  }
}

// 1.msg is the high-water mark of the netmail tools beside the mailer: never written.
TEST_F(NetmailTest, FirstMessageInAnEmptyDirectoryIsTwo) {
  plain_message(out());
  EXPECT_EQ(fx::list_dir(dir.path()), std::vector<std::string>{"2.msg"});
}

TEST_F(NetmailTest, NumbersOfExistingMessagesInAnyCaseAreSkipped) {
  fx::write_file(out() + "1.MSG", "kept");
  fx::write_file(out() + "3.msg", "kept too");
  // The first message takes the gap at 2, the second has to pass over 3.msg and becomes 4.msg.
  plain_message(out());
  plain_message(out());
  EXPECT_EQ(fx::list_dir(dir.path()),
            (std::vector<std::string>{"1.MSG", "2.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(fx::read_file(out() + "1.MSG"), "kept");
  EXPECT_EQ(fx::read_file(out() + "3.msg"), "kept too");
}

TEST_F(NetmailTest, ANameTakenAtCreationIsSkippedNotOverwritten) {
  // A directory of that name is no message file, yet the exclusive create finds it taken,
  // as it would a message another program made after the check.
  fx::make_dirs(out() + "2.msg");
  plain_message(out());
  EXPECT_TRUE(fx::exists(out() + "3.msg"));
}

TEST_F(NetmailTest, NumbersGrowAcrossDirectories) {
  fx::TempDir second;
  plain_message(out());
  plain_message(second.path() + "/");
  // The second directory is empty, yet its message is number 3: the count goes on from the last
  // number used, not from what the directory holds.
  EXPECT_EQ(fx::list_dir(dir.path()), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(fx::list_dir(second.path()), std::vector<std::string>{"3.msg"});
}

TEST_F(NetmailTest, UncreatableMessageIsReportedAndUsesUpItsNumber) {
  std::string missing = out() + "nowhere/";
  {
    // The inner scope ends the capture before the next message is written.
    Console console;
    plain_message(missing);
    EXPECT_EQ(console.text, "Can't Create Message " + missing + "2.msg\n");
  }
  plain_message(out());
  // Number 2 was spent on the failed attempt, so 2.msg stays free here and the message becomes
  // 3.msg.
  EXPECT_EQ(fx::list_dir(dir.path()), std::vector<std::string>{"3.msg"});
}

// Writes one message while files may not grow past 100 bytes (the disk is as good as
// full) and exits 0 when the message is gone and a line names it.
void write_on_full_disk(const std::string& outbound) {
  // 100 bytes are fewer than the 190 of the header, so even a message without text cannot fit. The
  // limit holds for the whole process, so this function may run only in the child that the exit
  // test starts.
  fx::limit_file_size(100);
  Console console;
  plain_message(outbound);
  bool ok = !fx::exists(outbound + "2.msg") &&
            console.text == "Can't Write Message " + outbound + "2.msg\n";
  // The exit status is all the parent learns; _exit leaves at once, without running destructors or
  // exit handlers.
  _exit(ok ? 0 : 1);
}

TEST_F(NetmailTest, MessageThatCannotBeWrittenWholeIsRemovedAndReported) {
  EXPECT_EXIT(write_on_full_disk(out()), testing::ExitedWithCode(0), "");
}

// 300 characters become lines of 128, 128 and 44. A line of exactly 128 gains no empty line after
// it, and the text's own empty line is kept. One empty line parts the text from the origin line,
// where node -1 reads 65535.
TEST_F(NetmailTest, BodyCopiesTheTextInLinesOfAtMost128Characters) {
  const std::string x300(300, 'x'), y128(128, 'y');
  fx::write_file(out() + "text.log", fx::crlf("first\n\n" + x300 + "\n" + y128 + "\nlast\n"));
  NET_MAKE_MSG(out().c_str(), "Auto Control Tic", "SysOp", "Tossed .TICs", "Test BBS",
               (out() + "text.log").c_str(), 1, 100, 1, 1, 100, -1, 0x0182);
  std::string expected = "first\r\n\r\n" + x300.substr(0, 128) + "\r\n" + x300.substr(128, 128) +
                         "\r\n" + x300.substr(256) + "\r\n" + y128 + "\r\nlast\r\n" + "\r\n" +
                         " * Origin: Test BBS (1:100/65535)\r\n" + std::string(1, '\0');
  EXPECT_EQ(read_message(out() + "2.msg").body, expected);
}

// With no text the empty line before the origin line is left out too.
TEST_F(NetmailTest, TextFileThatCannotBeOpenedGivesNoText) {
  const char* inputs[] = {"missing.log", ""};
  for (const char* inp : inputs) {
    SCOPED_TRACE(inp);
    fx::TempDir d;
    net_reset();
    std::string o = d.path() + "/";
    std::string name = *inp ? o + inp : std::string();
    NET_MAKE_MSG(o.c_str(), "a", "b", "c", "Test BBS", name.c_str(), 1, 1, 1, 2, 3, 4, 0x0182);
    EXPECT_EQ(read_message(o + "2.msg").body,
              " * Origin: Test BBS (2:3/4)\r\n" + std::string(1, '\0'));
  }
}

// ---- A whole run -------------------------------------------------------------------

class NetmailRunTest : public NetmailTest {
 protected:
  fx::BbsTree bbs;
  void SetUp() override {
    // This override replaces the base SetUp, so the number reset has to be called by hand.
    NetmailTest::SetUp();
    area = bbs.area_dir("test");
    bbs.areas({{1, "Test area", "areas/test/", "areas/test/files.bbs", "", "Test files", 0}});
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> msgs;
    // The length test comes first because size() - 4 would wrap for a shorter name and make substr
    // throw.
    for (const auto& n : fx::list_dir(bbs.outbound()))
      if (n.size() > 4 && n.substr(n.size() - 4) == ".msg") msgs.push_back(n);
    return msgs;
  }
  std::string area;
};

TEST_F(NetmailRunTest, NetmailModeAttachesFileAndTicForEachDownlink) {
  bbs.control(
      "NODE 1:100/1\n"
      "OUTBOUND outbound/\n"
      "INBOUND inbound/\n"
      "MSG\n"
      "AREA 1 TESTAREA\n"
      "1:100/2 SECRET *\n"
      "1:100/3 PW3\n"
      "2:200/4 PW4 H\n"
      "1:100/5 PW5 C\n");
  fx::Tic tic;
  // The TIC comes from the first link of the area, which therefore gets nothing back; the other
  // three are the downlinks.
  tic.from = "1:100/2";
  tic.extra = {"Seenby 1:100/2"};
  bbs.hatch("A.TIC", tic, "zip bytes");
  fx::DrivenClock clock(1720083903);
  fx::run_in_process(bbs.root());

  struct Want {
    int16_t zone, net, node, attrib;
  };
  // In the order of the link lines. H adds 0x0200 to the plain 0x0190, and C adds 0x0002.
  const Want want[] = {{1, 100, 3, 0x0190}, {2, 200, 4, 0x0390}, {1, 100, 5, 0x0192}};
  ASSERT_EQ(messages(),
            (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "5.msg", "6.msg", "7.msg"}));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Each downlink takes two numbers, the file's message before its TIC's: the third, i = 2, has
    // 6.msg and 7.msg.
    Message file = read_message(bbs.outbound() + std::to_string(2 * i + 2) + ".msg");
    Message ticm = read_message(bbs.outbound() + std::to_string(2 * i + 3) + ".msg");
    EXPECT_STREQ(file.h.subject, "areas/test/TEST.ZIP");
    std::string ticpath = ticm.h.subject;
    // Just the start of the TIC's name is fixed here; the path is relative to the BBS root, as the
    // next check uses it.
    EXPECT_EQ(ticpath.rfind("outbound/TK", 0), 0u) << ticpath;
    EXPECT_TRUE(fx::exists(bbs.root() + "/" + ticpath)) << ticpath;
    for (const Message* m : {&file, &ticm}) {
      EXPECT_STREQ(m->h.fromname, "Auto Control Tic");
      EXPECT_STREQ(m->h.toname, "File Master");
      EXPECT_EQ(m->h.to_zone, want[i].zone);
      EXPECT_EQ(m->h.to_net, want[i].net);
      EXPECT_EQ(m->h.to_node, want[i].node);
      EXPECT_EQ(m->h.fm_zone, 1);
      EXPECT_EQ(m->h.fm_net, 100);
      EXPECT_EQ(m->h.fm_node, 1);
      EXPECT_EQ(m->h.attribute, want[i].attrib);
      EXPECT_EQ(m->body, std::string(1, '\0'));
    }
  }
}

// Of the two NODE lines the first gives the destination, 2:250/17. The sender's zone, net and node
// are all -1.
TEST_F(NetmailRunTest, LogMsgMailsTheWholeLogToTheMainAddress) {
  bbs.control(
      "NODE 2:250/17\n"
      "NODE 1:100/1\n"
      "OUTBOUND outbound/\n"
      "INBOUND inbound/\n"
      "LOGFILE zelvik.log\n"
      "LOGMSG\n"
      "AREA 1 TESTAREA\n");
  fx::write_file(bbs.root() + "/zelvik.log", fx::crlf("A line of an earlier run\n"));
  fx::Tic tic;
  tic.area = "UNKNOWN";  // refused, but the run still found a TIC
  bbs.hatch("A.TIC", tic, "zip bytes");
  fx::run_in_process(bbs.root());

  ASSERT_EQ(messages(), std::vector<std::string>{"2.msg"});
  Message m = read_message(bbs.outbound() + "2.msg");
  EXPECT_STREQ(m.h.fromname, "Auto Control Tic");
  EXPECT_STREQ(m.h.toname, "SysOp");
  EXPECT_STREQ(m.h.subject, "Tossed .TICs");
  EXPECT_EQ(m.h.to_zone, 2);
  EXPECT_EQ(m.h.to_net, 250);
  EXPECT_EQ(m.h.to_node, 17);
  EXPECT_EQ(static_cast<uint16_t>(m.h.fm_zone), 0xFFFF);
  EXPECT_EQ(static_cast<uint16_t>(m.h.fm_net), 0xFFFF);
  EXPECT_EQ(static_cast<uint16_t>(m.h.fm_node), 0xFFFF);
  EXPECT_EQ(m.h.attribute, 0x0182);
  std::string log = fx::read_file(bbs.root() + "/zelvik.log");
  EXPECT_EQ(log.rfind("A line of an earlier run\r\n", 0), 0u);
  // 26 is the length of the earlier line with its CR LF, so anything above it was added by this
  // run.
  EXPECT_GT(log.size(), 26u) << "the run logged nothing";
  // The log is read after the run has ended, so this also shows that nothing was logged once the
  // mail had been made. The mail carries the earlier run's line too, and no origin line.
  EXPECT_EQ(m.body, log + "\r\n" + std::string(1, '\0'));
}

TEST_F(NetmailRunTest, LogMsgWithoutTicsWritesNoMessage) {
  bbs.control(
      "NODE 2:250/17\n"
      "OUTBOUND outbound/\n"
      "INBOUND inbound/\n"
      "LOGFILE zelvik.log\n"
      "LOGMSG\n");
  // The log is not empty, so it is the lack of TICs that keeps the summary from being written.
  fx::write_file(bbs.root() + "/zelvik.log", fx::crlf("A line of an earlier run\n"));
  fx::run_in_process(bbs.root());
  EXPECT_TRUE(messages().empty());
}

}  // namespace
