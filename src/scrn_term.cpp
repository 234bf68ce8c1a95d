// scrn_term.cpp — what shows the screen buffer: the terminal painter and the plain record.
//
// On a terminal the buffer is painted into the terminal's top-left 80 x 25 cells. The
// painter keeps a copy of what it last showed and, after each operation, builds one text
// of escape sequences for the cells that changed and the cursor, and writes it in one
// piece, so the screen does not flicker and a long text costs one write. PC colours
// become ANSI colours (bright foregrounds as the bright codes 90-97), blink the blink
// attribute, and code page 437 characters their Unicode glyphs.
//
// Without a terminal the texts SCRN_SEND receives are the record, written unchanged and
// in order; the painter then stays silent. A test can take the record into a string.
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

std::string* capture = nullptr;
int tty = -1;           // is standard output a terminal? -1: not asked yet
bool painting = false;  // SCRN_INIT on a terminal with the buffer on, until scrn_finish
ScrnShown shown;

bool on_terminal() {
  if (tty < 0) tty = plat::stdout_is_terminal() ? 1 : 0;
  return tty == 1;
}

bool paints() {
  return painting && !capture;
}

void write_out(const std::string& text) {
  if (!text.empty()) plat::write_stdout(text.data(), text.size());
}

void move_to(std::string* out, int row, int col) {
  *out += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

// One SGR sequence that sets every part of the attribute (so no earlier state counts).
void set_attribute(std::string* out, uint8_t attr) {
  int fg = attr & 15, bg = (attr >> 4) & 7;
  int fg_code = fg < 8 ? 30 + kAnsiOfPc[fg] : 90 + kAnsiOfPc[fg - 8];
  *out += "\x1b[0;" + std::to_string(fg_code) + ";" + std::to_string(40 + kAnsiOfPc[bg]);
  if (attr & 0x80) *out += ";5";
  *out += "m";
}

bool visible(uint8_t ch, uint8_t attr) {
  return (ch != 0 && ch != ' ') || (attr & 0x70) != 0;
}

// The row below the window's last row that holds text: where the shell's prompt can
// stand without overwriting any of the run's text.
int row_after_text() {
  const uint8_t* cells = scrn_cells();
  int last = 0;
  for (int r = 0; r < scrn_window_rows() && r < kScrnRows; ++r)
    for (int c = 0; c < kScrnCols; ++c) {
      int i = (r * kScrnCols + c) * 2;
      if (visible(cells[i], cells[i + 1])) last = r + 1;
    }
  return last + 1;
}

}  // namespace

std::string scrn_cp437_utf8(uint8_t code) {
  if (code == 0) return " ";
  if (code < 32) return kLowGlyphs[code - 1];
  if (code < 127) return std::string(1, static_cast<char>(code));
  return kHighGlyphs[code - 127];
}

std::string scrn_term_frame(const uint8_t* cells, int cursor_row, int cursor_col,
                            ScrnShown* shown) {
  std::string out;
  int at_row = 0, at_col = 0;  // where the terminal writes next; 0 when not known
  int attr = -1;
  for (int r = 1; r <= kScrnRows; ++r)
    for (int c = 1; c <= kScrnCols; ++c) {
      int i = ((r - 1) * kScrnCols + (c - 1)) * 2;
      uint8_t ch = cells[i], a = cells[i + 1];
      if (shown->known && shown->cells[i] == ch && shown->cells[i + 1] == a) continue;
      if (at_row != r || at_col != c) move_to(&out, r, c);
      if (a != attr) set_attribute(&out, a);
      attr = a;
      out += scrn_cp437_utf8(ch);
      shown->cells[i] = ch;
      shown->cells[i + 1] = a;
      // After column 80 a terminal waits to wrap: the next cell is placed explicitly.
      at_row = c < kScrnCols ? r : 0;
      at_col = c + 1;
    }
  shown->known = true;
  bool cursor_moved = cursor_row != shown->cursor_row || cursor_col != shown->cursor_col;
  if (out.empty() && !cursor_moved) return out;
  std::string frame = "\x1b[?25l" + out;
  if (!out.empty()) frame += "\x1b[0m";
  if (cursor_row > 0 && cursor_col > 0) move_to(&frame, cursor_row, cursor_col);
  frame += "\x1b[?25h";
  shown->cursor_row = cursor_row;
  shown->cursor_col = cursor_col;
  return frame;
}

void scrn_term_start(bool buffer_on) {
  painting = buffer_on && on_terminal();
  shown = ScrnShown{};
}

void scrn_term_record(const char* text, bool status_rows_open) {
  if (capture) {
    capture->append(text);
    if (status_rows_open) capture->push_back('\n');
    return;
  }
  if (on_terminal()) return;  // the painter shows it
  std::string line = text;
  if (status_rows_open) line.push_back('\n');
  write_out(line);
}

void scrn_term_show(int cursor_row, int cursor_col) {
  if (paints()) write_out(scrn_term_frame(scrn_cells(), cursor_row, cursor_col, &shown));
}

void scrn_finish() {
  if (!paints()) return;
  std::string out = "\x1b[0m";
  int row = row_after_text();
  if (row <= scrn_window_rows()) {
    move_to(&out, row, 1);
  } else {
    // The window is full to its last row: the prompt goes below the whole screen.
    move_to(&out, kScrnRows, 1);
    out += "\r\n";
  }
  out += "\x1b[?25h";
  write_out(out);
  painting = false;
}

void scrn_term_reset() {
  tty = -1;
  painting = false;
  shown = ScrnShown{};
}

void scrn_capture(std::string* record) {
  capture = record;
}
