// forward.h — the forwarding's own state beyond FOR_TIC: served downlinks marked in a
// kept TIC, and the outgoing TIC names read from the outbound.
#pragma once

#include <cstdio>

#include "zelvik.h"

// Marks, in the incoming TIC `name` kept for a later run, the downlinks `done` served
// (as Seenby lines), so that run forwards only to the ones that missed the file. `held`,
// when given, is the caller's open of the TIC, through which it is read.
bool forward_mark_served(const char* name, FILE* held, const forward_result_def& done);
// After a run that did not end cleanly (a kill, a power cut): removes each outgoing TIC
// of ours that a flow file queues but whose text did not reach the disk whole, so that no
// mailer sends it; the import it belonged to forwards the file again.
void forward_clear_cut_tics();
// Forgets the outgoing TIC names read from the outbound directories, so the next run
// (or test) reads them afresh.
void forward_reset();
