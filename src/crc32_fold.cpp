// crc32_fold.cpp — the folding method: CRC-32 by carry-less multiplication (PCLMULQDQ).
//
// Eight 128-bit accumulators each take 16 bytes per step: an accumulator's two 64-bit
// halves are multiplied by x^(8*128+32) and x^(8*128-32) modulo the polynomial and the
// next 16 bytes are added, which keeps it congruent to the data so far. At the end the
// eight fold into one, that one folds down to 64 and then 32 bits, and a Barrett
// reduction gives the register. Where the processor multiplies 256-bit vectors
// (VPCLMULQDQ with AVX2), each accumulator holds two blocks and the distance doubles.
// Everything runs in the reflected domain, so the register enters as the data's first
// 32 bits, as in the byte table method.
//
// Only these functions are compiled for the carry-less multiply instructions; the rest
// of the program builds for the generic processor, and has_folding() and
// has_wide_folding() ask the processor at run time before any of this runs. Where the instructions
// do not exist the file gives the slicing method.
#include "crc32.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZELVIK_CRC_FOLDING 1
#endif

namespace {

// The constants, derived here from the polynomial 04C11DB7 (x^32 term included).
constexpr uint64_t kFullPoly = 0x104C11DB7ull;

// x^n modulo P, in normal bit order.
constexpr uint64_t xpow_mod(int n) {
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32) r ^= kFullPoly;
  }
  return r;
}

constexpr uint64_t reflect(uint64_t v, int bits) {
  uint64_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
  return r;
}

// A fold multiplier: x^n mod P reflected into 32 bits, shifted up one because the
// carry-less product of two reflected values comes out one bit low.
constexpr uint64_t fold_key(int n) {
  return reflect(xpow_mod(n), 32) << 1;
}

// floor(x^64 / P), reflected over its 33 bits: the Barrett multiplier.
constexpr uint64_t barrett_mu() {
  // Long division of x^64 by P, whose leading term is x^32: the quotient has 33 bits.
  uint64_t q = 0;
  uint64_t rem = 0;  // the running remainder's low 32 bits (x^64's lower terms are zero)
  for (int i = 32; i >= 0; --i) {
    // Next quotient bit: the top of the dividend window, which starts with x^64's 1.
    uint64_t top = (i == 32) ? 1 : (rem >> 31) & 1;
    rem = (i == 32) ? 0 : (rem << 1) & 0xFFFFFFFFull;
    if (top) {
      q |= 1ull << i;
      rem ^= kFullPoly & 0xFFFFFFFFull;
    }
  }
  return reflect(q, 33);
}

constexpr uint64_t kK16a = fold_key(16 * 128 + 32);  // folds by sixteen blocks
constexpr uint64_t kK16b = fold_key(16 * 128 - 32);
constexpr uint64_t kK8a = fold_key(8 * 128 + 32);  // folds by eight blocks: low half
constexpr uint64_t kK8b = fold_key(8 * 128 - 32);  // high half
constexpr uint64_t kK1 = fold_key(4 * 128 + 32);   // folds by four blocks: low half
constexpr uint64_t kK2 = fold_key(4 * 128 - 32);   // high half
constexpr uint64_t kK3 = fold_key(128 + 32);       // folds by one block
constexpr uint64_t kK4 = fold_key(128 - 32);
constexpr uint64_t kK5 = fold_key(64);               // 64 bits down to 32
constexpr uint64_t kMu = barrett_mu();               // Barrett quotient
constexpr uint64_t kPolyR = reflect(kFullPoly, 33);  // P reflected, 33 bits

// The published values of Intel's folding paper, as a check on the derivation.
static_assert(kK1 == 0x154442BD4ull && kK2 == 0x1C6E41596ull);
static_assert(kK3 == 0x1751997D0ull && kK4 == 0x0CCAA009Eull);
static_assert(kK5 == 0x163CD6124ull);
static_assert(kMu == 0x1F7011641ull && kPolyR == 0x1DB710641ull);

#ifdef ZELVIK_CRC_FOLDING

#define ZELVIK_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

