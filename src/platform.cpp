// platform.cpp — the DOS services on Linux: sharing-mode opens, DOS text streams,
// case-insensitive names, the directory search, the memory query, the clock, the
// terminal's size and the run's signals.
//
// Sharing modes: every open through this layer marks what it holds and what it denies
// with one open-file-description lock (see "sharing marks" below), so the modes hold
// between every process that opens files through this layer.
#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_dircache.h"

namespace plat {

namespace {

// ---------------------------------------------------------------- sharing marks

// Every open's mark is one open-file-description lock, set by one F_OFD_SETLK call that
// fails exactly when the open conflicts with a mark another open holds: the set is the
// test, so no gate and no second call is needed, and two opens can never both pass.
//
// DOS refuses an open when one side denies what the other holds. Two facts of the
// program's opens make one lock per open enough: every open holds reading or writing,
// and every open that denies reading also denies writing. So an open that denies
// reading and writing conflicts with every other open, and only the write axis has
// anything finer to tell. Two regions far beyond any data (2^62 on) carry the marks:
//
//   byte kReadByte       held shared by a reader that denies nothing
//   region kWriteRegion  [kWriteStart, kWriteStart + kWriteLen)
//
//   read, deny none        shared lock on kReadByte
//   read, deny write       shared lock on kReadByte and the whole write region
//   write, deny none       exclusive lock on one byte of the write region, drawn at
//                          random, so two such opens (which DOS allows) rarely meet
//   write, deny write      exclusive lock on the whole write region
//   deny read and write    exclusive lock on kReadByte and the whole write region
//
// Two locks conflict when they overlap and one is exclusive, which gives the DOS table:
// a writer meets every lock on the write region but another writer's byte; a reader
// that denies writing meets every writer; an open that denies both meets every mark.
// Two writers that deny nothing draw the same byte once in 2^40 opens: the second is
// refused as a sharing conflict and SRC_OPEN tries again with another byte.
//
// An exclusive lock needs a descriptor open for writing, so an open that reads and
// denies reading and writing opens its descriptor for reading and writing where the
// file allows it. Where it does not (a read-only file or medium), it marks what a
// descriptor for reading can: it denies writing, but other readers are not kept out.
//
// The marks belong to the open file description, so they hold between processes and
// between two opens in one process, as on DOS, and vanish when the stream is closed or
// its process ends. A whole-file lock of another program meets them too.
//
// One more byte, just before them, carries the append mark (mark_appending), which no
// sharing mark overlaps, and the byte before that the handling mark (mark_handling).
constexpr off_t kReadByte = off_t{1} << 62;
constexpr off_t kAppendByte = kReadByte - 1;
constexpr off_t kHandlingByte = kReadByte - 2;
constexpr off_t kWriteStart = kReadByte + 1;
constexpr off_t kWriteLen = off_t{1} << 40;

struct Wants {
  bool read = false, write = false;            // what this open holds
  bool deny_read = false, deny_write = false;  // what it refuses others
};

Wants wants_of(int access, int share) {
  Wants w;
  w.read = (access & (kRead | kReadWrite)) != 0;
  w.write = (access & (kWrite | kReadWrite)) != 0;
  // Deny none and any value not named (DOS compatibility mode is never passed) deny
  // nothing.
  w.deny_read = share == kDenyReadWrite;
  w.deny_write = share == kDenyReadWrite || share == kDenyWrite;
  return w;
}

bool lock_unsupported(int e) {
  return e == ENOLCK || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP;
}

// The byte a write that denies nothing marks: a generator seeded per process (a forked
// child draws its own), so no system call is made for it.
uint64_t draw_state = 0;
void reseed_draws() {
  draw_state = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(monotonic_ms()) ^
               0x9E3779B97F4A7C15ull;
}
off_t drawn_write_byte() {
  static const bool seeded = [] {
    reseed_draws();
    return pthread_atfork(nullptr, nullptr, reseed_draws) == 0;
  }();
  (void)seeded;
  draw_state ^= draw_state << 13;
  draw_state ^= draw_state >> 7;
  draw_state ^= draw_state << 17;
  return kWriteStart + static_cast<off_t>(draw_state % static_cast<uint64_t>(kWriteLen));
}

// Sets this open's mark: ok, or sharing_conflict. `writable` says whether the
// descriptor may take an exclusive lock. A file system without locks opens unshared.
OpenResult claim(int fd, const Wants& w, bool writable) {
  struct flock fl {};
  fl.l_whence = SEEK_SET;
  if (w.deny_read && writable) {
    fl.l_type = F_WRLCK;
    fl.l_start = kReadByte;
    fl.l_len = 1 + kWriteLen;
  } else if (w.write && w.deny_write) {
    fl.l_type = F_WRLCK;
    fl.l_start = kWriteStart;
    fl.l_len = kWriteLen;
  } else if (w.write) {
    fl.l_type = F_WRLCK;
    fl.l_start = drawn_write_byte();
    fl.l_len = 1;
  } else if (w.deny_write) {  // a reader that denies writing (or both, read-only)
    fl.l_type = F_RDLCK;
    fl.l_start = kReadByte;
    fl.l_len = 1 + kWriteLen;
  } else {
    fl.l_type = F_RDLCK;
    fl.l_start = kReadByte;
    fl.l_len = 1;
  }
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return OpenResult::ok;
  return lock_unsupported(errno) ? OpenResult::ok : OpenResult::sharing_conflict;
}

// ---------------------------------------------------------------- DOS text streams

// A text stream: "\n" in memory, CR LF on disk; CR LF and a lone LF read as "\n"; a
// Ctrl-Z ends the text. Positions are raw byte offsets of the file.
struct TextFile {
  int fd = -1;
  bool at_ctrl_z = false;     // the text ended at a Ctrl-Z: reads give nothing more
  size_t rpos = 0, rlen = 0;  // raw bytes read ahead and not yet handed out
  char raw[64 * 1024];
};

ssize_t read_some(int fd, char* buf, size_t len) {
  ssize_t n;
  do n = ::read(fd, buf, len);
  while (n < 0 && errno == EINTR);
  return n;
}

bool write_all(int fd, const char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Fills the read-ahead; keeps `keep` bytes from its end in front. <0 error, 0 end.
ssize_t refill(TextFile* t, size_t keep) {
  memmove(t->raw, t->raw + t->rlen - keep, keep);
  t->rpos = 0;
  t->rlen = keep;
  ssize_t n = read_some(t->fd, t->raw + keep, sizeof t->raw - keep);
  if (n > 0) t->rlen += static_cast<size_t>(n);
  return n;
}

ssize_t text_read(void* cookie, char* out, size_t size) {
  auto* t = static_cast<TextFile*>(cookie);
  size_t n = 0;
  while (n < size && !t->at_ctrl_z) {
    if (t->rpos == t->rlen) {
      if (n > 0) break;  // hand out what there is before reading on
      ssize_t r = refill(t, 0);
      if (r <= 0) return r;
    }
    char c = t->raw[t->rpos];
    if (c == 0x1A) {
      t->at_ctrl_z = true;
      break;
    }
    if (c == '\r') {
      if (t->rpos + 1 == t->rlen) {  // the CR ends the read-ahead: look at what follows
        ssize_t r = refill(t, 1);
        if (r < 0) return n > 0 ? static_cast<ssize_t>(n) : -1;
      }
      if (t->rpos + 1 < t->rlen && t->raw[t->rpos + 1] == '\n') {
        out[n++] = '\n';
        t->rpos += 2;
        continue;
      }
    }
    out[n++] = c;  // a lone CR stays as it is
    ++t->rpos;
  }
  return static_cast<ssize_t>(n);
}

// Puts the descriptor back at the position the reader has reached.
bool drop_read_ahead(TextFile* t) {
  off_t ahead = static_cast<off_t>(t->rlen - t->rpos);
  t->rpos = t->rlen = 0;
  t->at_ctrl_z = false;
  return ahead == 0 || lseek(t->fd, -ahead, SEEK_CUR) >= 0;
}

ssize_t text_write(void* cookie, const char* data, size_t size) {
  auto* t = static_cast<TextFile*>(cookie);
  if (!drop_read_ahead(t)) return -1;
  char buf[16 * 1024];
  size_t used = 0;
  for (size_t i = 0; i < size; ++i) {
    if (used + 2 > sizeof buf) {
      if (!write_all(t->fd, buf, used)) return -1;
      used = 0;
    }
    if (data[i] == '\n') buf[used++] = '\r';
    buf[used++] = data[i];
  }
  if (!write_all(t->fd, buf, used)) return -1;
  return static_cast<ssize_t>(size);
}

int text_seek(void* cookie, off64_t* pos, int whence) {
  auto* t = static_cast<TextFile*>(cookie);
  if (whence == SEEK_CUR) *pos -= static_cast<off64_t>(t->rlen - t->rpos);
  t->rpos = t->rlen = 0;
  t->at_ctrl_z = false;
  off_t r = lseek(t->fd, static_cast<off_t>(*pos), whence);
  if (r < 0) return -1;
  *pos = r;
  return 0;
}

// The descriptor under each open stream of this layer (fileno() knows none of them).
struct OpenStream {
  FILE* fp;
  void* cookie;
  int fd;
  int64_t size_at_open = -1;         // what the open's own fstat found, under its mark
  struct timespec mtime_at_open {};  // and the file's last write then
  bool read_only = false;            // the descriptor was opened for reading only
};
std::vector<OpenStream> open_streams;

void forget_stream(void* cookie) {
  for (size_t i = 0; i < open_streams.size(); ++i)
    if (open_streams[i].cookie == cookie) {
      open_streams.erase(open_streams.begin() + static_cast<long>(i));
      return;
    }
}

int text_close(void* cookie) {
  auto* t = static_cast<TextFile*>(cookie);
  forget_stream(cookie);
  int r = ::close(t->fd);
  delete t;
  return r;
}

// A binary stream: the descriptor's bytes as they are. A stream of its own rather than
// fdopen's, which asks the descriptor for its flags and its block size first: two
// system calls on every open for nothing this program needs.
struct RawFile {
  int fd = -1;
};

ssize_t raw_read(void* cookie, char* out, size_t size) {
  return read_some(static_cast<RawFile*>(cookie)->fd, out, size);
}

ssize_t raw_write(void* cookie, const char* data, size_t size) {
  return write_all(static_cast<RawFile*>(cookie)->fd, data, size) ? static_cast<ssize_t>(size) : -1;
}

int raw_seek(void* cookie, off64_t* pos, int whence) {
  off_t r = lseek(static_cast<RawFile*>(cookie)->fd, static_cast<off_t>(*pos), whence);
  if (r < 0) return -1;
  *pos = r;
  return 0;
}

int raw_close(void* cookie) {
  auto* f = static_cast<RawFile*>(cookie);
  forget_stream(cookie);
  int r = ::close(f->fd);
  delete f;
  return r;
}

// The stream over an open descriptor; the stream owns it (and with it the marks).
FILE* make_stream(int fd, int access) {
  bool rd = (access & (kRead | kReadWrite)) != 0;
  bool wr = (access & (kWrite | kReadWrite)) != 0;
  const char* mode = rd && wr ? "r+" : wr ? "w" : "r";
  void* cookie;
  cookie_io_functions_t io;
  if (access & kText) {
    auto* t = new TextFile;
    t->fd = fd;
    cookie = t;
    io = {text_read, text_write, text_seek, text_close};
  } else {
    cookie = new RawFile{fd};
    io = {raw_read, raw_write, raw_seek, raw_close};
  }
  FILE* fp = fopencookie(cookie, mode, io);
  if (!fp) {
    if (access & kText)
      delete static_cast<TextFile*>(cookie);
    else
      delete static_cast<RawFile*>(cookie);
    return nullptr;
  }
  open_streams.push_back({fp, cookie, fd, -1});
  return fp;
}

// ---------------------------------------------------------------- names

std::string dir_of(const std::string& host) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos) return std::string();
  return host.substr(0, slash + 1);
}

bool exists_exact(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0;
}

// A name in the same directory differing only in case; the first in name order.
std::string case_variant(const std::string& host) {
  std::string dir = dir_of(host);
  std::string base = host.substr(dir.size());
  if (base.empty()) return std::string();
  std::vector<std::string> names;
  if (dircache::same_names(dir, base, &names)) {
    const std::string* first = nullptr;
    for (const std::string& n : names)
      if (!first || strcmp(n.c_str(), first->c_str()) < 0) first = &n;
    return first ? dir + *first : std::string();
  }
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::string();
  std::string best;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, base.c_str()) != 0) continue;
    if (best.empty() || strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
  }
  closedir(d);
  return best.empty() ? best : dir + best;
}

