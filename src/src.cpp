// src.cpp — the support library: shared-mode opens with their wait, line helpers,
// directory texts, file copies and the far tables.
#include "src.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "crc32.h"
#include "platform.h"
#include "scrn.h"

namespace {

// The pause between two tries of an open that another program's sharing refuses.
constexpr long kSharePauseMs = 5;

void say_about(const char* what, const char* name, const char* tail) {
  std::string text = std::string(what) + name + tail;
  SCRN_SEND(text.c_str());
}

}  // namespace

SrcWait::SrcWait(long pause_ms) : start_(plat::monotonic_ms()), pause_ms_(pause_ms) {}

bool SrcWait::over() const {
  // Whole milliseconds on both ends: one more than the bound is surely past it.
  return plat::monotonic_ms() - start_ > plat::share_wait_limit_ms();
}

void SrcWait::pause() {
  paused_ = true;
  plat::pause_ms(pause_ms_);
}

FILE* SRC_OPEN(const char* name, int access, int share) {
  SrcWait wait(kSharePauseMs);
  for (;;) {
    plat::OpenResult result = plat::OpenResult::failed;
    int err = 0;
    FILE* fp = plat::open_stream(name, access, share, &result, &err);
    if (fp) return fp;
    if (result != plat::OpenResult::sharing_conflict) {
      errno = err;
      return nullptr;
    }
    // Another program holds the file in a mode that refuses this open: wait for it,
    // but not for ever, so a file held for good does not hang the run.
    if (wait.over()) {
      say_about("Gave up waiting for ", name, "\n");
      errno = err;
      return nullptr;
    }
    if (wait.first()) say_about("Waiting for ", name, ": in use by another program..\n");
    wait.pause();
  }
}

bool src_mark_appending(FILE* fp, const char* name) {
  // Another append holds the mark for the length of one write: no message while waiting.
  SrcWait wait(kSharePauseMs);
  for (;;) {
    plat::OpenResult r = plat::mark_appending(fp);
    if (r == plat::OpenResult::ok) return true;
    if (r != plat::OpenResult::sharing_conflict) return false;
    if (wait.over()) {
      say_about("Gave up waiting for ", name, "\n");
      errno = EACCES;
      return false;
    }
    wait.pause();
  }
}

SrcHold src_clear_abandoned(const char* name) {
  plat::OpenResult r = plat::OpenResult::failed;
  FILE* fp = plat::open_stream(name, plat::kBinary | plat::kWrite, plat::kDenyReadWrite, &r);
  if (!fp) return r == plat::OpenResult::sharing_conflict ? SrcHold::held : SrcHold::unavailable;
  bool gone = plat::remove_file(name) == 0;
  SRC_CLOSE(fp);
  return gone ? SrcHold::taken_over : SrcHold::unavailable;
}

SrcHold src_take_hold(const char* name, FILE** fp, int* err_out, bool readable) {
  bool over = false;
  for (int tries = 0; tries < 3; ++tries) {
    plat::OpenResult r = plat::OpenResult::failed;
    int err = 0;
    *fp = plat::create_held(name, plat::kBinary | (readable ? plat::kReadWrite : 0), &r, &err);
    if (*fp) return over ? SrcHold::taken_over : SrcHold::taken;
    if (err_out) *err_out = err;
    if (r == plat::OpenResult::sharing_conflict) return SrcHold::held;
    if (err != EEXIST) return SrcHold::unavailable;
    SrcHold cleared = src_clear_abandoned(name);
    if (cleared != SrcHold::taken_over) return cleared;
    over = true;
  }
  return SrcHold::held;  // made and taken again each time: another run races for it
}

void src_drop_hold(const char* name, FILE** fp) {
  if (!*fp) return;
  plat::remove_file(name);
  SRC_CLOSE(*fp);
  *fp = nullptr;
}

int SRC_CLOSE(FILE* fp) {
  return fp && fclose(fp) != 0 ? EOF : 0;
}

char* SRC_COMMENT(char* str) {
  if (char* nl = strchr(str, '\n')) *nl = 0;
  // ";;" is text, not a comment: the search goes on after the pair.
  char* p = strchr(str, ';');
  while (p && p[1] == ';') p = strchr(p + 2, ';');
  if (p) {
    size_t end = static_cast<size_t>(p - str);
    while (end > 1 && str[end - 1] == ' ') --end;  // never the line's first character
    str[end] = 0;
  }
  return str;
}

char* SRC_STRIP(char* str, const char* tok) {
  if (char* p = strstr(str, tok)) *p = 0;
  return str;
}

