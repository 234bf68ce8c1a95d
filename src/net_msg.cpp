// net_msg.cpp — the stored-message writer: one netmail as a numbered "*.msg" file.
//
// A message is the 190-byte header (encoded field by field, little-endian, every byte
// after a text's terminator zero), the text copied from a DOS text file in lines of at
// most 128 characters ending in CR LF, an optional origin line and a closing NUL. The
// message number comes from msg_idx, shared by every directory and only ever growing,
// so the messages of one run are numbered in the order they were written. Numbers start
// at 2: Linux netmail tools keep 1.msg as their high-water mark (the number of the last
// message they have scanned), so a message written as 1.msg is skipped by one and
// overwritten by another.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "net.h"
#include "platform.h"
#include "scrn.h"
#include "src.h"

namespace {

// Next number to try; kFirstNumber at program start.
constexpr int16_t kFirstNumber = 2;
int16_t msg_idx = kFirstNumber;

constexpr int kMessageAccess = 0x8102;  // binary, write-only, created new
constexpr int kTextAccess = 0x4001;     // text, read-only
constexpr int kTextShare = 0x40;        // deny none: the log's own stream may hold it
constexpr int16_t kFileAttached = 0x0010;
// How many numbers one call may try before it gives up: every usable 16-bit number once.
constexpr int kNumberSpace = 65536 - kFirstNumber;

// The date field's text until the clock's reading replaces it.
constexpr char kDateStart[] = "19 Dec 92  10:17:00";
// English month names, whatever the host's locale says.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr size_t kPortion = 129;  // line buffer: at most 128 characters a portion

void put16(unsigned char* out, int16_t v) {
  codec::put16(out, static_cast<uint16_t>(v));
}
int16_t get16(const unsigned char* in) {
  return static_cast<int16_t>(codec::get16(in));
}
// A text field on disk keeps its terminator (the terminated rule).
constexpr codec::Text kTexts = codec::Text::terminated;

// "%d %b %y  %H:%M:%S" of the clock's local time: always 19 characters. A breakdown
// out of range leaves the starting text, so the field never holds a malformed date.
void format_date(char* out, size_t cap) {
  src_copy_field(out, cap, kDateStart);
  struct tm lt;
  memset(&lt, 0, sizeof lt);
  plat::local_time(plat::clock().now(), &lt);
  if (lt.tm_mon < 0 || lt.tm_mon > 11 || lt.tm_mday < 1 || lt.tm_mday > 31 || lt.tm_hour < 0 ||
      lt.tm_hour > 23 || lt.tm_min < 0 || lt.tm_min > 59 || lt.tm_sec < 0 || lt.tm_sec > 60)
    return;
  int yy = ((lt.tm_year % 100) + 100) % 100;  // 1900 is a whole century
  snprintf(out, cap, "%02d %s %02d  %02d:%02d:%02d", lt.tm_mday, kMonths[lt.tm_mon], yy, lt.tm_hour,
           lt.tm_min, lt.tm_sec);
}

const char* text_or_empty(const char* s) {
  return s ? s : "";
}

std::string message_name(const char* outbound, int16_t number) {
  char num[16];
  snprintf(num, sizeof num, "%hu.msg", static_cast<unsigned short>(number));
  return std::string(text_or_empty(outbound)) + num;
}

// Picks the next free number from msg_idx on and creates its file. A number is taken when
// a file of that number exists in any case ("7.MSG" as well as "7.msg"), or when the
// exclusive create finds that another process has just made it: no message is ever
// overwritten. Null when the file cannot be created; the name tried is in *name.
FILE* create_message(const char* outbound, std::string* name) {
  for (int tries = 0; tries < kNumberSpace; ++tries) {
    // 0.msg and 1.msg are never written, not even after the 16-bit counter wraps.
    if (static_cast<uint16_t>(msg_idx) < static_cast<uint16_t>(kFirstNumber))
      msg_idx = kFirstNumber;
    *name = message_name(outbound, msg_idx);
    msg_idx = static_cast<int16_t>(msg_idx + 1);
    if (plat::file_exists(name->c_str())) continue;
    plat::OpenResult result = plat::OpenResult::failed;
    int err = 0;
    FILE* fp = plat::create_exclusive(name->c_str(), kMessageAccess, &result, &err);
    if (fp) return fp;
    if (result == plat::OpenResult::sharing_conflict || err == EEXIST) continue;
    SCRN_LOG("Can't Create Message ");
    SCRN_LOG(name->c_str());
    SCRN_LOG("\n");
    return nullptr;
  }
  SCRN_LOG("No Free Message Number In ");
  SCRN_LOG(text_or_empty(outbound));
  SCRN_LOG("\n");
  return nullptr;
}

bool put(FILE* fp, const void* data, size_t n) {
  return n == 0 || fwrite(data, 1, n, fp) == n;
}
bool put(FILE* fp, const char* text) {
  return put(fp, text, strlen(text));
}

// Copies the text file's lines into the message, each ending in CR LF, then one empty
// line. A line longer than a portion becomes several message lines; the line end that
// follows a portion filled to the last character closes that line and adds no empty
// one. A file that cannot be opened gives no text and no empty line.
bool put_body(FILE* out, const char* inp) {
  if (!inp) return true;
  FILE* in = SRC_OPEN(inp, kTextAccess, kTextShare);
  if (!in) return true;
  bool ok = true;
  bool full = false;  // the last portion filled the buffer without reaching its line end
  SrcLines rd(in, SrcLines::Mode::pieces, kPortion);
  while (ok && rd.next()) {
    char* buf = rd.head();
    bool ended = rd.ended() && rd.head_len() > 0 && buf[rd.head_len() - 1] == '\n';
    SRC_STRIP(buf, "\n");
    if (full && ended && buf[0] == 0) {
      full = false;
      continue;
    }
    full = !ended && strlen(buf) == kPortion - 1;
    ok = put(out, buf) && put(out, "\r\n");
  }
  SRC_CLOSE(in);
  return ok && put(out, "\r\n");
}

// The header holds zone, net and node only: a point on either side is named by the
// FMPT and TOPT kludge lines at the start of the text (FTS-4001), so that a tracker
// routes the message to the point and not to its boss node.
bool put_points(FILE* out, int16_t to_point, int16_t from_point) {
  char line[32];
  if (from_point != 0) {
    snprintf(line, sizeof line, "\001FMPT %hu\r\n", static_cast<unsigned short>(from_point));
    if (!put(out, line)) return false;
  }
  if (to_point != 0) {
    snprintf(line, sizeof line, "\001TOPT %hu\r\n", static_cast<unsigned short>(to_point));
    if (!put(out, line)) return false;
  }
  return true;
}

bool put_origin(FILE* out, const char* origin, int16_t zone, int16_t net, int16_t node) {
  if (!origin) return true;
  char addr[32];
  snprintf(addr, sizeof addr, " (%hu:%hu/%hu)\r\n", static_cast<unsigned short>(zone),
           static_cast<unsigned short>(net), static_cast<unsigned short>(node));
  return put(out, " * Origin: ") && put(out, origin) && put(out, addr);
}

// The mailer finds an attached file by the subject: a cut path names another file.
void warn_cut_subject(const char* subject, int16_t attrib) {
  if (!(attrib & kFileAttached) || strlen(subject) < sizeof(net_msg_def::subject)) return;
  char head[64];
  snprintf(head, sizeof head, "Subject cut to %zu characters: the mailer may not find ",
           sizeof(net_msg_def::subject) - 1);
  SCRN_LOG(head);
  SCRN_LOG(subject);
  SCRN_LOG("\n");
}

}  // namespace

