// scrn_terminal_test.cpp — where the console goes: the plain record of a run whose
// output is not a terminal, the painter's escape text, and the real program in a real
// terminal (tmux), banner colours and all.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "scrn.h"

namespace {

const std::string kBanner =
    "Program: ZELVIK         Version 1.05        by Quorrent     Written for Dorvane ";
const std::string kModeLine =
    "   Mode: Searching and Tossing                                                  ";

// Enough free memory that the area table is capped: a count that does not depend on
// the machine.
const std::string kMemory = "ZELVIK_FREE_MEMORY=1000000000";

TEST(PlainRecord, ARunWithoutTicsWritesExactlyItsTexts) {
  fx::BbsTree bbs;
  bbs.control("INBOUND " + bbs.inbound() + "\nAREA 1 TAG\n");
  int status = -1;
  std::string out = fx::run_child({fx::zelvik_binary()}, bbs.root(), &status, {kMemory});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, kBanner + "\n" + kModeLine + "\n" +
                     "Allocated 32767 Area Entries\n"
                     "Reading Areas Into Memory..\n"
                     "Inbound: " +
                     bbs.inbound() + "\n");
}

// ---- the painter's escape text

struct Cells {
  uint8_t bytes[kScrnBytes] = {};
  void set(int row, int col, uint8_t ch, uint8_t attr) {
    int i = ((row - 1) * kScrnCols + (col - 1)) * 2;
    bytes[i] = ch;
    bytes[i + 1] = attr;
  }
};

TEST(Painter, OnlyChangedCellsArePaintedAndAnUnchangedScreenCostsNothing) {
  Cells cells;
  ScrnShown shown;
  EXPECT_FALSE(scrn_term_frame(cells.bytes, 1, 1, &shown).empty());  // first: everything
  EXPECT_EQ(scrn_term_frame(cells.bytes, 1, 1, &shown), "");
  // A tab in blinking light red on black, at row 3, column 5; the cursor behind it.
  cells.set(3, 5, 9, 0x8C);
  EXPECT_EQ(scrn_term_frame(cells.bytes, 3, 6, &shown),
            "\x1b[?25l\x1b[3;5H\x1b[0;91;40;5m○\x1b[0m\x1b[3;6H\x1b[?25h");
  // A cursor move alone.
  EXPECT_EQ(scrn_term_frame(cells.bytes, 4, 1, &shown), "\x1b[?25l\x1b[4;1H\x1b[?25h");
  // Two neighbours in one attribute: one place, one colour, two glyphs.
  cells.set(25, 79, 0xC9, 0x1F);
  cells.set(25, 80, 0xCD, 0x1F);
  EXPECT_EQ(scrn_term_frame(cells.bytes, 4, 1, &shown),
            "\x1b[?25l\x1b[25;79H\x1b[0;97;44m╔═\x1b[0m\x1b[4;1H\x1b[?25h");
}

TEST(Painter, PcColoursBecomeAnsiColours) {
  // PC order: black, blue, green, cyan, red, magenta, brown, light grey, then bright.
  const int fg[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  const int bg[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  for (int f = 0; f < 16; ++f)
    for (int b = 0; b < 8; ++b) {
      Cells cells;
      ScrnShown shown;
      scrn_term_frame(cells.bytes, 1, 1, &shown);
      cells.set(1, 1, 'x', static_cast<uint8_t>(b << 4 | f));
      std::string want = "\x1b[0;" + std::to_string(fg[f]) + ";" + std::to_string(bg[b]) + "mx";
      EXPECT_NE(scrn_term_frame(cells.bytes, 1, 1, &shown).find(want), std::string::npos)
          << f << " on " << b;
    }
}

std::string iconv_cp437(uint8_t code) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  char in[1] = {static_cast<char>(code)}, out[8] = {};
  char *ip = in, *op = out;
  size_t il = 1, ol = sizeof out;
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  return std::string(out, op);
}

TEST(Painter, CodePage437ShowsThePcGlyphs) {
  if (iconv_cp437(0x80).empty()) GTEST_SKIP() << "no CP437 converter";
  for (int code = 128; code < 256; ++code)
    ASSERT_EQ(scrn_cp437_utf8(static_cast<uint8_t>(code)), iconv_cp437(static_cast<uint8_t>(code)))
        << code;
  // The control codes, which converters keep as controls, show their glyphs.
  EXPECT_EQ(scrn_cp437_utf8(0), " ");
  EXPECT_EQ(scrn_cp437_utf8(1), "☺");
  EXPECT_EQ(scrn_cp437_utf8(9), "○");
  EXPECT_EQ(scrn_cp437_utf8(10), "◙");
  EXPECT_EQ(scrn_cp437_utf8(27), "←");
  EXPECT_EQ(scrn_cp437_utf8(31), "▼");
  EXPECT_EQ(scrn_cp437_utf8('A'), "A");
  EXPECT_EQ(scrn_cp437_utf8(127), "⌂");
}

// ---- the real program in an 80 x 25 tmux window

struct Cell {
  std::string ch;  // one UTF-8 character
  int fg = 39, bg = 49;
};

// capture-pane -e text as rows of cells: SGR sequences tracked, everything else printed.
std::vector<std::vector<Cell>> parse_capture(const std::string& text) {
  std::vector<std::vector<Cell>> rows(1);
  int fg = 39, bg = 49;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = text.find_first_of("ABCDEFGHJKSTfmhlsu", i + 2);
      if (end == std::string::npos) break;
      if (text[end] == 'm') {
        std::string params = text.substr(i + 2, end - i - 2);
        if (params.empty()) params = "0";
        size_t at = 0;
        while (at <= params.size()) {
          size_t semi = params.find(';', at);
          int p = atoi(params.substr(at, semi - at).c_str());
          if (p == 0) fg = 39, bg = 49;
          if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97) || p == 39) fg = p;
          if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107) || p == 49) bg = p;
          if (semi == std::string::npos) break;
          at = semi + 1;
        }
      }
      i = end + 1;
    } else if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else {
      size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      rows.back().push_back(Cell{text.substr(i, len), fg, bg});
      i += len;
    }
  }
  return rows;
}

