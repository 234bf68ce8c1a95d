// src.h — the support library shared by every module.
//
// Owns: opening a file as a stream under a DOS sharing mode and waiting out an open that
// another program's sharing refuses (SRC_OPEN), closing it, cutting comments and tokens
// off text lines, completing directory texts, copying files, the far tables (one
// zero-filled block addressed by index) and a few text helpers. The address fields of a
// FidoNet address live in net.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// Opens `name` with DOS access flags and a sharing mode (see plat::k*). A sharing
// conflict is retried with a short pause up to a bound (plat::share_wait_limit_ms);
// the console says that the run waits and, when the bound runs out, that it gave up.
// Any other failure returns null at once.
FILE* SRC_OPEN(const char* name, int access, int share);
// Closes a stream; null is allowed. Returns 0, or EOF when buffered data could not be
// written (the disk is full): writers check it.
int SRC_CLOSE(FILE* fp);

char* SRC_COMMENT(char* str);
char* SRC_STRIP(char* str, const char* tok);
char* SRC_STR_PAS_C(char* str);

// Allocates a zero-filled table of `nbr` elements of `size` bytes at *ptr; with nbr 0 the
// count comes from the free memory (pcnt percent of it, less 20 elements), capped at
// 32767. Returns the count, a count of 0 or below (nothing allocated), or -100 when the
// allocation failed (null stored).
int SRC_ALLOCATE(void** ptr, int size, int nbr, int pcnt);
void SRC_FREE(void** ptr);

// Appends the directory separator unless the text already ends in '/', '\' or ':'.
// `cap` is the size of the buffer that holds `str`; a text with no room is left alone.
void SRC_PATH(char* str, size_t cap);
// A path's two parts, with either separator ('/' or '\'): the name after the last one,
// and the directory up to and with it ("" when there is none).
std::string src_base_name(const std::string& path);
std::string src_dir_part(const std::string& path);

// Copies `source` to `dest` (binary, truncating). Always returns 0, as its callers expect.
int SRC_COPY(const char* source, const char* dest);

// A verified copy by name (the intake copies through src_copy_checked below, which also
// checks the CRC of what lands): copies into a temporary name beside `dest`, checks
// every write and the final size, then renames it over `dest`. On failure the temporary
// file is removed, `dest` is untouched and `why` says what went wrong. Returns true when
// `dest` holds a complete copy.
bool SRC_COPY_VERIFIED(const char* source, const char* dest, std::string* why);

// The verified copy that checks what lands: copies the bytes the open of `source` found
// (an open binary stream, the one the checks read the CRC through), from its start and
// by position; the CRC-32 is computed over the very buffers written into the temporary,
// which is renamed over `dest` only when that CRC is `crc` (the value the checks
// accepted). A file changed or cut short after it was checked therefore never lands:
// `dest` stays as it was and `why` says so. With `checked` (the bytes the check read, as
// crc32_of_open keeps them, when they are the whole of what the open found), those very
// bytes are written and their CRC compared: nothing is read again.
bool src_copy_checked(FILE* source, const char* dest, uint32_t crc, std::string* why,
                      const std::string* checked = nullptr);

// How src_take_checked put the checked file in place.
enum class SrcTaken {
  linked,  // `dest` is a further name of the very file the checks read
  copied,  // `dest` holds the checked copy (another file system, or no link could be made)
  failed,  // neither: `dest` is as it was and `why` says why
};
// Puts the file under `source` (the open the checks read the CRC through) in place as
// `dest`: where both share a file system and the file is still as that open found it, by
// a further name of that very file (no byte is copied, and no other file can take its
// place in between, since the name is made from the open, not from the inbound name),
// renamed over an older `dest` in one step; else by src_copy_checked. The inbound name
// stays: the caller removes it once the area's name is on stable storage.
SrcTaken src_take_checked(FILE* source, const char* dest, uint32_t crc, std::string* why,
                          const std::string* checked = nullptr);

// The bounded wait for something another program holds: a file in a conflicting sharing
// mode (SRC_OPEN), a node's busy flag. It lasts plat::share_wait_limit_ms() in all, so a
// thing held for good never hangs the run.
class SrcWait {
 public:
  explicit SrcWait(long pause_ms);
  bool over() const;                       // the bound has run out
  bool first() const { return !paused_; }  // no pause yet: the caller says it waits
  void pause();

 private:
  int64_t start_;
  long pause_ms_;
  bool paused_ = false;
};

// Takes the append mark (plat::mark_appending) on `fp`, the stream of `name` opened for
// writing, waiting the bounded wait while another append holds it. False, with a message
// and errno, when it gave up or the mark cannot be taken.
bool src_mark_appending(FILE* fp, const char* name);