void net_encode_header(const net_msg_def& m, unsigned char out[netmsg::kHeaderSize]) {
  using namespace netmsg;
  codec::put_text(out + kFromName, sizeof m.fromname, m.fromname, kTexts);
  codec::put_text(out + kToName, sizeof m.toname, m.toname, kTexts);
  codec::put_text(out + kSubject, sizeof m.subject, m.subject, kTexts);
  codec::put_text(out + kDateTime, sizeof m.datetime, m.datetime, kTexts);
  put16(out + kTimesRead, m.timesread);
  put16(out + kToNode, m.to_node);
  put16(out + kFmNode, m.fm_node);
  put16(out + kCost, m.cost);
  put16(out + kFmNet, m.fm_net);
  put16(out + kToNet, m.to_net);
  put16(out + kToZone, m.to_zone);
  put16(out + kFmZone, m.fm_zone);
  memcpy(out + kFill, m.fill, sizeof m.fill);
  put16(out + kReplyTo, m.replyto);
  put16(out + kAttribute, m.attribute);
  put16(out + kNextReply, m.nextreply);
}

void net_decode_header(const unsigned char in[netmsg::kHeaderSize], net_msg_def* m) {
  using namespace netmsg;
  codec::get_text(in + kFromName, sizeof m->fromname, m->fromname, kTexts);
  codec::get_text(in + kToName, sizeof m->toname, m->toname, kTexts);
  codec::get_text(in + kSubject, sizeof m->subject, m->subject, kTexts);
  codec::get_text(in + kDateTime, sizeof m->datetime, m->datetime, kTexts);
  m->timesread = get16(in + kTimesRead);
  m->to_node = get16(in + kToNode);
  m->fm_node = get16(in + kFmNode);
  m->cost = get16(in + kCost);
  m->fm_net = get16(in + kFmNet);
  m->to_net = get16(in + kToNet);
  m->to_zone = get16(in + kToZone);
  m->fm_zone = get16(in + kFmZone);
  memcpy(m->fill, in + kFill, sizeof m->fill);
  m->replyto = get16(in + kReplyTo);
  m->attribute = get16(in + kAttribute);
  m->nextreply = get16(in + kNextReply);
}