char* SRC_STR_PAS_C(char* str) {
  // The length byte is signed; a negative length gives an empty text.
  int len = static_cast<int8_t>(str[0]);
  if (len < 0) len = 0;
  memmove(str, str + 1, static_cast<size_t>(len));
  str[len] = 0;
  return str;
}

int SRC_ALLOCATE(void** ptr, int size, int nbr, int pcnt) {
  if (nbr == 0) {
    if (size <= 0) return 0;
    // The count from the free memory. DOS reads it as a 32-bit number and cuts
    // left / size to 16 bits; here memory exceeds both, so the free memory is first
    // held to the signed 32-bit range, the percentage is taken in 64 bits (no
    // overflow), the element count is kept whole, and after the reserve of 20 elements
    // the count is capped at 32767 instead of wrapping to a small or negative number.
    uint64_t mem = plat::free_memory();
    int64_t left = mem > INT32_MAX ? INT32_MAX : static_cast<int64_t>(mem);
    if (pcnt != 0) left = left * pcnt / 100;
    int64_t count = left / size - 20;
    nbr = static_cast<int>(count > 32767 ? 32767 : count);
  }
  if (nbr <= 0) return nbr;
  *ptr = calloc(static_cast<size_t>(nbr), static_cast<size_t>(size > 0 ? size : 1));
  return *ptr ? nbr : -100;
}

void SRC_FREE(void** ptr) {
  free(*ptr);
}

void SRC_PATH(char* str, size_t cap) {
  // On this host the separator is '/' ('\' is mapped to it by every file-system call);
  // a text ending in ':' (a DOS drive, meaningless here) is also left as it is. An empty
  // text stays empty: it names the current directory, and '/' would make it the root.
  size_t len = strlen(str);
  if (len == 0) return;
  char last = str[len - 1];
  if (last == '/' || last == '\\' || last == ':') return;
  if (len + 2 > cap) return;
  str[len] = '/';
  str[len + 1] = 0;
}

int SRC_COPY(const char* source, const char* dest) {
  FILE* in = SRC_OPEN(source, plat::kBinary | plat::kRead, plat::kDenyNone);
  if (!in) return 0;
  FILE* out = SRC_OPEN(dest, plat::kBinary | plat::kWrite | plat::kCreate | plat::kTruncate,
                       plat::kDenyNone);
  if (out) plat::copy_contents(in, out);
  SRC_CLOSE(out);
  SRC_CLOSE(in);
  return 0;
}

namespace {

// A hidden name beside `dest` that no DOS name can be: a leading dot (so the directory
// search never offers a half-made copy) and a second extension.
std::string temp_name_for(const std::string& dest, unsigned n) {
  std::string host = plat::host_name(dest.c_str());
  size_t slash = host.rfind('/');
  std::string dir = slash == std::string::npos ? "" : host.substr(0, slash + 1);
  std::string base = host.substr(dir.size());
  return dir + "." + base + ".zvtmp" + std::to_string(n);
}

std::string because(const std::string& what, int err) {
  return what + ": " + strerror(err);
}

}  // namespace

void src_clear_abandoned_temps(const char* dir) {
  const std::string d = dir;
  for (const std::string& name : plat::names_beginning(dir, "."))
    if (name.find(".zvtmp") != std::string::npos) src_clear_abandoned((d + name).c_str());
}

// A temporary is a hold file: its maker holds it until it is renamed or removed.
FILE* src_create_temp(const char* dest, std::string* temp, int* err) {
  FILE* out = nullptr;
  *err = 0;
  for (unsigned n = 0; n < 1000; ++n) {
    *temp = temp_name_for(dest, n);
    SrcHold h = src_take_hold(temp->c_str(), &out, err, true);
    if (out) return out;
    // One held by a copy under way, or one that cannot be cleared: the next name.
    if (h == SrcHold::unavailable && *err != EEXIST) break;
  }
  return nullptr;
}

namespace {

// Renames the finished temporary over `dest`. With `wait_for_holders`, a `dest` that
// another program holds deny write (the BBS sending it to a caller) is waited for first,
// as any open waits, so it is never replaced under a reader that denied it.
bool put_in_place(const std::string& temp, const char* dest, bool wait_for_holders, bool only_new,
                  std::string* reason) {
  FILE* held = nullptr;
  if (wait_for_holders && plat::name_in_use(dest)) {
    held = SRC_OPEN(dest, plat::kBinary | plat::kWrite, plat::kDenyNone);
    if (!held) {
      *reason = because(std::string("cannot write ") + dest, errno);
      return false;
    }
  }
  bool ok = (only_new ? plat::rename_new(temp.c_str(), dest)
                      : plat::rename_file(temp.c_str(), dest)) == 0;
  if (!ok) *reason = because(std::string("cannot rename ") + temp + " to " + dest, errno);
  SRC_CLOSE(held);
  return ok;
}

}  // namespace

