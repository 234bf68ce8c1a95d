// crc32.cpp — the byte table, the slicing method and the file CRC.
//
// The byte-at-a-time table is the definition every faster method is measured against.
// The slicing method takes 16 bytes per step with 16 derived tables (built at compile
// time); the folding method lives in crc32_fold.cpp because it needs processor-specific
// code generation. CRC32_CRC reads through static buffers of kFilePiece bytes so a call
// costs no allocation and memory use stays fixed whatever the file size; a long file is
// read as two halves at once, each on its own thread through its own stream and buffer.
#include "crc32.h"

#include <array>
#include <bit>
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
alignas(64) unsigned char file_buf[2][crc32::kFilePiece];

// The register after the rest of the stream, read in whole pieces until a read comes back
// empty. A failed read ends the data like the end of the file.
uint32_t fold_stream(uint32_t reg, FILE* fp, unsigned char* buf) {
  size_t got;
  while ((got = fread(buf, 1, crc32::kFilePiece, fp)) > 0) {
    reg = crc32::update_fast(reg, buf, got);
    if (got < crc32::kFilePiece && feof(fp)) break;  // the end was met: no read more
  }
  return reg;
}

// One part of a split file: its CRC and whether all of it was there.
struct Part {
  uint32_t value = 0;
  uint64_t len = 0;
  bool whole = false;
};

// `len` bytes from the stream's position.
Part fold_exactly(FILE* fp, uint64_t len, unsigned char* buf) {
  uint32_t reg = 0xFFFFFFFFu;
  for (uint64_t left = len; left > 0;) {
    size_t want = left < crc32::kFilePiece ? static_cast<size_t>(left) : crc32::kFilePiece;
    size_t got = fread(buf, 1, want, fp);
    if (got < want) return {};
    reg = crc32::update_fast(reg, buf, got);
    left -= got;
  }
  return {reg ^ 0xFFFFFFFFu, len, true};
}

// From `from` to the end, which must be at least `len` bytes on.
Part fold_from(FILE* fp, int64_t from, uint64_t len, unsigned char* buf) {
  if (fseek(fp, from, SEEK_SET) != 0) return {};
  uint32_t reg = 0xFFFFFFFFu;
  uint64_t total = 0;
  size_t got;
  while ((got = fread(buf, 1, crc32::kFilePiece, fp)) > 0) {
    reg = crc32::update_fast(reg, buf, got);
    total += got;
  }
  if (ferror(fp) || total < len) return {};
  return {reg ^ 0xFFFFFFFFu, total, true};
}

// A long file's register, its second half folded on a thread of its own from a second
// stream while this thread folds the first half; the two CRCs are then joined. Reading
// from the page cache costs about as much as folding, so one thread reaches only about
// half the in-memory speed. Gives false when the split cannot be made or a part came up
// short (the file shrank, or a read failed); the caller then reads it again from the start.
// `fp2` is a second stream on the same file, which this closes.
bool fold_split(FILE* fp2, FILE* fp, int64_t size, uint32_t* reg) {
  if (!fp2) return false;
  const int64_t half =
      size / 2 / static_cast<int64_t>(crc32::kFilePiece) * static_cast<int64_t>(crc32::kFilePiece);
  const uint64_t len2 = static_cast<uint64_t>(size - half);
  Part second;
  std::thread worker;
  try {
    worker = std::thread([&] { second = fold_from(fp2, half, len2, file_buf[1]); });
  } catch (const std::system_error&) {
    SRC_CLOSE(fp2);
    return false;
  }
  Part first = fold_exactly(fp, static_cast<uint64_t>(half), file_buf[0]);
  worker.join();
  SRC_CLOSE(fp2);
  if (!first.whole || !second.whole) return false;
  // The second part is what the read to the end found, which a growing file makes longer.
  *reg = crc32::combine(first.value, second.value, second.len) ^ 0xFFFFFFFFu;
  return true;
}

}  // namespace

uint32_t crc32_of_open(FILE* fp) {
  make_crctable();
  if (!fp || fseek(fp, 0, SEEK_SET) != 0) return 0xFFFFFFFFu;
  clearerr(fp);
  // A long file in two halves at once, the second through a stream of its own on the
  // same file (never its name, which may name another file by now).
  const int64_t size = plat::opened_size(fp);
  uint32_t reg = 0xFFFFFFFFu;
  if (size >= crc32::kSplitFile && fold_split(plat::reopen_for_reading(fp), fp, size, &reg))
    return reg ^ 0xFFFFFFFFu;
  if (fseek(fp, 0, SEEK_SET) != 0) return 0xFFFFFFFFu;
  clearerr(fp);
  return fold_stream(0xFFFFFFFFu, fp, file_buf[0]) ^ 0xFFFFFFFFu;
}

uint32_t CRC32_CRC(const char* fname) {
  make_crctable();
  FILE* fp = SRC_OPEN(fname, plat::kBinary | plat::kRead, plat::kDenyWrite);
  if (!fp) return 0xFFFFFFFFu;
  uint32_t reg = 0xFFFFFFFFu;
  int64_t size = plat::opened_size(fp);  // the size this open found: no call
  const bool split = size >= crc32::kSplitFile;
  // The two deny-write read-only opens are compatible; any refusal means no split, and
  // no waiting either, since the serial read needs nothing more.
  plat::OpenResult result;
  bool done = split && fold_split(plat::open_stream(fname, plat::kBinary | plat::kRead,
                                                    plat::kDenyWrite, &result),
                                  fp, size, &reg);
  if (!done) {
    // Serially from the start, whatever a failed split left (a fresh stream is there).
    clearerr(fp);
    if (!split || fseek(fp, 0, SEEK_SET) == 0) reg = fold_stream(0xFFFFFFFFu, fp, file_buf[0]);
  }
  SRC_CLOSE(fp);
  crc = reg;
  return crc ^ 0xFFFFFFFFu;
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