int16_t NET_MAKE_MSG(const char* outbound, const char* from, const char* to, const char* subject,
                     const char* origin, const char* inp, int16_t to_zone, int16_t to_net,
                     int16_t to_node, int16_t from_zone, int16_t from_net, int16_t from_node,
                     int16_t attrib) {
  net_make_msg(outbound, from, to, subject, origin, inp, {to_zone, to_net, to_node, 0},
               {from_zone, from_net, from_node, 0}, attrib);
  return 0;
}

bool net_make_msg(const char* outbound, const char* from, const char* to, const char* subject,
                  const char* origin, const char* inp, const net_addr_def& to_addr,
                  const net_addr_def& from_addr, int16_t attrib, std::string* written,
                  int* sys_errno) {
  if (sys_errno) *sys_errno = 0;
  const int16_t to_zone = to_addr.zone, to_net = to_addr.net, to_node = to_addr.node;
  const int16_t from_zone = from_addr.zone, from_net = from_addr.net, from_node = from_addr.node;
  net_msg_def m;
  memset(&m, 0, sizeof m);
  format_date(m.datetime, sizeof m.datetime);

  std::string name;
  errno = 0;
  FILE* fp = create_message(outbound, &name);
  if (!fp) {
    if (sys_errno) *sys_errno = errno;
    return false;
  }

  subject = text_or_empty(subject);
  src_copy_field(m.fromname, sizeof m.fromname, text_or_empty(from));
  src_copy_field(m.toname, sizeof m.toname, text_or_empty(to));
  src_copy_field(m.subject, sizeof m.subject, subject);
  warn_cut_subject(subject, attrib);
  m.to_zone = to_zone;
  m.to_net = to_net;
  m.to_node = to_node;
  m.fm_zone = from_zone;
  m.fm_net = from_net;
  m.fm_node = from_node;
  m.attribute = attrib;

  unsigned char header[netmsg::kHeaderSize];
  net_encode_header(m, header);
  errno = 0;
  bool ok = put(fp, header, sizeof header) && put_points(fp, to_addr.point, from_addr.point) &&
            put_body(fp, inp) && put_origin(fp, origin, from_zone, from_net, from_node) &&
            put(fp, "", 1);
  int err = errno;
  if (SRC_CLOSE(fp) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (sys_errno) *sys_errno = err;
    // A cut message would still be sent; better none and a line that says so.
    plat::remove_file(name.c_str());
    SCRN_LOG("Can't Write Message ");
    SCRN_LOG(name.c_str());
    SCRN_LOG("\n");
    return false;
  }
  if (written) *written = name;
  return true;
}

bool net_read_stored(const char* name, size_t max_text, net_stored_msg_def* out, std::string* why) {
  FILE* in = SRC_OPEN(name, plat::kBinary | plat::kRead, plat::kDenyNone);
  if (!in) {
    if (why) *why = std::string("cannot read ") + name + ": " + strerror(errno ? errno : EIO);
    return false;
  }
  // One byte more than the limit tells a text that is longer.
  const size_t want = netmsg::kHeaderSize + max_text + 1;
  std::string bytes(want, '\0');
  size_t got = fread(bytes.data(), 1, want, in);
  bool failed = ferror(in) != 0;
  SRC_CLOSE(in);
  if (failed) {
    if (why) *why = std::string("cannot read ") + name;
    return false;
  }
  bytes.resize(got);
  if (got < netmsg::kHeaderSize) {
    if (why)
      *why = std::string(name) + " is " + std::to_string(got) + " bytes, shorter than the " +
             std::to_string(netmsg::kHeaderSize) + "-byte header of a stored message";
    return false;
  }
  net_decode_header(reinterpret_cast<const unsigned char*>(bytes.data()), &out->header);
  std::string text = bytes.substr(netmsg::kHeaderSize);
  size_t nul = text.find('\0');
  out->cut = false;
  out->ended = nul != std::string::npos;
  if (nul != std::string::npos) {
    text.resize(nul);
  } else if (text.size() > max_text) {
    text.resize(max_text);
    out->cut = true;
  }
  out->text = std::move(text);
  out->bytes = std::move(bytes);
  return true;
}

