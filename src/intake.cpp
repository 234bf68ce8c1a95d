// intake.cpp — PROVISIONAL stub.
#include "zelvik.h"

void PROC_TIC(const char*) {}
