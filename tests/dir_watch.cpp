// dir_watch.cpp — the inotify watch behind fx::DirWatch.
#include "dir_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fx {

namespace {

// The events that say something changed; opens, reads and read-only closes do not.
constexpr uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                              IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// Names come out in table order, not in the order things happened. Bits outside the table are
// dropped, so IN_CREATE with IN_ISDIR gives just "CREATE".
std::string event_names(uint32_t mask) {
  static const std::pair<uint32_t, const char*> kNames[] = {
      {IN_MODIFY, "MODIFY"},     {IN_ATTRIB, "ATTRIB"},           {IN_CLOSE_WRITE, "CLOSE_WRITE"},
      {IN_CREATE, "CREATE"},     {IN_DELETE, "DELETE"},           {IN_MOVED_FROM, "MOVED_FROM"},
      {IN_MOVED_TO, "MOVED_TO"}, {IN_DELETE_SELF, "DELETE_SELF"}, {IN_MOVE_SELF, "MOVE_SELF"}};
  std::string s;
  for (const auto& [bit, name] : kNames)
    if (mask & bit) s += (s.empty() ? "" : "|") + std::string(name);
  return s;
}

}  // namespace

// Failures are kept in failed_ instead of thrown, and changes() puts them first in its answer.
DirWatch::DirWatch(const std::vector<std::string>& dirs) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    failed_ = std::string("inotify_init1: ") + strerror(errno);
    return;
  }
  for (const std::string& d : dirs) {
    int wd = inotify_add_watch(fd_, d.c_str(), kChanges);
    // One directory that cannot be watched does not stop the rest. Its entry keeps wd -1.
    if (wd < 0) failed_ += "inotify_add_watch " + d + ": " + strerror(errno) + "; ";
    watches_.emplace_back(wd, d);
  }
}

DirWatch::~DirWatch() {
  if (fd_ >= 0) close(fd_);
}

std::vector<std::string> DirWatch::changes() {
  std::vector<std::string> seen;
  if (!failed_.empty()) seen.push_back("the watch failed: " + failed_);
  if (fd_ < 0) return seen;
  alignas(inotify_event) char buf[65536];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The descriptor does not block, so an empty queue ends the loop with EAGAIN. What was read is
    // gone from the queue, and the next call gives only newer events.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      std::string dir = "?";
      // Two paths to one directory share a wd, and the later path is then the one reported.
      for (const auto& [wd, d] : watches_)
        if (wd == e->wd) dir = d;
      // An event on the watched directory itself has len 0 and no name.
      std::string name = e->len ? std::string(e->name) : std::string();
      if (e->mask & kChanges) seen.push_back(dir + " " + name + " " + event_names(e->mask));
      // Records vary in size: len counts the name with its NUL padding.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return seen;
}

}  // namespace fx
