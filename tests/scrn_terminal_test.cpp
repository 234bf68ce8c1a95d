// scrn_terminal_test.cpp — where the console goes: the plain record of a run whose
// output is not a terminal, the painter's escape text, and the real program in a real
// terminal (tmux), banner colours and all.
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "robust_fixtures.h"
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
  // A tab in blinking light red on black, at row 3, column 5; the cursor behind it,
  // where the terminal's own cursor is once the glyph is written.
  cells.set(3, 5, 9, 0x8C);
  EXPECT_EQ(scrn_term_frame(cells.bytes, 3, 6, &shown), "\x1b[3;5H\x1b[0;91;40;5m○\x1b[0m");
  // A cursor move alone, to the start of the next row.
  EXPECT_EQ(scrn_term_frame(cells.bytes, 4, 1, &shown), "\r\n");
  // Two neighbours in one attribute: one place, one colour, two glyphs. Past the last
  // column the terminal waits to wrap, so the cursor is placed outright.
  cells.set(25, 79, 0xC9, 0x1F);
  cells.set(25, 80, 0xCD, 0x1F);
  EXPECT_EQ(scrn_term_frame(cells.bytes, 4, 1, &shown), "\x1b[25;79H\x1b[0;97;44m╔═\x1b[4H\x1b[0m");
  // An empty cell that only takes another foreground looks the same: nothing to do.
  cells.set(10, 10, 0, 0x0F);
  EXPECT_EQ(scrn_term_frame(cells.bytes, 4, 1, &shown), "");
}

