// stop_test.cpp — a run asked to stop (SIGINT, SIGTERM, SIGHUP) ends between two TICs
// within about a second and says so by its status; a closed standard output does not
// stop it; the plain record of each TIC is out before the next TIC begins, in one write.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform.h"
#include "robust_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

// The node of the robustness tests in the default mode: every forward waits for the next
// second, so a run of a few TICs lasts seconds.
void default_mode(rb::Net& net) {
  std::string ctl = fx::read_file(net.path("zelvik.ctl"));
  ctl.erase(ctl.find("NOWAIT\r\n"), 8);
  fx::write_file(net.path("zelvik.ctl"), ctl);
}

int wait_status(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(Stop, ASignalEndsTheRunBetweenTicsWithinASecond) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    rb::Net net(3);
    default_mode(net);
    net.hatch_batch(8, true, 11);
    fx::TempDir out;
    const std::string console = out / "console.txt";
    pid_t pid = rb::start(net.root(), console);
    // Into the second TIC's forwarding waits (each TIC waits for two seconds to pass).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto asked = Clock::now();
    kill(pid, sig);
    int status = wait_status(pid);
    double took = std::chrono::duration<double>(Clock::now() - asked).count();
    EXPECT_EQ(status, 128 + sig);
    // About a second: the rest of the TIC in hand and the batch's sync, with room for a
    // loaded machine; the whole run would take over ten.
    EXPECT_LT(took, 2.5) << "the run took " << took << " s to stop";
    std::string text = fx::read_file(console);
    EXPECT_NE(text.find("\nStopped by signal " + std::to_string(sig) +
                        " - the TICs not yet tossed stay in the inbound for the next run\n"),
              std::string::npos)
        << text;
    // Every TIC the run began is finished, its deletion included (the batch's end ran
    // after the stop); the rest waits, whole, for the next run.
    int begun = 0;
    for (const rb::Hatched& h : net.hatched) {
      if (text.find("Processing Tic: " + h.tic + "\n") == std::string::npos) continue;
      ++begun;
      EXPECT_FALSE(fx::exists(net.bbs.inbound() + h.tic)) << h.tic << " was begun, not ended";
    }
    EXPECT_GE(begun, 1);
    rb::Audit a = rb::audit(net);
    EXPECT_TRUE(a.faults.empty()) << rb::describe(a);
    EXPECT_TRUE(a.repeats.empty()) << rb::describe(a);
    EXPECT_GE(a.imported, 1) << rb::describe(a);
    EXPECT_GE(a.waiting, 1) << rb::describe(a);
    EXPECT_EQ(a.stale, 0) << rb::describe(a);
    // The next run (without the waits, for speed) tosses the rest, once.
    std::string ctl = fx::read_file(net.path("zelvik.ctl"));
    fx::write_file(net.path("zelvik.ctl"), "NOWAIT\r\n" + ctl);
    rb::run(net.root());
    a = rb::audit(net);
    EXPECT_TRUE(a.faults.empty()) << rb::describe(a);
    EXPECT_TRUE(a.repeats.empty()) << rb::describe(a);
    EXPECT_EQ(a.waiting, 0) << rb::describe(a);
  }
}

TEST(Stop, AClosedStandardOutputDoesNotStopTheRun) {
  rb::Net net(3);
  net.hatch_batch(20, true, 12);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody reads: the first write meets a closed pipe
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    if (chdir(net.root().c_str()) != 0) _exit(127);
    execl(fx::zelvik_binary().c_str(), "zelvik", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  EXPECT_EQ(wait_status(pid), 0);
  rb::Audit a = rb::audit(net);
  EXPECT_TRUE(a.faults.empty()) << rb::describe(a);
  EXPECT_EQ(a.waiting, 0) << rb::describe(a);
  // All of it, as a run whose output is read.
  rb::Net twin(3);
  twin.hatch_batch(20, true, 12);
  rb::run(twin.root());
  EXPECT_EQ(a.imported, rb::audit(twin).imported) << rb::describe(a);
}

// Everything the pipe gives within `ms`, without waiting for its end.
std::string read_for(int fd, int ms) {
  std::string out;
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(Stop, EachTicsPlainRecordIsOutBeforeTheNextTicBegins) {
  rb::Net net(1);
  net.hatch_batch(3, false, 13);
  // Held for writing by another program, the second TIC keeps the run waiting on its open.
  plat::OpenResult held_result;
  FILE* held = plat::open_stream((net.bbs.inbound() + "T0001.TIC").c_str(),
                                 plat::kWrite | plat::kBinary, plat::kDenyNone, &held_result);
  ASSERT_NE(held, nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (chdir(net.root().c_str()) != 0) _exit(127);
    putenv(const_cast<char*>("ZELVIK_SHARE_WAIT=20"));
    execl(fx::zelvik_binary().c_str(), "zelvik", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string early = read_for(fds[0], 1500);
  // The first TIC's whole block is out; nothing of the second, whose open waits.
  size_t first = early.find("\nProcessing Tic: T0000.TIC\n");
  EXPECT_NE(first, std::string::npos) << early;
  EXPECT_NE(early.find("Forwarding To: 1:100/3\n", first), std::string::npos) << early;
  EXPECT_EQ(early.find("T0001"), std::string::npos) << early;
  fclose(held);
  std::string rest = fx::read_to_end(fds[0]);
  EXPECT_EQ(wait_status(pid), 0);
  // Once let go, the run goes on where it waited: the record is whole and in order.
  EXPECT_EQ((early + rest).find("\nProcessing Tic: T0001.TIC\n"), early.size()) << early + rest;
  EXPECT_NE(rest.find("\nProcessing Tic: T0002.TIC\n"), std::string::npos) << rest;
}

TEST(Stop, ThePlainRecordCostsOneWritePerTic) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is missing or may not trace here";
  rb::Net net(3);
  const int kTics = 30;
  net.hatch_batch(kTics, false, 14);
  const std::string trace = net.path("trace.txt");
  // (A leak checker cannot run under a tracer: a sanitized build does without it here.)
  std::string command = "cd '" + net.root() + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -e " +
                        "trace=write -o '" + trace + "' '" + fx::zelvik_binary() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string text = fx::read_file(trace);
  int writes = 0;
  for (size_t at = 0; (at = text.find("write(1,", at)) != std::string::npos; ++at) ++writes;
  // One per TIC, and one for what comes before the first.
  EXPECT_GT(writes, 0);
  EXPECT_LE(writes, kTics + 1) << text.substr(0, 2000);
}

}  // namespace
