// longname.h — long names in an area: the short alias the file base holds a file under
// and the second name under its long name that the downlinks are sent.
#pragma once

#include <string>

#include "zelvik.h"

//
// A file whose name the file base cannot hold (longer than 8.3, or characters a DOS name
// cannot hold) lies in the area under a short alias (tic_alias), and under its long name
// in the area's directory ".lfn" as a second name of the very same file: that second
// name is what the downlinks are sent, so they receive the long name. Which alias
// belongs to which long name is read from the disk (the two names are one file), so
// nothing else has to be kept in step with the area.

// How many aliases of one long name are tried before the area is taken to hold no room.
constexpr unsigned kAliasTries = 64;
// The long name's second name in the area: "<area path>.lfn/<long name>" (with the
// separator the area's directory text uses).
std::string longname_path(const zelvik_area_def* area, const std::string& long_name);
// The alias the area holds `long_name` under; empty when it holds none.
std::string longname_find(const zelvik_area_def* area, const std::string& long_name);
// The alias an import of `long_name` goes to: the one it has in the area already (a new
// release replaces it), else the first that names no file there (nothing is ever
// overwritten); empty when all are taken.
std::string longname_choose(const zelvik_area_def* area, const std::string& long_name);
// Gives the area's copy `base` its long name (anew: an earlier one goes). False, with
// *why, when it cannot: the downlinks are then sent the alias.
bool longname_link(const zelvik_area_def* area, const std::string& base,
                   const std::string& long_name, std::string* why);
// The long name whose second name is the area's file `base` (a look through the area's
// long names, for a Replaces request that names the alias); empty when none is.
std::string longname_owner(const zelvik_area_def* area, const std::string& base);
// Removes the long name's second name, when there is one.
void longname_unlink(const zelvik_area_def* area, const std::string& long_name);
