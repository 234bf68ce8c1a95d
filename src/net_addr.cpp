// net_addr.cpp — the three numbers of a FidoNet address text (zone:net/node).
//
// Each number is read with the usual decimal conversion (leading white space, an
// optional sign, then digits up to the first other character; no digits give 0) and cut
// to its low 16 bits, as a 16-bit int of the original build would hold it. Points
// (".5") are never read: the node number stops at the '.'.
#include <cstdio>
#include <cstring>

#include "net.h"
#include "src.h"

namespace {

int16_t decimal_low16(const char* s) {
  return static_cast<int16_t>(static_cast<uint16_t>(src_decimal(s) & 0xFFFFu));
}

}  // namespace

int16_t NET_ZONE(const char* str) {
  return strchr(str, ':') ? decimal_low16(str) : 0;
}

int16_t NET_NET(const char* str) {
  const char* colon = strchr(str, ':');
  return decimal_low16(colon ? colon + 1 : str);
}

int16_t NET_NODE(const char* str) {
  const char* slash = strchr(str, '/');
  return decimal_low16(slash ? slash + 1 : str);
}

std::string net_address_text(int16_t zone, int16_t net, int16_t node) {
  char buf[24];
  snprintf(buf, sizeof buf, "%hu:%hu/%hu", static_cast<unsigned short>(zone),
           static_cast<unsigned short>(net), static_cast<unsigned short>(node));
  return buf;
}
