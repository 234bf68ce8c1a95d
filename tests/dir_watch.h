// dir_watch.h — what a watcher of directories sees: the inotify events a path unit, a
// mailer or any other watcher would take for a change (a write open closed, a file
// created, removed, renamed, written or its attributes changed), in the directories
// named, from the watch's start until changes() is asked.
#pragma once

#include <string>
#include <vector>

namespace fx {

class DirWatch {
 public:
  explicit DirWatch(const std::vector<std::string>& dirs);
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;
  // Every change seen so far, one "DIR NAME EVENT" text each, in order (and first a
  // line that says so when the watch could not be set).
  std::vector<std::string> changes();

 private:
  int fd_ = -1;
  std::string failed_;
  std::vector<std::pair<int, std::string>> watches_;
};

}  // namespace fx
