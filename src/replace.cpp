// replace.cpp — PROVISIONAL stub.
#include "zelvik.h"

void REM_FILE(const char*, zelvik_area_def*) {}
