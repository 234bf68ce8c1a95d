// scrn_term.cpp — what shows the screen buffer: the terminal painter and the plain record.
//
// The painter. On a terminal it can drive, the buffer is drawn into the terminal's
// top-left box of min(rows, 25) x min(cols, 80) cells: the banner (buffer rows 24-25) on
// the box's last two rows and as many of the text rows above it as fit, the newest ones
// (the view follows the cursor), every row cut at the terminal's width. The painter keeps
// a copy of what the terminal shows and, after each operation, writes one frame: the
// cells that changed, in the fewest cursor moves it can find, and the cursor. A scroll of
// the buffer's text window becomes the terminal's own delete line at the top and insert
// line above the banner, so it costs a few bytes and the one new line, not a repaint.
// PC colours become ANSI colours (bright foregrounds as 90-97), blink the blink
// attribute, code page 437 characters their Unicode glyphs. The first frame, and the
// first after a resize, clears the whole terminal and paints the box.
//
// The terminal is never left in a state of the painter's: every frame ends with the
// attributes reset and the cursor shown, is written in one piece with the stop signals
// held back (plat::write_stdout), and sets no scroll region or mode that outlives it.
// While painting, a stop signal's handler writes the same reset itself at once; at the
// end the cursor goes below the last text so the shell's prompt takes the next row.
//
// The plain record. Without a terminal, on one that TERM says cannot be driven (dumb,
// unset, unknown), or on one smaller than 40 x 10, the texts SCRN_SEND receives are the
// record, written unchanged and in order. It is gathered and written in one piece after
// each TIC (scrn_flush) and at the end; on a terminal at each line end as well, so a
// SysOp watching sees each line at once. A resize moves between the record and the
// painter as the new size allows. A test can take the record into a string.
#include <algorithm>
#include <cstring>

#include "platform.h"
#include "scrn.h"

