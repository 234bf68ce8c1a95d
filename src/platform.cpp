// platform.cpp — PROVISIONAL minimal stand-in (plain fopen, no sharing, no text
// translation) so the other modules build; replaced by the real layer.
#include "platform.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace plat {

std::string host_name(const char* dos_name) {
  std::string s(dos_name ? dos_name : "");
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string find_existing(const char* dos_name) {
  std::string n = host_name(dos_name);
  struct stat st;
  if (stat(n.c_str(), &st) == 0) return n;
  return std::string();
}

bool file_exists(const char* dos_name) {
  struct stat st;
  std::string n = find_existing(dos_name);
  return !n.empty() && stat(n.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const char* dos_name) {
  struct stat st;
  std::string n = host_name(dos_name);
  return stat(n.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FILE* open_stream(const char* name, int access, int, OpenResult* result, int* sys_errno) {
  const char* mode = "rb";
  if (access & kTruncate) mode = "wb";
  else if (access & kReadWrite) mode = "r+b";
  else if (access & kWrite) mode = "wb";
  std::string n = host_name(name);
  FILE* f = fopen(n.c_str(), mode);
  if (!f && (access & kCreate) && errno == ENOENT) f = fopen(n.c_str(), "w+b");
  if (result) *result = f ? OpenResult::ok : OpenResult::failed;
  if (!f && sys_errno) *sys_errno = errno;
  return f;
}

FILE* create_exclusive(const char* name, int, OpenResult* result, int* sys_errno) {
  std::string n = host_name(name);
  FILE* f = fopen(n.c_str(), "wxb");
  if (result) *result = f ? OpenResult::ok : OpenResult::failed;
  if (!f && sys_errno) *sys_errno = errno;
  return f;
}

int remove_file(const char* dos_name) {
  std::string n = find_existing(dos_name);
  if (n.empty()) return -1;
  return ::unlink(n.c_str()) == 0 ? 0 : -1;
}

int rename_file(const char* from, const char* to) {
  return ::rename(host_name(from).c_str(), host_name(to).c_str()) == 0 ? 0 : -1;
}

int find_first(const char* pattern, FindState* state, FindData* out) {
  state->entries.clear();
  state->next = 0;
  std::string p = host_name(pattern);
  std::string dir = ".", pat = p;
  size_t slash = p.rfind('/');
  if (slash != std::string::npos) {
    dir = slash == 0 ? "/" : p.substr(0, slash);
    pat = p.substr(slash + 1);
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (fnmatch(pat.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
    struct stat st;
    std::string full = dir + "/" + e->d_name;
    if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    FindData fd;
    fd.name = e->d_name;
    fd.size = static_cast<uint32_t>(st.st_size);
    struct tm lt;
    time_t mt = st.st_mtime;
    localtime_r(&mt, &lt);
    fd.time = static_cast<uint16_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
    fd.date = static_cast<uint16_t>(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    state->entries.push_back(fd);
  }
  closedir(d);
  std::sort(state->entries.begin(), state->entries.end(),
            [](const FindData& a, const FindData& b) { return a.name < b.name; });
  return find_next(state, out);
}

int find_next(FindState* state, FindData* out) {
  if (state->next >= state->entries.size()) return -1;
  *out = state->entries[state->next++];
  return 0;
}

uint64_t free_memory() {
  if (const char* e = getenv("ZELVIK_FREE_MEMORY")) return strtoull(e, nullptr, 10);
  return 1ull << 30;
}

long share_wait_limit_ms() { return 60000; }
void pause_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {
class RealClock : public Clock {
 public:
  int64_t now() override { return static_cast<int64_t>(::time(nullptr)); }
  void pause() override { pause_ms(10); }
};
RealClock real_clock;
Clock* current_clock = &real_clock;
}  // namespace

Clock& clock() { return *current_clock; }
void set_clock(Clock* c) { current_clock = c ? c : &real_clock; }

void utc_time(int64_t t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  gmtime_r(&tt, out);
}
void local_time(int64_t t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  localtime_r(&tt, out);
}
int64_t make_local_time(struct tm* fields) { return static_cast<int64_t>(mktime(fields)); }

bool stdout_is_terminal() { return isatty(1) == 1; }
void write_stdout(const char* data, size_t len) { fwrite(data, 1, len, stdout); fflush(stdout); }
const char* env(const char* name) { return getenv(name); }

}  // namespace plat
