// net_addr.cpp — PROVISIONAL stub.
#include "net.h"

int16_t NET_ZONE(const char*) { return 0; }
int16_t NET_NET(const char*) { return 0; }
int16_t NET_NODE(const char*) { return 0; }