bool net_set_attribute(const char* name, int16_t attribute, std::string* why) {
  FILE* fp = SRC_OPEN(name, plat::kBinary | plat::kReadWrite, plat::kDenyNone);
  auto fail = [&](const std::string& what, int err) {
    if (why) *why = what + std::string(name) + ": " + strerror(err ? err : EIO);
    SRC_CLOSE(fp);
    return false;
  };
  if (!fp) return fail("cannot open ", errno);
  unsigned char header[netmsg::kHeaderSize];
  if (plat::read_at(fp, header, sizeof header, 0) != static_cast<int64_t>(sizeof header))
    return fail("cannot read the header of ", errno);
  net_msg_def m;
  net_decode_header(header, &m);
  m.attribute = attribute;
  unsigned char encoded[netmsg::kHeaderSize];
  net_encode_header(m, encoded);
  if (!plat::write_at(fp, encoded + netmsg::kAttribute, 2, netmsg::kAttribute))
    return fail("cannot write the attribute of ", errno);
  if (int err = plat::sync_stream(fp)) return fail("cannot sync ", err);
  if (SRC_CLOSE(fp) != 0) {
    fp = nullptr;
    return fail("cannot close ", errno);
  }
  return true;
}

bool net_write_stored(const char* dir, const net_msg_def& header, const std::string& text,
                      std::string* written, std::string* why, bool sync_dir) {
  // Above every number in the directory: a tosser that keeps a high-water mark scans
  // only the numbers above it, and a gap below may be a message it has already taken.
  int highest = 0;
  for (const std::string& n :
       plat::find_names((std::string(text_or_empty(dir)) + "*.msg").c_str())) {
    size_t digits = strspn(n.c_str(), "0123456789");
    if (digits == 0 || digits > 5 || digits + 4 != n.size()) continue;
    highest = std::max(highest, atoi(n.c_str()));
  }
  if (highest + 1 > static_cast<uint16_t>(msg_idx)) msg_idx = static_cast<int16_t>(highest + 1);
  net_msg_def h = header;
  if (h.datetime[0] == 0) format_date(h.datetime, sizeof h.datetime);
  unsigned char encoded[netmsg::kHeaderSize];
  net_encode_header(h, encoded);
  for (int tries = 0; tries < kNumberSpace; ++tries) {
    if (static_cast<uint16_t>(msg_idx) < static_cast<uint16_t>(kFirstNumber)) {
      if (why) *why = std::string("no free message number in ") + text_or_empty(dir);
      return false;
    }
    const std::string name = message_name(dir, msg_idx);
    msg_idx = static_cast<int16_t>(msg_idx + 1);
    if (plat::name_in_use(name.c_str())) continue;
    std::string temp;
    int err = 0;
    FILE* out = src_create_temp(name.c_str(), &temp, &err);
    if (!out) {
      if (why) *why = "cannot create " + temp + ": " + strerror(err ? err : EIO);
      return false;
    }
    bool ok =
        put(out, encoded, sizeof encoded) && put(out, text.data(), text.size()) && put(out, "", 1);
    err = ok ? plat::sync_stream(out) : (errno ? errno : EIO);
    if (SRC_CLOSE(out) != 0 && err == 0) err = errno ? errno : EIO;
    if (err == 0 && plat::rename_new(temp.c_str(), name.c_str()) != 0) {
      err = errno;
      plat::remove_file(temp.c_str());
      if (err == EEXIST) continue;  // another program took the number meanwhile
      if (why) *why = "cannot rename " + temp + " to " + name + ": " + strerror(err);
      return false;
    }
    if (err != 0) {
      plat::remove_file(temp.c_str());
      if (why) *why = "cannot write " + temp + ": " + strerror(err);
      return false;
    }
    if (int e = sync_dir ? plat::sync_directory_of(name.c_str()) : 0) {
      if (why) *why = "cannot sync the directory of " + name + ": " + strerror(e);
      if (written) *written = name;
      return false;
    }
    if (written) *written = name;
    return true;
  }
  if (why) *why = std::string("no free message number in ") + text_or_empty(dir);
  return false;
}

void net_reset() {
  msg_idx = kFirstNumber;
}
