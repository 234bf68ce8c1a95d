// busyflag.cpp — the mailer's busy flag around a flow-file append.
//
// Owns: the "NNNNnnnn.bsy" file of one node in one outbound directory while this run
// appends to that node's flow file. A mailer on this host does not hold a flow file open
// under a sharing mode during a session; it marks the node busy with this file instead,
// and at the session's end deletes or rewrites the node's flow files. A line appended
// meanwhile could be lost, so the append takes the same flag first and waits while
// another process holds it.
//
// The flag is created exclusively, so two processes never both believe they hold it,
// and only a flag this process created is ever removed. A flag that stays beyond the
// sharing wait (a mailer that died mid-session leaves one) is reported and the append
// goes ahead: a queue entry the mailer may miss once is better than none at all.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

// Busy flags last a mailer session, not a moment: a longer pause than a sharing retry.
constexpr long kBusyPauseMs = 50;

std::string held;          // the flag this process created and has not yet removed
FILE* held_fp = nullptr;  // held open (deny read and write) while the flag is ours

// What this program writes into its flags. A flag with this text that no live run holds
// open was left by a run that was killed: it is removed, not waited for. A mailer's flag
// never holds it and is never removed here.
constexpr const char kOurs[] = "Zelvik busy flag\r\n";

bool remove_if_abandoned(const std::string& flag) {
  std::string found = plat::find_existing(flag.c_str());
  if (found.empty()) return false;
  plat::OpenResult r;
  FILE* fp =
      plat::open_stream(found.c_str(), plat::kBinary | plat::kRead, plat::kDenyReadWrite, &r);
  if (!fp) return false;  // held by a live run of ours, or unreadable
  char buf[sizeof kOurs] = {0};
  size_t n = fread(buf, 1, sizeof kOurs - 1, fp);
  bool gone = n == sizeof kOurs - 1 && memcmp(buf, kOurs, n) == 0 &&
              plat::remove_file(found.c_str()) == 0;
  SRC_CLOSE(fp);
  return gone;
}

long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - since)
                               .count());
}

std::string node_text(int16_t zone, int16_t net, int16_t node) {
  char buf[32];
  snprintf(buf, sizeof buf, "%hu:%hu/%hu", static_cast<unsigned short>(zone),
           static_cast<unsigned short>(net), static_cast<unsigned short>(node));
  return buf;
}

void log_text(const std::string& text) {
  SCRN_LOG(text.c_str());
}

std::string busy_name(const char* outbound, int16_t net, int16_t node) {
  char name[16];
  // Lower case, as the mailers write it: on this host names differ by case.
  snprintf(name, sizeof name, "%04x%04x.bsy", static_cast<unsigned>(static_cast<uint16_t>(net)),
           static_cast<unsigned>(static_cast<uint16_t>(node)));
  return std::string(outbound) + name;
}

}  // namespace

bool BUSY_ACQUIRE(const char* outbound, int16_t zone, int16_t net, int16_t node) {
  BUSY_RELEASE();
  const std::string flag = busy_name(outbound, net, node);
  const auto start = std::chrono::steady_clock::now();
  bool waiting = false;
  for (;;) {
    int err = 0;
    // A flag in another case (a mailer that writes upper case) holds the node too.
    if (!plat::file_exists(flag.c_str()) || remove_if_abandoned(flag)) {
      plat::OpenResult result;
      FILE* fp = plat::create_exclusive(flag.c_str(), plat::kBinary, &result, &err);
      if (fp) {
        held = flag;
        held_fp = fp;
        if (fputs(kOurs, fp) < 0 || fflush(fp) != 0) log_text("Write Failed: " + flag + "\n");
        return true;
      }
      if (err != EEXIST) {
        log_text("Can't Create Busy Flag " + flag + " for " + node_text(zone, net, node) + ": " +
                 strerror(err) + "; flow file appended anyway\n");
        return false;
      }
    }
    if (elapsed_ms(start) >= plat::share_wait_limit_ms()) {
      log_text("Node " + node_text(zone, net, node) + " still busy (" + flag +
               "); flow file appended anyway\n");
      return false;
    }
    if (!waiting) {
      SCRN_SEND(("Waiting for " + flag + ": node in session with the mailer..\n").c_str());
      waiting = true;
    }
    plat::pause_ms(kBusyPauseMs);
  }
}

void BUSY_RELEASE() {
  if (held.empty()) return;
  if (plat::remove_file(held.c_str()) != 0)
    log_text("Can't Remove Busy Flag " + held + ": " + strerror(errno) + "\n");
  SRC_CLOSE(held_fp);
  held_fp = nullptr;
  held.clear();
}
