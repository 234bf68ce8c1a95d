// net_addr.cpp — FidoNet addresses: the numbers out of an address text, and the text of
// an address.
//
// NET_ZONE, NET_NET and NET_NODE each read one number with the usual decimal conversion
// (leading white space, an optional sign, then digits up to the first other character;
// no digits give 0) cut to its low 16 bits, as a 16-bit int of the original build would
// hold it; the node number stops at a point's '.'. net_read_address reads the whole
// address, the point included, and says whether the text is an address at all.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "net.h"
#include "src.h"

namespace {

int16_t decimal_low16(const char* s) {
  return static_cast<int16_t>(static_cast<uint16_t>(src_decimal(s) & 0xFFFFu));
}

// One number of a well-formed address: 1 to 5 digits, at most 65535. Moves *at past it.
bool whole_number(const char** at) {
  const char* p = *at;
  uint32_t v = 0;
  size_t n = 0;
  for (; isdigit(static_cast<unsigned char>(*p)); ++p, ++n) {
    if (n == 5) return false;
    v = v * 10u + static_cast<uint32_t>(*p - '0');
  }
  *at = p;
  return n > 0 && v <= 0xFFFFu;
}

// The domain of a 5D address: letters, digits, '.', '-' and '_', as the mailers take it.
bool domain_name(const char* p) {
  if (!*p) return false;
  for (; *p; ++p)
    if (!isalnum(static_cast<unsigned char>(*p)) && !strchr(".-_", *p)) return false;
  return true;
}

// [zone:]net/node[.point][@domain], the domain only after a zone.
bool well_formed(const char* p) {
  const char* colon = strchr(p, ':');
  if (colon) {
    if (!whole_number(&p) || p != colon) return false;
    ++p;
  }
  if (!whole_number(&p) || *p++ != '/') return false;
  if (!whole_number(&p)) return false;
  if (*p == '.') {
    ++p;
    if (!whole_number(&p)) return false;
  }
  if (*p == '@') return colon && domain_name(p + 1);
  return *p == 0;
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

bool net_read_address(const char* text, net_addr_def* out) {
  out->zone = NET_ZONE(text);
  out->net = NET_NET(text);
  out->node = NET_NODE(text);
  out->point = 0;
  // The point is the number after the first '.' behind the node, unless that '.' already
  // belongs to the domain.
  if (const char* slash = strchr(text, '/')) {
    const char* dot = strchr(slash, '.');
    const char* at = strchr(slash, '@');
    if (dot && (!at || dot < at)) out->point = decimal_low16(dot + 1);
  }
  return well_formed(text);
}

std::string net_address_text(int16_t zone, int16_t net, int16_t node, int16_t point) {
  char buf[32];
  int n = snprintf(buf, sizeof buf, "%hu:%hu/%hu", static_cast<unsigned short>(zone),
                   static_cast<unsigned short>(net), static_cast<unsigned short>(node));
  if (point != 0 && n > 0 && static_cast<size_t>(n) < sizeof buf)
    snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%hu",
             static_cast<unsigned short>(point));
  return buf;
}

std::string net_address_text(const net_addr_def& a) {
  return net_address_text(a.zone, a.net, a.node, a.point);
}
