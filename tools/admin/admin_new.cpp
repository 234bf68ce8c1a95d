// admin_new.cpp — zelvik-admin new: what the runs imported, oldest first, read from the
// import history the duplicate check keeps (zelvik-history.db in the work directory,
// the days it keeps). For a SysOp's "what came in today?" and for a BBS script.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "admin.h"
#include "history.h"
#include "platform.h"
#include "src.h"
#include "zelvik.h"

namespace admin {
namespace {

// "YYYY-MM-DD" as the local midnight that starts it, in calendar seconds; false when the
// text is no such date.
bool parse_date(const std::string& text, int64_t* out) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 || d < 1 ||
      d > 31)
    return false;
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_isdst = -1;
  *out = plat::make_local_time(&tm);
  return true;
}

}  // namespace

int new_command(const Args& args) {
  Options opt;
  std::string err;
  if (!parse_options(args, 0, {"since", "area", "dir"}, &opt, &err)) return fail(err);
  int64_t since = 0;
  if (opt.get("since") && !parse_date(*opt.get("since"), &since))
    return fail("--since wants a date YYYY-MM-DD, not " + *opt.get("since"));
  std::string dir = opt.get("dir") ? *opt.get("dir") : ".";
  if (dir.back() != '/') dir += '/';
  const std::string db = dir + kHistoryFile;
  // Opening creates a database that is not there: a look creates nothing.
  if (!plat::file_exists(db.c_str())) {
    printf("nothing imported yet (%s does not exist)\n", db.c_str());
    return 0;
  }
  zelvik_history history;
  if (!history.open(db, &err)) return fail("cannot read " + db + ": " + err);
  const std::vector<history_entry_def> rows =
      history.since(opt.get("area") ? *opt.get("area") : std::string(), since);
  for (const history_entry_def& r : rows) {
    struct tm lt;
    memset(&lt, 0, sizeof lt);
    plat::local_time(r.time, &lt);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &lt);
    // The name the network knows it by, and the one the area holds it under when other.
    std::string name = src_visible(r.name.c_str());
    if (!r.base.empty() && !src_same_text(r.base.c_str(), r.name.c_str()))
      name += " (as " + src_visible(r.base.c_str()) + ")";
    printf("%s  %-16s %10llu  %s\n", stamp, src_visible(r.area.c_str()).c_str(),
           static_cast<unsigned long long>(r.size), name.c_str());
  }
  if (rows.empty())
    printf("no files imported%s\n", opt.get("since") || opt.get("area") ? " that match" : "");
  return 0;
}

}  // namespace admin
