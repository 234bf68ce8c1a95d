// forward.cpp — PROVISIONAL stub.
#include "zelvik.h"

void FOR_TIC(const char*, zelvik_area_def*) {}
void FORWARD(const char*, zelvik_area_def*, zelvik_node_def*) {}