ZELVIK_FOLD_TARGET inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// acc * x^(distance) mod P, plus the next 16 bytes.
ZELVIK_FOLD_TARGET inline __m128i fold16(__m128i acc, __m128i keys, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(acc, keys, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, keys, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Folds the eight accumulators x (the last 128 bytes so far) and the remaining `len`
// bytes at p (a multiple of 16) down to the register.
ZELVIK_FOLD_TARGET uint32_t fold_finish(__m128i* x, const unsigned char* p, size_t len) {
  const __m128i by4 = _mm_set_epi64x(kK2, kK1);
  for (int i = 0; i < 4; ++i) x[i] = fold16(x[i], by4, x[i + 4]);
  __m128i x0 = x[0];
  const __m128i by1 = _mm_set_epi64x(kK4, kK3);
  for (int i = 1; i < 4; ++i) x0 = fold16(x0, by1, x[i]);
  while (len >= 16) {
    x0 = fold16(x0, by1, load(p));
    p += 16;
    len -= 16;
  }

  // 128 bits to 64: the low half times x^96, added to the high half.
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, by1, 0x10));
  // 64 bits to 32: the low 32 bits times x^64, added to the rest.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i k5 = _mm_set_epi64x(0, kK5);
  __m128i t = _mm_and_si128(x0, mask32);
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 4), _mm_clmulepi64_si128(t, k5, 0x00));
  // Barrett: quotient estimate by mu, then subtract quotient * P.
  const __m128i poly = _mm_set_epi64x(kMu, kPolyR);
  t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  x0 = _mm_xor_si128(x0, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x0, 1));
}

// `len` is at least 128 and a multiple of 16.
ZELVIK_FOLD_TARGET uint32_t fold_blocks(uint32_t reg, const unsigned char* p, size_t len) {
  __m128i x[8];
  for (int i = 0; i < 8; ++i) x[i] = load(p + 16 * i);
  x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(reg)));
  p += 128;
  len -= 128;

  const __m128i by8 = _mm_set_epi64x(kK8b, kK8a);
  while (len >= 128) {
    for (int i = 0; i < 8; ++i) x[i] = fold16(x[i], by8, load(p + 16 * i));
    p += 128;
    len -= 128;
  }
  return fold_finish(x, p, len);
}

// The same with 256-bit multiplies (VPCLMULQDQ): each instruction folds two blocks, so
// eight accumulators cover 256 bytes per step. `len` is at least 256, a multiple of 16.
#define ZELVIK_WIDE_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

ZELVIK_WIDE_TARGET inline __m256i load2(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

ZELVIK_WIDE_TARGET inline __m256i fold32(__m256i acc, __m256i keys, __m256i next) {
  __m256i lo = _mm256_clmulepi64_epi128(acc, keys, 0x00);
  __m256i hi = _mm256_clmulepi64_epi128(acc, keys, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(lo, hi), next);
}

ZELVIK_WIDE_TARGET uint32_t fold_blocks_wide(uint32_t reg, const unsigned char* p, size_t len) {
  __m256i y[8];
  for (int i = 0; i < 8; ++i) y[i] = load2(p + 32 * i);
  y[0] = _mm256_xor_si256(y[0], _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(reg)));
  p += 256;
  len -= 256;

  const __m256i by16 = _mm256_set_epi64x(kK16b, kK16a, kK16b, kK16a);
  while (len >= 256) {
    for (int i = 0; i < 8; ++i) y[i] = fold32(y[i], by16, load2(p + 32 * i));
    p += 256;
    len -= 256;
  }
  const __m256i by8 = _mm256_set_epi64x(kK8b, kK8a, kK8b, kK8a);
  for (int i = 0; i < 4; ++i) y[i] = fold32(y[i], by8, y[i + 4]);
  __m128i x[8];
  for (int i = 0; i < 4; ++i) {
    x[2 * i] = _mm256_castsi256_si128(y[i]);
    x[2 * i + 1] = _mm256_extracti128_si256(y[i], 1);
  }
  return fold_finish(x, p, len);
}

#endif  // ZELVIK_CRC_FOLDING

}  // namespace

namespace crc32 {

bool has_folding() {
#ifdef ZELVIK_CRC_FOLDING
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return yes;
#else
  return false;
#endif
}

bool has_wide_folding() {
#ifdef ZELVIK_CRC_FOLDING
  static const bool yes =
      has_folding() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
  return yes;
#else
  return false;
#endif
}

// Below eight blocks (sixteen for the wide form) the set-up costs more than it saves;
// the last bytes that do not fill a block go through the slicing method.
uint32_t update_folding_128(uint32_t reg, const void* data, size_t len) {
#ifdef ZELVIK_CRC_FOLDING
  if (len >= 128 && has_folding()) {
    const auto* p = static_cast<const unsigned char*>(data);
    size_t body = len & ~static_cast<size_t>(15);
    reg = fold_blocks(reg, p, body);
    return update_slicing(reg, p + body, len - body);
  }
#endif
  return update_slicing(reg, data, len);
}

uint32_t update_folding(uint32_t reg, const void* data, size_t len) {
#ifdef ZELVIK_CRC_FOLDING
  if (len >= 256 && has_wide_folding()) {
    const auto* p = static_cast<const unsigned char*>(data);
    size_t body = len & ~static_cast<size_t>(15);
    reg = fold_blocks_wide(reg, p, body);
    return update_slicing(reg, p + body, len - body);
  }
#endif
  return update_folding_128(reg, data, len);
}

}  // namespace crc32