TEST(Painter, AScrollOfTheWindowIsOneLineDeletedAndOneInserted) {
  Cells cells;
  for (int r = 1; r <= 23; ++r) {
    std::string t = "row " + std::to_string(r);
    for (size_t i = 0; i < t.size(); ++i) cells.set(r, static_cast<int>(i + 1), t[i], 0x0F);
  }
  for (int c = 1; c <= 80; ++c) cells.set(24, c, '=', 0x1F), cells.set(25, c, '-', 0x1F);
  ScrnShown shown;
  scrn_term_frame(cells.bytes, 23, 1, &shown);
  // The buffer scrolls its window by one and writes "new" on the last row.
  memmove(cells.bytes, cells.bytes + kScrnCols * 2, 22 * kScrnCols * 2);
  memset(cells.bytes + 22 * kScrnCols * 2, 0, kScrnCols * 2);
  for (int i = 0; i < 3; ++i) cells.set(23, i + 1, "new"[i], 0x0F);
  shown.scrolled = 1;
  EXPECT_EQ(scrn_term_frame(cells.bytes, 23, 4, &shown),
            "\x1b[40m\x1b[H\x1b[M\x1b[23H\x1b[L\x1b[0;97;40mnew\x1b[0m");
  // On a terminal wider than the window the opened row is cleared right of it.
  shown.cols = 132;
  memmove(cells.bytes, cells.bytes + kScrnCols * 2, 22 * kScrnCols * 2);
  memset(cells.bytes + 22 * kScrnCols * 2, 0, kScrnCols * 2);
  shown.scrolled = 1;
  EXPECT_EQ(scrn_term_frame(cells.bytes, 23, 1, &shown),
            "\x1b[40m\x1b[H\x1b[M\x1b[23H\x1b[L\x1b[0m\x1b[80C\x1b[K\r");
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

// ---- the painter's frames played on a model terminal

// A terminal that understands the sequences a painter may send and records anything else.
// Delete and insert line leave the cursor's column as it was (terminals differ there);
// erasing takes the background in force, as terminals with background colour erase do.
class Vt {
 public:
  struct Cell {
    std::string ch = " ";
    int fg = 39, bg = 49;
    bool blink = false;
  };
  Vt(int rows, int cols) : rows_(rows), cols_(cols), s_(rows, std::vector<Cell>(cols)) {}
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  const Cell& at(int r, int c) const { return s_[r - 1][c - 1]; }
  int row() const { return r_; }
  int col() const { return c_; }
  bool cursor_shown() const { return cursor_on_; }
  bool attributes_default() const { return fg_ == 39 && bg_ == 49 && !blink_; }
  const std::string& unknown() const { return unknown_; }

  // Every cell "#" in the default colours: what a shell left before the run.
  void litter() {
    for (auto& row : s_)
      for (Cell& c : row) c = Cell{"#"};
  }
  // The terminal is made rows x cols; what fits stays, as a resize keeps it.
  void resize(int rows, int cols) {
    std::vector<std::vector<Cell>> n(rows, std::vector<Cell>(cols));
    for (int r = 0; r < std::min(rows, rows_); ++r)
      for (int c = 0; c < std::min(cols, cols_); ++c) n[r][c] = s_[r][c];
    s_ = n;
    rows_ = rows;
    cols_ = cols;
    r_ = std::min(r_, rows);
    c_ = std::min(c_, cols);
    wrap_ = false;
  }

  void feed(const std::string& t) {
    for (size_t i = 0; i < t.size();) {
      unsigned char b = static_cast<unsigned char>(t[i]);
      if (b == 0x1b) {
        i = escape(t, i);
      } else if (b == '\r') {
        c_ = 1, wrap_ = false, ++i;
      } else if (b == '\n') {
        line_feed(), ++i;
      } else if (b < 0x20 || b == 0x7f) {
        note("raw control " + std::to_string(b));
        ++i;
      } else {
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        put(t.substr(i, len));
        i += len;
      }
    }
  }

 private:
  Cell erased() const {
    Cell c;
    c.bg = bg_;
    return c;
  }
  void note(const std::string& what) {
    if (unknown_.empty()) unknown_ = what;
  }
  void line_feed() {
    wrap_ = false;
    if (r_ < rows_) {
      ++r_;
      return;
    }
    s_.erase(s_.begin());
    s_.push_back(std::vector<Cell>(cols_, erased()));
  }
  void put(const std::string& ch) {
    if (wrap_) c_ = 1, line_feed();
    s_[r_ - 1][c_ - 1] = Cell{ch, fg_, bg_, blink_};
    if (c_ == cols_)
      wrap_ = true;
    else
      ++c_;
  }
  size_t escape(const std::string& t, size_t i) {
    if (i + 1 >= t.size() || t[i + 1] != '[') {
      note("ESC not followed by [");
      return i + 1;
    }
    size_t j = i + 2;
    bool priv = j < t.size() && t[j] == '?';
    if (priv) ++j;
    std::vector<int> p;
    std::string num;
    for (; j < t.size() && (isdigit(static_cast<unsigned char>(t[j])) || t[j] == ';'); ++j) {
      if (t[j] == ';') {
        p.push_back(num.empty() ? 0 : atoi(num.c_str()));
        num.clear();
      } else {
        num += t[j];
      }
    }
    p.push_back(num.empty() ? 0 : atoi(num.c_str()));
    if (j >= t.size()) {
      note("cut sequence");
      return j;
    }
    char f = t[j];
    auto arg = [&](size_t k, int def) { return k < p.size() && p[k] > 0 ? p[k] : def; };
    if (priv) {
      if (p[0] == 25 && (f == 'h' || f == 'l'))
        cursor_on_ = f == 'h';
      else
        note(std::string("private ") + f);
      return j + 1;
    }
    switch (f) {
      case 'H':
        r_ = std::min(arg(0, 1), rows_), c_ = std::min(arg(1, 1), cols_), wrap_ = false;
        break;
      case 'C':
        c_ = std::min(cols_, c_ + arg(0, 1)), wrap_ = false;
        break;
      case 'J':
        if (p[0] != 2) note("ED other than 2");
        for (auto& row : s_)
          for (Cell& c : row) c = erased();
        break;
      case 'K':
        if (p[0] != 0) note("EL other than 0");
        for (int c = c_; c <= cols_; ++c) s_[r_ - 1][c - 1] = erased();
        break;
      case 'M':
        for (int n = 0; n < arg(0, 1); ++n) {
          s_.erase(s_.begin() + (r_ - 1));
          s_.push_back(std::vector<Cell>(cols_, erased()));
        }
        wrap_ = false;
        break;
      case 'L':
        for (int n = 0; n < arg(0, 1); ++n) {
          s_.pop_back();
          s_.insert(s_.begin() + (r_ - 1), std::vector<Cell>(cols_, erased()));
        }
        wrap_ = false;
        break;
      case 'm':
        for (int v : p) {
          if (v == 0)
            fg_ = 39, bg_ = 49, blink_ = false;
          else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97))
            fg_ = v;
          else if (v >= 40 && v <= 47)
            bg_ = v;
          else if (v == 5)
            blink_ = true;
          else
            note("SGR " + std::to_string(v));
        }
        break;
      default:
        note(std::string("CSI ") + f);
    }
    return j + 1;
  }

  int rows_, cols_;
  std::vector<std::vector<Cell>> s_;
  int r_ = 1, c_ = 1;
  bool wrap_ = false, cursor_on_ = true;
  int fg_ = 39, bg_ = 49;
  bool blink_ = false;
  std::string unknown_;
};