// Hold files: a file created exclusively and kept open deny read and write by the process
// that made it, for as long as it holds what the file stands for (a TIC being handled, a
// busy flag of ours, a copy under way). One that can be opened deny read and write belongs
// to nobody: its maker was killed, and it may be removed.
enum class SrcHold {
  taken,        // created; *fp holds it
  taken_over,   // one left by a killed run was removed and the file created anew
  held,         // a live process holds it
  unavailable,  // cannot be made here (*err says why; EEXIST: exists, cannot be opened)
};
// With `readable` the maker may also read back what it wrote.
SrcHold src_take_hold(const char* name, FILE** fp, int* err = nullptr, bool readable = false);
// Removes a hold file nobody holds: taken_over when removed, else held or unavailable.
SrcHold src_clear_abandoned(const char* name);
// Removes the hold file and closes it; nothing when *fp is null.
void src_drop_hold(const char* name, FILE** fp);

// Creates the hidden temporary file a verified copy or a list rewrite writes into before
// it is renamed over `dest` (binary, created exclusively, held deny read and write, open
// for reading too, so the copy can read back what landed).
// A temporary of an earlier run that was killed is removed and its name reused; one that
// a live copy holds is left alone. Null with *err on failure; *temp names the file.
FILE* src_create_temp(const char* dest, std::string* temp, int* err);
// Removes the temporaries in `dir` (a directory text, "" for the current one) that runs
// killed between making and renaming them left behind; one a live run holds stays.
void src_clear_abandoned_temps(const char* dir);

void SRC_CHANGE(char* str, char ch1, char ch2);
void* GET_PTR(void* ptr, uint32_t idx, uint32_t size);

// The decimal value at the start of `s` as atol reads it (leading white space, a sign,
// digits), kept in unsigned arithmetic so that its low bits are exact however many
// digits follow; callers cut it to the width of the field they fill.
uint32_t src_decimal(const char* s);

// ---- Binary record fields (the one codec of every fixed record) --------------------
//
// Numbers are little-endian, least significant byte first. A text field of `width`
// bytes is written with zeros after its text. Two rules differ on purpose, by record:
//   terminated — the field always keeps a NUL: at most width - 1 characters (index
//                records, netmail headers);
//   full       — the text may fill the whole field without a NUL (the file base's area
//                records, whose names fill their fields).
// The decoders read up to the NUL or the rule's limit; `out` holds width + 1 bytes.
namespace codec {
enum class Text { terminated, full };
void put16(unsigned char* p, uint16_t v);
void put32(unsigned char* p, uint32_t v);
uint16_t get16(const unsigned char* p);
uint32_t get32(const unsigned char* p);
void put_text(unsigned char* out, size_t width, const char* text, Text rule);
void get_text(const unsigned char* in, size_t width, char* out, Text rule);
}  // namespace codec

// ---- Text lines (the one line reader) -----------------------------------------------
//
// Reads a text stream in pieces as DOS reads lines: a piece ends after a line end or
// after 499 characters. The two ways its callers count lines differ on purpose:
//   pieces — each piece is a line of its own (the control file's 499-character lines as
//            DOS read them, and the netmail body's portions);
//   whole  — a longer line's pieces are one line: head() is its first piece, and next()
//            passes over what rest() did not read (the TIC, the control file's editor,
//            the file list, the Seenby marks).
// A NUL byte in a line neither hides the rest of it nor joins it to the next line: the
// pieces are moved by their length.
class SrcLines {
 public:
  enum class Mode { pieces, whole };
  static constexpr size_t kPiece = 500;  // buffer: at most 499 characters a piece

  // `piece` (at most kPiece) is the buffer a read fills: a piece holds at most piece - 1
  // characters (the netmail body takes its text in pieces of 128).
  SrcLines(FILE* in, Mode mode, size_t piece = kPiece)
      : in_(in), mode_(mode), piece_(piece < 2 || piece > kPiece ? kPiece : piece) {}
  // The next line (whole) or piece (pieces); false at the end of the stream (or with a
  // null stream).
  bool next();
  // The rest of the current line after head(), piece by piece; `sink` may be empty
  // (the rest is dropped). Afterwards the current line has been read to its end.
  void rest(const std::function<void(const char*, size_t)>& sink);

  char* head() { return head_; }
  const char* head() const { return head_; }
  size_t head_len() const { return head_len_; }
  // Whether the current piece begins a line of the file (pieces mode; always in whole).
  bool line_start() const { return starts_line_; }
  // Whether the current piece is the last of its line (a line end or the file's end
  // after it).
  bool ended() const { return ended_; }
  // Whether the current line, as far as it was read, ended in a line end (false: the
  // file ended inside it).
  bool had_line_end() const { return eol_; }

 private:
  FILE* in_;
  Mode mode_;
  size_t piece_;
  char head_[kPiece] = {0};
  size_t head_len_ = 0;
  bool ended_ = true;
  bool eol_ = true;
  bool starts_line_ = true;
};

