// net.h — FidoNet addresses and stored messages.
//
// Owns: reading an address text (zone, net, node and point; a 5D "@domain" is read and
// ignored), the text of an address, and writing one netmail as a
// numbered "*.msg" file in the FTS-0001 stored-message layout (a 190-byte header encoded
// field by field, little-endian, then the text and a closing NUL). The message counter
// msg_idx lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

int16_t NET_ZONE(const char* str);
int16_t NET_NET(const char* str);
int16_t NET_NODE(const char* str);

// One FidoNet address; point 0 is the node itself, any other point a system of its own
// that the node serves.
struct net_addr_def {
  int16_t zone;
  int16_t net;
  int16_t node;
  int16_t point;
};
// Reads an address text of the forms "zone:net/node", "zone:net/node.point", either one
// followed by a 5D "@domain" (read and ignored), or "net/node[.point]" (zone 0). `out`
// always receives the numbers, zone, net and node exactly as NET_ZONE, NET_NET and
// NET_NODE read them and the point from the number after the node's '.' (0 without one),
// so that a caller that tolerates a sloppy text reads it as before. The result says
// whether the text is one of those forms, each number 0 to 65535 and nothing else in it.
bool net_read_address(const char* text, net_addr_def* out);
// "zone:net/node" with each number as its unsigned 16-bit pattern (-1 shows as 65535),
// as every message that names a node writes it; a point other than 0 adds ".point".
std::string net_address_text(int16_t zone, int16_t net, int16_t node, int16_t point = 0);
std::string net_address_text(const net_addr_def& a);

// Field layout of the stored-message header.
namespace netmsg {
constexpr size_t kHeaderSize = 190;
constexpr size_t kFromName = 0, kToName = 36, kSubject = 72, kDateTime = 144;
constexpr size_t kTimesRead = 164, kToNode = 166, kFmNode = 168, kCost = 170, kFmNet = 172;
constexpr size_t kToNet = 174, kToZone = 176, kFmZone = 178, kFill = 180, kReplyTo = 184;
constexpr size_t kAttribute = 186, kNextReply = 188;
}  // namespace netmsg

struct net_msg_def {
  char fromname[36];
  char toname[36];
  char subject[72];
  char datetime[20];
  int16_t timesread, to_node, fm_node, cost, fm_net, to_net, to_zone, fm_zone;
  char fill[4];
  int16_t replyto, attribute, nextreply;
};
void net_encode_header(const net_msg_def& m, unsigned char out[netmsg::kHeaderSize]);
void net_decode_header(const unsigned char in[netmsg::kHeaderSize], net_msg_def* m);

int16_t NET_MAKE_MSG(const char* outbound, const char* from, const char* to, const char* subject,
                     const char* origin, const char* inp, int16_t to_zone, int16_t to_net,
                     int16_t to_node, int16_t from_zone, int16_t from_net, int16_t from_node,
                     int16_t attrib);

// NET_MAKE_MSG between two addresses that may be points: the header names zone, net and
// node, and a point other than 0 is written as an FMPT (sender) or TOPT (addressee)
// kludge line before the text. NET_MAKE_MSG is this with point 0 on both sides. True
// when the message was written whole (*written names its file), false when it could not
// be created or written (nothing is left of it; the log says which, *sys_errno why).
bool net_make_msg(const char* outbound, const char* from, const char* to, const char* subject,
                  const char* origin, const char* inp, const net_addr_def& to_addr,
                  const net_addr_def& from_addr, int16_t attrib, std::string* written = nullptr,
                  int* sys_errno = nullptr);

// ---- Stored messages read and written whole (the netmail directory FileFix answers in)

// FTS-0001 attribute bits these functions are used with.
namespace netattr {
constexpr int16_t kPrivate = 0x0001;
constexpr int16_t kReceived = 0x0004;
constexpr int16_t kLocal = 0x0100;
}  // namespace netattr

// One stored message read: its header and its text (the bytes after the header up to
// the first NUL or the file's end).
struct net_stored_msg_def {
  net_msg_def header;
  std::string text;
  bool cut = false;    // the text was longer than the limit the reader was given: cut there
  bool ended = false;  // the text ends in its NUL (a message still being written does not)
  std::string bytes;   // the file's bytes as read (header and text), for recognising it
};
// Reads the message file `name`, at most `max_text` bytes of its text. False with *why
// when it cannot be read or is shorter than a header.
bool net_read_stored(const char* name, size_t max_text, net_stored_msg_def* out, std::string* why);
// Sets the attribute word of the message file `name` in place (its two bytes only, so
// every other byte of the message stays as its writer left it), synced to the disk.
bool net_set_attribute(const char* name, int16_t attribute, std::string* why);
// Writes a message whole or not at all: `header` (encoded field by field) then `text`
// and the closing NUL, into a temporary that is synced and then renamed to the next free
// number in `dir` (above every number there, and above the numbers this run used), the
// directory synced. A mailer or tosser never sees a message half written, and a power
// cut never leaves one. An empty date field gets the clock's local time. *written names
// the file. False with *why: nothing is left.
// With `sync_dir` false the directory is not synced: a caller that writes several
// messages syncs it once after the last (plat::sync_directory_of) before anything that
// depends on them.
bool net_write_stored(const char* dir, const net_msg_def& header, const std::string& text,
                      std::string* written, std::string* why, bool sync_dir = true);

// Puts msg_idx back to 1 (a new run in the same process: tests).
void net_reset();