bool src_replace_file(const char* dest, const std::function<bool(FILE*, int*)>& write,
                      bool wait_for_holders, std::string* why, bool only_new) {
  auto fail = [&](const std::string& r) {
    if (why) *why = r;
    return false;
  };
  std::string temp;
  int err = 0;
  FILE* out = src_create_temp(dest, &temp, &err);
  if (!out) return fail(because("cannot create " + temp, err));
  std::string reason;
  bool ok = write(out, &err);
  if (!ok) reason = because("writing " + temp, err);
  if (ok && fflush(out) != 0) {
    ok = false;
    reason = because("writing " + temp, errno);
  }
  // The temporary stays open, and so held, until it is renamed: a run that clears
  // abandoned temporaries meanwhile leaves a held one alone.
  if (ok) ok = put_in_place(temp, dest, wait_for_holders, only_new, &reason);
  // Everything was flushed: a close that fails now is a failed write all the same.
  if (SRC_CLOSE(out) != 0 && ok) {
    ok = false;
    reason = because("writing " + temp, errno);
  }
  if (!ok) {
    plat::remove_file(temp.c_str());
    return fail(reason);
  }
  return true;
}

std::string src_base_name(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string src_dir_part(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool SRC_COPY_VERIFIED(const char* source, const char* dest, std::string* why) {
  FILE* in = SRC_OPEN(source, plat::kBinary | plat::kRead, plat::kDenyNone);
  if (!in) {
    if (why) *why = because(std::string("cannot open ") + source, errno);
    return false;
  }
  int64_t want = plat::opened_size(in);  // the size this open found: no call
  std::string short_copy;
  bool ok = src_replace_file(
      dest,
      [&](FILE* out, int* err) {
        if (!plat::copy_contents(in, out, err, want)) return false;
        if (fflush(out) != 0) {
          *err = errno;
          return false;
        }
        int64_t got = plat::stream_size(out);
        if (want < 0 || got != want) {
          short_copy = "copy of " + std::string(source) + " has " + std::to_string(got) +
                       " bytes, not " + std::to_string(want);
          return false;
        }
        return true;
      },
      true, why);
  SRC_CLOSE(in);
  if (!ok && !short_copy.empty() && why) *why = short_copy;
  return ok;
}

bool src_copy_checked(FILE* in, const char* dest, uint32_t crc, std::string* why,
                      const std::string* checked) {
  const int64_t size = plat::opened_size(in);  // the size the checked open found
  if (!in || size < 0) {
    if (why) *why = because("cannot read the inbound file", EBADF);
    return false;
  }
  std::string changed;
  bool ok = src_replace_file(
      dest,
      [&](FILE* out, int* err) {
        // One pass over the checked open: each piece is copied into the temporary and its
        // CRC taken of what landed there (or of the very buffer written), so the CRC
        // compared below is of the bytes the rename puts in place. A long file's room is
        // set aside first, so a disk too full for it fails before the writes.
        if (size >= crc32::kSplitFile) {
          if (int e = plat::reserve(out, size)) {
            *err = e;
            return false;
          }
        }
        crc32::FileRun r;
        if (checked && static_cast<int64_t>(checked->size()) == size && size > 0) {
          // The check's own bytes: written from that buffer, whose CRC is compared.
          r.len = size;
          r.whole = plat::write_at(out, checked->data(), checked->size(), 0);
          r.err = r.whole ? 0 : (errno ? errno : EIO);
          r.in_write = true;
          r.value = crc32::of(checked->data(), checked->size());
        } else {
          r = crc32::of_file(in, size, out);
        }
        char text[160];
        if (r.err != 0 && r.in_write) {
          *err = r.err;
          return false;
        }
        if (r.err != 0) {
          changed = because("cannot read the inbound file", r.err);
          return false;
        }
        if (!r.whole) {
          snprintf(text, sizeof text,
                   "the file changed after its check (only %lld of its %lld bytes are there now)",
                   static_cast<long long>(r.len), static_cast<long long>(size));
          changed = text;
          return false;
        }
        if (r.value != crc) {
          snprintf(text, sizeof text,
                   "the file changed after its check (CRC %X of what was copied, not %X)",
                   static_cast<unsigned>(r.value), static_cast<unsigned>(crc));
          changed = text;
          return false;
        }
        return true;
      },
      true, why);
  if (!ok && !changed.empty() && why) *why = changed;
  return ok;
}

SrcTaken src_take_checked(FILE* in, const char* dest, uint32_t crc, std::string* why,
                          const std::string* checked) {
  int err = plat::link_open(in, dest);
  if (err == 0) return SrcTaken::linked;
  // Already there: a run killed after its link left the area's name on this very file.
  if ((err == EEXIST || err == ESTALE) && plat::is_file_of(in, dest)) return SrcTaken::linked;
  for (unsigned n = 0; err == EEXIST && n < 1000; ++n) {
    // An older file of that name is replaced: the link goes in under a temporary name
    // first, renamed over it in one step.
    const std::string temp = temp_name_for(dest, n);
    err = plat::link_open(in, temp.c_str());
    if (err == 0) {
      // Held by another program past the wait, or not to be renamed over: a copy would
      // meet the same.
      std::string reason;
      if (put_in_place(temp, dest, true, false, &reason)) return SrcTaken::linked;
      plat::remove_file(temp.c_str());
      if (why) *why = reason;
      return SrcTaken::failed;
    }
  }
  // Another file system, a file that changed since its check, another user's file, a file
  // system without links: the checked copy, which says what changed.
  return src_copy_checked(in, dest, crc, why, checked) ? SrcTaken::copied : SrcTaken::failed;
}

void SRC_CHANGE(char* str, char ch1, char ch2) {
  for (char* p = str; *p; ++p)
    if (*p == ch1) *p = ch2;
}

void* GET_PTR(void* ptr, uint32_t idx, uint32_t size) {
  // idx × size in unsigned 32-bit arithmetic, as the table's addressing has it.
  return static_cast<char*>(ptr) + static_cast<uint32_t>(idx * size);
}

bool src_copy_field(char* field, size_t cap, const char* text) {
  if (cap == 0) return false;
  size_t n = strlen(text);
  if (n >= cap) {
    memcpy(field, text, cap - 1);
    field[cap - 1] = 0;
    return false;
  }
  memcpy(field, text, n + 1);
  return true;
}

namespace {
bool is_control(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
}
}  // namespace

bool src_needs_stand_in(std::string_view text) {
  for (char c : text)
    if (is_control(static_cast<unsigned char>(c))) return true;
  return false;
}

std::string src_visible(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!is_control(c)) {
      out += ch;
      continue;
    }
    out += '^';
    out += c == 0x7F ? '?' : static_cast<char>(c + 0x40);
  }
  return out;
}

