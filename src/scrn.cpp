// scrn.cpp — PROVISIONAL stub: text straight to standard output.
#include "scrn.h"

#include <cstring>

#include "platform.h"

namespace {
std::string* capture = nullptr;
}
int16_t SCRN_INIT(uint32_t, uint8_t) { return 0; }
void SCRN_SEND(const char* data) {
  if (capture) capture->append(data);
  else plat::write_stdout(data, strlen(data));
}
void SCRN_CLEAR() {}
void SCRN_SCROLL(int16_t) {}
void SCRN_STATUS(uint8_t) {}
void SCRN_SET_POS(uint8_t, uint8_t) {}
void SCRN_GET_POS(uint8_t* row, uint8_t* col) { *row = *col = 1; }
void SCRN_COLOR(uint8_t) {}
void SCRN_BACK(uint8_t) {}
void SCRN_BLINK(uint8_t) {}
void SCRN_LOG_INIT(const char*) {}
void SCRN_LOG(const char* txt) { SCRN_SEND(txt); }
void scrn_log_flush() {}
void scrn_finish() {}
void scrn_capture(std::string* record) { capture = record; }
void scrn_reset() {}
uint8_t scrn_char_at(int, int) { return 0; }
uint8_t scrn_attr_at(int, int) { return 0; }
void scrn_get_output_pos(int* row, int* col) { *row = *col = 1; }
uint8_t scrn_current_color() { return 7; }
