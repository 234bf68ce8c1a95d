// net.cpp — PROVISIONAL stub.
#include "net.h"

#include <cstdlib>

// Placeholder bodies that ignore their arguments and keep no state, so call order does not matter;
// those returning a number give 0 for any input.
int16_t NET_ZONE(const char*) { return 0; }
int16_t NET_NET(const char*) { return 0; }
int16_t NET_NODE(const char*) { return 0; }
void net_encode_header(const net_msg_def&, unsigned char*) {}
// Leaves the output struct untouched, so its fields keep whatever the caller set before.
void net_decode_header(const unsigned char*, net_msg_def*) {}
int16_t NET_MAKE_MSG(const char*, const char*, const char*, const char*, const char*, const char*,
                     int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, int16_t) {
  return 0;
}
void net_reset() {}