std::string src_visible_line(std::string_view text) {
  std::string out;
  for (char c : src_visible(text)) out += c == '\n' ? std::string("^J") : std::string(1, c);
  return out;
}

bool src_same_text(const char* a, const char* b) {
  return strcasecmp(a, b) == 0;
}

bool src_same_text(std::string_view a, const char* b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (b[i] == 0 || lower(a[i]) != lower(b[i])) return false;
  return b[a.size()] == 0;
}

uint32_t src_decimal(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10u + static_cast<uint32_t>(*p++ - '0');
  return negative ? 0u - v : v;
}

size_t src_read_piece(FILE* in, char* buf, size_t cap) {
  size_t n = 0;
  for (int c; n + 1 < cap && (c = getc(in)) != EOF;) {
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = 0;
  return n;
}

// ---- codec

namespace codec {

void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
}
uint16_t get16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put_text(unsigned char* out, size_t width, const char* text, Text rule) {
  if (width == 0) return;
  size_t n = strnlen(text, rule == Text::terminated ? width - 1 : width);
  memcpy(out, text, n);
  memset(out + n, 0, width - n);
}

void get_text(const unsigned char* in, size_t width, char* out, Text rule) {
  size_t limit = rule == Text::terminated && width > 0 ? width - 1 : width;
  size_t n = 0;
  while (n < limit && in[n] != 0) ++n;
  memcpy(out, in, n);
  out[n] = 0;
}

}  // namespace codec

// ---- lines

bool SrcLines::next() {
  if (mode_ == Mode::whole) rest({});
  starts_line_ = ended_;
  head_len_ = in_ ? src_read_piece(in_, head_, piece_) : 0;
  if (head_len_ == 0) {
    head_[0] = 0;
    ended_ = eol_ = true;
    return false;
  }
  ended_ = eol_ = head_[head_len_ - 1] == '\n';
  return true;
}

void SrcLines::rest(const std::function<void(const char*, size_t)>& sink) {
  char piece[kPiece];
  for (size_t n; !ended_ && (n = src_read_piece(in_, piece, piece_)) > 0;) {
    if (sink) sink(piece, n);
    ended_ = eol_ = piece[n - 1] == '\n';
  }
  ended_ = true;
}

