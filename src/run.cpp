// run.cpp — PROVISIONAL stub.
#include "zelvik.h"

zelvik_parm_def zelvik_parm;
char FNAME[81];
FILE* DVNF;

int zelvik_main(int, char**) { return 0; }
char INIT() { return 0; }
char READ_CTL() { return 0; }
void TOSS_TIC() {}
void zelvik_reset() {}
