// scrn.cpp — the screen buffer and its operations.
//
// Owns the 25 x 80 buffer of character and attribute cells and the module state that
// writes into it: the output position, the current window, the attribute and the
// colour tables of the adapter. The buffer is the truth of what the console shows; after
// each operation the displays in scrn_term.cpp are told, so a terminal is painted once
// per operation and never per character.
//
// The output position and the end of the window are byte offsets from the start of the
// buffer (the addresses of a PC's video memory less its base). Every write is kept inside
// the buffer, whatever position a caller sets.
#include "scrn.h"

#include <algorithm>
#include <cstring>

#include "platform.h"

namespace {

constexpr uint32_t kColourBase = 0xB8000000u;  // B800h:0
constexpr uint32_t kMonoBase = 0xB0000000u;    // B000h:0

constexpr uint8_t norm_col[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t mono_col[16] = {0, 7, 7, 7, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15, 15};
constexpr uint8_t norm_back[8] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
constexpr uint8_t mono_back[8] = {0x00, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70};

// All zero at load, as the program's statics are; scrn_reset puts it back so.
struct State {
  uint8_t screen[kScrnBytes];
  uint32_t base;
  int16_t max_len;  // rows of the screen
  int16_t scr_len;  // rows of the current window, from row 1
  int16_t scr_wid;  // columns
  int scr;          // output position
  int end_scr;      // first byte after the window
  const uint8_t* scrn_col;
  const uint8_t* scrn_bgrd;
  uint8_t scr_mode;    // 1 colour, 0 monochrome
  uint8_t scrn_write;  // 2 buffer, 1 the same here, anything else off
  uint8_t scroll;      // 1: text past the window's end scrolls it
  uint8_t fore, back, blink, color;
  int cursor_row, cursor_col;  // the hardware cursor, from 1; 0 before it is placed
};
State s;

constexpr int kRowBytes = kScrnCols * 2;

bool output_on() {
  return s.scrn_write == 1 || s.scrn_write == 2;
}

// The colour operations are not called before SCRN_INIT; should one be, the colour
// tables stand in rather than a null table.
const uint8_t* fore_table() {
  return s.scrn_col ? s.scrn_col : norm_col;
}
const uint8_t* back_table() {
  return s.scrn_bgrd ? s.scrn_bgrd : norm_back;
}

// The adapter the environment stands for: see scrn.h.
bool monochrome_adapter() {
  const char* no_color = plat::env("NO_COLOR");
  const char* term = plat::env("TERM");
  return (no_color && *no_color) || (term && strcmp(term, "dumb") == 0);
}

// Ends every operation that moves the output position: an attribute for the cell the
// cursor stands on, then the hardware cursor behind the text.
void cursor_step() {
  if (s.scr >= 0 && s.scr + 1 < kScrnBytes && s.screen[s.scr + 1] == 0)
    s.screen[s.scr + 1] = s.color;
  int i = s.scr / 2;
  int r = i / s.scr_wid;
  int c = i - r * s.scr_wid;
  // A place outside the screen leaves the cursor where it is.
  if (r >= 0 && r < kScrnRows && c >= 0 && c < kScrnCols) {
    s.cursor_row = r + 1;
    s.cursor_col = c + 1;
  }
}

void show() {
  scrn_term_show(s.cursor_row, s.cursor_col);
}

// Moves the window's rows up `nbr` and blanks its last row. Only the last row is cleared
// when nbr is above 1, as the block move leaves it.
void scroll_rows(int nbr) {
  if (s.scr_len <= 0) return;
  nbr = std::clamp(nbr, 0, static_cast<int>(s.scr_len));
  memmove(s.screen, s.screen + nbr * kRowBytes, static_cast<size_t>(s.scr_len - nbr) * kRowBytes);
  memset(s.screen + (s.scr_len - 1) * kRowBytes, 0, kRowBytes);
  if (nbr > 0) scrn_term_scrolled(nbr, s.scr_len);
  s.scr = std::max(0, s.scr - nbr * kRowBytes);
  s.scr -= s.scr % kRowBytes;
  cursor_step();
}

void put_char(uint8_t ch) {
  switch (ch) {
    case 8:  // never before the window's first cell
      if (s.scr >= 2) s.scr -= 2;
      if (s.scr < kScrnBytes) s.screen[s.scr] = 0;
      break;
    case 10:
      s.scr = (s.scr / kRowBytes + 1) * kRowBytes;
      break;
    case 13:
      s.scr -= s.scr % kRowBytes;
      break;
    default:
      if (s.scr + 1 < kScrnBytes) {
        s.screen[s.scr] = ch;
        s.screen[s.scr + 1] = s.color;
      }
      s.scr += 2;
      break;
  }
  if (s.scr >= s.end_scr) {
    if (s.scroll == 1)
      scroll_rows(1);
    else
      s.scr = s.end_scr - 2;  // piles up on the window's last cell
  }
}

}  // namespace

int16_t SCRN_INIT(uint32_t addr, uint8_t w_mode) {
  if (addr == 0) addr = monochrome_adapter() ? kMonoBase : kColourBase;
  s.base = addr;
  s.scr = 0;
  s.max_len = 25;
  s.scr_len = 23;
  s.scr_wid = 80;
  s.scrn_write = w_mode;
  s.end_scr = s.scr + 23 * 80 * 2;
  s.scroll = 1;
  s.color = 7;
  s.fore = 7;
  s.back = 0;
  s.blink = 0;
  if (addr == kMonoBase) {
    s.scr_mode = 0;
    s.scrn_col = mono_col;
    s.scrn_bgrd = mono_back;
  } else {
    s.scr_mode = 1;
    s.scrn_col = norm_col;
    s.scrn_bgrd = norm_back;
  }
  scrn_term_start(output_on());
  return 0;
}

void SCRN_SEND(const char* data) {
  if (!data) return;
  scrn_term_record(data, s.max_len != 0 && s.scr_len == s.max_len);
  if (!output_on()) return;
  size_t len = strlen(data);
  for (size_t i = 0; i < len; ++i) put_char(static_cast<unsigned char>(data[i]));
  cursor_step();
  show();
}

void SCRN_CLEAR() {
  if (!output_on()) return;
  for (int i = 0; i < s.scr_len * kRowBytes; i += 2) {
    s.screen[i] = 0;
    s.screen[i + 1] = 7;
  }
  s.scr = 0;
  s.fore = 7;
  s.back = 0;
  s.blink = 0;
  s.color = 7;
  cursor_step();
  show();
}

void SCRN_SCROLL(int16_t nbr) {
  if (!output_on()) return;
  scroll_rows(nbr);
  show();
}

void SCRN_STATUS(uint8_t toggle) {
  if (toggle == 1) {
    s.scr_len = s.max_len;
    s.scroll = 0;
  } else if (toggle == 0) {
    s.scr_len = static_cast<int16_t>(std::max(0, s.max_len - 2));
    s.scroll = 1;
  }
  s.end_scr = s.scr_len * s.scr_wid * 2;
}

void SCRN_SET_POS(uint8_t row, uint8_t col) {
  if (!output_on()) return;
  int r = row, c = col;
  if (r > s.scr_len) {
    scroll_rows(r - s.scr_len);
    r = s.scr_len;
  }
  // Row 0, column 0 or a column past the row would address outside the screen.
  r = std::clamp(r, 1, kScrnRows);
  c = std::clamp(c, 1, kScrnCols);
  s.scr = ((r - 1) * kScrnCols + (c - 1)) * 2;
  cursor_step();
  show();
}

void SCRN_GET_POS(uint8_t* row, uint8_t* col) {
  // Before anything has placed it, the cursor is where the screen begins.
  *row = static_cast<uint8_t>(s.cursor_row ? s.cursor_row : 1);
  *col = static_cast<uint8_t>(s.cursor_col ? s.cursor_col : 1);
}

void SCRN_COLOR(uint8_t col) {
  s.fore = fore_table()[col & 15];
  s.back = 0;
  s.color = s.fore + s.back + s.blink;
}

void SCRN_BACK(uint8_t col) {
  s.back = back_table()[(col / 16) & 7];
  if (s.scr_mode == 0 && s.back == 0x70) s.fore = 0;
  s.color = s.fore + s.back + s.blink;
}

void SCRN_BLINK(uint8_t toggle) {
  s.blink = (toggle & 1) ? 0x80 : 0;
  if (s.blink == 0) {
    s.fore = 7;
    s.back = 0;
  }
  s.color = s.fore + s.back + s.blink;
}

void scrn_reset() {
  scrn_log_reset();
  scrn_term_reset();
  s = State{};
}

uint8_t scrn_char_at(int row, int col) {
  if (row < 1 || row > kScrnRows || col < 1 || col > kScrnCols) return 0;
  return s.screen[((row - 1) * kScrnCols + (col - 1)) * 2];
}

uint8_t scrn_attr_at(int row, int col) {
  if (row < 1 || row > kScrnRows || col < 1 || col > kScrnCols) return 0;
  return s.screen[((row - 1) * kScrnCols + (col - 1)) * 2 + 1];
}

void scrn_get_output_pos(int* row, int* col) {
  int i = s.scr / 2;
  *row = i / kScrnCols + 1;
  *col = i % kScrnCols + 1;
}

uint8_t scrn_current_color() {
  return s.color;
}
const uint8_t* scrn_cells() {
  return s.screen;
}
int scrn_window_rows() {
  return s.scr_len;
}
uint32_t scrn_base() {
  return s.base;
}