// ---- the guarded append

std::string src_local_time_text(int64_t t) {
  struct tm lt;
  memset(&lt, 0, sizeof lt);
  plat::local_time(t, &lt);
  char when[64];
  if (strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &lt) == 0) when[0] = 0;
  return when;
}

const char* src_error_text(int err) {
  return err ? strerror(err) : "write error";
}

const char* SrcAppend::why() const {
  return src_error_text(err);
}

SrcAppend src_append_line(const char* name, const std::string& text, const char* only_while,
                          const std::function<bool(int64_t)>& before_write) {
  SrcAppend a;
  FILE* fp = SRC_OPEN(name, plat::kText | plat::kCreate | plat::kReadWrite, plat::kDenyWrite);
  if (!fp) {
    a.result = SrcAppended::cannot_open;
    a.err = errno;
    return a;
  }
  if (only_while && !plat::file_exists(only_while)) {
    SRC_CLOSE(fp);
    a.result = SrcAppended::not_wanted;
    return a;
  }
  // The size the open found and the last byte, read in place: one call beside the
  // open's own, then the seek to the end and the write.
  a.before = plat::opened_size(fp);
  if (a.before < 0) a.before = plat::stream_size(fp);
  bool ok = a.before >= 0;
  int err = ok ? 0 : errno;
  int last = a.before > 0 ? plat::byte_at(fp, a.before - 1) : EOF;
  if (ok && fseek(fp, 0, SEEK_END) != 0) {
    ok = false;
    err = errno;
  }
  if (ok && before_write && !before_write(a.before)) {
    ok = false;
    err = errno ? errno : EIO;
  }
  if (ok && last != '\n' && fputs("\n", fp) < 0) {
    ok = false;
    err = errno;
  }
  if (ok && fwrite(text.data(), 1, text.size(), fp) != text.size()) {
    ok = false;
    err = errno;
  }
  errno = 0;
  if (ok && fflush(fp) != 0) {
    ok = false;
    err = errno;
  }
  // What a full disk broke off is taken back whole: a reader would meet half a line (a
  // mailer half a path, or a file without its TIC).
  if (!ok && a.before >= 0) plat::truncate_stream(fp, a.before);
  errno = 0;
  if (SRC_CLOSE(fp) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    a.result = SrcAppended::write_failed;
    a.err = err;
  }
  return a;
}

int64_t src_cut_torn_tail(const char* name, int64_t from, int64_t unit, bool mark) {
  FILE* fp =
      SRC_OPEN(name, plat::kBinary | plat::kReadWrite, mark ? plat::kDenyNone : plat::kDenyWrite);
  if (!fp) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
  if (mark && !src_mark_appending(fp, name)) {
    SRC_CLOSE(fp);
    return -1;
  }
  const int64_t size = plat::stream_size(fp);
  if (size < 0 || from < 0 || from >= size) {
    SRC_CLOSE(fp);
    return size < 0 ? -1 : 0;
  }
  // Back from the end over the NUL bytes, in blocks, never before `from`.
  int64_t start = size;
  char buf[8192];
  bool text = false;
  while (start > from && !text) {
    const int64_t at = std::max(from, start - static_cast<int64_t>(sizeof buf));
    const size_t len = static_cast<size_t>(start - at);
    if (fseek(fp, static_cast<long>(at), SEEK_SET) != 0 || fread(buf, 1, len, fp) != len) {
      SRC_CLOSE(fp);
      return -1;
    }
    size_t i = len;
    while (i > 0 && buf[i - 1] == 0) --i;
    text = i > 0;
    start = at + static_cast<int64_t>(i);
  }
  if (unit > 1 && start % unit != 0) start += unit - start % unit;
  int64_t cut = 0;
  if (start < size) cut = plat::truncate_stream(fp, start) == 0 ? size - start : -1;
  if (SRC_CLOSE(fp) != 0 && cut > 0) cut = -1;
  return cut;
}

std::string src_read_from(const char* name, int64_t from) {
  FILE* fp = SRC_OPEN(name, plat::kBinary | plat::kRead, plat::kDenyNone);
  if (!fp) return std::string();
  if (from > plat::stream_size(fp) || fseek(fp, static_cast<long>(from), SEEK_SET) != 0)
    fseek(fp, 0, SEEK_SET);
  std::string text;
  char buf[8192];
  for (size_t n; (n = fread(buf, 1, sizeof buf, fp)) > 0;) text.append(buf, n);
  SRC_CLOSE(fp);
  return text;
}
