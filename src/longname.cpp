// longname.cpp — the short aliases of long names in an area, and the long names' second
// names in the area's ".lfn" directory. See longname.h.
#include "longname.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform.h"
#include "zelvik.h"

namespace {

std::string long_dir(const zelvik_area_def* area) {
  return std::string(area->path) + ".lfn";
}

}  // namespace

// Joined with the separator the area's directory text ends in, so that the flow-file
// line that names it is written the way the control file names the area.
std::string longname_path(const zelvik_area_def* area, const std::string& long_name) {
  const size_t n = strlen(area->path);
  const char sep = n > 0 && area->path[n - 1] == '/' ? '/' : '\\';
  return long_dir(area) + sep + long_name;
}

std::string longname_find(const zelvik_area_def* area, const std::string& long_name) {
  const std::string second = longname_path(area, long_name);
  if (!plat::file_exists(second.c_str())) return "";
  for (unsigned k = 0; k < kAliasTries; ++k) {
    const std::string alias = tic_alias(long_name, k);
    if (plat::same_file((area->path + alias).c_str(), second.c_str())) return alias;
  }
  return "";
}

std::string longname_choose(const zelvik_area_def* area, const std::string& long_name) {
  std::string alias = longname_find(area, long_name);
  for (unsigned k = 0; alias.empty() && k < kAliasTries; ++k) {
    const std::string a = tic_alias(long_name, k);
    // Any spelling of the name counts: on DOS they are one file.
    if (plat::find_existing((area->path + a).c_str()).empty()) alias = a;
  }
  return alias;
}

bool longname_link(const zelvik_area_def* area, const std::string& base,
                   const std::string& long_name, std::string* why) {
  const std::string dir = long_dir(area), second = longname_path(area, long_name);
  const std::string copy = area->path + base;
  if (plat::same_file(copy.c_str(), second.c_str())) return true;
  int err = 0;
  if (!plat::is_directory(dir.c_str()) && plat::make_directory(dir.c_str(), &err) != 0 &&
      !plat::is_directory(dir.c_str())) {
    *why = "cannot create " + dir + ": " + strerror(err);
    return false;
  }
  plat::remove_file(second.c_str());
  if (plat::link_file(copy.c_str(), second.c_str()) != 0) {
    *why = "cannot link " + second + ": " + strerror(errno);
    return false;
  }
  return true;
}

std::string longname_owner(const zelvik_area_def* area, const std::string& base) {
  const std::string copy = area->path + base;
  for (const std::string& name : plat::names_beginning(long_dir(area).c_str(), ""))
    if (name != "." && name != ".." &&
        plat::same_file(copy.c_str(), longname_path(area, name).c_str()))
      return name;
  return "";
}

void longname_unlink(const zelvik_area_def* area, const std::string& long_name) {
  plat::remove_file(longname_path(area, long_name).c_str());
}
