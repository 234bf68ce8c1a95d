// platform_fixtures.cpp — child processes for the platform and support-library tests.
#include "platform_fixtures.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform.h"
#include "src.h"

namespace fx {

namespace {
// A child killed by SIGKILL (9) gives 137, as a shell would report it.
int status_of(int st) {
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
}  // namespace

int in_child(const std::function<int()>& body) {
  // Pending stdio output goes out before the fork; otherwise the child inherits a copy and could
  // print it a second time.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  // _exit keeps the child from running the parent's atexit handlers and static destructors.
  if (pid == 0) _exit(body());
  return wait_child(pid);
}

bool limit_file_size(unsigned long bytes) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit rl;
  rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(bytes);
  return setrlimit(RLIMIT_FSIZE, &rl) == 0;
}

int hold_in_child(const std::string& name, int access, int share, long hold_ms, int* ready) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    FILE* fp = SRC_OPEN(name.c_str(), access, share);
    char c = fp ? 'y' : 'n';
    (void)!write(fds[1], &c, 1);
    plat::pause_ms(hold_ms);
    int r = SRC_CLOSE(fp);
    _exit(fp && r == 0 ? 0 : 1);
  }
  // With the parent's write end closed, reading the pipe returns 0 bytes if the child dies before
  // reporting.
  close(fds[1]);
  *ready = fds[0];
  return pid;
}

int wait_child(int pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return status_of(st);
}

}  // namespace fx
