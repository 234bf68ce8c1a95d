// crc32.cpp — the byte table, the slicing method and the file CRC.
//
// The byte-at-a-time table is the definition every faster method is measured against.
// The slicing method takes 16 bytes per step with 16 derived tables (built at compile
// time); the folding method lives in crc32_fold.cpp because it needs processor-specific
// code generation. A file is read by position through its one open, in pieces of
// kFilePiece bytes into static buffers, so a call costs no allocation and memory use stays
// fixed whatever the file size; a long file is read in parts at once, each on its own
// thread with its own buffer, and the parts' CRCs joined. The same pass, with each piece
// copied to where it was read from and its CRC taken of what landed, is the checked copy.
#include "crc32.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform.h"
#include "src.h"

uint32_t crctable[256];
uint32_t crc;

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;  // 04C11DB7 in reflected bit order

using Table = std::array<uint32_t, 256>;

constexpr Table byte_table() {
  Table t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t r = n;
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ kPoly : r >> 1;
    t[n] = r;
  }
  return t;
}

// slice[k][n]: the register change for byte n followed by k zero bytes.
constexpr std::array<Table, 16> slice_tables() {
  std::array<Table, 16> s{};
  s[0] = byte_table();
  for (int k = 1; k < 16; ++k)
    for (int n = 0; n < 256; ++n) s[k][n] = (s[k - 1][n] >> 8) ^ s[0][s[k - 1][n] & 0xFF];
  return s;
}

constexpr std::array<Table, 16> kSlice = slice_tables();
constexpr const Table& kBytes = kSlice[0];

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t sl(int k, uint64_t v, int shift) {
  return kSlice[k][(v >> shift) & 0xFF];
}

// One slicing-by-8 step: eight bytes at p into the register. Taken as two 32-bit halves,
// whose bytes the processor can pick out with fewer instructions than a 64-bit word's.
inline uint32_t step8(uint32_t reg, const unsigned char* p) {
  uint32_t a, b;
  memcpy(&a, p, 4);
  memcpy(&b, p + 4, 4);
  a ^= reg;
  return kSlice[7][a & 0xFF] ^ kSlice[6][(a >> 8) & 0xFF] ^ kSlice[5][(a >> 16) & 0xFF] ^
         kSlice[4][a >> 24] ^ kSlice[3][b & 0xFF] ^ kSlice[2][(b >> 8) & 0xFF] ^
         kSlice[1][(b >> 16) & 0xFF] ^ kSlice[0][b >> 24];
}

// The lanes: a long buffer is cut into blocks of kLanes runs of kLane bytes, and each run
// goes through its own register in the same loop, so the processor works on independent
// table chains at once instead of waiting on one. The registers are then joined:
// crc(A B) = crc(A) * x^(8 |B|) + crc(B) with B started from zero. The multiply by the
// fixed power is four lookups in tables built for it.
constexpr int kLanes = 4;
constexpr size_t kLane = 4096;

// a * b modulo the polynomial, both in reflected form (bit 31 is x^0).
constexpr uint32_t mult_mod(uint32_t a, uint32_t b) {
  uint32_t prod = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) prod ^= b;
    b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
  }
  return prod;
}

// x^n modulo the polynomial, reflected.
constexpr uint32_t xpow_mod(size_t n) {
  uint32_t r = 1u << 31;
  for (size_t i = 0; i < n; ++i) r = (r & 1) ? (r >> 1) ^ kPoly : r >> 1;
  return r;
}

// shift[k][n]: (n << 8k) * x^(8 kLane): moves a register past kLane zero bytes.
constexpr std::array<Table, 4> lane_shift_tables() {
  constexpr uint32_t power = xpow_mod(8 * kLane);
  std::array<Table, 4> t{};
  for (int k = 0; k < 4; ++k)
    for (uint32_t n = 0; n < 256; ++n) t[k][n] = mult_mod(n << (8 * k), power);
  return t;
}
constexpr std::array<Table, 4> kLaneShift = lane_shift_tables();

inline uint32_t past_lane(uint32_t reg) {
  return kLaneShift[0][reg & 0xFF] ^ kLaneShift[1][(reg >> 8) & 0xFF] ^
         kLaneShift[2][(reg >> 16) & 0xFF] ^ kLaneShift[3][reg >> 24];
}

uint32_t lanes_block(uint32_t reg, const unsigned char* p) {
  uint32_t r[kLanes] = {reg};
  for (size_t i = 0; i < kLane; i += 8) {
#pragma GCC unroll 16
    for (int l = 0; l < kLanes; ++l) r[l] = step8(r[l], p + l * kLane + i);
  }
  uint32_t joined = r[0];
#pragma GCC unroll 16
  for (int l = 1; l < kLanes; ++l) joined = past_lane(joined) ^ r[l];
  return joined;
}

}  // namespace

