// filefix_test.cpp — FileFix: a table of requests against the control file (byte for
// byte) and their replies, hostile requests, the whole road through the program (the
// netmail directory, the reply's header, the Received mark, the next TIC's forwarding),
// kills at any moment of a pass, and runs and zelvik-admin links at the same time.
#include "filefix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ctlfile.h"
#include "fixtures.h"
#include "robust_fixtures.h"
#include "scrn.h"

namespace {

// ---- The table: one request, the control file and the reply it gives ------------------

const std::string kCtl =
    "NODE 2:250/100\n"
    "FILEFIX 2:250/7 Secret\n"
    "FILEFIX 2:250/8 eight\n"
    "FILEFIX 2:250/5 uppw\n"
    "AREA 1 NODELIST\n"
    "2:250/5 up5 *\n"
    "2:250/7 tic7 HA1\n"
    "AREA 2 NODEDIFF ; diffs\n"
    "2:250/5 up5 *\n"
    "AREA 3 PRIVATE\n"
    "NOFILEFIX\n"
    "2:250/5 up5 *\n"
    "AREA 4 SOFTWARE\n";

// kCtl with `from` replaced by `to` (each must occur once).
std::string ctl_with(const std::string& from, const std::string& to) {
  std::string s = kCtl;
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

struct Case {
  const char* what;
  net_addr_def from;
  const char* password;
  const char* text;
  std::string ctl_after;
  std::vector<std::string> reply;
  const char* ctl_before = nullptr;  // kCtl when null
};

TEST(FileFixTable, EachRequestItsFileAndItsReply) {
  const net_addr_def seven{2, 250, 7, 0}, five{2, 250, 5, 0}, eight{2, 250, 8, 0};
  const std::string paused = kCtl + "PAUSE 2:250/7\n";
  std::vector<Case> cases = {
      {"+TAG takes the password and flavour of its other areas",
       seven,
       "secret",
       "+NODEDIFF\r",
       ctl_with("2:250/5 up5 *\nAREA 3", "2:250/5 up5 *\n2:250/7 tic7 HA1\nAREA 3"),
       {"+NODEDIFF: subscribed"}},
      {"a bare TAG subscribes, in the case it is written",
       seven,
       "SECRET",
       "software\r\n",
       kCtl + "2:250/7 tic7 HA1\n",
       {"software: subscribed"}},
      {"-TAG",
       seven,
       "secret",
       "-nodelist\r",
       ctl_with("2:250/7 tic7 HA1\n", ""),
       {"-nodelist: unsubscribed"}},
      {"a wildcard names what it did",
       seven,
       "secret",
       "+NODE*\r",
       ctl_with("2:250/5 up5 *\nAREA 3", "2:250/5 up5 *\n2:250/7 tic7 HA1\nAREA 3"),
       {"+NODE*: 1 area subscribed, 1 already subscribed", "  NODEDIFF"}},
      {"+* leaves a closed area alone",
       seven,
       "secret",
       "+*\r",
       ctl_with("2:250/5 up5 *\nAREA 3", "2:250/5 up5 *\n2:250/7 tic7 HA1\nAREA 3") +
           "2:250/7 tic7 HA1\n",
       {"+*: 2 areas subscribed, 1 already subscribed, 1 left to the SysOp", "  NODEDIFF",
        "  SOFTWARE"}},
      {"+? matches nothing", seven, "secret", "+?\r", kCtl, {"+?: no such area matches"}},
      {"wrong password",
       seven,
       "bogus",
       "+NODEDIFF\r-NODELIST\r",
       kCtl,
       {"Refused: wrong FileFix password. The subject must be your FileFix password."}},
      {"no FILEFIX line",
       {2, 250, 99, 0},
       "secret",
       "+NODEDIFF\r",
       kCtl,
       {"Refused: 2:250/99 may not use FileFix at this system. Ask the SysOp to let you (a "
        "FILEFIX line)."}},
      {"a point is not its boss node",
       {2, 250, 7, 1},
       "secret",
       "+NODEDIFF\r",
       kCtl,
       {"Refused: 2:250/7.1 may not use FileFix at this system. Ask the SysOp to let you (a "
        "FILEFIX line)."}},
      {"unknown area", seven, "secret", "+NOSUCH\r", kCtl, {"+NOSUCH: no such area"}},
      {"an area closed to subscription",
       seven,
       "secret",
       "+PRIVATE\r-PRIVATE\r",
       kCtl,
       {"+PRIVATE: not open to subscription - ask the SysOp", "-PRIVATE: not subscribed"}},
      {"an uplink's sending line is not taken away",
       five,
       "uppw",
       "-NODELIST\r-PRIVATE\r+SOFTWARE\r",
       kCtl + "2:250/5 up5\n",
       {"-NODELIST: you send this area's files here - ask the SysOp",
        "-PRIVATE: not open to FileFix - ask the SysOp", "+SOFTWARE: subscribed"}},
      {"no TIC password anywhere: refused, says why",
       eight,
       "eight",
       "+NODELIST\r",
       kCtl,
       {"+NODELIST: refused - you have no TIC password here yet, so no TIC could be sent to "
        "you; ask the SysOp to set one"}},
      {"%PAUSE once",
       seven,
       "secret",
       "%PAUSE\r%pause\r",
       paused,
       {"%PAUSE: paused - you are sent nothing until %RESUME; your subscriptions stay",
        "%pause: already paused"}},
      {"%RESUME",
       seven,
       "secret",
       "%RESUME\r",
       kCtl,
       {"%RESUME: resumed - you are sent files again"},
       paused.c_str()},
      {"the tear line ends the request; unknown lines answered",
       seven,
       "secret",
       "\001MSGID: 2:250/7 1\rhello there\r\r+NODEDIFF\r--- GoldED\r+SOFTWARE\r",
       ctl_with("2:250/5 up5 *\nAREA 3", "2:250/5 up5 *\n2:250/7 tic7 HA1\nAREA 3"),
       {"hello there: unknown command (send %HELP)", "+NODEDIFF: subscribed"}},
      {"%QUERY, %LINKED, %UNLINKED, %LIST",
       seven,
       "secret",
       "%QUERY\r%linked\r%UNLINKED\r%LIST\r",
       kCtl,
       {"%QUERY: 1 area", "* NODELIST", "%linked: 1 area", "* NODELIST", "%UNLINKED: 2 areas",
        "  NODEDIFF", "  SOFTWARE", "%LIST: 3 areas (* subscribed)", "* NODELIST", "  NODEDIFF",
        "  SOFTWARE"}},
      {"an empty request",
       seven,
       "secret",
       "\r\r",
       kCtl,
       {"No command found. Send %HELP for the commands."}},
  };
  for (const Case& c : cases) {
    ctl_doc d(c.ctl_before ? c.ctl_before : kCtl);
    filefix_request_def req{c.from, c.password, c.text, false};
    filefix_answer_def a = filefix_handle(d, req);
    EXPECT_EQ(d.text(), c.ctl_after) << c.what;
    EXPECT_EQ(a.reply, c.reply) << c.what;
    // The same request again changes nothing more.
    ctl_doc again(d.text());
    filefix_handle(again, req);
    EXPECT_EQ(again.text(), d.text()) << c.what << " (twice)";
    for (const std::string& l : a.log) EXPECT_EQ(l.find(c.password), std::string::npos) << l;
  }
}

TEST(FileFixTable, HelpNamesEveryCommand) {
  ctl_doc d(kCtl);
  filefix_answer_def a = filefix_handle(d, {{2, 250, 7, 0}, "secret", "%HELP\r", false});
  std::string all;
  for (const std::string& l : a.reply) all += l + "\n";
  for (const char* c : {"+TAG", "-TAG", "%LIST", "%QUERY", "%LINKED", "%UNLINKED", "%PAUSE",
                        "%RESUME", "%HELP", "---"})
    EXPECT_NE(all.find(c), std::string::npos) << c;
}

// ---- Hostile requests --------------------------------------------------------------------

size_t reply_size(const filefix_answer_def& a) {
  size_t n = 0;
  for (const std::string& l : a.reply) n += l.size() + 1;
  return n;
}

TEST(FileFixHostile, EveryRequestGetsABoundedCleanReply) {
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "+NOSUCH" + std::to_string(i) + "\r";
  const std::string long_tag = "+" + std::string(500, 'A') + "\r";
  const std::string escapes = "+\x1b]0;owned\x07\x1b[2J\r%LIST\x1b[31m\r";
  struct Hostile {
    const char* what;
    std::string text;
    bool cut;
  } cases[] = {
      {"20,000 commands", many, false},
      {"a 500-character tag", long_tag, false},
      {"control characters and escapes", escapes, false},
      {"a text over the limit", std::string(1000, 'x'), true},
  };
  for (const Hostile& h : cases) {
    ctl_doc d(kCtl);
    filefix_answer_def a = filefix_handle(d, {{2, 250, 7, 0}, "secret", h.text, h.cut});
    EXPECT_LE(reply_size(a), filefix::kMaxReply + 200) << h.what;
    EXPECT_FALSE(a.reply.empty()) << h.what;
    for (const std::string& l : a.reply) {
      EXPECT_LE(l.size(), 200u) << h.what;
      for (unsigned char c : l) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << h.what << ": " << l;
    }
    EXPECT_EQ(d.text(), kCtl) << h.what;
  }
}

TEST(FileFixHostile, PlusStarOnThirtyThousandAreas) {
  std::string ctl = "FILEFIX 2:250/7 secret\nAREA 1 HOME\n2:250/7 pw\n";
  for (int i = 2; i <= 30000; ++i)
    ctl += "AREA " + std::to_string(i) + " A" + std::to_string(i) + "\n";
  ctl_doc d(ctl);
  auto start = std::chrono::steady_clock::now();
  filefix_answer_def a = filefix_handle(d, {{2, 250, 7, 0}, "secret", "+*\r", false});
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(secs, 10.0);
  ASSERT_FALSE(a.reply.empty());
  EXPECT_EQ(a.reply[0], "+*: 29999 areas subscribed, 1 already subscribed");
  EXPECT_LE(a.reply.size(), filefix::kMaxListed + 2);
  ctl_doc after(d.text());
  size_t linked = 0;
  for (size_t i = 0; i < after.areas().size(); ++i)
    linked += after.find_link(i, {2, 250, 7, 0}) >= 0;
  EXPECT_EQ(linked, 30000u);
}

// ---- Stored messages, written by their published layout ----------------------------------

struct Addr {
  int zone, net, node;
};

void put16(std::string& b, size_t off, int v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put_text(std::string& b, size_t off, size_t width, const std::string& s) {
  for (size_t i = 0; i < width; ++i) b[off + i] = i < s.size() && i + 1 < width ? s[i] : 0;
}
uint16_t get16(const std::string& b, size_t off) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[off]) |
                               static_cast<unsigned char>(b[off + 1]) << 8);
}
std::string get_text(const std::string& b, size_t off, size_t width) {
  std::string s = b.substr(off, width);
  return s.substr(0, s.find('\0'));
}

