// platform_dircache.h — the platform layer's memory of directory listings, for finding a
// name without regard to case. Private to the platform layer (platform.cpp).
//
// A name that does not exist in its exact case can only be looked for by reading the
// whole directory. The toss looks up absent names all the time (the next outgoing TIC
// name, the busy flag, the copy's target, the index lookup) in directories that grow
// with every TIC, which made each lookup cost a full directory read. This keeps each
// directory's names, read once, and follows every change made to it by any process
// through the kernel's change notifications (inotify), so an answer is always the one a
// fresh read would give. Where notifications cannot be trusted (a network file system,
// where another machine's changes are not reported) or cannot be had (no inotify, the
// watch limit reached), the caller reads the directory as before.
#pragma once

#include <string>
#include <vector>

namespace plat::dircache {

// Every name in directory `dir` (as the directory part of a path: "" is the current
// directory, else ending in '/') that equals `base` without regard to case (ASCII),
// in no particular order, into *out. False when the cache cannot answer for this
// directory: the caller reads it itself.
bool same_names(const std::string& dir, const std::string& base, std::vector<std::string>* out);

// Every name in directory `dir` for which `keep` is true, into *out; false as above.
bool names_where(const std::string& dir, bool (*keep)(const char* name, const void* arg),
                 const void* arg, std::vector<std::string>* out);

}  // namespace plat::dircache
