// control.cpp — PROVISIONAL stub.
#include "zelvik.h"

void PROCESS(char*) {}
