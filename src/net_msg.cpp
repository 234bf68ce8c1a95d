// net_msg.cpp — PROVISIONAL stub.
#include "net.h"

void net_encode_header(const net_msg_def&, unsigned char*) {}
void net_decode_header(const unsigned char*, net_msg_def*) {}
int16_t NET_MAKE_MSG(const char*, const char*, const char*, const char*, const char*, const char*,
                     int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, int16_t) {
  return 0;
}
void net_reset() {}
