// areactl.h — the file base's area file: the record's byte layout, its codec, and the
// in-memory copy GETAREA searches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zelvik.h"

namespace areactl {
constexpr size_t kRecordSize = 376;
constexpr size_t kRevision = 0, kArea = 2, kName = 4, kDesc = 44, kPath = 104, kFbbs = 144;
constexpr size_t kUlarea = 204, kSec = 206, kFlags = 208, kDlsec = 212, kDflags = 214;
constexpr size_t kUlsec = 218, kUflags = 220, kAreat = 224, kFree = 225, kNewscan = 226;
constexpr size_t kDupe = 227, kKilldays = 228, kPassword = 230, kDlpass = 247, kUlpass = 264;
constexpr size_t kFdb = 281, kAge = 341, kResv = 342, kDiskid = 374;
}  // namespace areactl

void areactl_decode(const unsigned char in[areactl::kRecordSize], AREACTL* out);
void areactl_encode(const AREACTL& in, unsigned char out[areactl::kRecordSize]);

// Reads the whole records of the area file behind DVNF once into memory (start-up, after
// DVNF is opened); GETAREA works on that copy. A null DVNF counts as an empty file and
// the console says so. GETAREA loads on first use when this was not called.
void areactl_load();
// The search's file position, a byte offset (signed: a search may leave it before 0).
int32_t areactl_position();
// Reads of the area file from disk, and record reads the searches made on the copy.
uint64_t areactl_disk_reads();
uint64_t areactl_record_reads();
// Forgets the loaded copy, the position and the counts (a new run in the same process).
void areactl_reset();
