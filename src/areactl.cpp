// areactl.cpp — the file base's area records: the record layout, the area file DVNF and
// its searches GETAREA and RES_AREA.
//
// The area file is only read, and only while the control file is read at start-up; the
// control-file reader searches it once per AREA line, and a number out of order makes
// the search rescan the file from its far end. Reading the file record by record for
// every line would cost millions of disk reads for a large file base, so areactl_load()
// reads the whole records once into memory and GETAREA runs over that copy. The copy
// keeps the search's own file position (a signed 32-bit byte offset that RES_AREA puts
// back to 0), and every search gives the result, the record and the position that it
// would give when run read by read on the file.
//
// The end of the area file is the end of its last whole record: a trailing fragment
// shorter than a record is never read, neither as a record of its own nor as part of
// one read from a position counted back from the end.
#include "areactl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

using areactl::kRecordSize;
constexpr int32_t kRec = static_cast<int32_t>(kRecordSize);

// The area file as the searches see it.
struct AreaFile {
  std::vector<unsigned char> bytes;  // the whole records, in file order
  std::vector<uint16_t> areas;       // `area` of each record, for the scans
  // Record indexes grouped by area number, ascending within a number: the records of
  // number a are by_area[first[a]] .. by_area[first[a + 1] - 1].
  std::vector<uint32_t> first;
  std::vector<uint32_t> by_area;
  int32_t pos = 0;  // the search's file position, a byte offset
  bool loaded = false;
  uint64_t disk_reads = 0;
  uint64_t record_reads = 0;
};
AreaFile af;

int32_t nbr_records() {
  return static_cast<int32_t>(af.areas.size());
}
int32_t end_pos() {
  return nbr_records() * kRec;
}

using codec::get16, codec::put16;
// A text field of `width` bytes: up to its NUL, never past the width (the full rule: a
// name may fill its field); `out` holds width + 1 bytes.
// The area file's names may fill their fields without a NUL.
constexpr codec::Text kTexts = codec::Text::full;

// Groups the record indexes by area number (a counting sort), so the exact search can
// name the record its scan would stop at without stepping through the records between.
void build_index() {
  af.first.assign(65537, 0);
  for (uint16_t a : af.areas) ++af.first[a + 1u];
  for (size_t a = 1; a < af.first.size(); ++a) af.first[a] += af.first[a - 1];
  af.by_area.assign(af.areas.size(), 0);
  std::vector<uint32_t> fill(af.first.begin(), af.first.end() - 1);
  for (uint32_t k = 0; k < af.areas.size(); ++k) af.by_area[fill[af.areas[k]]++] = k;
}

// The most records whose byte offsets stay within a signed 32-bit position, with room
// for the two-record steps back.
constexpr size_t kMaxRecords = (INT32_MAX - 2 * kRecordSize) / kRecordSize;

void read_records() {
  // The size is only a hint for the buffer: the file is read to its end in large blocks,
  // so the whole file costs a handful of reads.
  long size = fseek(DVNF, 0, SEEK_END) == 0 ? ftell(DVNF) : -1;
  if (size > 0) af.bytes.reserve(std::min<size_t>(size, (kMaxRecords + 1) * kRecordSize));
  if (fseek(DVNF, 0, SEEK_SET) != 0) clearerr(DVNF);
  constexpr size_t kBlock = kRecordSize * 1024;
  for (;;) {
    size_t have = af.bytes.size();
    af.bytes.resize(have + kBlock);
    size_t got = fread(af.bytes.data() + have, 1, kBlock, DVNF);
    ++af.disk_reads;
    af.bytes.resize(have + got);
    if (got < kBlock || af.bytes.size() / kRecordSize > kMaxRecords) break;
  }
  if (ferror(DVNF)) {
    SCRN_SEND(
        "Area file dvnpath.ctl could not be read to its end - areas past the last record "
        "read get no directory\n");
    clearerr(DVNF);
  }
  size_t whole = af.bytes.size() / kRecordSize;
  if (whole > kMaxRecords) {
    whole = kMaxRecords;
    SCRN_SEND("Area file dvnpath.ctl is too large - only its first records are used\n");
  }
  af.bytes.resize(whole * kRecordSize);
  af.areas.resize(whole);
  for (size_t k = 0; k < whole; ++k)
    af.areas[k] = get16(&af.bytes[k * kRecordSize + areactl::kArea]);
  // The stream is left at the first record, as the start-up left it.
  if (fseek(DVNF, 0, SEEK_SET) != 0) clearerr(DVNF);
}