// A stored message: the FTS-0001 header by its offsets, the text, a NUL. `fill` writes
// garbage after each text's NUL, as crashmail leaves it.
std::string stored(const std::string& from_name, Addr from, const std::string& to_name, Addr to,
                   const std::string& subject, const std::string& text, int attr = 0,
                   bool fill = false) {
  std::string b(190, fill ? '\x55' : '\0');
  put_text(b, 0, 36, from_name);
  put_text(b, 36, 36, to_name);
  put_text(b, 72, 72, subject);
  put_text(b, 144, 20, "26 Dec 26  04:00:00");
  if (fill) {
    b[0 + from_name.size() + 2] = 'Z';
    b[72 + subject.size() + 3] = 'Z';
  }
  put16(b, 164, 0);
  put16(b, 166, to.node);
  put16(b, 168, from.node);
  put16(b, 170, 0);
  put16(b, 172, from.net);
  put16(b, 174, to.net);
  put16(b, 176, to.zone);
  put16(b, 178, from.zone);
  put16(b, 184, 0);
  put16(b, 186, attr);
  put16(b, 188, 0);
  return b + text + std::string(1, '\0');
}

// A node with FileFix: areas NODELIST and NODEDIFF fed by 2:250/5; 2:250/7 takes
// NODELIST, 2:250/9 takes NODEDIFF and sends into it.
struct Hub {
  fx::BbsTree t;
  std::string netmail = t.root() + "/netmail/";
  Hub(const std::string& extra = "") {
    fx::make_dirs(netmail);
    std::string nl = t.area_dir("nodelist"), nd = t.area_dir("nodediff");
    t.areas({fx::area(1, "Nodelist", nl, nl + "files.bbs"),
             fx::area(2, "Nodediff", nd, nd + "files.bbs")});
    t.control("NODE 2:250/100\nOUTBOUND " + t.outbound() + "\nINBOUND " + t.inbound() +
              "\nNETMAIL " + netmail + "\nNOWAIT\nLOGFILE zelvik.log\n" +
              "FILEFIX 2:250/7 seven\nFILEFIX 2:250/9 nine\n" + extra +
              "AREA 1 NODELIST\n2:250/5 up5 *\n2:250/7 tic7\n"
              "AREA 2 NODEDIFF\n2:250/5 up5 *\n2:250/9 tic9 *\n");
  }
  std::string ctl() const { return fx::read_file(t.root() + "/zelvik.ctl"); }
  void request(int number, const std::string& bytes) {
    fx::write_file(netmail + std::to_string(number) + ".msg", bytes);
  }
  std::string run() {
    int status = -1;
    std::string out = fx::run_child({fx::zelvik_binary()}, t.root(), &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const std::string& n : fx::list_dir(netmail))
      if (n.size() > 4 && n.substr(n.size() - 4) == ".msg") out.push_back(n);
    return out;
  }
  // The replies in the netmail directory, by the request each names.
  std::map<std::string, int> answers() const {
    std::map<std::string, int> out;
    for (const std::string& n : messages()) {
      std::string b = fx::read_file(netmail + n);
      size_t at = b.find("\001FILEFIX-ANSWERS: ");
      if (at == std::string::npos) continue;
      at += 18;
      out[b.substr(at, b.find(' ', at) - at)]++;
    }
    return out;
  }
};

