// net.h — FidoNet addresses and stored messages.
//
// Owns: reading zone, net and node out of an address text, and writing one netmail as a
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
// "zone:net/node" with each number as its unsigned 16-bit pattern (-1 shows as 65535),
// as every message that names a node writes it.
std::string net_address_text(int16_t zone, int16_t net, int16_t node);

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

// Puts msg_idx back to 1 (a new run in the same process: tests).
void net_reset();
