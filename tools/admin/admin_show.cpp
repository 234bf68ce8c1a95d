// admin_show.cpp — listing an index database and showing a stored netmail message.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "admin.h"
#include "findex.h"
#include "net.h"
#include "platform.h"
#include "zelvik.h"

namespace admin {
namespace {

// Prints two kinds of binary file as readable text: an index database as a table, and a stored
// netmail message as header fields followed by its body. Both commands check their arguments, load
// the whole file into memory through slurp, and make sure enough bytes are there before a decoder
// is given a bare pointer to them. Nothing is written back to either file.
bool slurp(const std::string& file, std::vector<unsigned char>* out) {
  std::ifstream in(file, std::ios::binary);
  // False means the file did not open, and callers then take the reason from errno. An empty file
  // still gives true with an empty vector, so the size is the caller's to check.
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// t is unsigned and widened to 64 bits, so times from 2^31 on stay positive instead of turning
// into dates before 1970.
std::string local_text(uint32_t t) {
  struct tm lt;
  plat::local_time(static_cast<int64_t>(t), &lt);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &lt);
  return buf;
}

// FTS-0001 attribute bits by name.
const char* const kAttrNames[16] = {"Private",
                                    "Crash",
                                    "Received",
                                    "Sent",
                                    "FileAttached",
                                    "InTransit",
                                    "Orphan",
                                    "KillSent",
                                    "Local",
                                    "HoldForPickup",
                                    "unused",
                                    "FileRequest",
                                    "ReturnReceiptRequest",
                                    "IsReturnReceipt",
                                    "AuditRequest",
                                    "FileUpdateRequest"};

}  // namespace

int index_command(const Args& args) {
  if (args.size() != 2 || args[0] != "list") return fail("usage: zelvik-admin index list FILE");
  std::vector<unsigned char> all;
  if (!slurp(args[1], &all))
    return fail("cannot read index database " + args[1] + ": " + strerror(errno));
  printf("%-13s %-40s %10s  %s\n", "Name", "Path", "Size", "Time (local)");
  // Whole records only: a file of three and a half records gives n = 3, which keeps each decode
  // inside the buffer. An empty file prints just the heading.
  size_t n = all.size() / findex::kRecordSize;
  for (size_t i = 0; i < n; ++i) {
    FINDEX rec;
    findex_decode(all.data() + i * findex::kRecordSize, &rec);
    printf("%-13s %-40s %10u  %s\n", rec.file, rec.path, rec.size, local_text(rec.time).c_str());
  }
  // A partial record at the end is reported after the table, and the status stays 0.
  if (all.size() % findex::kRecordSize)
    printf("(%zu trailing bytes: not a whole record)\n", all.size() % findex::kRecordSize);
  return 0;
}

int msg_command(const Args& args) {
  if (args.size() != 2 || args[0] != "show") return fail("usage: zelvik-admin msg show FILE");
  std::vector<unsigned char> all;
  if (!slurp(args[1], &all)) return fail("cannot read message " + args[1] + ": " + strerror(errno));
  // net_decode_header is given no length, so this check is what keeps it from reading past a short
  // file.
  if (all.size() < netmsg::kHeaderSize)
    return fail(args[1] + " is " + std::to_string(all.size()) +
                " bytes, shorter than a message header (190)");
  net_msg_def m;
  net_decode_header(all.data(), &m);
  // The casts print the address parts as unsigned 16-bit numbers: a stored -1 shows as 65535.
  printf("From:      %s (%hu:%hu/%hu)\n", m.fromname, static_cast<uint16_t>(m.fm_zone),
         static_cast<uint16_t>(m.fm_net), static_cast<uint16_t>(m.fm_node));
  printf("To:        %s (%hu:%hu/%hu)\n", m.toname, static_cast<uint16_t>(m.to_zone),
         static_cast<uint16_t>(m.to_net), static_cast<uint16_t>(m.to_node));
  printf("Subject:   %s\n", m.subject);
  printf("Date:      %s\n", m.datetime);
  printf("Attribute: 0x%04X", static_cast<uint16_t>(m.attribute));
  // The bit number is also the index into kAttrNames, so the order of that table matters: 0x0011
  // has bits 0 and 4 and prints Private FileAttached.
  for (int bit = 0; bit < 16; ++bit)
    if (static_cast<uint16_t>(m.attribute) & (1u << bit)) printf(" %s", kAttrNames[bit]);
  printf("\nTimes read: %hd  Cost: %hd  Reply to: %hd  Next reply: %hd\n", m.timesread, m.cost,
         m.replyto, m.nextreply);
  printf("Text:\n");
  std::string text(all.begin() + netmsg::kHeaderSize, all.end());
  size_t nul = text.find('\0');
  // The text ends at its first NUL and what follows is not shown; without a NUL it runs to the end
  // of the file.
  if (nul != std::string::npos) text.resize(nul);
  // A carriage return ends a line and line feeds are dropped, so a CR LF pair gives one line
  // break, not two.
  for (char c : text)
    if (c != '\n') putchar(c == '\r' ? '\n' : c);
  return 0;
}

}  // namespace admin
