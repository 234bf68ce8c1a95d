// crc32.h — CRC-32/ISO-HDLC (the zip CRC) of a buffer and of a whole file.
//
// Owns: the byte table, the running register, a slicing method and, where the processor
// has carry-less multiplication, a folding method. All give the same value as the
// byte-at-a-time table method: check value CBF43926, empty input 00000000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern uint32_t crctable[256];
extern uint32_t crc;

void make_crctable();
// Feeds `len` bytes into the register `crc`.
void CRC_BUF(const void* str, size_t len);
// CRC-32 of the whole file, or 0xFFFFFFFF when it cannot be opened.
uint32_t CRC32_CRC(const char* fname);
// CRC-32 of everything an open binary stream holds, read from its start through that one
// open (serially: a second open by name could meet another file); the stream is left at
// its end. 0xFFFFFFFF for a null stream.
uint32_t crc32_of_open(FILE* fp);

namespace crc32 {
// Updates a CRC register value (pre-inverted, as `crc`) over a buffer.
uint32_t update_bytewise(uint32_t reg, const void* data, size_t len);
uint32_t update_slicing(uint32_t reg, const void* data, size_t len);
// Carry-less multiplication folding: 256 bits per multiply where has_wide_folding()
// (VPCLMULQDQ with AVX2), else 128 (PCLMULQDQ). Only meaningful where has_folding();
// elsewhere it gives the slicing result. update_folding_128 keeps to the 128-bit form.
uint32_t update_folding(uint32_t reg, const void* data, size_t len);
uint32_t update_folding_128(uint32_t reg, const void* data, size_t len);
// Uses the folding method when the processor has it, else the slicing one.
uint32_t update_fast(uint32_t reg, const void* data, size_t len);
bool has_folding();
bool has_wide_folding();
// Full CRC-32 (init and final XOR applied) of a buffer with the fastest method.
uint32_t of(const void* data, size_t len);
// The full CRC-32 of A followed by B, from the full CRC-32 of each and B's length.
uint32_t combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b);
// CRC32_CRC reads its file in pieces of this size, into buffers kept for the run.
constexpr size_t kFilePiece = 256 * 1024;
// A file at least this long is read as two halves at once, on two threads.
constexpr int64_t kSplitFile = 8 << 20;
}  // namespace crc32