int ansi_fg(uint8_t attr) {
  const int fg[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  return fg[attr & 15];
}
int ansi_bg(uint8_t attr) {
  const int bg[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  return bg[(attr >> 4) & 7];
}

// The run's start-up, as the run driver does it.
void start_up() {
  SCRN_INIT(0xB8000000u, 2);
  SCRN_STATUS(1);
  SCRN_CLEAR();
  SCRN_SET_POS(24, 1);
  SCRN_COLOR(15);
  SCRN_BACK(0x10);
  SCRN_SEND(kBanner.c_str());
  SCRN_SEND(kModeLine.c_str());
  SCRN_STATUS(0);
  SCRN_CLEAR();
  SCRN_COLOR(15);
}

// What a terminal of vt's size must show of the buffer: its box of min(rows, 25) x
// min(cols, 80) cells holds the banner on its last two rows and the text rows from `top`
// above them, every cell as the buffer has it; outside the box nothing stands.
// Returns the first difference, or "".
std::string differs(const Vt& vt, int top) {
  int box_rows = std::min(vt.rows(), 25), box_cols = std::min(vt.cols(), 80);
  for (int t = 1; t <= vt.rows(); ++t)
    for (int c = 1; c <= vt.cols(); ++c) {
      const Vt::Cell& got = vt.at(t, c);
      std::string where = "row " + std::to_string(t) + " col " + std::to_string(c);
      if (t > box_rows || c > box_cols) {
        if (got.ch != " " || got.bg != 49) return where + ": outside the window: " + got.ch;
        continue;
      }
      int b = t <= box_rows - 2 ? top + t - 1 : t == box_rows - 1 ? 24 : 25;
      uint8_t ch = scrn_char_at(b, c), attr = scrn_attr_at(b, c);
      if (got.ch != scrn_cp437_utf8(ch))
        return where + ": " + got.ch + " for buffer row " + std::to_string(b) + " '" +
               scrn_cp437_utf8(ch) + "'";
      if (got.bg != ansi_bg(attr)) return where + ": background " + std::to_string(got.bg);
      if (ch != 0 && (got.fg != ansi_fg(attr) || got.blink != ((attr & 0x80) != 0)))
        return where + ": foreground " + std::to_string(got.fg);
    }
  return "";
}

struct Size {
  int rows, cols;
};

// Random run text: words, line ends, long lines that wrap, and control codes (ESC among
// them) that the buffer keeps as glyphs and a terminal must never receive raw.
std::string random_text(std::mt19937& rng) {
  static const char* kWords[] = {"Area: ",          "ECHO",    "File: ", "F0001.ZIP",
                                 "Forwarding To: ", "1:100/2", " ",      "Copying File...",
                                 "\xB0\xB1\xDB"};
  std::string t;
  switch (rng() % 8) {
    case 0:
      return "\n";
    case 1:
      return std::string(60 + rng() % 120, static_cast<char>('a' + rng() % 26));
    case 2:
      return std::string(1, "\x1b\x07\x09\x01\x7f"[rng() % 5]);
    case 3:
      return "\r";
    default:
      t = kWords[rng() % 9];
      if (rng() % 3 == 0) t += "\n";
      return t;
  }
}

// Plays a run's start-up and `steps` random texts on the painter at each size of `sizes`
// in turn (the later ones are resizes), applying every frame to a model terminal, and
// checks the terminal after every operation: the banner on the last two rows of the
// window, the newest text rows above, nothing outside, the cursor behind the text.
void play(const std::vector<Size>& sizes, int steps, unsigned seed) {
  std::mt19937 rng(seed);
  std::string frames;
  scrn_reset();
  scrn_term_capture(&frames, sizes[0].rows, sizes[0].cols);
  Vt vt(sizes[0].rows, sizes[0].cols);
  vt.litter();
  start_up();
  int top = 1;
  for (size_t k = 0; k < sizes.size(); ++k) {
    const Size size = sizes[k];
    if (k > 0) {
      vt.resize(size.rows, size.cols);
      scrn_term_capture(&frames, size.rows, size.cols);
    }
    int text_rows = std::min(size.rows, 25) - 2;
    for (int i = 0; i < steps; ++i) {
      SCRN_SEND(random_text(rng).c_str());
      vt.feed(frames);
      frames.clear();
      // The view follows the cursor, moving as little as it can.
      int row = 0, col = 0;
      scrn_get_output_pos(&row, &col);
      if (row < top) top = row;
      if (row > top + text_rows - 1) top = row - text_rows + 1;
      top = std::clamp(top, 1, 24 - text_rows);
      std::string at = std::to_string(size.rows) + "x" + std::to_string(size.cols) + " step " +
                       std::to_string(i);
      ASSERT_EQ(vt.unknown(), "") << at;
      ASSERT_EQ(differs(vt, top), "") << at;
      ASSERT_EQ(vt.row(), row - top + 1) << at;
      ASSERT_EQ(vt.col(), std::min(col, size.cols)) << at;
      ASSERT_TRUE(vt.cursor_shown()) << at;
      ASSERT_TRUE(vt.attributes_default()) << at;
    }
  }
  SCRN_COLOR(7);
  scrn_finish();
  vt.feed(frames);
  EXPECT_TRUE(vt.cursor_shown());
  EXPECT_TRUE(vt.attributes_default());
  // The prompt's row is free and below every row of text.
  for (int c = 1; c <= vt.cols(); ++c) EXPECT_EQ(vt.at(vt.row(), c).ch, " ") << c;
  scrn_term_capture(nullptr, 0, 0);
  scrn_reset();
}

TEST(PainterOnATerminal, EverySizeShowsTheBannerTheNewestTextAndNothingOutside) {
  unsigned seed = 1;
  for (Size size : {Size{25, 80}, Size{24, 80}, Size{15, 60}, Size{43, 132}, Size{10, 40},
                    Size{30, 100}, Size{24, 79}}) {
    SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.cols));
    play({size}, 400, seed++);
    if (HasFatalFailure()) return;
  }
}

