// busyflag.cpp — the mailer's busy flag around a flow-file append.
//
// Owns: the busy flag (and its hidden own mark) of one link in one outbound directory while
// this run appends to that link's flow file: "nnnnnnnn.bsy" for a node, and for a point
// "nnnnnnnn.pnt/0000pppp.bsy" beside the point's flow files (named by zelvik_queue_place). A mailer
// on this host does not hold a flow file open under a sharing mode during a session; it marks the
// node busy with this file instead, and at the session's end deletes or rewrites the node's flow
// files. A line appended meanwhile could be lost, so the append takes the same flag first and waits
// while another process holds it.
//
// The flag is created exclusively, so two processes never both believe they hold it,
// and only a flag this process created is ever removed. Within a batch of TICs a flag,
// once taken, is kept until the batch's end (BUSY_RELEASE): one create and one removal
// per link and batch instead of per forward, and the mailer sends the link's new queue
// entries only once the batch has made them durable. A pause of the default mode lets
// go of every flag first, so a mailer is not kept from a link for the length of a run.
// A flag that stays beyond the sharing wait (a mailer that died mid-session leaves one) is
// reported and the append goes ahead: a queue entry the mailer may miss once is better
// than none at all.
#include "busyflag.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net.h"
#include "outbound.h"
#include "platform.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

// Busy flags last a mailer session, not a moment: a longer pause than a sharing retry.
constexpr long kBusyPauseMs = 50;

// For each flag this program takes, a hidden mark of its own in the current directory
// (the node's, where every run starts), named after the flag's path, created before the
// flag and removed after it, held open deny read and write meanwhile. A mark that no live
// run holds belongs to a run that was killed; a flag found with such a mark is that run's
// and is removed instead of holding the node busy for good. A mailer's flag never has a
// mark and is never removed here.
struct Held {
  std::string flag;  // the flag this process created and has not yet removed
  std::string mark;
  FILE* mark_fp = nullptr;
  // Which outbound the flag lies in, by what the directory is, and the flag's name inside
  // it: a control file may name one outbound in two spellings, and this run must know its
  // own flag under either (taken for the mailer's, it would be waited out).
  bool placed = false;
  plat::FileId outbound;
  std::string inside;
};

// The flag's name inside its outbound, with one separator whatever the spelling used.
std::string inside_of(const char* outbound, const std::string& flag) {
  std::string inside = flag.substr(strlen(outbound));
  for (char& c : inside)
    if (c == '\\') c = '/';
  return inside;
}

std::vector<Held> held;

// More links than this in one batch: the flags taken so far go before the next is taken,
// so a batch over a hub's many links keeps a bounded number of files open (each flag
// held keeps its mark open). A quarter of the files the process may open, and at most
// 4,096: a hub's 200 downlinks are taken once a batch, not once a forward.
size_t most_held() {
  static const size_t most = std::clamp<size_t>(plat::open_files_allowed() / 4, 32, 4096);
  return most;
}

constexpr const char* kMarkHead = ".zvown.";

std::string mark_name(const std::string& flag) {
  std::string name = kMarkHead;
  for (char c : flag) name += (c == '/' || c == '\\' || c == ':') ? '_' : c;
  return name;
}

// Clears one mark that no live run holds, with the flag it names. Opening the mark deny
// read and write fails while its run lives, and keeps any other run from taking it
// meanwhile. The flag goes before its mark: a run killed between the two leaves the
// mark, which still names the flag for the next run to clear.
void clear_abandoned_mark(const std::string& name) {
  plat::OpenResult r = plat::OpenResult::failed;
  FILE* fp = plat::open_stream(name.c_str(), plat::kBinary | plat::kRead | plat::kWrite,
                               plat::kDenyReadWrite, &r);
  if (!fp) return;
  char flag[512];
  size_t n = fread(flag, 1, sizeof flag - 1, fp);
  flag[n] = 0;
  if (n > 0 && plat::file_exists(flag)) plat::remove_file(flag);
  plat::remove_file(name.c_str());
  SRC_CLOSE(fp);
}

}  // namespace

