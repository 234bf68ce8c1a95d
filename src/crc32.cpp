// crc32.cpp — PROVISIONAL stub.
#include "crc32.h"

uint32_t crctable[256];
uint32_t crc;
void make_crctable() {}
void CRC_BUF(const void*, size_t) {}
uint32_t CRC32_CRC(const char*) { return 0xFFFFFFFFu; }
namespace crc32 {
uint32_t update_bytewise(uint32_t reg, const void*, size_t) { return reg; }
uint32_t update_slicing(uint32_t reg, const void*, size_t) { return reg; }
uint32_t update_fast(uint32_t reg, const void*, size_t) { return reg; }
bool has_folding() { return false; }
uint32_t of(const void*, size_t) { return 0; }
}  // namespace crc32
