// filelist.cpp — the area's file list: its line, the append, the look for a line, and the
// rewrite without a replaced file's lines (see filelist.h).
#include "filelist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"

namespace filelist {

namespace {

constexpr const char* kWorkFile = "$temp.lis";

std::string failure(const char* file, int err) {
  return std::string(file) + ": " + src_error_text(err);
}

// A list line belongs to `name` when the text before its first blank (a tab does not
// count) is the name in any case.
bool belongs_to(const char* head, const char* name) {
  const char* blank = strchr(head, ' ');
  if (!blank) return false;
  std::string first(head, static_cast<size_t>(blank - head));
  return src_same_text(first.c_str(), name);
}

// Puts the rewritten text in place of the list: written into a temporary beside the list
// and renamed over it, so a run killed or a disk that fills half-way leaves the old list
// whole, never a list cut short. The caller still holds the old list (deny read and
// write), so no other program appends to it meanwhile. The text comes from memory, not
// from a second open of the work file: once the work file is closed, another run's
// rewrite (of another area's list, in the same directory) may truncate and refill it
// before it could be read back. Empty, or what went wrong.
std::string put_in_place(const char* list, const std::string& text) {
  std::string target = plat::find_existing(list), why;
  if (target.empty()) target = plat::host_name(list);
  bool ok = src_replace_file(
      target.c_str(),
      [&](FILE* to, int* err) {
        if (fwrite(text.data(), 1, text.size(), to) == text.size()) return true;
        *err = errno;
        return false;
      },
      false, &why);
  return ok ? std::string() : std::string(list) + ": " + why;
}

}  // namespace

std::string line(const std::string& file, const std::string& desc) {
  char name[16];
  snprintf(name, sizeof name, "%-14.14s", file.c_str());
  return name + (" [00] " + src_visible(desc));
}

SrcAppend append(const char* list, const std::string& text, const char* only_while,
                 const std::function<bool(int64_t)>& before_write) {
  return src_append_line(list, text + "\n", only_while, before_write);
}

bool holds(const char* list, const std::string& text, int64_t from) {
  const std::string tail = src_read_from(list, from);
  size_t at = 0;
  for (size_t nl; (nl = tail.find('\n', at)) != std::string::npos; at = nl + 1) {
    size_t end = nl > at && tail[nl - 1] == '\r' ? nl - 1 : nl;
    if (end - at == text.size() && tail.compare(at, end - at, text) == 0) return true;
  }
  return false;
}

std::string continuation(const std::string& text) {
  return std::string(20, ' ') + src_visible(text.c_str());
}

Removal remove(const char* list, const char* name, bool continuations) {
  Removal r;
  FILE* in = SRC_OPEN(list, plat::kText | plat::kRead, plat::kDenyReadWrite);
  const int in_err = in ? 0 : errno;
  FILE* out = SRC_OPEN(kWorkFile, plat::kText | plat::kTruncate | plat::kCreate | plat::kWrite,
                       plat::kDenyReadWrite);
  const int out_err = out ? 0 : errno;
  if (!in || !out) {
    SRC_CLOSE(in);
    SRC_CLOSE(out);
    // A list that is not there holds no line of the file, and is not created.
    if (!in && (in_err == ENOENT || in_err == ENOTDIR)) return r;
    r.result = Removed::failed;
    r.why = in ? failure(kWorkFile, out_err) : failure(list, in_err);
    return r;
  }

  // Lines are taken whole: the test looks at the first piece of a line longer than one
  // read, and the pieces after it go (or stay) with it. Pieces are moved by their
  // length, so a NUL byte in a line neither cuts the line nor joins it to the next one.
  bool ok = true;
  int err = 0;
  std::string kept;  // the work file's text, which then replaces the list
  auto put = [&](const char* bytes, size_t len) {
    // As the text stream writes it to the work file: each line end as CR LF.
    for (size_t i = 0; i < len; ++i) {
      if (bytes[i] == '\n') kept += '\r';
      kept += bytes[i];
    }
    if (ok && fwrite(bytes, 1, len, out) != len) {
      ok = false;
      err = errno;
    }
  };
  SrcLines rd(in, SrcLines::Mode::whole);
  bool dropped = false;  // the line before was one of the file's
  while (rd.next()) {
    const bool continues = rd.head()[0] == ' ' || rd.head()[0] == '\t';
    bool keep = !belongs_to(rd.head(), name) && !(continuations && dropped && continues);
    if (!continues || !keep) dropped = !keep;
    if (keep) put(rd.head(), rd.head_len());
    rd.rest([&](const char* piece, size_t len) {
      if (keep) put(piece, len);
    });
  }
  if (ferror(in) && ok) {
    ok = false;
    err = EIO;
  }
  errno = 0;
  if (SRC_CLOSE(out) != 0 && ok) {
    ok = false;
    err = errno;
  }

  // A work file that was not written whole must not replace the list: the lines it lacks
  // would be lost.
  if (!ok) {
    SRC_CLOSE(in);
    r.result = Removed::failed;
    r.why = failure(kWorkFile, err);
    return r;
  }
  r.why = put_in_place(list, kept);
  SRC_CLOSE(in);
  if (!r.why.empty()) r.result = Removed::failed;
  return r;
}

}  // namespace filelist