// ---- The guarded append ---------------------------------------------------------------
//
// Appends `text` to a DOS text file (file lists, flow files) opened read and write,
// created when missing, deny write: on a line of its own (a file whose last byte is not
// a line end, or an empty one, gets one first), all of it or none of it: an append that
// a full disk broke off, or whose seek failed, is cut back to the size before it.
enum class SrcAppended { ok, cannot_open, write_failed, not_wanted };
struct SrcAppend {
  SrcAppended result = SrcAppended::ok;
  int err = 0;              // errno of the failure
  int64_t before = -1;      // the file's size before the append
  const char* why() const;  // src_error_text(err)
};
// With `only_while`, the append is made only when that file exists once `name` is open
// and held (deny write): another run's removal of it cannot slip in between the look and
// the append, since that run's rewrite of `name` waits for the hold. Else not_wanted.
// With `before_write`, it is told the size before the append once the file is held and
// before anything is written; false from it leaves the file as it was (write_failed).
SrcAppend src_append_line(const char* name, const std::string& text,
                          const char* only_while = nullptr,
                          const std::function<bool(int64_t)>& before_write = {});

// ---- Replacing a file through a temporary ------------------------------------------------
//
// Writes a new content of `dest` into a hidden temporary beside it (src_create_temp),
// through `write` (false with *err when a write failed), checks the flush and the close,
// and renames the temporary over `dest`: a run killed or a disk that fills half-way
// leaves the old file whole, never a file cut short. On failure the temporary is
// removed and `why` says what went wrong. `dest` is the exact name to rename over.
// With `wait_for_holders`, another program that holds the old `dest` in a mode that
// refuses writing is waited for first, as a plain copy's open of `dest` would wait (not
// for a caller that holds `dest` itself).
// With `only_new`, `dest` is never replaced: the rename is made only while nothing of
// that name exists (false, EEXIST in the reason, when it does).
bool src_replace_file(const char* dest, const std::function<bool(FILE*, int*)>& write,
                      bool wait_for_holders, std::string* why, bool only_new = false);

// The bytes of a file from the byte `from` on (from its start when it is shorter: it was
// rewritten since `from` was taken); empty when it cannot be read. What an interrupted
// append may have left is looked for in it.
std::string src_read_from(const char* name, int64_t from);

// Cuts off a torn append: NUL bytes that run from at or after the byte `from` up to the
// end of `name`, where a power cut kept the file's new length and lost the text written
// into it. A file of records of `unit` bytes is cut at a record's end, so a whole record
// whose last fields are NUL stays. Nothing before the NULs goes, whoever wrote it. The
// file is held as its appends hold it (deny write; with `mark`, the append mark too), so
// no append of another program lands in between. The number of bytes cut (0 for none),
// or -1 when the file cannot be opened or cut.
int64_t src_cut_torn_tail(const char* name, int64_t from, int64_t unit = 1, bool mark = false);

// One read as fgets makes it (up to a line end, at most cap - 1 bytes), giving the number
// of bytes read: a NUL byte in a line would hide the rest of it, its line end included,
// from the string functions, and the next line (a Pw line, say) would be taken for the
// rest of this one. 0 at the end of the file.
size_t src_read_piece(FILE* in, char* buf, size_t cap);

// Text from a TIC as it may be shown: each control character (C0 but tab and line
// feed, and DEL) becomes a visible stand-in in caret notation, as `cat -v` shows it
// ("^[" for ESC, "^M" for CR, "^?" for DEL), so a TIC cannot clear the SysOp's screen,
// set a window title or ask the terminal to answer. Bytes 0x80-0xFF stay: they are the
// descriptions' code-page letters. The line feed stays because it ends the program's
// own lines; no TIC text holds one (lines end there). A NUL byte of a TIC's text is one
// of them ("^@"): pass the whole text, not its c_str(), or the rest is lost from view.
// False from src_needs_stand_in when the text is shown as it is.
bool src_needs_stand_in(std::string_view text);
std::string src_visible(std::string_view text);
// src_visible for a text that must stay on one line (a file's name in a record of lines):
// a line feed becomes "^J" as well.
std::string src_visible_line(std::string_view text);

// A calendar time as the local time with its offset from UTC, "2026-12-26 05:49:56 +0100":
// how the log's dated line and a refused TIC's record say when. "" when it cannot be
// shown.
std::string src_local_time_text(int64_t t);

// Why a write failed, for a message: strerror(err), or "write error" when the failure set
// no errno (a short write on a full disk need not).
const char* src_error_text(int err);

// Copies text into a fixed field of `cap` bytes, never past it; true when it fitted.
bool src_copy_field(char* field, size_t cap, const char* text);
// Case-insensitive equality of two texts (ASCII letters, as the C locale has it). With a
// whole text first (a TIC's value), every byte of it counts: a NUL inside it does not end
// it, so no part of it stands for the whole. Each stops at the first difference: the
// area lookup compares a tag with every area's.
bool src_same_text(const char* a, const char* b);
bool src_same_text(std::string_view a, const char* b);