TEST(PainterOnATerminal, AResizeRepaintsTheWindowForTheNewSize) {
  play({{25, 80}, {15, 60}, {43, 132}, {24, 80}, {25, 80}}, 150, 7);
}

TEST(PainterOnATerminal, BelowTheMinimumThePlainRecordTakesOverUntilItFitsAgain) {
  std::string frames;
  scrn_reset();
  scrn_term_capture(&frames, 25, 80);
  start_up();
  SCRN_SEND("painted\n");
  frames.clear();
  scrn_term_capture(&frames, kScrnMinRows - 1, 80);  // too few rows
  SCRN_SEND("Area: ");
  SCRN_SEND("ECHO\n");
  SCRN_SEND("File: ");
  // The window is cleared away and the record follows, a line as soon as it ends.
  EXPECT_EQ(frames, "\x1b[0m\x1b[H\x1b[2J\x1b[?25hArea: ECHO\n");
  frames.clear();
  scrn_term_capture(&frames, 25, kScrnMinCols - 1);  // too few columns
  SCRN_SEND("F1.ZIP\n");
  EXPECT_EQ(frames, "File: F1.ZIP\n");
  frames.clear();
  scrn_term_capture(&frames, 25, 80);  // big enough again: the window is painted anew
  SCRN_SEND("x");
  Vt vt(25, 80);
  vt.feed(frames);
  EXPECT_EQ(vt.unknown(), "");
  EXPECT_EQ(differs(vt, 1), "");
  scrn_term_capture(nullptr, 0, 0);
  scrn_reset();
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
// Each has a socket name of its own: a server still going down is never reused.
class Tmux {
 public:
  explicit Tmux(const fx::TempDir& dir)
      : tmux_("tmux -L zelvik-scrn-" + std::to_string(getpid()) + "-" + std::to_string(++made_) +
              " -f " + (dir / "tmux.conf")) {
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
  static inline int made_ = 0;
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

// ---- the real program at every size, on a node with TICs to toss

// Outgoing TIC names carry the clock: masked, so the texts of twin runs compare.
std::string masked(const std::string& text) {
  static const std::regex kTicName("TK[0-9A-F]{6}");
  return std::regex_replace(text, kTicName, "TK######");
}

// A node with `tics` TICs to toss, the same tree (and so the same text) on every call.
std::unique_ptr<rb::Net> node(int tics, bool nowait = true) {
  auto net = std::make_unique<rb::Net>(3);
  net->hatch_batch(tics, false, 5);
  if (!nowait) {
    std::string ctl = fx::read_file(net->path("zelvik.ctl"));
    ctl.erase(ctl.find("NOWAIT\r\n"), 8);
    fx::write_file(net->path("zelvik.ctl"), ctl);
  }
  return net;
}

// The plain record of a run over a twin of node(tics).
std::string twin_record(int tics) {
  auto net = node(tics);
  int status = -1;
  std::string record = fx::run_child({fx::zelvik_binary()}, net->root(), &status);
  EXPECT_EQ(status, 0);
  return record;
}

// The screen buffer a run with this record leaves: the record played into the console of
// this process after the start-up. Rows of 80 glyphs, and the output position's row.
struct Buffer {
  std::vector<std::vector<std::string>> rows;  // [row 0..24][col 0..79]
  int cursor_row = 0;
};
Buffer buffer_of(const std::string& record) {
  Buffer b;
  const size_t banner = kBanner.size() + 1 + kModeLine.size() + 1;
  EXPECT_EQ(record.substr(0, banner), kBanner + "\n" + kModeLine + "\n");
  std::string sink;
  scrn_reset();
  scrn_capture(&sink);
  start_up();
  SCRN_SEND(record.substr(banner).c_str());
  for (int r = 1; r <= kScrnRows; ++r) {
    b.rows.emplace_back();
    for (int c = 1; c <= kScrnCols; ++c)
      b.rows.back().push_back(scrn_cp437_utf8(scrn_char_at(r, c)));
  }
  int col = 0;
  scrn_get_output_pos(&b.cursor_row, &col);
  scrn_capture(nullptr);
  scrn_reset();
  return b;
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// What a rows x cols terminal shows of the buffer at the end of a run: the banner on the
// window's last two rows, the newest text rows above, each cut at the width; nothing
// below the window. Rows compare without their trailing blanks.
std::vector<std::string> terminal_view(const Buffer& b, int rows, int cols) {
  int box_rows = std::min(rows, 25), box_cols = std::min(cols, 80), text_rows = box_rows - 2;
  int top = std::clamp(b.cursor_row - text_rows + 1, 1, 24 - text_rows);
  std::vector<std::string> view;
  for (int t = 1; t <= rows; ++t) {
    std::string line;
    if (t <= box_rows) {
      int r = t <= text_rows ? top + t - 1 : t == box_rows - 1 ? 24 : 25;
      for (int c = 0; c < box_cols; ++c) line += b.rows[r - 1][c];
    }
    view.push_back(masked(trimmed(line)));
  }
  return view;
}

struct Pane {
  std::vector<std::vector<Cell>> rows;
  int cursor_y = -1, cursor_x = -1;  // from 0, as tmux counts
  bool cursor_shown = false;
  int width = 0, height = 0;
};

Pane look(const Tmux& tmux) {
  Pane p;
  p.rows = parse_capture(tmux.output("capture-pane -p -e -t run"));
  std::string d = tmux.output(
      "display -p -t run '#{cursor_y} #{cursor_x} #{cursor_flag} #{pane_width} #{pane_height}'");
  int flag = 0;
  sscanf(d.c_str(), "%d %d %d %d %d", &p.cursor_y, &p.cursor_x, &flag, &p.width, &p.height);
  p.cursor_shown = flag == 1;
  return p;
}

bool tmux_missing() {
  return std::system("command -v tmux >/dev/null 2>&1") != 0;
}

bool wait_for(const std::function<bool()>& done, int ms) {
  for (int i = 0; i < ms / 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// A shell command that fills the terminal with litter (as a shell session would leave
// it), then runs the program in `dir`, then `after`; a marker says it has ended.
std::string litter_then_run(const std::string& dir, const std::string& after) {
  return "yes '" + std::string(140, '#') + "' | head -n 60; cd '" + dir + "' && env -u NO_COLOR '" +
         fx::zelvik_binary() + "'; " + after;
}

// Checks the pane against the buffer: every row, the banner's and the text's colours,
// nothing outside the window, the cursor on the first row below the text.
void expect_shows(const Pane& pane, const Buffer& b) {
  std::vector<std::string> want = terminal_view(b, pane.height, pane.width);
  int box_rows = std::min(pane.height, 25), box_cols = std::min(pane.width, 80);
  ASSERT_GE(pane.rows.size(), static_cast<size_t>(pane.height));
  int last_text = -1;
  for (int t = 0; t < pane.height; ++t) {
    EXPECT_EQ(masked(trimmed(plain(pane.rows[t]))), want[t]) << "row " << t + 1;
    if (t < box_rows - 2 && !want[t].empty()) last_text = t;
    int c = 0;
    for (const Cell& cell : pane.rows[t]) {
      ++c;
      if (c > box_cols || t >= box_rows) {
        EXPECT_EQ(cell.bg, 49) << "row " << t + 1 << " col " << c << ": outside the window";
      } else if (t >= box_rows - 2) {
        EXPECT_EQ(cell.fg, 97) << "banner row " << t + 1 << " col " << c;
        EXPECT_EQ(cell.bg, 44) << "banner row " << t + 1 << " col " << c;
      } else if (cell.ch != " ") {
        EXPECT_EQ(cell.fg, 97) << "row " << t + 1 << " col " << c;
        EXPECT_EQ(cell.bg, 40) << "row " << t + 1 << " col " << c;
      }
    }
  }
  EXPECT_EQ(pane.cursor_y, last_text + 1);
  EXPECT_EQ(pane.cursor_x, 0);
  EXPECT_TRUE(pane.cursor_shown);
}

TEST(Terminal, EverySizeShowsTheBannerOnItsLastRowsAndTheNewestTextAbove) {
  if (tmux_missing()) GTEST_SKIP() << "tmux is missing";
  const int kTics = 5;  // about 80 lines: the window scrolls at every size
  const Buffer want = buffer_of(twin_record(kTics));
  for (Size size : {Size{24, 80}, Size{25, 80}, Size{15, 60}, Size{43, 132}}) {
    SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
    auto net = node(kTics);
    Tmux tmux(net->bbs.dir);
    const std::string done = net->path("done");
    ASSERT_EQ(tmux.run("new-session -d -x " + std::to_string(size.cols) + " -y " +
                       std::to_string(size.rows) + " -s run \"" +
                       litter_then_run(net->root(), "touch '" + done + "'; sleep 60") + "\""),
              0);
    ASSERT_TRUE(wait_for([&] { return fx::exists(done); }, 20000)) << "the run did not end";
    Pane pane = look(tmux);
    ASSERT_EQ(pane.width, size.cols);
    ASSERT_EQ(pane.height, size.rows);
    expect_shows(pane, want);
  }
}

TEST(Terminal, AResizeMidRunIsFollowed) {
  if (tmux_missing()) GTEST_SKIP() << "tmux is missing";
  // The default mode's one-second wait per downlink keeps the run going while the
  // window changes size under it: smaller, then larger than the window.
  const int kTics = 2;
  const Buffer want = buffer_of(twin_record(kTics));
  auto net = node(kTics, false);
  Tmux tmux(net->bbs.dir);
  const std::string done = net->path("done");
  ASSERT_EQ(tmux.run("new-session -d -x 80 -y 25 -s run \"" +
                     litter_then_run(net->root(), "touch '" + done + "'; sleep 60") + "\""),
            0);
  auto shows = [&](const std::string& text) {
    return tmux.output("capture-pane -p -t run").find(text) != std::string::npos;
  };
  ASSERT_TRUE(wait_for([&] { return shows("Processing Tic: T0000.TIC"); }, 10000));
  ASSERT_EQ(tmux.run("resize-window -t run -x 60 -y 15"), 0);
  ASSERT_TRUE(wait_for([&] { return shows("Processing Tic: T0001.TIC"); }, 10000));
  ASSERT_FALSE(fx::exists(done)) << "the run ended before the second resize";
  ASSERT_EQ(tmux.run("resize-window -t run -x 132 -y 43"), 0);
  ASSERT_TRUE(wait_for([&] { return fx::exists(done); }, 20000)) << "the run did not end";
  Pane pane = look(tmux);
  ASSERT_EQ(pane.width, 132);
  ASSERT_EQ(pane.height, 43);
  expect_shows(pane, want);
}

// ---- terminals the painter does not draw on

TEST(PlainRecord, ATerminalThePainterCannotDriveGetsThePlainRecord) {
  const int kTics = 3;
  const std::string record = masked(twin_record(kTics));
  struct Case {
    const char* what;
    std::vector<std::string> env;
    int rows, cols;
  };
  for (const Case& c :
       {Case{"TERM=dumb", {"TERM=dumb"}, 25, 80}, Case{"TERM unset", {"TERM"}, 25, 80},
        Case{"TERM unknown", {"TERM=vt52"}, 25, 80},
        Case{"too few rows", {"TERM=xterm"}, kScrnMinRows - 1, 80},
        Case{"too few columns", {"TERM=xterm"}, 25, kScrnMinCols - 1}}) {
    auto net = node(kTics);
    int status = -1;
    std::string out =
        fx::run_on_terminal({fx::zelvik_binary()}, net->root(), c.rows, c.cols, &status, c.env);
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_EQ(masked(out), record) << c.what;
  }
}

// ---- what painting costs

TEST(Painter, ALineOfRunTextCostsUnder100BytesOnTheTerminal) {
  const int kTics = 12;  // about 190 lines, all but the first 23 scrolling the window
  const std::string record = twin_record(kTics);
  size_t lines = static_cast<size_t>(std::count(record.begin(), record.end(), '\n'));
  auto net = node(kTics);
  int status = -1;
  std::string out =
      fx::run_on_terminal({fx::zelvik_binary()}, net->root(), 25, 80, &status, {"TERM=xterm"});
  EXPECT_EQ(status, 0);
  EXPECT_LT(out.size(), 100 * lines) << out.size() << " bytes for " << lines << " lines";
}

TEST(Painter, AfterAStopAndContinueTheWindowIsPaintedAnew) {
  // Ctrl-Z gives the terminal to the shell; `fg` gives it back with the shell's text on
  // it. Run in the default mode, whose waits keep it going meanwhile.
  auto net = node(2, false);
  int status = -1;
  std::string out = fx::run_on_terminal(
      {fx::zelvik_binary()}, net->root(), 25, 80, &status, {"TERM=xterm"}, [](int pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, SIGCONT);
      });
  EXPECT_EQ(status, 0);
  size_t paints = 0;
  for (size_t at = 0; (at = out.find("\x1b[2J", at)) != std::string::npos; ++at) ++paints;
  EXPECT_EQ(paints, 2u) << "the first paint, and one after the continue";
}

// ---- interrupted on a terminal

// A node whose inbound holds `n` TICs of an area it does not carry: each run refuses
// them all again (they stay), with much to paint on the way.
// Enough refusals for a run of about half a second on tmux, well past the latest signal
// the tests send (200 ms), even on an idle machine.
constexpr int kRefusals = 10000;
std::unique_ptr<rb::Net> refusing_node(int n) {
  auto net = std::make_unique<rb::Net>(1);
  for (int i = 0; i < n; ++i) {
    char tic[16], file[16];
    snprintf(tic, sizeof tic, "R%04d.TIC", i);
    snprintf(file, sizeof file, "R%04d.ZIP", i);
    fx::Tic t;
    t.area = "NOSUCH";
    t.file = file;
    t.desc = "A file for an area this node does not carry, number " + std::to_string(i);
    net->bbs.hatch(tic, t, "data");
  }
  return net;
}

// A sequence the painter writes, shown as text where a cut frame left it half done.
bool has_escape_residue(const std::string& row) {
  static const std::regex kResidue("\\[\\??[0-9;]*[A-Za-z]|\\x1b");
  return std::regex_search(row, kResidue);
}

// One run in a tmux window of the node, stopped `after_ms` into its painting by `how`
// ("C-c" typed, or a signal's number sent to it). The shell then says the run's status
// and writes a word; the terminal must be sane: the cursor shown, the word in the
// default colours on the row after the run's last text, no half-written sequence.
// Returns the run's status.
int interrupt_once(const rb::Net& net, const std::string& how, int after_ms) {
  Tmux tmux(net.bbs.dir);
  const std::string done = net.path("done"), pid_file = net.path("pid");
  std::remove(done.c_str());
  std::remove(pid_file.c_str());
  // The shell goes on after the program stops (its trap), as an interactive one would.
  fx::write_file(net.path("run.sh"),
                 "trap true INT\ncd '" + net.root() + "'\n" +
                     "sh -c 'echo $$ > pid.tmp && mv pid.tmp pid && exec env "
                     "-u NO_COLOR " +
                     fx::zelvik_binary() +
                     "'\necho status=$?\nprintf AFTER\ntouch done\nwhile :; do sleep 60; done\n");
  EXPECT_EQ(tmux.run("new-session -d -x 80 -y 25 -s run \"bash '" + net.path("run.sh") + "'\""), 0);
  EXPECT_TRUE(wait_for([&] { return fx::exists(pid_file); }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
  if (how == "C-c")
    tmux.run("send-keys -t run C-c");
  else
    kill(atoi(fx::read_file(pid_file).c_str()), atoi(how.c_str()));
  EXPECT_TRUE(wait_for([&] { return fx::exists(done); }, 10000)) << "the shell did not go on";
  Pane pane = look(tmux);
  int status = -1, status_row = -1;
  for (size_t r = 0; r < pane.rows.size(); ++r) {
    std::string text = plain(pane.rows[r]);
    EXPECT_FALSE(has_escape_residue(text)) << "row " << r + 1 << ": " << text;
    if (text.rfind("status=", 0) == 0) {
      status = atoi(text.c_str() + 7);
      status_row = static_cast<int>(r);
    }
  }
  EXPECT_TRUE(pane.cursor_shown);
  if (status_row < 0 || status_row + 1 >= static_cast<int>(pane.rows.size())) {
    std::string all;
    for (const auto& row : pane.rows) all += plain(row) + "|\n";
    ADD_FAILURE() << "no status line after " << after_ms << " ms:\n" << all;
    return status;
  }
  // Nothing of the run below the shell's text: it went below the last row of text.
  for (size_t r = status_row + 2; r < pane.rows.size() && r < 23; ++r)
    EXPECT_EQ(trimmed(plain(pane.rows[r])), "") << "row " << r + 1;
  // The word (on the banner's first row when the text filled the window: the shell
  // writes on from there).
  const auto& after = pane.rows[status_row + 1];
  EXPECT_EQ(plain(after).substr(0, 5), "AFTER");
  for (size_t c = 0; c < 5 && c < after.size(); ++c) {
    EXPECT_EQ(after[c].fg, 39) << "the shell's text is not in the default colours";
    EXPECT_EQ(after[c].bg, 49) << "the shell's text is not in the default colours";
  }
  return status;
}

TEST(Terminal, CtrlCLeavesASaneTerminalInTwentyOfTwentyTries) {
  if (tmux_missing()) GTEST_SKIP() << "tmux is missing";
  auto net = refusing_node(kRefusals);
  std::mt19937 rng(17);
  int stopped = 0;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("try " + std::to_string(i + 1));
    int status = interrupt_once(*net, "C-c", static_cast<int>(rng() % 200));
    EXPECT_TRUE(status == 130 || status == 0) << status;
    stopped += status == 130;
    if (HasFailure()) break;
  }
  // Nearly every Ctrl-C lands while the run paints (a run lasts longer than the delays).
  EXPECT_GE(stopped, 18);
  // Every TIC is still there: refused, and none half handled.
  EXPECT_EQ(fx::list_dir(net->bbs.inbound()).size(), 2u * kRefusals);
}

TEST(Terminal, SigtermAndSighupLeaveASaneTerminalAndSayTheSignal) {
  if (tmux_missing()) GTEST_SKIP() << "tmux is missing";
  auto net = refusing_node(kRefusals);
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    EXPECT_EQ(interrupt_once(*net, std::to_string(sig), 150), 128 + sig);
  }
}

}  // namespace