bool BUSY_ACQUIRE(const char* outbound, int16_t zone, int16_t net, int16_t node, int16_t point) {
  const net_addr_def who{zone, net, node, point};
  const std::string link = net_address_text(who);
  zelvik_queue_def place;
  int err = 0;
  zelvik_queue_place(outbound, who, false, &place, &err);
  const std::string flag = place.busy();
  // Taken earlier in this batch, under this spelling or another of the same outbound:
  // ours already, so nothing is waited for.
  for (const Held& h : held)
    if (h.flag == flag) return true;
  Held h;
  h.placed = plat::file_id(outbound, &h.outbound);
  h.inside = inside_of(outbound, flag);
  for (const Held& o : held)
    if (h.placed && o.placed && o.outbound == h.outbound && o.inside == h.inside) return true;
  if (held.size() >= most_held()) BUSY_RELEASE();
  h.mark = mark_name(flag);
  auto give_up = [&h] { src_drop_hold(h.mark.c_str(), &h.mark_fp); };
  SrcWait wait(kBusyPauseMs);
  for (;;) {
    err = 0;
    // A point directory is made when missing, each time: the mailer may remove an empty
    // one at the end of a session while this run waits for the flag.
    if (!zelvik_queue_place(outbound, who, true, &place, &err)) {
      scrn_log_text("Can't Create Busy Flag " + flag + " for " + link + ": directory " + place.dir +
                    ": " + strerror(err) + "; flow file appended anyway\n");
      give_up();
      return false;
    }
    SrcHold m = SrcHold::taken;
    if (!h.mark_fp) {
      // A mark a killed run left (with the flag it made) is cleared first: taken over
      // as a hold, it would lose the flag's name before the flag is gone.
      if (plat::file_exists(h.mark.c_str())) clear_abandoned_mark(h.mark);
      m = src_take_hold(h.mark.c_str(), &h.mark_fp);
    }
    // A flag in another case (a mailer that writes upper case) holds the node too. The
    // look goes through the kept listing: a hub's batch takes a flag for each of many
    // links, and a directory read for each would cost more than the forwards themselves.
    if (m != SrcHold::held && !plat::name_in_use(flag.c_str())) {
      // The mark names the flag before it is made, and is emptied once the flag is gone,
      // so a mark a killed run left says whether a flag of that name is that run's.
      // On the disk before the flag is made: after a power cut the flag is then known to
      // be this program's and is cleared, not waited for as a mailer's on every forward.
      if (h.mark_fp) {
        fputs(flag.c_str(), h.mark_fp);
        plat::sync_stream(h.mark_fp);
      }
      plat::OpenResult result;
      FILE* fp = plat::create_exclusive(flag.c_str(), plat::kBinary, &result, &err);
      if (fp) {
        h.flag = flag;
        if (SRC_CLOSE(fp) != 0) scrn_log_text("Write Failed: " + flag + "\n");
        held.push_back(std::move(h));
        return true;
      }
      if (h.mark_fp) plat::truncate_stream(h.mark_fp, 0);  // not made: not this run's
      if (err != EEXIST) {
        scrn_log_text("Can't Create Busy Flag " + flag + " for " + link + ": " + strerror(err) +
                      "; flow file appended anyway\n");
        give_up();
        return false;
      }
    }
    if (wait.over()) {
      scrn_log_text("Node " + link + " still busy (" + flag + "); flow file appended anyway\n");
      give_up();
      return false;
    }
    if (wait.first())
      SCRN_SEND(("Waiting for " + flag + ": node in session with the mailer..\n").c_str());
    wait.pause();
  }
}

void BUSY_RELEASE() {
  for (Held& h : held) {
    if (plat::remove_file(h.flag.c_str()) != 0)
      scrn_log_text("Can't Remove Busy Flag " + h.flag + ": " + strerror(errno) + "\n");
    if (h.mark_fp) plat::truncate_stream(h.mark_fp, 0);  // the flag is no longer this run's
    // After the flag: a run killed between the two leaves only the mark.
    src_drop_hold(h.mark.c_str(), &h.mark_fp);
  }
  held.clear();
}

void BUSY_CLEAR_ABANDONED() {
  // A flag a killed run made and did not remove holds the node busy for nobody.
  for (const std::string& name : plat::names_beginning("", kMarkHead)) clear_abandoned_mark(name);
}