// ---------------------------------------------------------------- opening

int open_flags(int access, const Wants& w) {
  int flags = O_CLOEXEC;
  if (w.read && (w.write || w.deny_read))
    flags |= O_RDWR;  // a reader that denies reading marks with an exclusive lock
  else if (w.write)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  if (access & kCreate) flags |= O_CREAT;
  if (access & kTruncate) flags |= O_TRUNC;
  return flags;
}

int open_fd(const std::string& host, int flags) {
  int fd;
  do fd = ::open(host.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// How an open goes on from the name it was given.
enum class Lookup {
  exact,    // the name as given, created when the flags say so (truncating creates)
  any_case  // the name as given when it exists, else one differing only in case, else
            // (when the flags create) the name as given
};

// Opens, marks and checks one file. Calls, for a file that exists under the name:
// open, the one lock of its mark, fstat (a directory is never opened as a file, and a
// file removed or renamed over while the mark was set is not used), then close at the
// end. An exclusive create that is not marked (`marks` false) needs only the open.
FILE* open_file(const std::string& host, int access, int share, int extra_flags, Lookup lookup,
                bool marks, OpenResult* result, int* sys_errno) {
  auto fail = [&](OpenResult r, int e) -> FILE* {
    if (result) *result = r;
    if (sys_errno) *sys_errno = e;
    errno = e;
    return nullptr;
  };
  const Wants w = wants_of(access, share);
  int flags = open_flags(access, w) | extra_flags;
  std::string name = host;
  // A name that exists is opened without a look first: the open is the look.
  int fd = open_fd(name, lookup == Lookup::any_case ? flags & ~O_CREAT : flags);
  if (fd < 0 && errno == ENOENT && lookup == Lookup::any_case) {
    std::string variant = case_variant(host);
    if (!variant.empty()) {
      name = variant;
      fd = open_fd(name, flags & ~O_CREAT);
    } else if (flags & O_CREAT) {
      fd = open_fd(name, flags);
    } else {
      errno = ENOENT;
    }
  }
  bool writable = (flags & (O_RDWR | O_WRONLY)) != 0;
  if (fd < 0 && (errno == EACCES || errno == EROFS) && !w.write && (flags & O_RDWR)) {
    // A reader that denies reading, on a file it may not write: see "sharing marks".
    flags = (flags & ~O_RDWR) | O_RDONLY;
    fd = open_fd(name, flags);
    writable = false;
  }
  if (fd < 0) return fail(OpenResult::failed, errno);
  if (marks) {
    OpenResult claimed = claim(fd, w, writable);
    if (claimed != OpenResult::ok) {
      ::close(fd);
      return fail(claimed, EACCES);
    }
  }
  int64_t size = (extra_flags & O_EXCL) ? 0 : -1;
  struct timespec mtime {};
  if (!(extra_flags & O_EXCL) || marks) {
    // The name may have been removed, or another file renamed over it, between the
    // open and the mark (a list rewritten while its writer held it): the mark then
    // holds a file nobody will read again, and the removal or rename left it without
    // a name. Gone is a plain failure; replaced is tried again. A hold file just made
    // can lose its name the same way: another run's sweep of abandoned temporaries
    // found it before its mark and removed it. That name is another's now: refused.
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || st.st_nlink == 0) {
      int e = errno;
      bool dir = S_ISDIR(st.st_mode);
      bool replaced = !dir && st.st_nlink == 0 && exists_exact(name);
      ::close(fd);
      if (replaced || (extra_flags & O_EXCL)) return fail(OpenResult::sharing_conflict, EACCES);
      return fail(OpenResult::failed, dir ? EISDIR : st.st_nlink == 0 ? ENOENT : e);
    }
    if (!(extra_flags & O_EXCL)) {
      size = static_cast<int64_t>(st.st_size);
      mtime = st.st_mtim;
    }
  }
  FILE* fp = make_stream(fd, access);
  if (!fp) {
    int e = errno;
    ::close(fd);
    return fail(OpenResult::failed, e);
  }
  open_streams.back().size_at_open = size;
  open_streams.back().mtime_at_open = mtime;
  open_streams.back().read_only = !writable;
  if (result) *result = OpenResult::ok;
  return fp;
}

}  // namespace

