// outbound.cpp — where the mailer's BinkleyTerm-style outbound keeps one link's queue.
//
// Owns the names of a link's flow files and busy flag, node or point, and the making of a
// point directory. Forwarding and the busy flag both take their names from here, so the
// two always agree on where a link lives.
#include "outbound.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "zelvik.h"

namespace {

std::string hex8(uint16_t high, uint16_t low, bool upper) {
  char buf[12];
  snprintf(buf, sizeof buf, upper ? "%04X%04X" : "%04x%04x", static_cast<unsigned>(high),
           static_cast<unsigned>(low));
  return buf;
}

// The separator a directory below `outbound` is written with: the one the outbound text
// ends in, so the flow-file names a console line shows read as the control file wrote them.
char separator_of(const char* outbound) {
  size_t n = strlen(outbound);
  return n > 0 && outbound[n - 1] == '\\' ? '\\' : '/';
}

}  // namespace

std::string zelvik_queue_def::flow(char flavour) const {
  return dir + base + "." + flavour + "LO";
}

std::string zelvik_queue_def::busy() const {
  std::string name = base;
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return dir + name + ".bsy";
}

bool zelvik_queue_place(const char* outbound, const net_addr_def& who, bool make,
                        zelvik_queue_def* out, int* err) {
  const uint16_t net = static_cast<uint16_t>(who.net), node = static_cast<uint16_t>(who.node);
  if (who.point == 0) {
    out->dir = outbound;
    out->base = hex8(net, node, true);
    return true;
  }
  out->dir = std::string(outbound) + hex8(net, node, false) + ".pnt";
  out->base = hex8(0, static_cast<uint16_t>(who.point), true);
  if (make && plat::make_directory(out->dir.c_str(), err) != 0) return false;
  out->dir += separator_of(outbound);
  return true;
}
