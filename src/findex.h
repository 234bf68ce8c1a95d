// findex.h — the index database's record: its byte layout and codec, and the file
// time it holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelvik.h"

namespace findex {
constexpr size_t kRecordSize = 128;
constexpr size_t kFile = 0, kPath = 13, kSize = 73, kTime = 77, kDown = 81, kHide = 83;
constexpr size_t kDesc = 84, kUl = 97;
}  // namespace findex

void findex_encode(const FINDEX& in, unsigned char out[findex::kRecordSize]);
void findex_decode(const unsigned char in[findex::kRecordSize], FINDEX* out);
// Local DOS date and time words to calendar seconds, with the 29 February rule.
uint32_t findex_dos_time(uint16_t date, uint16_t time);
