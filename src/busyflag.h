// busyflag.h — the mailer's busy flags a batch takes on its links.
#pragma once

#include <cstdint>

#include "zelvik.h"

// Takes the link's busy flag in `outbound`: "nnnnnnnn.bsy" (net and node in lower-case
// hex) for a node, "nnnnnnnn.pnt/0000pppp.bsy" for a point (zelvik_queue_place), created
// exclusively, waiting while another process holds it up to the sharing wait's
// bound. False, with a warning naming the node in the log, when the flag could not be
// taken: the caller appends anyway. A flag this process holds already is kept as it is:
// a batch of TICs takes each link's flag once and lets go of all at its end.
bool BUSY_ACQUIRE(const char* outbound, int16_t zone, int16_t net, int16_t node, int16_t point = 0);
// Removes every flag BUSY_ACQUIRE created; does nothing when it created none.
void BUSY_RELEASE();
// At the start of a scan: own marks that runs killed around a flag left in the work
// directory go, and with them a flag such a run made and did not remove.
void BUSY_CLEAR_ABANDONED();