const Addr kHub{2, 250, 100}, kSeven{2, 250, 7}, kNine{2, 250, 9};

TEST(FileFixRun, AnswersOnceMarksReceivedAndTheNextTicFollows) {
  Hub h;
  const std::string req = stored("Seven Sysop", kSeven, "filefix", kHub, "SEVEN",
                                 "\001INTL 2:250/100 2:250/7\r\001MSGID: 2:250/7 abcd\r"
                                 "-NODELIST\r+NODEDIFF\r",
                                 0, true);
  const std::string pause = stored("Nine", kNine, "AllFix", kHub, "nine", "%PAUSE\r");
  const std::string sysop = stored("Seven Sysop", kSeven, "SysOp", kHub, "hello", "+NODEDIFF\r");
  const std::string elsewhere =
      stored("Seven Sysop", kSeven, "FileFix", {2, 250, 1}, "seven", "+NODEDIFF\r");
  const std::string ours = stored("Us", kHub, "FileFix", kHub, "x", "+NODEDIFF\r");
  h.request(2, req);
  h.request(3, pause);
  h.request(4, sysop);
  h.request(5, elsewhere);
  h.request(6, ours);
  const std::string before = h.ctl();
  h.run();

  // The control file: 2:250/7 moved from NODELIST to NODEDIFF, 2:250/9 paused; CR LF kept.
  EXPECT_EQ(h.ctl(), fx::crlf("NODE 2:250/100\nOUTBOUND " + h.t.outbound() + "\nINBOUND " +
                              h.t.inbound() + "\nNETMAIL " + h.netmail +
                              "\nNOWAIT\nLOGFILE zelvik.log\nFILEFIX 2:250/7 seven\nFILEFIX "
                              "2:250/9 nine\nAREA 1 NODELIST\n2:250/5 up5 *\nAREA 2 "
                              "NODEDIFF\n2:250/5 up5 *\n2:250/9 tic9 *\n2:250/7 tic7\nPAUSE "
                              "2:250/9\n"));
  EXPECT_EQ(fx::read_file(h.t.root() + "/zelvik.ctl.bak").empty(), false);

  // Messages not for FileFix at our address are left byte for byte; the requests differ
  // from what they were only in the Received bit.
  EXPECT_EQ(fx::read_file(h.netmail + "4.msg"), sysop);
  EXPECT_EQ(fx::read_file(h.netmail + "5.msg"), elsewhere);
  for (auto [n, bytes] : {std::pair<int, std::string>{2, req}, {3, pause}, {6, ours}}) {
    std::string now = fx::read_file(h.netmail + std::to_string(n) + ".msg");
    bytes[186] = static_cast<char>(bytes[186] | 0x04);
    EXPECT_EQ(now, bytes) << n;
  }

  // Two replies, numbered after the highest message, Private + Local, to the requester.
  EXPECT_EQ(h.messages(), (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "5.msg", "6.msg",
                                                    "7.msg", "8.msg"}));
  std::string r = fx::read_file(h.netmail + "7.msg");
  EXPECT_EQ(get_text(r, 0, 36), "FileFix");
  EXPECT_EQ(get_text(r, 36, 36), "Seven Sysop");
  EXPECT_EQ(get_text(r, 72, 72), "FileFix reply");
  EXPECT_EQ(get16(r, 186), 0x0101);
  EXPECT_EQ(get16(r, 176), 2);
  EXPECT_EQ(get16(r, 174), 250);
  EXPECT_EQ(get16(r, 166), 7);
  EXPECT_EQ(get16(r, 178), 2);
  EXPECT_EQ(get16(r, 172), 250);
  EXPECT_EQ(get16(r, 168), 100);
  EXPECT_EQ(get_text(r, 144, 20).size(), 19u);
  std::string text = r.substr(190);
  EXPECT_EQ(text.back(), '\0');
  EXPECT_NE(text.find("\001INTL 2:250/7 2:250/100\r"), std::string::npos);
  EXPECT_NE(text.find("\001REPLY: 2:250/7 abcd\r"), std::string::npos);
  EXPECT_NE(text.find("\r-NODELIST: unsubscribed\r+NODEDIFF: subscribed\r"), std::string::npos);
  EXPECT_EQ(text.find("SEVEN"), std::string::npos);  // the password is never copied
  EXPECT_EQ(get_text(fx::read_file(h.netmail + "8.msg"), 36, 36), "Nine");
  std::string log = fx::read_file(h.t.root() + "/zelvik.log");
  EXPECT_NE(log.find("FileFix: 2:250/7 -NODELIST unsubscribed"), std::string::npos) << log;
  EXPECT_NE(log.find("6.msg claims to come from our own address"), std::string::npos) << log;
  EXPECT_EQ(log.find("seven"), std::string::npos) << log;
  EXPECT_EQ(log.find("SEVEN"), std::string::npos) << log;

  // A second run answers nothing, and with no request waiting takes no lock: neither
  // the work directory nor the netmail directory changes.
  const std::string ctl_now = h.ctl();
  auto mtime = [](const std::string& d) {
    struct stat st;
    stat(d.c_str(), &st);
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  };
  const std::string work_before = mtime(h.t.root()), netmail_before = mtime(h.netmail);
  h.run();
  EXPECT_EQ(h.messages().size(), 7u);
  EXPECT_EQ(h.ctl(), ctl_now);
  EXPECT_EQ(mtime(h.t.root()), work_before);
  EXPECT_EQ(mtime(h.netmail), netmail_before);

  // The next TIC: from the uplink into NODEDIFF reaches 2:250/7 and not the paused
  // 2:250/9; one from the paused 2:250/9 is still taken and reaches 2:250/7 and 2:250/5.
  fx::Tic up;
  up.area = "NODEDIFF";
  up.from = up.origin = "2:250/5";
  up.pw = "up5";
  up.file = "NODEDIFF.A01";
  h.t.hatch("UP.TIC", up, "diff one");
  h.run();
  auto flow = [&](const char* name) { return fx::read_file(h.t.outbound() + name); };
  EXPECT_NE(flow("00FA0007.FLO").find("NODEDIFF.A01"), std::string::npos);
  EXPECT_EQ(flow("00FA0009.FLO"), "");
  fx::Tic from9 = up;
  from9.from = from9.origin = "2:250/9";
  from9.pw = "tic9";
  from9.file = "NODEDIFF.A02";
  h.t.hatch("NINE.TIC", from9, "diff two");
  h.run();
  EXPECT_TRUE(fx::exists(h.t.root() + "/areas/nodediff/NODEDIFF.A02"));
  EXPECT_NE(flow("00FA0007.FLO").find("NODEDIFF.A02"), std::string::npos);
  EXPECT_NE(flow("00FA0005.FLO").find("NODEDIFF.A02"), std::string::npos);
  EXPECT_EQ(flow("00FA0009.FLO"), "");
  EXPECT_NE(fx::read_file(h.t.root() + "/zelvik.ctl.bak"), "");
  EXPECT_NE(before, h.ctl());
}