void ensure_loaded() {
  if (!af.loaded) areactl_load();
}

// ---- The search's buffer and its reads ------------------------------------------------

// The caller's record buffer while a search runs: either all zero but for `area`, or a
// record of the file as read (rec >= 0; then area is that record's number, until a step
// overwrites it).
struct Buffer {
  int32_t rec = -1;
  uint16_t area = 0;
};

// One read at the current position: succeeds only for a whole record inside the file;
// a failed read moves nothing and leaves the buffer as it was.
bool read_record(Buffer* buf) {
  ++af.record_reads;
  int32_t p = af.pos;
  if (p < 0 || p > end_pos() - kRec) return false;
  buf->rec = p / kRec;
  buf->area = af.areas[buf->rec];
  af.pos = p + kRec;
  return true;
}

void search_next(Buffer* buf, uint16_t anum) {
  int32_t p = af.pos - 2 * kRec;
  if (p < 0) p = 0;
  af.pos = p;
  bool ok;
  do {
    ok = read_record(buf);
  } while (ok && buf->area <= anum);
  if (!ok) buf->area = 0;
}

void search_previous(Buffer* buf, uint16_t anum) {
  int32_t p = af.pos;
  bool ok = read_record(buf);
  p -= kRec;
  if (!ok) {
    af.pos = end_pos();
    ok = true;
    buf->area = 0xFFFF;
    p = end_pos() - kRec;
  }
  while (buf->area >= anum && ok) {
    af.pos = p;
    ok = read_record(buf);
    p = af.pos - 2 * kRec;
  }
  if (!ok) *buf = Buffer{};
}

// The exact search. Its scans run forward from the start position to the end, or
// backward from the last record to the first, and stop at the first record of number
// `anum` they meet; the index names that record at once, and the reads the scan would
// make are counted as made.
void search_exact(Buffer* buf, uint16_t anum) {
  const int32_t n = nbr_records();
  const int32_t s = af.pos;
  int32_t p = s;
  const bool ok = read_record(buf);
  const uint32_t* lo = af.by_area.data() + af.first[anum];
  const uint32_t* hi = af.by_area.data() + af.first[anum + 1u];
  if (ok && buf->area <= anum) {
    // Forward from the record at the start position to the end of the file.
    const int32_t i = s / kRec;
    if (buf->area != anum) {
      const uint32_t* hit = std::lower_bound(lo, hi, static_cast<uint32_t>(i));
      if (hit != hi) {
        int32_t j = static_cast<int32_t>(*hit);
        af.record_reads += j - i;
        *buf = Buffer{j, anum};
        p = j * kRec;
      } else {
        af.record_reads += n - i;  // the records after i, then the failed read at the end
      }
    }
  } else {
    // Backward from the last record to the first.
    p = end_pos() - kRec;
    af.pos = p;
    if (read_record(buf) && buf->area != anum) {
      if (hi != lo) {
        int32_t j = static_cast<int32_t>(hi[-1]);
        af.record_reads += (n - 1) - j;
        *buf = Buffer{j, anum};
        p = j * kRec;
      } else {
        af.record_reads += n;  // the records before the last, then the failed read at -376
      }
    }
  }
  if (buf->area == anum) {
    af.pos = p;
  } else {
    af.pos = anum == 0xFFFE ? end_pos() - kRec : s;
    *buf = Buffer{-1, anum};
  }
}

}  // namespace

// ---- Record layout --------------------------------------------------------------------

