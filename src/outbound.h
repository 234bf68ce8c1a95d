// outbound.h — a link's place in a BinkleyTerm-style outbound: its directory, flow
// files and busy flag.
#pragma once

#include <string>

#include "net.h"

// Where a BinkleyTerm-style outbound queues one link. A node zone:net/node is queued in
// the outbound directory itself under "NNNNnnnn" (net and node in hex); a point under
// "0000PPPP" (the point in hex) in its boss node's point directory "nnnnnnnn.pnt/",
// named in lower case as binkd looks it up. The zone is not part of any name: another
// zone has an outbound directory of its own (outbound.ZZZ), which the link's own address
// (flag A) selects.
struct zelvik_queue_def {
  std::string dir;   // where the link's flow files and busy flag go, "" or ending in '/', '\'
  std::string base;  // 8 upper-case hex digits
  // The flow file of a flavour letter ('F' normal, 'H' hold, 'C' crash): "<base>.FLO"...
  std::string flow(char flavour) const;
  // The busy flag, in lower case as the mailers write it: "<base>.bsy".
  std::string busy() const;
};
// Fills `out` for the link `who` in `outbound` (a directory text that ends in its
// separator, or "" for the current one). With `make`, a point directory that does not
// exist yet is created; false with *err (errno) when it cannot be, out->dir then naming
// the directory that could not be made.
bool zelvik_queue_place(const char* outbound, const net_addr_def& who, bool make,
                        zelvik_queue_def* out, int* err);
