// findex.cpp — PROVISIONAL stub.
#include <cstring>

#include "zelvik.h"

fparm_def FPARM;
void findex_encode(const FINDEX&, unsigned char* out) { memset(out, 0, findex::kRecordSize); }
void findex_decode(const unsigned char*, FINDEX* out) { memset(out, 0, sizeof *out); }
int16_t ADD_DB(char*, const char*, const char*) { return 0; }
int16_t NORM_FIND(const char*, const char*) { return 0; }
uint32_t findex_dos_time(uint16_t, uint16_t) { return 0; }
