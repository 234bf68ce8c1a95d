// scrn.h — the console window and the log file.
//
// Owns: the 80 x 25 screen buffer of character and attribute cells and its operations
// (the truth of what the console shows), the painter that shows it on a terminal, the
// plain record written to standard output when it is not a terminal, and the log stream.
//
// The adapter: where a PC reads its equipment word, this console looks at the
// environment. NO_COLOR set to a non-empty value, or TERM set to "dumb", stands for a
// monochrome adapter (buffer address B000h:0, the monochrome colour tables); anything
// else is a colour adapter (B800h:0, every colour as itself).
//
// Where the console goes: on a terminal that can be driven (standard output a tty, TERM
// naming a terminal that takes ANSI cursor, line and colour sequences, and at least
// 40 x 10 cells) the buffer is painted into the terminal: its top-left 80 x 25 cells, or,
// on a smaller terminal, the banner on the last two rows and the newest text rows above
// them, each row cut at the terminal's width. Only what changed is painted, once per
// operation, and a scroll costs the terminal's own line delete and insert. Otherwise
// (not a terminal, TERM dumb or unset or unknown, a terminal too small) every text
// SCRN_SEND receives goes to standard output unchanged and in order (each of the
// banner's two texts, sent while the status rows are open, followed by "\n"), and
// nothing else does: that plain record is what scripts capture. It is buffered and
// written after each TIC (scrn_flush) and at the end, or at each line end on a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

int16_t SCRN_INIT(uint32_t addr, uint8_t w_mode);
void SCRN_SEND(const char* data);
void SCRN_CLEAR();
void SCRN_SCROLL(int16_t nbr);
void SCRN_STATUS(uint8_t toggle);
void SCRN_SET_POS(uint8_t row, uint8_t col);
void SCRN_GET_POS(uint8_t* row, uint8_t* col);
void SCRN_COLOR(uint8_t col);
void SCRN_BACK(uint8_t col);
void SCRN_BLINK(uint8_t toggle);

void SCRN_LOG_INIT(const char* name);
void SCRN_LOG(const char* txt);
// SCRN_LOG of a whole text the caller built, a TIC's values in it: a NUL byte among them
// is shown by its stand-in ("^@") instead of ending the text.
void scrn_log_text(const std::string& text);
// Text that came from a TIC, to the console only: its control characters by their
// stand-ins (src_visible). SCRN_LOG shows every text so; SCRN_SEND keeps the console's
// control codes (line end, return, backspace) for the program's own texts.
void scrn_send_text(std::string_view text);

// Sets a line (ending in "\n") that each log stream receives once, before the first
// text logged into it (LOGDATE's dated line).
void scrn_log_heading(const char* line);
// Writes what the log stream buffers to the file (before the log is read back).
void scrn_log_flush();
// While a TIC is handled, its log lines are gathered and written together: at each
// step's note in the TIC's progress record (the note is made only after the flush) and
// at the TIC's end, instead of one write per line. A run killed meanwhile so loses only
// lines about steps it had not yet recorded as done, which the next run does, and logs,
// again. Outside a TIC each line is written as it ends.
void scrn_log_gather(bool on);
// Writes the plain record buffered so far (the run calls it after each TIC, so what a
// finished TIC said is out even when the run is killed before the next one ends).
void scrn_flush();
// Ends the console: writes the rest of the plain record; on a painted terminal puts
// the cursor below the window's last text, shown, with the attributes reset.
void scrn_finish();

// Test seams. scrn_capture: every SCRN_SEND text is appended to `record` (and not
// written to standard output) while set. scrn_reset: closes the log, clears the state.
void scrn_capture(std::string* record);
void scrn_reset();
// scrn_term_capture: while set, the console is on a drivable terminal of rows x cols
// whose every byte is appended to `frames` (set before SCRN_INIT; set again with another
// size, it is a resize).
void scrn_term_capture(std::string* frames, int rows, int cols);

// Read access to the buffer for tests and the painter: cell (row, col) from 1.
uint8_t scrn_char_at(int row, int col);
uint8_t scrn_attr_at(int row, int col);
void scrn_get_output_pos(int* row, int* col);
uint8_t scrn_current_color();

// ---- Between the buffer (scrn.cpp), its displays (scrn_term.cpp) and the log
// (scrn_log.cpp). Not for other modules.

constexpr int kScrnRows = 25;
constexpr int kScrnCols = 80;
constexpr int kScrnBytes = kScrnRows * kScrnCols * 2;

// The buffer itself: row after row, two bytes per cell (character, attribute).
const uint8_t* scrn_cells();
// Rows of the current window (23, or 25 while the status rows are open).
int scrn_window_rows();
// The 32-bit address the buffer stands for (B800h:0 = 0xB8000000, B000h:0 = 0xB0000000).
uint32_t scrn_base();

// The smallest terminal the painter draws on; a smaller one gets the plain record.
constexpr int kScrnMinRows = 10;
constexpr int kScrnMinCols = 40;

// What the terminal shows, as the painter last left it, and how the buffer maps onto it.
// The painter draws the buffer's top-left min(rows, 25) x min(cols, 80) box: the banner
// (buffer rows 24-25) on the box's last two rows, and the text rows from `top` above it.
struct ScrnShown {
  uint8_t cells[kScrnBytes] = {};          // by terminal row and column inside the box
  bool known = false;                      // false: nothing painted yet, the screen is repainted
  int cursor_row = 0, cursor_col = 0;      // the terminal's cursor; 0 = not placed yet
  int rows = kScrnRows, cols = kScrnCols;  // the terminal's size
  int top = 1;       // the buffer's text row shown on the terminal's first row
  int scrolled = 0;  // rows the buffer's text window scrolled since the last frame
};
// The escape text that brings a terminal from `shown` to `cells` with the buffer's
// cursor at (row, col) from 1 (0 = not placed yet), and updates `shown`. Empty when
// nothing visible changed. It leaves the terminal's attributes at their defaults.
std::string scrn_term_frame(const uint8_t* cells, int cursor_row, int cursor_col, ScrnShown* shown);
// The UTF-8 text of a code page 437 character as the PC shows it (code 0: a blank).
std::string scrn_cp437_utf8(uint8_t code);

// Called by the buffer: at SCRN_INIT (whether the buffer shows anything), with each text
// SCRN_SEND receives, at the end of each operation that changes the screen or the
// cursor, at each scroll, and at reset.
void scrn_term_start(bool buffer_on);
void scrn_term_record(const char* text, bool status_rows_open);
void scrn_term_show(int cursor_row, int cursor_col);
// Called by the buffer when its window of `window_rows` rows scrolled up `nbr` rows.
void scrn_term_scrolled(int nbr, int window_rows);
void scrn_term_reset();
// Closes every log stream this run opened (scrn_reset).
void scrn_log_reset();
