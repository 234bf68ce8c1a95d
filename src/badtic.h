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
// Moves the TIC `name` and its inbound file (`file`; none when empty) into the BADTIC
// directory, with NAME.why beside it, and logs where it went. False, logged, when it could
// not be moved: what is left stays in the inbound for the next run.
bool badtic_move(const char* name, const zelvik_tic_def& t, const std::string& file,
                 tic_refusal why);
// Moves a file (no TIC with it) into the BADTIC directory under its name, or with a
// suffix when that is taken; the name it got in *kept. False with errno otherwise.
bool badtic_keep_file(const std::string& file, std::string* kept);
// One line that says why a TIC was refused, for the .why text.
std::string badtic_reason(const zelvik_tic_def& t, tic_refusal why);
