// tic.cpp — the TIC format, both ways: the keyword table, the reading of an incoming TIC
// and the writing of an outgoing one. See tic.h.
#include "tic.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "crc32.h"
#include "platform.h"
#include "src.h"

namespace {

constexpr size_t kPiece = 499;  // what one read of the old line reader gave
constexpr const char* kDelims = "\t \r\n";

// The one keyword table: each key with the keyword this program writes. The reader also
// takes the aliases that follow a key's first entry ("Fullname" for an Lfile line).
struct KeyWord {
  const char* word;
  tic_key key;
};
constexpr KeyWord kKeyWords[] = {
    {"Area", tic_key::area},         {"Origin", tic_key::origin},
    {"From", tic_key::from},         {"To", tic_key::to},
    {"File", tic_key::file},         {"Lfile", tic_key::lfile},
    {"Fullname", tic_key::lfile},    {"Desc", tic_key::desc},
    {"Ldesc", tic_key::ldesc},       {"Crc", tic_key::crc},
    {"Size", tic_key::size},         {"Date", tic_key::date},
    {"Replaces", tic_key::replaces}, {"Magic", tic_key::magic},
    {"Created", tic_key::created},   {"Path", tic_key::path},
    {"Seenby", tic_key::seenby},
};

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number of a Size line; false when it holds none.
bool decimal_value(const std::string& text, uint64_t* out) {
  size_t p = text.find_first_not_of(kDelims);
  if (p == std::string::npos || text[p] < '0' || text[p] > '9') return false;
  uint64_t v = 0;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(text[p] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

const char* tic_keyword(tic_key key) {
  for (const KeyWord& k : kKeyWords)
    if (k.key == key) return k.word;
  return "";
}

tic_key tic_key_of(const std::string& text) {
  const std::string w = tic_word(text, 0);
  if (strncasecmp(w.c_str(), "pw", 2) == 0) return tic_key::pw;
  for (const KeyWord& k : kKeyWords)
    if (src_same_text(w, k.word)) return k.key;
  return tic_key::other;
}

std::string tic_word(const std::string& text, int n) {
  size_t end = 0;
  for (;;) {
    const size_t start = text.find_first_not_of(kDelims, end);
    if (start == std::string::npos) return "";
    end = text.find_first_of(kDelims, start);
    if (n-- == 0) return text.substr(start, end == std::string::npos ? end : end - start);
    if (end == std::string::npos) return "";
  }
}

std::string tic_after_keyword(const std::string& text) {
  std::string head = text.substr(0, kPiece);
  size_t p = head.find_first_not_of(kDelims);
  if (p == std::string::npos) return "";
  p = head.find_first_of(kDelims, p);
  if (p == std::string::npos) return "";
  std::string rest = head.substr(p + 1);
  rest = rest.substr(0, rest.find('\n'));
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  return rest;
}

uint32_t tic_hex_value(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  uint64_t v = 0;
  for (int d; (d = hex_digit(*p)) >= 0; ++p) {
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFu) v = 0x100000000u;  // saturated; stays above 32 bits
  }
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

bool tic_bare_name(const std::string& name) {
  return !name.empty() && name.find_first_of(":\\/*?") == std::string::npos && name != "." &&
         name != "..";
}

namespace {
// The characters a DOS file name holds besides letters and digits.
bool dos_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != 0 && strchr("!#$%&'()-@^_`{}~", c) != nullptr);
}
}  // namespace

bool tic_fits_base(const std::string& name) {
  const size_t dot = name.find('.');
  const std::string stem = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (stem.empty() || stem.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (unsigned char c : stem + ext)
    if (!dos_char(c)) return false;
  return true;
}

std::string tic_alias(const std::string& long_name, unsigned k) {
  const size_t dot = long_name.rfind('.');
  const std::string stem = long_name.substr(0, dot == 0 ? std::string::npos : dot);
  const std::string ext =
      dot == std::string::npos || dot == 0 ? std::string() : long_name.substr(dot + 1);
  auto short_of = [](const std::string& from, size_t most) {
    std::string out;
    for (unsigned char c : from)
      if (out.size() < most && dos_char(c) && c != '~')
        out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
  };
  std::string alias = short_of(stem, 4);
  if (alias.empty()) alias = "F";
  const uint32_t h = crc32::of(long_name.data(), long_name.size());
  char hex[8];
  snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>((h + k) & 0xFFFFu));
  alias += hex;
  const std::string e = short_of(ext, 3);
  return e.empty() ? alias : alias + "." + e;
}

bool tic_password_matches(const std::string& pw, const char* link_pw) {
  return !pw.empty() && src_same_text(pw, link_pw);
}

bool tic_read(FILE* in, zelvik_tic_def* tic) {
  zelvik_tic_def& t = *tic;
  t = zelvik_tic_def{};
  SrcLines rd(in, SrcLines::Mode::whole);
  while (rd.next()) {
    std::string text(rd.head(), rd.head_len());
    rd.rest([&](const char* piece, size_t len) { text.append(piece, len); });
    if (rd.had_line_end()) text.pop_back();
    t.lines.push_back({tic_key_of(text), text});
  }

  const int n = static_cast<int>(t.lines.size());
  for (int i = 0; i < n; ++i)
    for (int v = 0; v < 6; ++v)
      if (t.lines[static_cast<size_t>(i)].key == kTicSix[v] && t.at[v] < 0) t.at[v] = i;
  // A TIC that names none of the six by keyword is read by their places; a password line
  // in one of those places gives nothing there.
  t.placed = true;
  for (int v : t.at) t.placed = t.placed && v < 0;
  for (int i = 0; t.placed && i < 6 && i < n; ++i) {
    tic_line_def& line = t.lines[static_cast<size_t>(i)];
    if (line.key == tic_key::pw) continue;
    line.key = kTicSix[i];
    t.at[i] = i;
  }

  auto value = [&](int at, int w) {
    return at < 0 ? std::string() : tic_word(t.lines[static_cast<size_t>(at)].text, w);
  };
  t.tag = value(t.at[0], 1);
  t.origin = value(t.at[1], 1);
  t.from = value(t.at[2], 1);
  t.file = value(t.at[3], 1);
  if (t.at_desc() >= 0) t.desc = tic_after_keyword(t.lines[static_cast<size_t>(t.at_desc())].text);
  if (t.at_crc() >= 0) {
    const std::string v = tic_after_keyword(t.lines[static_cast<size_t>(t.at_crc())].text);
    t.crc_tic = tic_hex_value(v.c_str());
    t.has_crc = v.find_first_not_of(kDelims) != std::string::npos;
  }
  bool pw_seen = false;
  for (const tic_line_def& line : t.lines) {
    if (line.key == tic_key::lfile && t.lfile.empty()) t.lfile = tic_word(line.text, 1);
    if (line.key == tic_key::ldesc) t.ldesc.push_back(tic_after_keyword(line.text));
    if (line.key == tic_key::size && !t.has_size)
      t.has_size = decimal_value(tic_after_keyword(line.text), &t.size);
    // The first line whose keyword is "Pw" gives the password (or, without a value, none).
    if (line.key == tic_key::pw && !pw_seen && src_same_text(tic_word(line.text, 0), "pw")) {
      pw_seen = true;
      t.pw = tic_word(line.text, 1);
      t.has_pw = !t.pw.empty();
    }
  }
  return n > 0;
}

std::string tic_utc_text(int64_t t) {
  static const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  plat::utc_time(t, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[(tm.tm_wday % 7 + 7) % 7],
           kMonths[(tm.tm_mon % 12 + 12) % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
           tm.tm_year + 1900);
  return buf;
}

bool tic_write(const zelvik_tic_def& tic, const tic_ours_def& ours, FILE* out, int* err) {
  *err = 0;
  // The whole TIC is made here and handed to the stream in one write: a hub's TIC carries
  // a Seenby line for each of its downlinks, and is written once for each of them.
  std::string whole;
  auto line = [&](const std::string& text) {
    whole += text;
    whole += '\n';
  };
  // One of the six: its keyword as this program writes it, then the incoming line's text
  // after its own keyword, byte for byte.
  auto value = [&](int v, const std::string& replace) {
    const int at = tic.at[v];
    if (at < 0) return;
    const std::string& text = tic.lines[static_cast<size_t>(at)].text;
    if (!replace.empty()) return line(std::string(tic_keyword(kTicSix[v])) + " " + replace);
    const char* rest = text.c_str() + strspn(text.c_str(), kDelims);
    rest += strcspn(rest, kDelims);
    if (*rest) ++rest;
    const size_t skip = static_cast<size_t>(rest - text.c_str());
    line(std::string(tic_keyword(kTicSix[v])) + " " + text.substr(skip));
  };

  value(0, "");
  value(1, "");
  line("From " + ours.aka);
  value(3, ours.file);
  value(4, "");
  value(5, "");
  line("Created by Zelvik 1.05");
  if (!ours.lfile.empty()) line("Lfile " + ours.lfile);

  for (size_t i = 0; i < tic.lines.size(); ++i) {
    const tic_line_def& l = tic.lines[i];
    bool six = false;
    for (int v : tic.at) six = six || v == static_cast<int>(i);
    if (six) continue;
    switch (l.key) {
      case tic_key::area:  // a second one: the first stands in its place above
      case tic_key::origin:
      case tic_key::file:
      case tic_key::crc:
      case tic_key::from:
      case tic_key::created:
      case tic_key::pw:
      case tic_key::path:  // written below, in their own order
      case tic_key::seenby:
        break;
      case tic_key::to:
        // Several processors refuse a TIC that is addressed to another node.
        line("To " + ours.to);
        break;
      default:
        line(l.text);
    }
  }

  for (const tic_line_def& l : tic.lines)
    if (l.key == tic_key::path) line(l.text);
  char hop[128];
  snprintf(hop, sizeof hop, "Path %s %lu ", ours.aka.c_str(),
           static_cast<unsigned long>(static_cast<uint32_t>(ours.stamp)));
  line(hop + tic_utc_text(ours.stamp) + " GMT");

  for (const tic_line_def& l : tic.lines)
    if (l.key == tic_key::seenby) line(l.text);
  for (const std::string& a : ours.seenby) {
    whole += "Seenby ";
    line(a);
  }
  line("Pw " + ours.pw);
  if (fwrite(whole.data(), 1, whole.size(), out) != whole.size()) {
    *err = errno;
    return false;
  }
  return true;
}
