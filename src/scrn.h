// scrn.h — the console window and the log file.
//
// Owns: the 80 x 25 screen buffer of character and attribute cells and its operations
// (the truth of what the console shows), the painter that shows it on a terminal, the
// plain record written to standard output when it is not a terminal, and the log stream.
#pragma once

#include <cstdint>
#include <string>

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

// Writes what the log stream buffers to the file (before the log is read back).
void scrn_log_flush();
// Ends the console: puts the terminal cursor below the window's last text.
void scrn_finish();

// Test seams. scrn_capture: every SCRN_SEND text is appended to `record` (and not
// written to standard output) while set. scrn_reset: closes the log, clears the state.
void scrn_capture(std::string* record);
void scrn_reset();

// Read access to the buffer for tests and the painter: cell (row, col) from 1.
uint8_t scrn_char_at(int row, int col);
uint8_t scrn_attr_at(int row, int col);
void scrn_get_output_pos(int* row, int* col);
uint8_t scrn_current_color();