namespace {

// Codes 1-31: the PC's glyphs for the control codes.
constexpr const char* kLowGlyphs[31] = {
    "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼", "►",
    "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
// Codes 127-255.
constexpr const char* kHighGlyphs[129] = {
    "⌂", "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê",      "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö",      "Ü", "¢", "£", "¥", "₧", "ƒ", "á",
    "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬",      "½", "¼", "¡", "«", "»", "░", "▒",
    "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗",      "╝", "╜", "╛", "┐", "└", "┴", "┬",
    "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠",      "═", "╬", "╧", "╨", "╤", "╥", "╙",
    "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌",      "▐", "▀", "α", "ß", "Γ", "π", "Σ",
    "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε",      "∩", "≡", "±", "≥", "≤", "⌠", "⌡",
    "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

// The PC lists its colours blue, green, cyan, red...; ANSI red, green, yellow, blue...
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Terminal families whose TERM names (alone, or followed by '-', '.' or a digit) take
// the sequences the painter writes: CUP, CUF, ED, DL, IL, SGR colours, DECTCEM.
constexpr const char* kDrivable[] = {
    "xterm",          "screen", "tmux",       "rxvt",    "linux",       "vt100",
    "vt102",          "vt220",  "vt320",      "vt420",   "vt520",       "ansi",
    "cygwin",         "putty",  "konsole",    "gnome",   "vte",         "alacritty",
    "kitty",          "foot",   "st",         "wezterm", "iterm",       "iTerm",
    "Eterm",          "eterm",  "mlterm",     "contour", "ms-terminal", "nsterm",
    "Apple_Terminal", "mintty", "terminator", "termite", "pcansi",      "scoansi",
    "interix",        "hurd",   "wsvt25",     "cons25",  "beterm",      "mrxvt",
};

// What the stop handler writes while the painter draws: attributes reset, cursor shown.
constexpr const char* kRestore = "\x1b[0m\x1b[?25h";
constexpr size_t kRecordChunk = 16384;  // a record buffered past this is written early

enum class Shows {
  undecided,
  record,      // standard output is not a terminal
  tty_record,  // a terminal that cannot be driven (TERM)
  small,       // a terminal below the painter's minimum: the record until it grows
  painter,     // a terminal the painter draws on
};

// Where the console goes and what it has shown: the painter's context for the run. The
// buffer's calls (scrn_term_*) keep the signatures the buffer fixes, so one instance
// stands behind them (console()); every step below is handed it, and a test that drives
// the painter through scrn_term_capture sees exactly this state.
struct Console {
  std::string* capture = nullptr;  // a test's copy of every text, instead of the output
  // The test terminal: frames go here instead of standard output, its size is the size.
  std::string* term_sink = nullptr;
  int sink_rows = 0, sink_cols = 0;
  bool sink_resized = false;
  Shows shows = Shows::undecided;
  bool buffer_on = false;  // SCRN_INIT turned the buffer's output on
  bool painting = false;   // the painter draws: buffer on, terminal drivable, until the end
  bool out_gone = false;   // standard output took nothing more: nothing is written again
  ScrnShown shown;
  std::string record;  // plain record not yet written
};

Console& console() {
  static Console c;
  return c;
}

bool drivable(const char* term) {
  if (!term || !*term) return false;
  for (const char* family : kDrivable) {
    size_t n = strlen(family);
    if (strncmp(term, family, n) != 0) continue;
    char next = term[n];
    if (next == 0 || next == '-' || next == '.' || (next >= '0' && next <= '9')) return true;
  }
  return false;
}

bool big_enough(int rows, int cols) {
  return rows >= kScrnMinRows && cols >= kScrnMinCols;
}

// The terminal's size; a terminal that cannot tell is taken for the classic 80 x 24.
void query_size(const Console& k, int* rows, int* cols) {
  if (k.term_sink) {
    *rows = k.sink_rows;
    *cols = k.sink_cols;
  } else if (!plat::terminal_size(rows, cols)) {
    *rows = 24;
    *cols = 80;
  }
}

Shows decide(Console& k) {
  if (!k.term_sink) {
    if (!plat::stdout_is_terminal()) return Shows::record;
    if (!drivable(plat::env("TERM"))) return Shows::tty_record;
  }
  query_size(k, &k.shown.rows, &k.shown.cols);
  return big_enough(k.shown.rows, k.shown.cols) ? Shows::painter : Shows::small;
}

Shows current(Console& k) {
  if (k.shows == Shows::undecided) k.shows = decide(k);
  return k.shows;
}

bool write_out(Console& k, const std::string& text, bool whole) {
  if (k.term_sink) {
    *k.term_sink += text;
    return true;
  }
  if (text.empty() || k.out_gone) return !k.out_gone;
  if (!plat::write_stdout(text.data(), text.size(), whole)) k.out_gone = true;
  return !k.out_gone;
}

void write_record(Console& k) {
  write_out(k, k.record, false);
  k.record.clear();
}

void start_painting(Console& k) {
  k.painting = true;
  k.shown.known = false;
  k.shown.scrolled = 0;
  k.shown.cursor_row = k.shown.cursor_col = 0;
  plat::set_stop_restore(kRestore);
}

void stop_painting(Console& k) {
  k.painting = false;
  plat::set_stop_restore(nullptr);
}

// A SIGWINCH (or a SIGCONT): the size decides between the painter and the record. A
// terminal big enough is painted anew (after a SIGCONT the shell has drawn on it); one
// below the minimum is cleared and gets the record from here on.
void follow_resize(Console& k) {
  bool resized = plat::take_resize() || k.sink_resized;
  k.sink_resized = false;
  if (!resized) return;
  if (k.shows != Shows::painter && k.shows != Shows::small) return;
  int rows = 0, cols = 0;
  query_size(k, &rows, &cols);
  bool fits = big_enough(rows, cols);
  k.shown.rows = rows;
  k.shown.cols = cols;
  if (k.shows == Shows::painter && !fits) {
    k.shows = Shows::small;
    if (k.painting) {
      stop_painting(k);
      write_out(k, "\x1b[0m\x1b[H\x1b[2J\x1b[?25h", true);
    }
  } else if (fits) {
    write_record(k);
    k.shows = Shows::painter;
    if (k.buffer_on) start_painting(k);
  }
}

// ---- frame building

// Where the terminal writes next and with what attribute, as a frame goes.
struct Pen {
  std::string* out;
  int row = 0, col = 0;  // 0: not known (a frame's start, or past the last column)
  int attr = -1;         // -1: the terminal's defaults; -2: those on a black background
  int cols = kScrnCols;  // the terminal's width

  void move(int r, int c) {
    if (row == r && col == c) return;
    if (row == r && c == 1) {
      *out += "\r";
    } else if (row > 0 && r == row + 1 && c == 1) {
      *out += "\r\n";  // never on the terminal's last row: the banner is below
    } else if (row == r && c > col) {
      *out += "\x1b[";
      if (c - col > 1) *out += std::to_string(c - col);
      *out += "C";
    } else {
      *out += "\x1b[";
      if (r > 1 || c > 1) *out += std::to_string(r);
      if (c > 1) *out += ";" + std::to_string(c);
      *out += "H";
    }
    row = r;
    col = c;
  }
  // One SGR sequence that sets every part of the attribute (so no earlier state counts).
  void set(uint8_t a) {
    if (attr == a) return;
    int fg = a & 15, bg = (a >> 4) & 7;
    int fg_code = fg < 8 ? 30 + kAnsiOfPc[fg] : 90 + kAnsiOfPc[fg - 8];
    *out += "\x1b[0;" + std::to_string(fg_code) + ";" + std::to_string(40 + kAnsiOfPc[bg]);
    if (a & 0x80) *out += ";5";
    *out += "m";
    attr = a;
  }
  void black_background() {
    if (attr != -1) return set(0x07);
    *out += "\x1b[40m";
    attr = -2;
  }
  void put(uint8_t ch) {
    *out += scrn_cp437_utf8(ch);
    // After the last column a terminal waits to wrap: the next place is set explicitly.
    if (col >= cols)
      row = col = 0;
    else
      ++col;
  }
};

bool blank(uint8_t ch) {
  return ch == 0 || ch == ' ';
}

// Do two cells look the same? An empty cell (code 0) shows only its background; a
// written blank keeps its whole attribute, as the text it stands in was written.
bool looks_same(const uint8_t* a, const uint8_t* b) {
  if (a[0] == 0 && b[0] == 0) return (a[1] & 0x70) == (b[1] & 0x70);
  return a[0] == b[0] && a[1] == b[1];
}

int box_index(int row, int col) {
  return ((row - 1) * kScrnCols + (col - 1)) * 2;
}

// The buffer row shown on terminal row `t` (from 1 to box_rows) of a box `box_rows` high.
int buffer_row(int t, int box_rows, int top) {
  int text_rows = box_rows - 2;
  if (t <= text_rows) return top + t - 1;
  return t == box_rows - 1 ? 24 : 25;
}

// The first text row to show so that the cursor's row is in view, moving the view as
// little as it can.
int view_top(int top, int cursor_row, int text_rows) {
  int last_top = 23 - text_rows + 1;
  if (text_rows >= 23) return 1;
  if (cursor_row >= 1 && cursor_row <= 23) {
    if (cursor_row < top) top = cursor_row;
    if (cursor_row > top + text_rows - 1) top = cursor_row - text_rows + 1;
  }
  return std::clamp(top, 1, last_top);
}

// The terminal row of buffer row `b`, 0 when it is out of view.
int terminal_row(int b, int box_rows, int top) {
  int text_rows = box_rows - 2;
  if (b == 24) return box_rows - 1;
  if (b == 25) return box_rows;
  if (b >= top && b < top + text_rows) return b - top + 1;
  return 0;
}

}  // namespace

std::string scrn_cp437_utf8(uint8_t code) {
  if (code == 0) return " ";
  if (code < 32) return kLowGlyphs[code - 1];
  if (code < 127) return std::string(1, static_cast<char>(code));
  return kHighGlyphs[code - 127];
}

std::string scrn_term_frame(const uint8_t* cells, int cursor_row, int cursor_col, ScrnShown* sh) {
  const int box_rows = std::min(sh->rows, kScrnRows);
  const int box_cols = std::min(sh->cols, kScrnCols);
  const int text_rows = box_rows - 2;
  std::string out;
  Pen pen{&out};
  pen.cols = sh->cols;
  pen.row = sh->cursor_row;
  pen.col = sh->cursor_col;

  int top = view_top(sh->top, cursor_row, text_rows);
  int shift = sh->scrolled + (top - sh->top);  // rows the text on the terminal moves up
  sh->top = top;
  sh->scrolled = 0;

  bool full = !sh->known;
  if (full) {
    // Everything is painted; whatever stood on the terminal before is cleared away.
    out += "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
    pen.row = pen.col = 1;
  }

  // The text moves up on the terminal as it did in the buffer: the rows that open are
  // empty and take the background in force, black.
  if (!full && shift > 0 && shift < text_rows) {
    for (int t = 1; t <= text_rows - shift; ++t)
      memcpy(sh->cells + box_index(t, 1), sh->cells + box_index(t + shift, 1),
             static_cast<size_t>(box_cols) * 2);
    for (int t = text_rows - shift + 1; t <= text_rows; ++t)
      memset(sh->cells + box_index(t, 1), 0, static_cast<size_t>(box_cols) * 2);
    pen.black_background();
    std::string n = shift > 1 ? std::to_string(shift) : "";
    pen.move(1, 1);
    out += "\x1b[" + n + "M";  // the top rows go, everything below moves up
    pen.move(text_rows - shift + 1, 1);
    out += "\x1b[" + n + "L";  // blank rows open above the banner, which moves back down
    if (sh->cols > box_cols) {
      // The opened rows run the terminal's whole width: right of the box they are
      // cleared back to the terminal's own background.
      out += "\x1b[0m";
      pen.attr = -1;
      for (int t = text_rows - shift + 1; t <= text_rows; ++t) {
        pen.move(t, box_cols + 1);
        out += "\x1b[K";
      }
    }
  }
  // A view moved by the window's height or more, or back down, is repainted by the cells.

  for (int t = 1; t <= box_rows; ++t) {
    int b = buffer_row(t, box_rows, top);
    for (int c = 1; c <= box_cols; ++c) {
      const uint8_t* want = cells + box_index(b, c);
      uint8_t* have = sh->cells + box_index(t, c);
      if (!full && looks_same(want, have)) continue;
      pen.move(t, c);
      pen.set(want[1]);
      pen.put(want[0]);
      have[0] = want[0];
      have[1] = want[1];
    }
  }
  sh->known = true;

  int tr = cursor_row > 0 ? terminal_row(cursor_row, box_rows, top) : 0;
  if (tr > 0 && cursor_col > 0) pen.move(tr, std::min(cursor_col, box_cols));
  if (out.empty()) return out;
  if (pen.attr != -1) out += "\x1b[0m";
  if (full) out += "\x1b[?25h";
  sh->cursor_row = pen.row;
  sh->cursor_col = pen.col;
  return out;
}

void scrn_term_start(bool on) {
  Console& k = console();
  k.buffer_on = on;
  k.shown = ScrnShown{};
  k.shows = Shows::undecided;
  if (current(k) == Shows::painter && k.buffer_on) start_painting(k);
}

void scrn_term_record(const char* text, bool status_rows_open) {
  Console& k = console();
  if (k.capture) {
    k.capture->append(text);
    if (status_rows_open) k.capture->push_back('\n');
    return;
  }
  follow_resize(k);
  if (current(k) == Shows::painter) return;  // the painter shows it
  k.record += text;
  if (status_rows_open) k.record.push_back('\n');
  size_t len = strlen(text);
  bool line_end = status_rows_open || (len > 0 && text[len - 1] == '\n');
  if ((k.shows != Shows::record && line_end) || k.record.size() >= kRecordChunk) write_record(k);
}

void scrn_term_show(int cursor_row, int cursor_col) {
  Console& k = console();
  if (k.capture && !k.term_sink) return;
  follow_resize(k);
  if (k.painting)
    write_out(k, scrn_term_frame(scrn_cells(), cursor_row, cursor_col, &k.shown), true);
}

void scrn_term_scrolled(int nbr, int window_rows) {
  Console& k = console();
  if (!k.painting) return;
  if (window_rows == 23)
    k.shown.scrolled += nbr;
  else
    k.shown.known = false;  // only the start-up's whole screen scrolls otherwise: repaint
}

void scrn_flush() {
  write_record(console());
}

void scrn_finish() {
  Console& k = console();
  ScrnShown& shown = k.shown;
  write_record(k);
  if (!k.painting || (k.capture && !k.term_sink)) return;
  // The first terminal row below the last text in view: where the shell's prompt can
  // stand without overwriting any of the run's text.
  const int box_rows = std::min(shown.rows, kScrnRows);
  const int text_rows = box_rows - 2;
  int last = 0;
  for (int t = 1; t <= text_rows; ++t)
    for (int c = 1; c <= std::min(shown.cols, kScrnCols); ++c) {
      const uint8_t* cell = shown.cells + box_index(t, c);
      if (!blank(cell[0]) || (cell[1] & 0x70) != 0) last = t;
    }
  std::string out = "\x1b[0m";
  Pen pen{&out};
  pen.cols = shown.cols;
  pen.row = shown.cursor_row;
  pen.col = shown.cursor_col;
  if (last < text_rows && scrn_window_rows() <= 23) {
    pen.move(last + 1, 1);
  } else {
    // The text reaches the banner: the prompt goes below the whole box.
    pen.move(box_rows, 1);
    out += "\r\n";
  }
  out += "\x1b[?25h";
  write_out(k, out, true);
  stop_painting(k);
  k.buffer_on = false;  // the run is over: a late resize paints nothing
}

void scrn_term_reset() {
  Console& k = console();
  write_record(k);
  stop_painting(k);
  k.shows = Shows::undecided;
  k.buffer_on = false;
  k.out_gone = false;
  k.shown = ScrnShown{};
}

void scrn_capture(std::string* rec) {
  Console& k = console();
  write_record(k);
  k.capture = rec;
}

void scrn_term_capture(std::string* frames, int rows, int cols) {
  Console& k = console();
  bool was = k.term_sink != nullptr;
  k.term_sink = frames;
  k.sink_rows = rows;
  k.sink_cols = cols;
  k.sink_resized = was && frames;
}
