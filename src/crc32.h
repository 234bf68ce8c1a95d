// crc32.h — CRC-32/ISO-HDLC (the zip CRC) of a buffer and of a whole file.
//
// Owns: the byte table, the running register, a slicing method and, where the processor
// has carry-less multiplication, a folding method. All give the same value as the
// byte-at-a-time table method: check value CBF43926, empty input 00000000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern uint32_t crctable[256];
extern uint32_t crc;

void make_crctable();
// Feeds `len` bytes into the register `crc`.
void CRC_BUF(const void* str, size_t len);
// CRC-32 of the whole file, or 0xFFFFFFFF when it cannot be opened.
uint32_t CRC32_CRC(const char* fname);
// CRC-32 of everything an open binary stream of the platform layer holds: the bytes its
// open found (crc32::of_file), or, when the file is no longer that long, whatever it
// holds now. Read through that one open (never the name, which may name another file by
// now) and by position: the stream's position is not moved. 0xFFFFFFFF for a null stream.
// With `keep`, a file of up to one piece (kFilePiece) whose bytes were all there leaves
// them in *keep, the very bytes the CRC is of (else *keep is emptied).
uint32_t crc32_of_open(FILE* fp, std::string* keep = nullptr);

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
// Files are read in pieces of this size, into buffers kept for the run: a file of up to
// one piece is one read.
constexpr size_t kFilePiece = 1 << 20;
// A file at least this long is read in parts at once, each on a thread of its own.
constexpr int64_t kSplitFile = 8 << 20;

// What a read of a file's first bytes found.
struct FileRun {
  uint32_t value = 0;     // the CRC-32 of the bytes read (and written)
  int64_t len = 0;        // how many of them there were (a short part ends the count)
  bool whole = false;     // all that were asked for were there (and written)
  int err = 0;            // errno of a read or write that failed, else 0
  bool in_write = false;  // err is a write's
};
// The CRC-32 of the first `size` bytes of the file under `in` (a stream of the platform
// layer), read by position, so the stream's own position is neither used nor moved. A
// file of kSplitFile bytes or more is read in parts at once, each on its own thread into
// its own buffer, and the parts' CRCs joined. With `out` (a fresh, empty stream), each
// piece is instead copied to its own offset of the file under `out` (plat::copy_range)
// and the CRC taken of what landed there: of the piece read back from `out`, or, where
// the copy went through the buffer, of the very buffer written. The CRC then stands for
// exactly the bytes the copy holds.
FileRun of_file(FILE* in, int64_t size, FILE* out = nullptr);
}  // namespace crc32