std::string plain(const std::vector<Cell>& row) {
  std::string s;
  for (const Cell& c : row) s += c.ch;
  return s;
}

std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// A tmux server of its own (its own socket, no user configuration), gone at the end.
class Tmux {
 public:
  explicit Tmux(const fx::TempDir& dir)
      : tmux_("tmux -L zelvik-scrn-" + std::to_string(getpid()) + " -f " + (dir / "tmux.conf")) {
    fx::write_file(dir / "tmux.conf", "set -g status off\n");
  }
  ~Tmux() { run("kill-server"); }
  int run(const std::string& args) const {
    return std::system((tmux_ + " " + args + " >/dev/null 2>&1").c_str());
  }
  std::string output(const std::string& args) const {
    return command_output(tmux_ + " " + args + " 2>/dev/null");
  }

 private:
  std::string tmux_;
};

TEST(Terminal, TheBannerStandsInTheStatusRowsAndTheRunWritesAbove) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is missing";
  fx::BbsTree bbs;
  bbs.control("INBOUND " + bbs.inbound() + "\nAREA 1 TAG\n");
  Tmux tmux(bbs.dir);
  // The program runs in the window's shell; a marker says it has ended, and the window
  // stays open (no prompt drawn) while the test looks at it.
  const std::string done = bbs.root() + "/done";
  const std::string script = "cd '" + bbs.root() + "' && env -u NO_COLOR " + kMemory + " '" +
                             fx::zelvik_binary() + "'; touch '" + done + "'; sleep 60";
  ASSERT_EQ(tmux.run("new-session -d -x 80 -y 25 -s run \"" + script + "\""), 0);
  for (int i = 0; i < 200 && !fx::exists(done); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fx::exists(done)) << "the program did not end";

  ASSERT_EQ(tmux.output("display -p -t run '#{pane_width}x#{pane_height}'"), "80x25\n");
  auto rows = parse_capture(tmux.output("capture-pane -p -e -t run"));
  ASSERT_GE(rows.size(), 25u);
  // tmux leaves trailing blanks out of its capture.
  EXPECT_EQ(plain(rows[0]), "Allocated 32767 Area Entries");
  EXPECT_EQ(plain(rows[1]), "Reading Areas Into Memory..");
  EXPECT_EQ(plain(rows[2]), "Inbound: " + bbs.inbound());
  for (int r = 3; r < 23; ++r) EXPECT_EQ(plain(rows[r]), "") << "row " << r + 1;
  for (const Cell& c : rows[0]) {
    EXPECT_EQ(c.fg, 97);  // bright white
    EXPECT_EQ(c.bg, 40);  // on black
  }
  EXPECT_EQ(plain(rows[23]), kBanner.substr(0, kBanner.find_last_not_of(' ') + 1));
  EXPECT_EQ(plain(rows[24]), kModeLine.substr(0, kModeLine.find_last_not_of(' ') + 1));
  for (int r : {23, 24})
    for (const Cell& c : rows[r]) {
      ASSERT_EQ(c.fg, 97) << "row " << r + 1;  // bright white
      ASSERT_EQ(c.bg, 44) << "row " << r + 1;  // on blue
    }
  // The terminal's cursor waits on the row after the run's last text.
  EXPECT_EQ(tmux.output("display -p -t run '#{cursor_y},#{cursor_x}'"), "3,0\n");
}

}  // namespace
