// areactl.cpp — PROVISIONAL stub.
#include <cstring>

#include "zelvik.h"

void areactl_decode(const unsigned char*, AREACTL* out) { memset(out, 0, sizeof *out); }
void areactl_encode(const AREACTL&, unsigned char* out) { memset(out, 0, areactl::kRecordSize); }
int16_t GETAREA(AREACTL* actl, uint16_t anum, int16_t) {
  memset(actl, 0, sizeof *actl);
  actl->area = anum;
  return static_cast<int16_t>(anum);
}
void RES_AREA() {}
void areactl_load() {}
uint64_t areactl_disk_reads() { return 0; }
void areactl_reset() {}