void make_crctable() {
  for (int n = 0; n < 256; ++n) crctable[n] = kBytes[n];
}

void CRC_BUF(const void* str, size_t len) {
  crc = crc32::update_fast(crc, str, len);
}

namespace {

// The file buffers: one per part of a split file, so each thread reads into and folds
// from its own, and no data moves between processor cores.
constexpr int kParts = 8;
alignas(64) unsigned char file_buf[kParts][crc32::kFilePiece];

// A copy's parts. The file system writes one file a call at a time, and a part waiting
// for its turn spins in the kernel: three parts keep the writes going while the others
// read back and fold, for about a third more processor time than one (eight parts took
// no less time, and four times the processor time; parts taking turns on a lock of ours
// took longer).
constexpr int kCopyParts = 3;

// How many parts a file of `size` bytes is read (or copied) in: one under kSplitFile,
// else one per 4 MiB, at most one per processor and kParts (kCopyParts for a copy).
int parts_for(int64_t size, bool copying) {
  if (size < crc32::kSplitFile) return 1;
  static const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int64_t by_size = size / (crc32::kSplitFile / 2);
  return static_cast<int>(
      std::min<int64_t>(by_size, std::min(cores, copying ? kCopyParts : kParts)));
}

// The bytes [from, from + len) of the file under `in`, a piece at a time: read into `buf`
// and folded; with `out`, copied to the same offset of the file under `out` and the CRC
// taken of what landed there (read back from `out` into `buf`, or, where the copy went
// through `buf`, of the very buffer written). Ends early when the file ends, a read or
// write fails, or `stop` says another part has already failed.
crc32::FileRun run_part(FILE* in, int64_t from, int64_t len, FILE* out, unsigned char* buf,
                        const std::atomic<bool>& stop) {
  crc32::FileRun r;
  uint32_t reg = 0xFFFFFFFFu;
  while (r.len < len && !stop.load(std::memory_order_relaxed)) {
    const int64_t at = from + r.len;
    const size_t want = static_cast<size_t>(
        std::min<int64_t>(len - r.len, static_cast<int64_t>(crc32::kFilePiece)));
    int64_t got;
    if (out) {
      bool in_buf = false;
      got = plat::copy_range(in, out, at, want, buf, &in_buf);
      if (got < 0) {
        r.err = errno ? errno : EIO;
        // The kernel's copy does not say which side failed; these are the writing side's.
        r.in_write = in_buf || r.err == ENOSPC || r.err == EDQUOT || r.err == EFBIG ||
                     r.err == EROFS || r.err == EIO;
        break;
      }
      if (got > 0 && !in_buf && plat::read_at(out, buf, static_cast<size_t>(got), at) != got) {
        r.err = errno ? errno : EIO;
        r.in_write = true;  // what was written cannot be read back
        break;
      }
    } else {
      got = plat::read_at(in, buf, want, at);
      if (got < 0) {
        r.err = errno ? errno : EIO;
        break;
      }
    }
    if (got == 0) break;  // the file ends before the part does
    reg = crc32::update_fast(reg, buf, static_cast<size_t>(got));
    r.len += got;
    if (static_cast<size_t>(got) < want) break;  // the end of the file
  }
  r.value = reg ^ 0xFFFFFFFFu;
  r.whole = r.len == len && r.err == 0;
  return r;
}

// The register over everything the file under `fp` holds now, from its start to where a
// read first comes back empty or fails (a failed read ends the data like the end).
uint32_t fold_to_end(FILE* fp) {
  uint32_t reg = 0xFFFFFFFFu;
  for (int64_t at = 0;;) {
    const int64_t got = plat::read_at(fp, file_buf[0], crc32::kFilePiece, at);
    if (got <= 0) break;
    reg = crc32::update_fast(reg, file_buf[0], static_cast<size_t>(got));
    at += got;
  }
  return reg;
}

}  // namespace

