// announce.h — the run's new files told: the REPORT file and the ANNOUNCE netmail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "intake.h"

// The text of a run's new files, grouped by area, as of the calendar time `when`.
std::string announce_text(const std::vector<zelvik_new_file_def>& news, int64_t when);
// After a run that imported files: the REPORT file gets the text appended, and with
// ANNOUNCE a netmail carries it. Nothing when `news` is empty.
void zelvik_announce(const std::vector<zelvik_new_file_def>& news);
