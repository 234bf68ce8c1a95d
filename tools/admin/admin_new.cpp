// admin_new.cpp — zelvik-admin new: what the runs imported, newest last, read from the
// record every run that imports files appends to (imported.txt in the work directory).
// For a SysOp's "what came in today?" and for a BBS script.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "admin.h"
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

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t')
      out.emplace_back();
    else if (c != '\r')
      out.back() += c;
  }
  return out;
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
  const std::string record = dir + kImportedRecord;
  FILE* in = SRC_OPEN(record.c_str(), 0x4001, 0x40);
  if (!in) {
    if (!plat::file_exists(record.c_str())) {
      printf("nothing imported yet (%s does not exist)\n", record.c_str());
      return 0;
    }
    return fail("cannot read " + record + ": " + strerror(errno));
  }
  int shown = 0;
  SrcLines rd(in, SrcLines::Mode::whole);
  while (rd.next()) {
    std::string line(rd.head(), rd.head_len());
    rd.rest([&](const char* piece, size_t len) { line.append(piece, len); });
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::vector<std::string> f = split_tabs(line);
    if (f.size() < 6) continue;
    const int64_t when = std::atoll(f[0].c_str());
    if (when < since) continue;
    if (opt.get("area") && !src_same_text(f[1].c_str(), opt.get("area")->c_str())) continue;
    struct tm lt;
    memset(&lt, 0, sizeof lt);
    plat::local_time(when, &lt);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &lt);
    std::string name = f[2] + (f[3].empty() || f[3] == f[2] ? "" : " (" + f[3] + ")");
    printf("%s  %-16s %-14s %10s  %s\n", stamp, f[1].c_str(), name.c_str(), f[4].c_str(),
           f[5].c_str());
    ++shown;
  }
  SRC_CLOSE(in);
  if (shown == 0)
    printf("no files imported%s\n", opt.get("since") || opt.get("area") ? " that match" : "");
  return 0;
}

}  // namespace admin
