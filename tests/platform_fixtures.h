// platform_fixtures.h — running a piece of a test in a child process (another program
// holding a file, an unprivileged user, a file-size limit).
#pragma once

#include <functional>
#include <string>

namespace fx {

// Runs `body` in a forked child and returns its result as the child's exit status
// (0..255), or 128 + signal when the child died of one.
int in_child(const std::function<int()>& body);

// In a child: files may grow no further than `bytes` (a disk as good as full), and
// SIGXFSZ is ignored, so a write past the limit fails with EFBIG instead of killing the
// child. False when the limit cannot be set.
bool limit_file_size(unsigned long bytes);

// A child that opens `name` through SRC_OPEN with `access` and `share`, writes one byte
// to `ready` once it holds the file, keeps it for `hold_ms` and closes it. Returns the
// child's pid; the caller reads `ready` and reaps the child with wait_child().
int hold_in_child(const std::string& name, int access, int share, long hold_ms, int* ready);
int wait_child(int pid);

}  // namespace fx
