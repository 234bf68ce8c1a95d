// control.h — the control file's reader state beyond the data model.
#pragma once

#include "zelvik.h"

// Frees every link the control file allocated. A run never frees its links (they live
// until the program ends); this is for zelvik_reset, so tests can run again.
void control_reset();