namespace crc32 {

FileRun of_file(FILE* in, int64_t size, FILE* out) {
  std::atomic<bool> stop{false};
  if (size < 0) {
    FileRun r;
    r.err = EINVAL;
    return r;
  }
  const int parts = parts_for(size, out != nullptr);
  if (parts == 1) return run_part(in, 0, size, out, file_buf[0], stop);
  // Parts of whole pieces; the last takes the rest.
  const int64_t piece = static_cast<int64_t>(kFilePiece);
  const int64_t per = (size / parts + piece - 1) / piece * piece;
  FileRun run[kParts];
  int64_t from[kParts], len[kParts];
  for (int i = 0; i < parts; ++i) {
    from[i] = std::min(size, per * i);
    len[i] = i + 1 == parts ? size - from[i] : std::min(size, from[i] + per) - from[i];
  }
  auto part = [&](int i) {
    run[i] = run_part(in, from[i], len[i], out, file_buf[i], stop);
    if (!run[i].whole) stop.store(true, std::memory_order_relaxed);
  };
  std::thread workers[kParts];
  bool started[kParts] = {};
  for (int i = 1; i < parts; ++i) {
    try {
      workers[i] = std::thread(part, i);
      started[i] = true;
    } catch (const std::system_error&) {
      break;  // no thread to be had: this thread reads the rest after its own part
    }
  }
  part(0);
  for (int i = 1; i < parts; ++i) {
    if (started[i])
      workers[i].join();
    else
      part(i);
  }
  FileRun all;
  all.value = run[0].value;
  all.len = run[0].len;
  all.whole = true;
  for (int i = 0; i < parts; ++i) {
    if (i > 0) {
      all.value = combine(all.value, run[i].value, static_cast<uint64_t>(run[i].len));
      all.len += run[i].len;
    }
    if (!run[i].whole) {
      // The first part that fell short ends what the file was found to hold. A part that
      // stopped because another failed is short too: the failure is that other part's.
      all.whole = false;
      for (int k = 0; k < parts && all.err == 0; ++k) {
        all.err = run[k].err;
        all.in_write = run[k].in_write;
      }
      break;
    }
  }
  return all;
}

}  // namespace crc32

uint32_t crc32_of_open(FILE* fp, std::string* keep) {
  make_crctable();
  if (keep) keep->clear();
  if (!fp) return 0xFFFFFFFFu;
  // The bytes the open found, when they are all still there; else (the file shrank, or
  // its size was not known) whatever it holds now, from its start.
  const int64_t size = plat::opened_size(fp);
  if (size >= 0) {
    const crc32::FileRun r = crc32::of_file(fp, size);
    // One piece is read into the first buffer, in this thread.
    if (r.whole && keep && size <= static_cast<int64_t>(crc32::kFilePiece))
      keep->assign(reinterpret_cast<const char*>(file_buf[0]), static_cast<size_t>(size));
    if (r.whole) return r.value;
  }
  return fold_to_end(fp) ^ 0xFFFFFFFFu;
}

uint32_t CRC32_CRC(const char* fname) {
  make_crctable();
  FILE* fp = SRC_OPEN(fname, plat::kBinary | plat::kRead, plat::kDenyWrite);
  if (!fp) return 0xFFFFFFFFu;
  const uint32_t value = crc32_of_open(fp);
  SRC_CLOSE(fp);
  crc = value ^ 0xFFFFFFFFu;
  return value;
}

namespace crc32 {

uint32_t update_bytewise(uint32_t reg, const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < len; ++i) reg = kBytes[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

uint32_t update_slicing(uint32_t reg, const void* data, size_t len) {
  // The 64-bit loads below take the bytes in little-endian order.
  if constexpr (std::endian::native != std::endian::little) return update_bytewise(reg, data, len);
  const auto* p = static_cast<const unsigned char*>(data);
  while (len >= kLanes * kLane) {
    reg = lanes_block(reg, p);
    p += kLanes * kLane;
    len -= kLanes * kLane;
  }
  while (len >= 16) {
    uint64_t a = load64(p) ^ reg;
    uint64_t b = load64(p + 8);
    reg = sl(15, a, 0) ^ sl(14, a, 8) ^ sl(13, a, 16) ^ sl(12, a, 24) ^ sl(11, a, 32) ^
          sl(10, a, 40) ^ sl(9, a, 48) ^ sl(8, a, 56) ^ sl(7, b, 0) ^ sl(6, b, 8) ^ sl(5, b, 16) ^
          sl(4, b, 24) ^ sl(3, b, 32) ^ sl(2, b, 40) ^ sl(1, b, 48) ^ sl(0, b, 56);
    p += 16;
    len -= 16;
  }
  return update_bytewise(reg, p, len);
}

uint32_t update_fast(uint32_t reg, const void* data, size_t len) {
  return has_folding() ? update_folding(reg, data, len) : update_slicing(reg, data, len);
}

uint32_t of(const void* data, size_t len) {
  return update_fast(0xFFFFFFFFu, data, len) ^ 0xFFFFFFFFu;
}

uint32_t combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b) {
  // crc_a * x^(8 len_b) by square and multiply: `power` runs through x^(8 * 2^k).
  uint32_t shifted = crc_a;
  uint32_t power = xpow_mod(8);
  for (uint64_t n = len_b; n != 0; n >>= 1) {
    if (n & 1) shifted = mult_mod(shifted, power);
    power = mult_mod(power, power);
  }
  return shifted ^ crc_b;
}

}  // namespace crc32
