// main.cpp — the program's entry: one run of the run driver.
#include "zelvik.h"

int main(int argc, char** argv) { return zelvik_main(argc, argv); }
