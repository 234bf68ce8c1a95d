// autocreate.h — areas a link's TICs create (AUTOCREATE).
#pragma once

#include <cstddef>
#include <string>

#include "tic.h"
#include "zelvik.h"

// An area for the TIC `tic`, whose tag names no configured area, when its sender may
// create areas (AUTOCREATE) and its password is that link's: a record in dvnpath.ctl
// with the next free number, a directory under the AUTOCREATE directory named from the
// tag, an empty file list and index database, and an AREA block with the sender as its
// sending link appended to zelvik.ctl, all before the area joins the area table. Null
// when the sender may not, or (logged) when the area could not be made; what a killed
// creation left is taken up again by the next one, so there is never half an area.
zelvik_area_def* autocreate_area(const zelvik_tic_def& tic);
// The directory name a tag is given: letters, digits, '-' and '_' kept (in lower case),
// anything else '_', cut to `room` characters; never empty, never "." or "..".
std::string autocreate_dir_name(const std::string& tag, size_t room);
