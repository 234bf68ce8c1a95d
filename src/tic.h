// tic.h — the TIC: its lines and values, the one table of its keywords, the reading of an
// incoming TIC and the writing of an outgoing one.
//
// A TIC is read once (tic_read) into a zelvik_tic_def, which the checks, the import, the
// forwarding, the Replaces request and the file-list line all take as it is. The
// outgoing TIC is written (tic_write) from that value and from what is ours toward one
// downlink (tic_ours_def): nothing here looks at the area table or the links, so the
// format of a TIC, both ways, is this module's and no other's.
//
// Reads and writes only the streams it is given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The keywords a TIC line may begin with, matched without regard to case; `other` is any
// other line (passed on as it came). A line whose first word begins with "pw" in any case
// is a `pw` line: it is never shown and never copied, but only the word "Pw" itself (in
// any case) gives the password.
enum class tic_key : uint8_t {
  area,
  origin,
  from,
  to,
  file,
  lfile,
  desc,
  ldesc,
  crc,
  size,
  date,
  replaces,
  magic,
  created,
  path,
  seenby,
  pw,
  other,
};

// The keyword this program writes for `key` ("Area", "Lfile", ...); "" for `other` and
// `pw`. The same table reads them (tic_key_of), so a keyword is added in one place.
const char* tic_keyword(tic_key key);
// The keyword of a line's first word.
tic_key tic_key_of(const std::string& text);

// One line of a TIC: its keyword, and its text whole, however long, without the line end
// (a NUL byte in it included).
struct tic_line_def {
  tic_key key;
  std::string text;
};

// The six values this program writes first, in this order, under these keywords.
constexpr tic_key kTicSix[6] = {tic_key::area, tic_key::origin, tic_key::from,
                                tic_key::file, tic_key::desc,   tic_key::crc};

// One incoming TIC as read: every line, and the values by keyword.
struct zelvik_tic_def {
  std::vector<tic_line_def> lines;  // every line, in order

  // Which line gives each of the six values the outgoing TIC writes first (-1: none),
  // in the order of the layout: Area, Origin, From, File, Desc, Crc. A TIC that holds
  // none of these six keywords is read by line position (lines 1 to 6), the way this
  // program read TICs before it read keywords; `placed` says so.
  int at[6] = {-1, -1, -1, -1, -1, -1};
  bool placed = false;
  int at_area() const { return at[0]; }
  int at_from() const { return at[2]; }
  int at_file() const { return at[3]; }
  int at_desc() const { return at[4]; }
  int at_crc() const { return at[5]; }

  std::string tag;     // the area tag
  std::string origin;  // the origin address, shown only
  std::string from;    // the sender's address
  std::string file;    // the File name
  std::string lfile;   // the first Lfile or Fullname name: the long name, when there is one
  std::string desc;    // the first Desc line's text (its first 499 characters)
  std::vector<std::string> ldesc;  // the Ldesc lines' texts, in order
  bool has_crc = false;
  uint32_t crc_tic = 0;  // the Crc line's value
  bool has_size = false;
  uint64_t size = 0;  // the Size line's value
  bool has_pw = false;
  std::string pw;  // never shown, never copied

  // The name the network knows the file by: the long name when the TIC gives one,
  // else the File name.
  const std::string& net_name() const { return lfile.empty() ? file : lfile; }
};

// Reads a TIC from `in` into *tic (every line, and the values by keyword); false when it
// holds no line at all.
bool tic_read(FILE* in, zelvik_tic_def* tic);

// ---- Value helpers ---------------------------------------------------------------

// The n-th word (0: the keyword) of a line, words split at tab, blank, CR and LF. A NUL
// byte is a character of its word like any other control character: it ends nothing.
std::string tic_word(const std::string& text, int n);
// The text of a keyword line: everything after the delimiter that ends its first word,
// in the line's first 499 characters (what one read of a line gave), without a CR that
// ends it. Blanks after that one delimiter stay.
std::string tic_after_keyword(const std::string& text);
// A hexadecimal number: leading white space skipped, digits in either case, reading
// stops at the first other character, no digits give 0. A value beyond 32 bits stays at
// FFFFFFFF, which no readable file's CRC can equal (that value means "no file").
uint32_t tic_hex_value(const char* s);
// Whether a name from a TIC is a bare name: no drive or directory part, no wildcard,
// not "." or "..". Any other name never names a file in our directories.
bool tic_bare_name(const std::string& name);
// Whether `pw` (the TIC's password) is the link's `link_pw`: compared without regard to
// case, and an empty password never matches.
bool tic_password_matches(const std::string& pw, const char* link_pw);

// Whether the file base can hold `name` as it is: a DOS name of up to 8 characters, at
// most one point and an extension of up to 3, each character one a DOS name may hold.
bool tic_fits_base(const std::string& name);
// The k-th short alias of a long name: up to four of its first characters that a DOS
// name holds (upper case), four hexadecimal digits of the CRC-32 of the whole name plus
// k, and up to three characters of its extension: "LONG1A2B.ZIP" for
// "LongFileName-Release-2026.zip". The same long name always gives the same aliases, on
// every system, so a file keeps its alias however often it arrives.
std::string tic_alias(const std::string& long_name, unsigned k);

// ---- The outgoing TIC -------------------------------------------------------------

// What is ours in an outgoing TIC toward one downlink.
struct tic_ours_def {
  std::string aka;    // our address toward the downlink: the From line and our Path hop
  std::string to;     // the downlink's address, for a To line
  std::string pw;     // the downlink's password
  int64_t stamp = 0;  // the time of our Path line
  // The name the downlink receives the file under (the File line); empty: the TIC's own.
  std::string file;
  // The long name for an Lfile line when the TIC had none (empty: none added).
  std::string lfile;
  std::vector<std::string> seenby;  // addresses to add as Seenby lines, in order
};

// Writes the outgoing TIC of `tic` to `out`, in this program's layout: Area, Origin,
// From (ours), File, Desc, Crc under these keywords whatever case the incoming ones had,
// "Created by", the incoming TIC's other lines in their order, its Path lines and ours,
// its Seenby lines and ours, the downlink's Pw. The incoming From, Created and Pw lines
// never leave this system; a To line names the downlink. False, with *err (errno, or 0),
// when a write failed.
bool tic_write(const zelvik_tic_def& tic, const tic_ours_def& ours, FILE* out, int* err);

// "Www Mmm dd hh:mm:ss yyyy" of a calendar time in UTC, with English names whatever the
// locale says, as our Path line gives it.
std::string tic_utc_text(int64_t t);
