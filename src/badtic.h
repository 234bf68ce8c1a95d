// badtic.h — refused TICs moved aside into the BADTIC directory.
#pragma once

#include <cstdint>
#include <string>

#include "tic.h"
#include "zelvik.h"

// The days a TIC may wait for its file when the BADTIC line gives none.
constexpr uint16_t kBadticDays = 14;
// Whether BADTIC moves the TIC `name`, refused for `why`, now: at once for a refusal no
// later run can cure, badtic_days after it arrived for one that waits for its file (or for
// a good copy of it); never without BADTIC or for a TIC that could not be opened.
bool badtic_due(tic_refusal why, const char* name);
// Moves the TIC `name` and the inbound file `file` (none when empty: only a file the TIC
// owns, see the intake) into the BADTIC directory, with NAME.why beside it, and logs where
// it went. The .why goes first, naming both; then the file, then the TIC: a run killed in
// between leaves a .why whose TIC is not beside it, which the next run undoes
// (badtic_finish_interrupted). False, logged, when it could not be moved: what is left
// stays in the inbound for the next run.
bool badtic_move(const char* name, const zelvik_tic_def& t, const std::string& file,
                 tic_refusal why);
// At the start of a scan: the moves a killed run left half done are undone (the file goes
// back into the inbound, the .why goes), so that the TIC, still in the inbound, is moved
// whole by this run. A TIC another run is moving is left to it.
void badtic_finish_interrupted();
// Moves a file (no TIC with it) into the BADTIC directory under its name, or with a
// suffix when that is taken; the name it got in *kept. False with errno otherwise.
bool badtic_keep_file(const std::string& file, std::string* kept);
// One line that says why a TIC was refused, for the .why text.
std::string badtic_reason(const zelvik_tic_def& t, tic_refusal why);