std::string host_name(const char* dos_name) {
  std::string s(dos_name ? dos_name : "");
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string find_existing(const char* dos_name) {
  std::string host = host_name(dos_name);
  if (host.empty()) return host;
  if (exists_exact(host)) return host;
  return case_variant(host);
}

std::string find_regular_file(const char* dos_name) {
  std::string host = host_name(dos_name);
  if (host.empty()) return host;
  struct stat st;
  if (stat(host.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? host : std::string();
  std::string n = case_variant(host);
  return !n.empty() && stat(n.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? n : std::string();
}

bool file_exists(const char* dos_name) {
  return !find_regular_file(dos_name).empty();
}

bool name_in_use(const char* dos_name) {
  std::string host = host_name(dos_name);
  std::string dir = dir_of(host);
  std::string base = host.substr(dir.size());
  if (base.empty()) return false;
  std::vector<std::string> names;
  if (dircache::same_names(dir, base, &names)) return !names.empty();
  return exists_exact(host) || !case_variant(host).empty();
}

bool is_directory(const char* dos_name) {
  struct stat st;
  std::string n = host_name(dos_name);
  return !n.empty() && stat(n.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int directory_access(const char* dos_name, bool write) {
  std::string n = host_name(dos_name);
  if (n.empty()) n = ".";
  struct stat st;
  if (stat(n.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return access(n.c_str(), write ? (R_OK | W_OK | X_OK) : (R_OK | X_OK)) == 0 ? 0 : errno;
}

int file_writable(const char* dos_name) {
  std::string n = host_name(dos_name);
  std::string found = find_existing(dos_name);
  size_t cut = n.find_last_of('/');
  std::string dir = cut == std::string::npos ? "." : n.substr(0, cut + 1);
  // A read-only mount is said first, as an open for writing would say it: it names the
  // cause (a sandbox, a full-disk remount) where "permission denied" would mislead.
  struct statvfs vfs;
  if (statvfs(found.empty() ? dir.c_str() : found.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
    return EROFS;
  if (!found.empty()) {
    struct stat st;
    if (stat(found.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return access(found.c_str(), W_OK) == 0 ? 0 : errno;
  }
  return directory_access(dir.c_str(), true);
}

int change_directory(const char* dos_name) {
  std::string n = host_name(dos_name);
  return chdir(n.c_str()) == 0 ? 0 : errno;
}

std::string current_directory() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

int make_directory(const char* dos_name, int* sys_errno) {
  std::string n = host_name(dos_name);
  if (::mkdir(n.c_str(), 0777) == 0) return 0;
  const int err = errno;
  if (err == EEXIST && is_directory(dos_name)) return 0;
  if (sys_errno) *sys_errno = err;
  errno = err;
  return -1;
}

int make_new_directory(const char* dos_name, int* sys_errno) {
  std::string n = host_name(dos_name);
  if (::mkdir(n.c_str(), 0777) == 0) return 0;
  const int err = errno;
  if (sys_errno) *sys_errno = err;
  errno = err;
  return -1;
}

int remove_directory(const char* dos_name) {
  return ::rmdir(host_name(dos_name).c_str()) == 0 ? 0 : -1;
}

int link_file(const char* from, const char* to) {
  return ::link(host_name(from).c_str(), host_name(to).c_str()) == 0 ? 0 : -1;
}

FILE* open_stream(const char* name, int access, int share, OpenResult* result, int* sys_errno) {
  // Reading, and creating without truncating, use a file that exists under another
  // case; a truncating create makes the exact name.
  Lookup lookup = (access & kTruncate) ? Lookup::exact : Lookup::any_case;
  return open_file(host_name(name), access, share, 0, lookup, true, result, sys_errno);
}

namespace {
FsObserver* fs_observer = nullptr;

// A fault the test seam asks for in place of a create: true with *result, *sys_errno set.
bool create_fault(const char* name, OpenResult* result, int* sys_errno) {
  if (!fs_observer) return false;
  int e = fs_observer->create_error(host_name(name));
  if (e == 0) return false;
  if (result) *result = OpenResult::failed;
  if (sys_errno) *sys_errno = e;
  errno = e;
  return true;
}
}  // namespace

FILE* create_exclusive(const char* name, int access, OpenResult* result, int* sys_errno) {
  // Nobody has a file open that did not exist: no mark is needed to keep others out
  // while this run writes it.
  if (create_fault(name, result, sys_errno)) return nullptr;
  int a = (access & (kText | kBinary)) | kWrite | kCreate;
  return open_file(host_name(name), a, kDenyReadWrite, O_EXCL, Lookup::exact, false, result,
                   sys_errno);
}

FILE* create_held(const char* name, int access, OpenResult* result, int* sys_errno) {
  if (create_fault(name, result, sys_errno)) return nullptr;
  int a = (access & (kText | kBinary | kReadWrite)) | kWrite | kCreate;
  return open_file(host_name(name), a, kDenyReadWrite, O_EXCL, Lookup::exact, true, result,
                   sys_errno);
}

namespace {
int stream_fd(FILE* fp);
}  // namespace

FILE* reopen_for_reading(FILE* fp) {
  int fd = stream_fd(fp);
  if (fd < 0) return nullptr;
  OpenResult r = OpenResult::failed;
  return open_file("/proc/self/fd/" + std::to_string(fd), kBinary | kRead, kDenyNone, 0,
                   Lookup::exact, false, &r, nullptr);
}

void set_fs_observer(FsObserver* observer) {
  fs_observer = observer;
}

int remove_file(const char* dos_name) {
  // The exact name first: the removal is the look. Else a name differing in case.
  std::string host = host_name(dos_name);
  if (host.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (::unlink(host.c_str()) == 0) {
    if (fs_observer) fs_observer->removed(host);
    return 0;
  }
  if (errno != ENOENT) return -1;
  std::string n = case_variant(host);
  if (n.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (::unlink(n.c_str()) != 0) return -1;
  if (fs_observer) fs_observer->removed(n);
  return 0;
}

int64_t filesystem_of(const char* dos_name) {
  std::string n = host_name(dos_name);
  struct stat st;
  if (!n.empty() && stat(n.c_str(), &st) == 0) return static_cast<int64_t>(st.st_dev);
  std::string dir = dir_of(n);
  if (stat(dir.empty() ? "." : dir.c_str(), &st) == 0) return static_cast<int64_t>(st.st_dev);
  return -1;
}

int sync_filesystem(const char* dos_name, int* sys_errno) {
  std::string n = host_name(dos_name);
  struct stat st;
  if (n.empty() || stat(n.c_str(), &st) != 0) n = dir_of(n);  // a file gone: its directory
  if (n.empty()) n = ".";
  const char* no_sync = getenv("ZELVIK_NO_SYNC");
  bool skip = no_sync && strcmp(no_sync, "1") == 0;
  int r = 0;
  if (!skip) {
    int fd;
    do fd = ::open(n.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 || ::syncfs(fd) != 0) r = -1;
    int e = errno;
    if (fd >= 0) ::close(fd);
    if (r != 0 && sys_errno) *sys_errno = e;
    errno = e;
  }
  if (r == 0 && fs_observer) fs_observer->synced(n);
  return r;
}

namespace {
bool sync_skipped() {
  const char* no_sync = getenv("ZELVIK_NO_SYNC");
  return no_sync && strcmp(no_sync, "1") == 0;
}
}  // namespace

int sync_stream(FILE* fp) {
  if (!fp) return EBADF;
  if (fflush(fp) != 0) return errno ? errno : EIO;
  if (!sync_skipped()) {
    int r;
    do r = ::fsync(stream_fd(fp));
    while (r != 0 && errno == EINTR);
    if (r != 0) return errno;
  }
  if (fs_observer) fs_observer->synced(std::string());
  return 0;
}

int copy_access(const char* from_dos, FILE* to) {
  struct stat st;
  if (::stat(host_name(from_dos).c_str(), &st) != 0) return errno;
  int fd = stream_fd(to);
  if (fd < 0) return EBADF;
  // Owner first: a change of owner may clear the set-id bits, which the mode then sets.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) return errno;
  if (::fchmod(fd, st.st_mode & 07777) != 0) return errno;
  return 0;
}

int sync_directory_of(const char* dos_name) {
  std::string dir = dir_of(host_name(dos_name));
  if (dir.empty()) dir = ".";
  if (!sync_skipped()) {
    int fd;
    do fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    int r = ::fsync(fd);
    int e = errno;
    ::close(fd);
    if (r != 0) return e;
  }
  if (fs_observer) fs_observer->synced(dir);
  return 0;
}

bool is_work_directory(const char* dos_dir) {
  FileId here, there;
  return file_id("", &here) && file_id(dos_dir, &there) && here == there;
}

bool file_id(const char* dos_name, FileId* out) {
  std::string n = host_name(dos_name);
  struct stat st;
  if (stat(n.empty() ? "." : n.c_str(), &st) != 0) return false;
  out->dev = static_cast<uint64_t>(st.st_dev);
  out->ino = static_cast<uint64_t>(st.st_ino);
  return true;
}

EntryKind entry_kind(const char* dos_name) {
  // The exact name first: the look at the entry is the look for it.
  std::string n = host_name(dos_name);
  struct stat st;
  if (n.empty()) return EntryKind::missing;
  if (lstat(n.c_str(), &st) != 0) {
    n = errno == ENOENT ? case_variant(n) : std::string();
    if (n.empty() || lstat(n.c_str(), &st) != 0) return EntryKind::missing;
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::symlink;
  if (!S_ISREG(st.st_mode)) return EntryKind::not_regular;
  return st.st_nlink > 1 ? EntryKind::hard_link : EntryKind::regular;
}

std::vector<std::pair<std::string, int>> remove_in_groups(
    const std::vector<std::vector<std::string>>& groups) {
  std::mutex m;  // over the failures and the observer
  std::vector<std::pair<std::string, int>> failed;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t g; (g = next.fetch_add(1)) < groups.size();)
      for (const std::string& name : groups[g]) {
        const std::string host = host_name(name.c_str());
        const int r = ::unlink(host.c_str());
        const int err = r == 0 ? 0 : errno;
        if (r != 0 && err == ENOENT) continue;
        std::lock_guard<std::mutex> hold(m);
        if (r == 0 && fs_observer) fs_observer->removed(host);
        if (r != 0) failed.emplace_back(name, err);
      }
  };
  // A few groups are not worth a thread; a batch's worth spreads over up to eight.
  const size_t threads = std::min<size_t>(8, groups.size() / 16);
  std::vector<std::thread> pool;
  for (size_t i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return failed;
}

int rename_file(const char* from, const char* to) {
  return ::rename(host_name(from).c_str(), host_name(to).c_str()) == 0 ? 0 : -1;
}

int rename_new(const char* from, const char* to) {
  std::string f = host_name(from), t = host_name(to);
  if (renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: look, then rename (not one step, but never over a
  // name that was there when looked at).
  struct stat st;
  if (lstat(t.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(f.c_str(), t.c_str()) == 0 ? 0 : -1;
}

int64_t file_arrived(const char* dos_name) {
  std::string n = find_existing(dos_name);
  struct stat st;
  if (n.empty() || stat(n.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_ctime);
}

bool same_file(const char* a, const char* b) {
  std::string x = host_name(a), y = host_name(b);
  struct stat sx, sy;
  return !x.empty() && !y.empty() && stat(x.c_str(), &sx) == 0 && stat(y.c_str(), &sy) == 0 &&
         sx.st_dev == sy.st_dev && sx.st_ino == sy.st_ino;
}

bool same_filesystem(const char* a, const char* b) {
  struct stat sa, sb;
  std::string na = host_name(a), nb = host_name(b);
  if (na.empty()) na = ".";
  if (nb.empty()) nb = ".";
  return stat(na.c_str(), &sa) == 0 && stat(nb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

namespace {

// The mode a file this process creates gets (0666 less the umask), read once. The umask
// is read from /proc, which leaves it alone; where /proc is missing it is set and put back
// at once.
mode_t created_mode() {
  static const mode_t mode = [] {
    mode_t mask = 0;
    bool found = false;
    if (FILE* f = fopen("/proc/self/status", "re")) {
      char line[128];
      while (!found && fgets(line, sizeof line, f))
        if (strncmp(line, "Umask:", 6) == 0) {
          mask = static_cast<mode_t>(strtoul(line + 6, nullptr, 8));
          found = true;
        }
      fclose(f);
    }
    if (!found) {
      mask = ::umask(022);
      ::umask(mask);
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The group a file this process creates in directory `dir` gets: the directory's own
// where it is set-group-ID (a BBS's area directories often are), else the process's.
// Looked at once per directory and run.
gid_t created_group(const std::string& dir) {
  static std::map<std::string, gid_t> seen;
  auto it = seen.find(dir);
  if (it != seen.end()) return it->second;
  struct stat st;
  gid_t g = ::getegid();
  if (stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && (st.st_mode & S_ISGID)) g = st.st_gid;
  seen.emplace(dir, g);
  return g;
}

}  // namespace

int link_open(FILE* fp, const char* to) {
  const char* no_link = getenv("ZELVIK_NO_LINK");
  if (no_link && strcmp(no_link, "1") == 0) return EXDEV;
  const OpenStream* o = nullptr;
  for (const OpenStream& s : open_streams)
    if (s.fp == fp) o = &s;
  struct stat st;
  if (!o || fstat(o->fd, &st) != 0) return EBADF;
  // Only the file as the open found it, with no name but the one it came by, and ours to
  // give the times and mode of a file made now.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || o->size_at_open < 0 ||
      static_cast<int64_t>(st.st_size) != o->size_at_open ||
      !same_time(st.st_mtim, o->mtime_at_open))
    return ESTALE;
  static const uid_t self_user = ::geteuid();
  if (st.st_uid != self_user) return EPERM;
  const std::string name = host_name(to);
  // The descriptor's own entry in /proc names the open file, whatever its name now; where
  // /proc is not mounted, the descriptor itself (which needs the right to search any
  // directory).
  const std::string self = "/proc/self/fd/" + std::to_string(o->fd);
  int r = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
  if (r != 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0)
    r = ::linkat(o->fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
  if (r != 0) return errno;
  // A copy made now would carry the time of now (the index records it, and a BBS's list
  // of new files goes by it), and the mode and group of a file this process creates
  // there (a group it may not give the file: copied instead).
  const gid_t group = created_group(dir_of(name));
  if (::futimens(o->fd, nullptr) != 0 ||
      (st.st_gid != group && ::fchown(o->fd, static_cast<uid_t>(-1), group) != 0) ||
      ((st.st_mode & 07777) != created_mode() && ::fchmod(o->fd, created_mode()) != 0)) {
    const int e = errno;
    ::unlink(name.c_str());
    return e;
  }
  return 0;
}

bool is_file_of(FILE* fp, const char* dos_name) {
  const int fd = stream_fd(fp);
  struct stat a, b;
  return fd >= 0 && fstat(fd, &a) == 0 && stat(host_name(dos_name).c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool names_of_one(const char* a, const std::vector<std::string>& others) {
  struct stat sa;
  if (lstat(host_name(a).c_str(), &sa) != 0 || !S_ISREG(sa.st_mode) ||
      sa.st_nlink != others.size() + 1)
    return false;
  for (const std::string& o : others) {
    struct stat so;
    if (lstat(host_name(o.c_str()).c_str(), &so) != 0 || so.st_dev != sa.st_dev ||
        so.st_ino != sa.st_ino)
      return false;
  }
  return true;
}

bool two_names_of_one(const char* a, const char* b) {
  const std::string na = host_name(a), nb = host_name(b);
  struct stat sa, sb, da, db;
  if (lstat(na.c_str(), &sa) != 0 || lstat(nb.c_str(), &sb) != 0 || !S_ISREG(sa.st_mode) ||
      sa.st_nlink != 2 || sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino)
    return false;
  // Two entries, not one entry spelled two ways: another directory, or another name in it.
  const std::string dir_a = dir_of(na), dir_b = dir_of(nb);
  if (stat(dir_a.empty() ? "." : dir_a.c_str(), &da) != 0 ||
      stat(dir_b.empty() ? "." : dir_b.c_str(), &db) != 0)
    return false;
  return da.st_dev != db.st_dev || da.st_ino != db.st_ino ||
         na.substr(dir_a.size()) != nb.substr(dir_b.size());
}

namespace {
int stream_fd(FILE* fp) {
  if (!fp) return -1;
  for (const OpenStream& o : open_streams)
    if (o.fp == fp) return o.fd;
  return fileno(fp);
}
}  // namespace

int truncate_stream(FILE* fp, int64_t size) {
  if (!fp || size < 0) return -1;
  // What the stream still holds is dropped: written later, at close, it would put part
  // of the broken-off text back.
  __fpurge(fp);
  int fd = stream_fd(fp);
  if (fd < 0) return -1;
  int r;
  do r = ftruncate(fd, static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  return r == 0 && fseek(fp, 0, SEEK_END) == 0 ? 0 : -1;
}

namespace {
// An exclusive lock on one mark byte of the file under `fp`.
OpenResult lock_mark_byte(FILE* fp, off_t at) {
  int fd = stream_fd(fp);
  if (fd < 0) return OpenResult::failed;
  struct flock fl {};
  fl.l_whence = SEEK_SET;
  fl.l_type = F_WRLCK;
  fl.l_start = at;
  fl.l_len = 1;
  int r;
  do r = fcntl(fd, F_OFD_SETLK, &fl);
  while (r != 0 && errno == EINTR);
  if (r == 0 || lock_unsupported(errno)) return OpenResult::ok;
  return errno == EACCES || errno == EAGAIN ? OpenResult::sharing_conflict : OpenResult::failed;
}
}  // namespace

OpenResult mark_appending(FILE* fp) {
  return lock_mark_byte(fp, kAppendByte);
}

OpenResult mark_handling(FILE* fp) {
  int fd = stream_fd(fp);
  if (fd < 0) return OpenResult::failed;
  bool read_only = false;
  for (const OpenStream& o : open_streams)
    if (o.fp == fp) read_only = o.read_only;
  if (!read_only) return lock_mark_byte(fp, kHandlingByte);
  // A descriptor open for reading only takes the whole-file exclusive lock that needs no
  // write access, which only another run's handling mark meets. A file system that has
  // none (or makes it a byte-range lock, as a network file system does) says failed.
  int r;
  do r = flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r == 0) return OpenResult::ok;
  return errno == EWOULDBLOCK ? OpenResult::sharing_conflict : OpenResult::failed;
}

bool handled_elsewhere(const char* dos_name) {
  int fd = ::open(host_name(dos_name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_whence = SEEK_SET;
  fl.l_type = F_WRLCK;
  fl.l_start = kHandlingByte;
  fl.l_len = 1;
  bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

int64_t opened_size(FILE* fp) {
  for (const OpenStream& o : open_streams)
    if (o.fp == fp) return o.size_at_open;
  return -1;
}

int byte_at(FILE* fp, int64_t offset) {
  int fd = stream_fd(fp);
  unsigned char c;
  ssize_t n;
  do n = pread(fd, &c, 1, static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  return fd >= 0 && offset >= 0 && n == 1 ? c : EOF;
}

int read_exact(const char* dos_name, std::string* text) {
  text->clear();
  int fd = ::open(host_name(dos_name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[4096];
  int err = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    text->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return err;
}

int64_t read_at(FILE* fp, void* buf, size_t len, int64_t offset) {
  int fd = stream_fd(fp);
  if (fd < 0 || offset < 0) {
    errno = EBADF;
    return -1;
  }
  auto* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < len) {
    ssize_t n = pread(fd, p + got, len - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;  // the end of the file
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

bool write_at(FILE* fp, const void* buf, size_t len, int64_t offset) {
  int fd = stream_fd(fp);
  if (fd < 0 || offset < 0) {
    errno = EBADF;
    return false;
  }
  const auto* p = static_cast<const char*>(buf);
  size_t put = 0;
  while (put < len) {
    ssize_t n =
        pwrite(fd, p + put, len - put, static_cast<off_t>(offset) + static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    put += static_cast<size_t>(n);
  }
  return true;
}

int reserve(FILE* fp, int64_t size) {
  int fd = stream_fd(fp);
  if (fd < 0) return EBADF;
  if (size <= 0) return 0;
  int r;
  do r = fallocate(fd, 0, 0, static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  if (r == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return 0;
  return errno;
}

int64_t stream_size(FILE* fp) {
  int fd = stream_fd(fp);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t copy_range(FILE* from, FILE* to, int64_t offset, size_t len, void* buf, bool* in_buf) {
  int in = stream_fd(from), out = stream_fd(to);
  *in_buf = false;
  if (in < 0 || out < 0 || offset < 0) {
    errno = EBADF;
    return -1;
  }
  size_t moved = 0;
  while (moved < len) {
    loff_t at_in = static_cast<loff_t>(offset) + static_cast<loff_t>(moved), at_out = at_in;
    ssize_t n = copy_file_range(in, &at_in, out, &at_out, len - moved, 0);
    if (n > 0) {
      moved += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      // The end of `from`; some file systems also give 0 at once rather than copy: a read
      // decides which.
      if (moved > 0) return static_cast<int64_t>(moved);
      break;
    }
    if (errno == EINTR) continue;
    if (moved == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                       errno == EOPNOTSUPP || errno == EBADF || errno == EPERM))
      break;  // no kernel copy between these two: through the buffer
    return -1;
  }
  if (moved == len) return static_cast<int64_t>(moved);
  int64_t got = read_at(from, buf, len, offset);
  if (got <= 0) return got;
  *in_buf = true;
  if (!write_at(to, buf, static_cast<size_t>(got), offset)) return -1;
  return got;
}

bool copy_contents(FILE* from, FILE* to, int* sys_errno, int64_t expect) {
  static char buf[1 << 20];  // the transfer buffer where the kernel cannot copy
  auto fail = [&](int e) {
    if (sys_errno) *sys_errno = e;
    errno = e;
    return false;
  };
  if (fflush(to) != 0) return fail(errno);
  // Both streams are fresh: the copy runs from offset 0 of each.
  for (int64_t at = 0;;) {
    size_t want = sizeof buf;
    if (expect >= 0) {
      if (at >= expect) return true;  // all the caller expects: no call to meet the end
      want = static_cast<size_t>(std::min<int64_t>(expect - at, static_cast<int64_t>(want)));
    }
    bool in_buf = false;
    int64_t n = copy_range(from, to, at, want, buf, &in_buf);
    if (n < 0) return fail(errno);
    if (n == 0) return true;
    at += n;
  }
}

// ---------------------------------------------------------------- directory search

namespace {

bool match_at(const char* p, const char* s) {
  for (; *p; ++p, ++s) {
    if (*p == '*') {
      while (p[1] == '*') ++p;
      for (const char* t = s;; ++t) {
        if (match_at(p + 1, t)) return true;
        if (!*t) return false;
      }
    }
    if (!*s) return false;
    if (*p != '?' &&
        tolower(static_cast<unsigned char>(*p)) != tolower(static_cast<unsigned char>(*s)))
      return false;
  }
  return *s == 0;
}

// '*' and '?' without regard to case; as on DOS, "X.*" also takes a name without a dot.
bool dos_match(const std::string& pat, const char* name) {
  if (match_at(pat.c_str(), name)) return true;
  size_t n = pat.size();
  if (n >= 2 && pat.compare(n - 2, 2, ".*") == 0 && !strchr(name, '.'))
    return match_at(pat.substr(0, n - 2).c_str(), name);
  return false;
}

void dos_stamp(time_t mtime, uint16_t* date, uint16_t* time) {
  struct tm lt;
  localtime_r(&mtime, &lt);
  int year = lt.tm_year + 1900;
  if (year < 1980) {  // before DOS time began: its first day
    *date = (1 << 5) | 1;
    *time = 0;
    return;
  }
  if (year > 2107) year = 2107;
  *date = static_cast<uint16_t>(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
  *time = static_cast<uint16_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
}

}  // namespace

int find_first(const char* pattern, FindState* state, FindData* out) {
  state->entries.clear();
  state->next = 0;
  std::string p = host_name(pattern);
  std::string dir = dir_of(p);
  std::string pat = p.substr(dir.size());
  auto take = [&](const char* name) {
    if (name[0] == '.') return;
    struct stat st;
    if (stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    FindData fd;
    fd.name = name;
    fd.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    dos_stamp(st.st_mtime, &fd.date, &fd.time);
    state->entries.push_back(fd);
  };
  // A pattern without wildcards matches the names equal to it without regard to case,
  // which the listings kept in memory give without reading the directory.
  std::vector<std::string> names;
  if (pat.find_first_of("*?") == std::string::npos && dircache::same_names(dir, pat, &names)) {
    for (const std::string& n : names) take(n.c_str());
  } else {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return -1;
    while (dirent* e = readdir(d))
      if (dos_match(pat, e->d_name)) take(e->d_name);
    closedir(d);
  }
  std::sort(state->entries.begin(), state->entries.end(),
            [](const FindData& a, const FindData& b) { return a.name < b.name; });
  return find_next(state, out);
}

namespace {
bool matches_pattern(const char* name, const void* pat) {
  return name[0] != '.' && dos_match(*static_cast<const std::string*>(pat), name);
}
}  // namespace

std::vector<std::string> find_names(const char* pattern) {
  std::string p = host_name(pattern);
  std::string dir = dir_of(p);
  std::string pat = p.substr(dir.size());
  std::vector<std::string> names;
  // A name without wildcards is one look in the kept listing, however large the directory.
  if (pat.find_first_of("*?") == std::string::npos && !pat.empty() && pat[0] != '.' &&
      dircache::same_names(dir, pat, &names))
    return names;
  if (dircache::names_where(dir, matches_pattern, &pat, &names)) return names;
  if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* e = readdir(d))
      if (matches_pattern(e->d_name, &pat)) names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::vector<std::string> names_beginning(const char* dir, const char* prefix) {
  std::string d = host_name(dir);
  std::vector<std::string> names;
  const size_t n = strlen(prefix);
  if (DIR* h = opendir(d.empty() ? "." : d.c_str())) {
    while (dirent* e = readdir(h))
      if (strncmp(e->d_name, prefix, n) == 0) names.emplace_back(e->d_name);
    closedir(h);
  }
  return names;
}

int find_next(FindState* state, FindData* out) {
  if (state->next >= state->entries.size()) return -1;
  *out = state->entries[state->next++];
  return 0;
}

// ---------------------------------------------------------------- memory, waits

namespace {

bool parse_u64(const char* text, uint64_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || *end != 0 || text[0] == '-') return false;
  *out = v;
  return true;
}

// MemAvailable of /proc/meminfo: what can be given without swapping.
uint64_t available_memory() {
  uint64_t bytes = 0;
  if (FILE* f = fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kb;
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) bytes = kb * 1024;
    fclose(f);
  }
  if (bytes == 0) {
    long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) bytes = static_cast<uint64_t>(pages) * size;
  }
  struct rlimit rl;
  if (getrlimit(RLIMIT_DATA, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    bytes = std::min<uint64_t>(bytes, rl.rlim_cur);
  return bytes;
}

}  // namespace

size_t open_files_allowed() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<size_t>(rl.rlim_cur);
}

uint64_t free_memory() {
  uint64_t v;
  if (parse_u64(getenv("ZELVIK_FREE_MEMORY"), &v)) return v;
  return available_memory();
}

long share_wait_limit_ms() {
  constexpr long kDefault = 60000;
  const char* text = getenv("ZELVIK_SHARE_WAIT");
  if (!text || !*text) return kDefault;
  char* end = nullptr;
  double secs = strtod(text, &end);
  if (*end != 0 || !std::isfinite(secs) || secs < 0) return kDefault;
  return static_cast<long>(std::min(secs, 86400.0) * 1000.0 + 0.5);
}

void pause_ms(long ms) {
  if (ms <= 0) return;
  struct timespec ts {
    ms / 1000, (ms % 1000) * 1000000L
  };
  // A stop request ends the pause: the wait it belongs to is cut short.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !stop_signal()) {
  }
}

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---------------------------------------------------------------- the clock

namespace {
class RealClock : public Clock {
 public:
  int64_t now() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
  }
  // Sleeps to just past the calendar clock's next second (the same clock now() reads),
  // so a wait for the next second costs one sleep, not a poll.
  void pause() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    pause_ms((999999999L - ts.tv_nsec) / 1000000L + 1);
  }
};
RealClock real_clock;
Clock* current_clock = &real_clock;
}  // namespace

Clock& clock() {
  return *current_clock;
}
void set_clock(Clock* c) {
  current_clock = c ? c : &real_clock;
}

void utc_time(int64_t t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  if (!gmtime_r(&tt, out)) *out = tm{};
}
void local_time(int64_t t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  if (!localtime_r(&tt, out)) *out = tm{};
}
int64_t make_local_time(struct tm* fields) {
  return static_cast<int64_t>(mktime(fields));
}

// ---------------------------------------------------------------- standard output

bool stdout_is_terminal() {
  return isatty(1) == 1;
}

bool terminal_size(int* rows, int* cols) {
  struct winsize ws {};
  if (ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  *rows = ws.ws_row;
  *cols = ws.ws_col;
  return true;
}

namespace {

// The signals whose handlers write or whose effects a frame must not meet half-written.
sigset_t held_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP}) sigaddset(&set, sig);
  return set;
}

}  // namespace

bool write_stdout(const char* data, size_t len, bool whole) {
  fflush(stdout);  // whatever stdio holds goes first
  sigset_t old;
  if (whole) {
    sigset_t set = held_signals();
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  bool ok = true;
  while (len > 0) {
    ssize_t n = ::write(1, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  if (whole) sigprocmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

namespace {

volatile sig_atomic_t stop_sig = 0;
volatile sig_atomic_t resized = 0;
// The restore text: written whole before its length is set, so the handler sees either
// no text or all of it.
char restore_text[64];
volatile sig_atomic_t restore_len = 0;

void on_stop(int sig) {
  int saved = errno;
  stop_sig = sig;
  if (restore_len > 0) {
    ssize_t n = ::write(1, restore_text, static_cast<size_t>(restore_len));
    (void)n;
  }
  errno = saved;
}

void on_resize(int) {
  resized = 1;
}

}  // namespace

void install_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  stop.sa_flags = SA_RESTART;
  stop.sa_mask = held_signals();  // one handler at a time: the restore text is not doubled
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction was {};
    sigaction(sig, nullptr, &was);
    if (was.sa_handler != SIG_IGN) sigaction(sig, &stop, nullptr);
  }
  struct sigaction resize {};
  resize.sa_handler = on_resize;
  resize.sa_flags = SA_RESTART;
  sigemptyset(&resize.sa_mask);
  sigaction(SIGWINCH, &resize, nullptr);
  sigaction(SIGCONT, &resize, nullptr);  // back from a stop: the shell drew meanwhile
}

int stop_signal() {
  return stop_sig;
}

void end_by_signal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // only if the default action did not end the process
}

void set_stop_signal(int sig) {
  stop_sig = sig;
}

bool take_resize() {
  if (!resized) return false;
  resized = 0;
  return true;
}

void set_stop_restore(const char* text) {
  restore_len = 0;
  size_t len = text ? strlen(text) : 0;
  if (len >= sizeof restore_text) len = 0;
  memcpy(restore_text, text ? text : "", len);
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the text before its length
  restore_len = static_cast<sig_atomic_t>(len);
}

const char* env(const char* name) {
  return getenv(name);
}

}  // namespace plat