void areactl_decode(const unsigned char in[areactl::kRecordSize], AREACTL* out) {
  using namespace areactl;
  memset(out, 0, sizeof *out);
  out->revision = static_cast<int16_t>(get16(in + kRevision));
  out->area = get16(in + kArea);
  codec::get_text(in + kName, 40, out->name, kTexts);
  codec::get_text(in + kDesc, 60, out->desc, kTexts);
  codec::get_text(in + kPath, 40, out->path, kTexts);
  codec::get_text(in + kFbbs, 60, out->fbbs, kTexts);
  out->ularea = get16(in + kUlarea);
  out->sec = get16(in + kSec);
  memcpy(out->flags, in + kFlags, 4);
  out->dlsec = get16(in + kDlsec);
  memcpy(out->dflags, in + kDflags, 4);
  out->ulsec = get16(in + kUlsec);
  memcpy(out->uflags, in + kUflags, 4);
  out->areat = in[kAreat];
  out->free = in[kFree];
  out->newscan = in[kNewscan];
  out->dupe = in[kDupe];
  out->killdays = get16(in + kKilldays);
  codec::get_text(in + kPassword, 17, out->password, kTexts);
  codec::get_text(in + kDlpass, 17, out->dlpass, kTexts);
  codec::get_text(in + kUlpass, 17, out->ulpass, kTexts);
  codec::get_text(in + kFdb, 60, out->fdb, kTexts);
  out->age = in[kAge];
  memcpy(out->resv, in + kResv, 32);
  out->diskid = static_cast<int16_t>(get16(in + kDiskid));
}

void areactl_encode(const AREACTL& in, unsigned char out[areactl::kRecordSize]) {
  using namespace areactl;
  put16(out + kRevision, static_cast<uint16_t>(in.revision));
  put16(out + kArea, in.area);
  codec::put_text(out + kName, 40, in.name, kTexts);
  codec::put_text(out + kDesc, 60, in.desc, kTexts);
  codec::put_text(out + kPath, 40, in.path, kTexts);
  codec::put_text(out + kFbbs, 60, in.fbbs, kTexts);
  put16(out + kUlarea, in.ularea);
  put16(out + kSec, in.sec);
  memcpy(out + kFlags, in.flags, 4);
  put16(out + kDlsec, in.dlsec);
  memcpy(out + kDflags, in.dflags, 4);
  put16(out + kUlsec, in.ulsec);
  memcpy(out + kUflags, in.uflags, 4);
  out[kAreat] = in.areat;
  out[kFree] = in.free;
  out[kNewscan] = in.newscan;
  out[kDupe] = in.dupe;
  put16(out + kKilldays, in.killdays);
  codec::put_text(out + kPassword, 17, in.password, kTexts);
  codec::put_text(out + kDlpass, 17, in.dlpass, kTexts);
  codec::put_text(out + kUlpass, 17, in.ulpass, kTexts);
  codec::put_text(out + kFdb, 60, in.fdb, kTexts);
  out[kAge] = in.age;
  memcpy(out + kResv, in.resv, 32);
  put16(out + kDiskid, static_cast<uint16_t>(in.diskid));
}

// ---- The area file --------------------------------------------------------------------

void areactl_load() {
  af = AreaFile{};
  af.loaded = true;
  if (DVNF) {
    read_records();
  } else {
    SCRN_SEND("Area file dvnpath.ctl cannot be opened - areas get no directory; check rights\n");
  }
  build_index();
}

void RES_AREA() {
  af.pos = 0;
  if (DVNF && fseek(DVNF, 0, SEEK_SET) != 0) clearerr(DVNF);
}

int16_t GETAREA(AREACTL* actl, uint16_t anum, int16_t dir) {
  ensure_loaded();
  Buffer buf;
  if (dir > 0) {
    search_next(&buf, anum);
  } else if (dir < 0) {
    search_previous(&buf, anum);
  } else {
    search_exact(&buf, anum);
  }
  if (buf.area == 0 || buf.rec < 0) {
    memset(actl, 0, sizeof *actl);
    actl->area = buf.area;
  } else {
    areactl_decode(&af.bytes[static_cast<size_t>(buf.rec) * kRecordSize], actl);
    actl->area = buf.area;
  }
  return static_cast<int16_t>(actl->area);
}

int32_t areactl_position() {
  return af.pos;
}
uint64_t areactl_disk_reads() {
  return af.disk_reads;
}
uint64_t areactl_record_reads() {
  return af.record_reads;
}
void areactl_reset() {
  af = AreaFile{};
}