// Malformed and hostile messages in the netmail directory: each is left alone (one
// still being written until it is whole) or answered with a bounded reply, nothing is written but
// the netmail directory, the control file (and its backup) and the log, and nothing raw reaches the
// console.
TEST(FileFixRun, MalformedAndHostileMessages) {
  Hub h;
  const std::string shortfile = "0123456789";
  std::string unterminated = stored("Seven", kSeven, "x", kHub, "seven", "+NODEDIFF\r");
  for (size_t i = 36; i < 72; ++i) unterminated[i] = 'F';  // a name of 36 letters, no NUL
  const std::string bad_intl = stored("Se\x1b]0;title\x07ven", kSeven, "FILEMGR", kHub, "seven",
                                      "\001INTL garbage 9:9/9\r\001TOPT x\r+NODEDIFF\x1b[2J\r");
  const std::string huge =
      stored("Seven", kSeven, "FileFix", kHub, "seven", std::string(2 * 1024 * 1024, '+'));
  std::string unfinished = stored("Seven", kSeven, "FileFix", kHub, "seven", "+NODEDIFF\r");
  unfinished.pop_back();  // no closing NUL yet: the tosser is still writing it
  h.request(6, unfinished);
  h.request(2, shortfile);
  h.request(3, unterminated);
  h.request(4, bad_intl);
  h.request(5, huge);
  fx::write_file(h.netmail + "123456.msg", huge);
  std::vector<std::string> before = fx::list_dir(h.t.root());
  int status = -1;
  std::string console = fx::run_child({fx::zelvik_binary()}, h.t.root(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(console.find('\x1b'), std::string::npos);
  EXPECT_EQ(console.find('\x07'), std::string::npos);
  EXPECT_EQ(fx::read_file(h.netmail + "2.msg"), shortfile);
  EXPECT_EQ(fx::read_file(h.netmail + "3.msg"), unterminated);
  EXPECT_EQ(fx::read_file(h.netmail + "123456.msg"), huge);
  EXPECT_EQ(fx::read_file(h.netmail + "6.msg"), unfinished);
  // The bad INTL is not taken: the header's addresses are; both requests answered.
  std::map<std::string, int> want{{"4.msg", 1}, {"5.msg", 1}};
  EXPECT_EQ(h.answers(), want);
  for (const std::string& n : h.messages()) {
    std::string b = fx::read_file(h.netmail + n);
    if (b.find("FILEFIX-ANSWERS: 5.msg") != std::string::npos) {
      EXPECT_LT(b.size(), 1000u);
      EXPECT_NE(b.find("Refused: the request is longer than 1024 KB"), std::string::npos);
    }
    if (b.find("FILEFIX-ANSWERS: 4.msg") != std::string::npos) {
      EXPECT_EQ(get_text(b, 36, 36), "Se?]0;title?ven");
      EXPECT_EQ(get16(b, 166), 7);
      EXPECT_NE(b.find("+NODEDIFF?[2J: unknown command"), std::string::npos);
      EXPECT_EQ(b.find('\x1b'), std::string::npos);
    }
  }
  std::vector<std::string> after = fx::list_dir(h.t.root());
  for (const std::string& n : after) {
    if (std::find(before.begin(), before.end(), n) == before.end()) {
      EXPECT_TRUE(n == "zelvik.ctl.bak" || n == "zelvik.log") << n;
    }
  }
  EXPECT_EQ(fx::list_dir(h.t.outbound()), std::vector<std::string>{});
}

// What a kill leaves between two steps, resumed: a reply already written is recognised
// (the request is only marked), a change already made is not made twice.
TEST(FileFixRun, ResumesWhereAKillLeftIt) {
  Hub h;
  const std::string req = stored("Seven", kSeven, "FileFix", kHub, "seven", "+NODEDIFF\r");
  h.request(2, req);
  h.run();
  const std::string ctl = h.ctl();
  ASSERT_EQ(h.messages().size(), 2u);
  // Killed after the reply, before the mark.
  h.request(2, req);
  h.run();
  EXPECT_EQ(h.messages().size(), 2u);
  EXPECT_EQ(get16(fx::read_file(h.netmail + "2.msg"), 186) & 0x04, 0x04);
  // Killed after the control file's change, before the reply.
  std::remove((h.netmail + "3.msg").c_str());
  h.request(2, req);
  h.run();
  EXPECT_EQ(h.ctl(), ctl);
  EXPECT_EQ(h.answers(), (std::map<std::string, int>{{"2.msg", 1}}));
  EXPECT_NE(fx::read_file(h.netmail + "3.msg").find("+NODEDIFF: already subscribed"),
            std::string::npos);
}

// A pass stopped dead right after each of its syncs in turn (each step that reaches the
// disk), then a run let finish: the control file is the old one or the new one at every
// stop, and each request is answered exactly once in the end.
class ExitAfterSyncs : public plat::FsObserver {
 public:
  explicit ExitAfterSyncs(int n) : left_(n) {}
  void synced(const std::string&) override {
    if (--left_ == 0) _exit(0);
  }
  int count() const { return -left_; }

 private:
  int left_;
};

TEST(FileFixRun, StoppedAfterEachStepAnswersEachRequestOnce) {
  auto make = [](Hub& h) {
    h.request(2, stored("Seven", kSeven, "FileFix", kHub, "seven", "-NODELIST\r+NODEDIFF\r"));
    h.request(3, stored("Nine", kNine, "FileFix", kHub, "nine", "%PAUSE\r"));
    h.request(4, stored("Nine", kNine, "FileFix", kHub, "bogus", "+NODELIST\r"));
  };
  // The control file with the tree's own directory named ROOT, to compare two trees'.
  auto ctl_of = [](const Hub& h) {
    std::string t = h.ctl();
    for (size_t at; (at = t.find(h.t.root())) != std::string::npos;)
      t.replace(at, h.t.root().size(), "ROOT");
    return t;
  };
  // The steps of an uninterrupted pass, and the file it leaves.
  int steps = 0;
  std::string final_ctl;
  {
    Hub h;
    make(h);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(h.t.root().c_str()) != 0) _exit(2);
      std::string console;
      scrn_capture(&console);
      ExitAfterSyncs counter(-1);
      plat::set_fs_observer(&counter);
      filefix_answer_all("zelvik.ctl");
      plat::set_fs_observer(nullptr);
      _exit(counter.count() - 1 > 100 ? 100 : counter.count() - 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    steps = WEXITSTATUS(st);
    final_ctl = ctl_of(h);
  }
  ASSERT_GE(steps, 8);  // backup, file, directory; three replies, directory; marks
  for (int k = 1; k <= steps; ++k) {
    Hub h;
    make(h);
    const std::string old_ctl = ctl_of(h);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(h.t.root().c_str()) != 0) _exit(2);
      std::string console;
      scrn_capture(&console);
      ExitAfterSyncs stop(k);
      plat::set_fs_observer(&stop);
      filefix_answer_all("zelvik.ctl");
      _exit(3);  // not stopped: fewer steps than counted
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "step " << k;
    EXPECT_TRUE(ctl_of(h) == old_ctl || ctl_of(h) == final_ctl) << "step " << k << "\n" << h.ctl();
    h.run();
    EXPECT_EQ(ctl_of(h), final_ctl) << "step " << k;
    EXPECT_EQ(h.answers(), (std::map<std::string, int>{{"2.msg", 1}, {"3.msg", 1}, {"4.msg", 1}}))
        << "step " << k;
    for (int n = 2; n <= 4; ++n)
      EXPECT_EQ(get16(fx::read_file(h.netmail + std::to_string(n) + ".msg"), 186) & 0x04, 0x04)
          << "step " << k << " request " << n;
  }
}

// Runs killed at moments spread over a pass of many requests, then one let finish: each
// request answered exactly once, the control file whole after every kill.
TEST(FileFixRun, KilledAnywhereAnswersEachRequestOnce) {
  std::string extra;
  for (int i = 10; i < 50; ++i) extra += "FILEFIX 2:250/" + std::to_string(i) + " pw\n";
  Hub h(extra);
  // Each requester needs a TIC password: a line in NODELIST gives it.
  {
    ctl_editor ed;
    std::string why;
    ASSERT_TRUE(ed.open(h.t.root() + "/zelvik.ctl", &why)) << why;
    for (int i = 10; i < 50; ++i) ed.doc().add_link(0, "2:250/" + std::to_string(i), "p", "");
    ASSERT_TRUE(ed.commit(&why)) << why;
  }
  for (int i = 10; i < 50; ++i)
    h.request(i, stored("Sysop", {2, 250, i}, "FileFix", kHub, "pw",
                        i % 3 ? "+NODEDIFF\r%PAUSE\r" : "-NODELIST\r%LIST\r"));
  const std::vector<std::string> env{"ZELVIK_NO_SYNC=1", "ZELVIK_SHARE_WAIT=5"};
  auto t0 = std::chrono::steady_clock::now();
  {
    fx::TempDir copy;
    // Measure one pass on a copy of the tree.
    int status = 0;
    fx::run_child({"cp", "-a", h.t.root() + "/.", copy.path()}, "/", &status);
    pid_t pid = rb::start(copy.path(), "", env);
    rb::finished(pid);
  }
  const long pass_us = std::max<long>(2000, std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now() - t0)
                                                .count());
  std::mt19937 rng(24);
  for (int k = 0; k < 25; ++k) {
    pid_t pid = rb::start(h.t.root(), "", env);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % pass_us));
    kill(pid, SIGKILL);
    rb::finished(pid);
    ctl_doc d(h.ctl());
    ASSERT_EQ(d.areas().size(), 2u) << h.ctl();
    for (size_t a = 0; a < 2; ++a)
      for (const ctl_link_def& l : d.areas()[a].links) {
        int n = 0;
        for (const ctl_link_def& m : d.areas()[a].links) n += ctl_same_address(l.addr, m.addr);
        ASSERT_EQ(n, 1) << "a link twice after kill " << k << "\n" << h.ctl();
      }
  }
  h.run();
  std::map<std::string, int> want;
  for (int i = 10; i < 50; ++i) want[std::to_string(i) + ".msg"] = 1;
  EXPECT_EQ(h.answers(), want);
  for (int i = 10; i < 50; ++i)
    EXPECT_EQ(get16(fx::read_file(h.netmail + std::to_string(i) + ".msg"), 186) & 0x04, 0x04);
  ctl_doc d(h.ctl());
  for (int i = 10; i < 50; ++i) {
    net_addr_def a{2, 250, static_cast<int16_t>(i), 0};
    EXPECT_EQ(d.find_link(1, a) >= 0, i % 3 != 0) << i;
    EXPECT_EQ(d.find_link(0, a) >= 0, i % 3 != 0) << i;
    EXPECT_EQ(d.is_paused(a), i % 3 != 0) << i;
  }
}

