// platform_dircache.cpp — directory listings kept in memory and kept true by inotify.
//
// Each cached directory is known by its device and inode, not by its path: a lookup
// first applies every change notification queued so far, then stats the path, and
// uses the listing of whatever directory the path names now. The watch is set before
// the directory is read, so a change that races the read is still reported and applied
// afterwards; applied in order, the notifications leave each name as its last change
// left it, whether the read saw that change or not. A directory that is removed (or
// whose watch the kernel drops) is forgotten; a lost notification (queue overflow)
// forgets everything, and so does a forked child, which must not read the queue it
// shares with its parent.
#include "platform_dircache.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

namespace plat::dircache {

namespace {

std::string fold(const char* s) {
  std::string f(s);
  for (char& c : f) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return f;
}

struct Dir {
  int wd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  // Folded name -> the names on disk that fold to it.
  std::unordered_map<std::string, std::vector<std::string>> names;

  void add(const char* name) {
    std::vector<std::string>& v = names[fold(name)];
    if (std::find(v.begin(), v.end(), name) == v.end()) v.emplace_back(name);
  }
  void remove(const char* name) {
    auto it = names.find(fold(name));
    if (it == names.end()) return;
    std::vector<std::string>& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), name), v.end());
    if (v.empty()) names.erase(it);
  }
};

constexpr uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR;

int notify_fd = -2;  // -2: not opened yet; -1: inotify cannot be had
std::unordered_map<int, std::unique_ptr<Dir>> by_wd;
std::map<std::pair<dev_t, ino_t>, Dir*> by_inode;

// File systems whose every change, by any process of this machine, is notified. A
// network file system is not one: another machine's changes go unreported.
bool notifies_every_change(const char* path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0x794C7630:  // overlayfs
      return true;
    default:
      return false;
  }
}

void forget(Dir* d) {
  by_inode.erase({d->dev, d->ino});
  inotify_rm_watch(notify_fd, d->wd);  // already gone when the kernel dropped it
  by_wd.erase(d->wd);
}

// Forgets every listing and the notification queue with them.
void forget_all() {
  by_inode.clear();
  by_wd.clear();
  if (notify_fd >= 0) close(notify_fd);
  notify_fd = -2;
}

// A forked child shares the parent's notification queue: every notification it read
// would be lost to the parent. The child drops its copy of the descriptor (without
// touching the watches, which are the parent's too) and starts its own.
void after_fork_in_child() {
  forget_all();
}

void apply(const inotify_event& ev, const char* name) {
  if (ev.mask & IN_Q_OVERFLOW) {
    forget_all();
    return;
  }
  auto it = by_wd.find(ev.wd);
  if (it == by_wd.end()) return;
  Dir* d = it->second.get();
  if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
    forget(d);
    return;
  }
  if (ev.len == 0) return;
  if (ev.mask & (IN_CREATE | IN_MOVED_TO)) d->add(name);
  if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) d->remove(name);
}

// Applies every queued notification.
void drain() {
  alignas(inotify_event) char buf[64 * 1024];
  while (notify_fd >= 0) {
    ssize_t n = read(notify_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {  // the queue cannot be read: nothing cached can be trusted
      forget_all();
      return;
    }
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n && notify_fd >= 0;) {
      inotify_event ev;
      memcpy(&ev, buf + at, sizeof ev);
      const char* name = buf + at + sizeof ev;
      apply(ev, name);
      at += static_cast<ssize_t>(sizeof ev + ev.len);
    }
    // A read gives every queued event that fits: one that left room emptied the queue,
    // and a second read would only say so.
    if (n + static_cast<ssize_t>(sizeof(inotify_event) + NAME_MAX + 1) <=
        static_cast<ssize_t>(sizeof buf))
      return;
  }
}

// Reads the directory at `path`, which stat gave as `st`, under a fresh watch.
Dir* read_listing(const char* path, const struct stat& st) {
  if (!notifies_every_change(path)) return nullptr;
  int wd = inotify_add_watch(notify_fd, path, kWatched);
  if (wd < 0) return nullptr;
  // A watch number in use means the path moved on to a directory already cached.
  if (by_wd.count(wd)) return nullptr;
  auto d = std::make_unique<Dir>();
  d->wd = wd;
  d->dev = st.st_dev;
  d->ino = st.st_ino;
  DIR* dir = opendir(path);
  struct stat ds;
  bool ok = dir && fstat(dirfd(dir), &ds) == 0 && ds.st_dev == st.st_dev && ds.st_ino == st.st_ino;
  if (ok) {
    errno = 0;
    while (dirent* e = readdir(dir)) d->add(e->d_name);
    ok = errno == 0;
  }
  if (dir) closedir(dir);
  if (!ok) {
    inotify_rm_watch(notify_fd, wd);
    return nullptr;
  }
  Dir* kept = d.get();
  by_inode[{st.st_dev, st.st_ino}] = kept;
  by_wd[wd] = std::move(d);
  return kept;
}

// The current listing of the directory at `dir`, or null when the cache cannot vouch
// for one.
Dir* listing(const std::string& dir) {
  static const bool fork_handled = pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
  if (!fork_handled) return nullptr;
  if (notify_fd == -2) notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_fd < 0) {
    notify_fd = -1;
    return nullptr;
  }
  drain();
  if (notify_fd < 0) return nullptr;
  const char* path = dir.empty() ? "." : dir.c_str();
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto it = by_inode.find({st.st_dev, st.st_ino});
  if (it != by_inode.end()) return it->second;
  if (!read_listing(path, st)) return nullptr;
  drain();  // what changed while it was read
  it = by_inode.find({st.st_dev, st.st_ino});
  return it == by_inode.end() ? nullptr : it->second;
}

}  // namespace

bool same_names(const std::string& dir, const std::string& base, std::vector<std::string>* out) {
  Dir* d = listing(dir);
  if (!d) return false;
  out->clear();
  auto it = d->names.find(fold(base.c_str()));
  if (it != d->names.end()) *out = it->second;
  return true;
}

bool names_where(const std::string& dir, bool (*keep)(const char* name, const void* arg),
                 const void* arg, std::vector<std::string>* out) {
  Dir* d = listing(dir);
  if (!d) return false;
  out->clear();
  for (const auto& [folded, names] : d->names)
    for (const std::string& n : names)
      if (keep(n.c_str(), arg)) out->push_back(n);
  return true;
}

}  // namespace plat::dircache
