// filefix.h — FileFix: the robot through which a link manages its own subscriptions by
// netmail.
//
// Owns: finding the requests in the netmail directory (stored messages to FileFix,
// AllFix or FileMgr at one of our addresses that are not yet marked Received), telling
// who may ask (a FILEFIX line with the link's address and robot password), carrying out
// the commands on the control file through its editor, and answering each request once
// with one reply netmail. The order of a request's steps is what makes it answered
// exactly once: the control file's change is on the disk first, then the reply (which
// names the request it answers), then the request's Received mark. A run killed between
// two steps finds on its next pass either a reply that names the request (it only marks
// the request then) or none (it answers anew, against the control file as it is, where a
// subscription already made reads "already subscribed").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ctlfile.h"
#include "net.h"

namespace filefix {
constexpr size_t kMaxText = 1024 * 1024;  // a request's text beyond this is refused
constexpr size_t kMaxCommands = 10000;    // commands beyond this are not read
constexpr size_t kMaxTag = 80;            // the longest area tag
constexpr size_t kMaxReply = 60000;       // a reply's text is cut here
constexpr size_t kMaxListed = 50;         // areas named one by one for a wildcard
}  // namespace filefix

// One request as FileFix reads it: who sent it, with which password, and its text.
struct filefix_request_def {
  net_addr_def from{};
  std::string password;  // the subject: never logged, shown or copied
  std::string text;      // the message text, kludges included
  bool cut = false;      // the text was longer than filefix::kMaxText
};

// What a request did: the reply's lines and the log's lines, and whether it was refused
// as a whole (nothing changed).
struct filefix_answer_def {
  std::vector<std::string> reply;
  std::vector<std::string> log;
  bool refused = false;
};

// Carries out one request on the document (the control file read under its lock).
filefix_answer_def filefix_handle(ctl_doc& doc, const filefix_request_def& req);

// What one pass over the netmail directory did.
struct filefix_pass_def {
  int answered = 0;  // requests answered now
  int marked = 0;    // requests an earlier run had answered, marked now
  int left = 0;      // requests left for the next run (a fault, said in the log)
};

// Answers every request waiting in the netmail directory that the control file `ctl`
// names (NETMAIL), changing `ctl` through its editor. Each step is logged.
filefix_pass_def filefix_answer_all(const std::string& ctl);