// Two runs answering and tossing at once, and zelvik-admin links changing the file
// meanwhile: every request answered once, every TIC tossed, no change lost.
TEST(FileFixRun, TwoRunsAndTheAdminToolAtOnce) {
  std::string extra;
  for (int i = 10; i < 40; ++i) extra += "FILEFIX 2:250/" + std::to_string(i) + " pw\n";
  Hub h(extra);
  {
    ctl_editor ed;
    std::string why;
    ASSERT_TRUE(ed.open(h.t.root() + "/zelvik.ctl", &why)) << why;
    for (int i = 10; i < 40; ++i) ed.doc().add_link(0, "2:250/" + std::to_string(i), "p", "");
    ASSERT_TRUE(ed.commit(&why)) << why;
  }
  for (int i = 10; i < 40; ++i)
    h.request(i, stored("Sysop", {2, 250, i}, "FileFix", kHub, "pw", "+NODEDIFF\r"));
  // TICs for the runs to toss meanwhile.
  for (int i = 0; i < 20; ++i) {
    fx::Tic tic;
    tic.area = "NODELIST";
    tic.from = tic.origin = "2:250/5";
    tic.pw = "up5";
    tic.file = "NL" + std::to_string(i) + ".ZIP";
    h.t.hatch("T" + std::to_string(i) + ".TIC", tic, "list " + std::to_string(i));
  }
  // Each waits for the control file's lock as long as it would on a SysOp's machine
  // (the suite's short wait is for tests of a holder that never lets go): on a loaded
  // machine a run answering thirty requests holds the lock for seconds, and an editor
  // that gives up refuses cleanly, which is not what this test is about.
  const std::vector<std::string> wait{"ZELVIK_SHARE_WAIT=60"};
  const std::vector<std::string> env{"ZELVIK_NO_SYNC=1", wait[0]};
  pid_t a = rb::start(h.t.root(), "", env);
  pid_t b = rb::start(h.t.root(), "", env);
  for (int i = 60; i < 70; ++i) {
    int status = -1;
    std::string out = fx::run_child({fx::admin_binary(), "links", "add",
                                     "2:250/" + std::to_string(i), "NODELIST", "--password", "x"},
                                    h.t.root(), &status, wait);
    EXPECT_EQ(status, 0) << out;
  }
  EXPECT_TRUE(rb::finished(a));
  EXPECT_TRUE(rb::finished(b));
  std::map<std::string, int> want;
  for (int i = 10; i < 40; ++i) want[std::to_string(i) + ".msg"] = 1;
  EXPECT_EQ(h.answers(), want);
  ctl_doc d(h.ctl());
  for (int i = 10; i < 40; ++i) EXPECT_GE(d.find_link(1, {2, 250, static_cast<int16_t>(i), 0}), 0);
  for (int i = 60; i < 70; ++i) EXPECT_GE(d.find_link(0, {2, 250, static_cast<int16_t>(i), 0}), 0);
  EXPECT_EQ(fx::list_dir(h.t.inbound()), std::vector<std::string>{});
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(fx::exists(h.t.root() + "/areas/nodelist/NL" + std::to_string(i) + ".ZIP")) << i;
}

}  // namespace
