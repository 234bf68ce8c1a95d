// findex.cpp — the file base's index databases: the FINDEX record layout, looking a file
// up in an area directory (NORM_FIND) and appending its record (ADD_DB).
//
// An index database is only ever appended to, one 128-byte record per imported file,
// opened and closed for each record with deny none so the file base may hold it open,
// and written under the append mark so two runs never write at the same end.
#include "findex.h"

#include <cstring>
#include <ctime>
#include <functional>

#include "platform.h"
#include "src.h"
#include "zelvik.h"

namespace {

// Calendar fields to seconds. The record's `time` is unsigned 32-bit: the real count of
// seconds is kept up to 2106-02-07 06:28:15 UTC, the last second it can hold; a later
// date stores that last second, and a time before 1970 stores 0.
uint32_t to_record_time(struct tm* fields) {
  int64_t t = plat::make_local_time(fields);
  if (t < 0) return 0;
  if (t > static_cast<int64_t>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(t);
}

}  // namespace

// Every text field keeps its NUL (the terminated rule).
constexpr codec::Text kTexts = codec::Text::terminated;

void findex_encode(const FINDEX& in, unsigned char out[findex::kRecordSize]) {
  using namespace findex;
  using codec::put16, codec::put32;
  codec::put_text(out + kFile, 13, in.file, kTexts);
  codec::put_text(out + kPath, 60, in.path, kTexts);
  put32(out + kSize, in.size);
  put32(out + kTime, in.time);
  put16(out + kDown, in.down);
  out[kHide] = in.hide;
  codec::put_text(out + kDesc, 13, in.desc, kTexts);
  codec::put_text(out + kUl, 31, in.ul, kTexts);
}

void findex_decode(const unsigned char in[findex::kRecordSize], FINDEX* out) {
  using namespace findex;
  using codec::get16, codec::get32;
  memset(out, 0, sizeof *out);
  codec::get_text(in + kFile, 13, out->file, kTexts);
  codec::get_text(in + kPath, 60, out->path, kTexts);
  out->size = get32(in + kSize);
  out->time = get32(in + kTime);
  out->down = get16(in + kDown);
  out->hide = in[kHide];
  codec::get_text(in + kDesc, 13, out->desc, kTexts);
  codec::get_text(in + kUl, 31, out->ul, kTexts);
}

// The DOS words are local time; the seconds of the time word are dropped. The fields go
// to mktime with the daylight-saving flag 0, the file base's convention: in a zone with
// summer time a summer date is taken as standard time and comes out one hour later than
// the instant the file was written. 29 February of a year divisible by 4 is converted
// as 28 February plus one day.
uint32_t findex_dos_time(uint16_t date, uint16_t time) {
  struct tm fields;
  memset(&fields, 0, sizeof fields);
  fields.tm_year = (date >> 9) + 80;
  fields.tm_mon = ((date >> 5) & 0x0F) - 1;
  fields.tm_mday = date & 0x1F;
  fields.tm_hour = time >> 11;
  fields.tm_min = (time >> 5) & 0x3F;
  fields.tm_sec = 0;
  fields.tm_isdst = 0;
  if (fields.tm_year % 4 == 0 && fields.tm_mon == 1 && fields.tm_mday == 29) {
    fields.tm_mday = 28;
    uint32_t t = to_record_time(&fields);
    return t > UINT32_MAX - 86400u ? UINT32_MAX : t + 86400u;
  }
  return to_record_time(&fields);
}

int16_t NORM_FIND(const char* norm_file, const char* path, fparm_def* found) {
  char name[80];
  snprintf(name, sizeof name, "%s%s", path, norm_file);
  plat::FindState state;
  plat::FindData entry;
  if (plat::find_first(name, &state, &entry) != 0) return 0;
  found->st_size = static_cast<int32_t>(entry.size);
  found->st_time = findex_dos_time(entry.date, entry.time);
  return -1;
}

findex_outcome ADD_DB(const char* db_file, const char* db_f, const char* path,
                      const std::function<bool(int64_t)>& before_write) {
  fparm_def stat{};
  if (NORM_FIND(db_file, path, &stat) == 0) return findex_outcome::no_file;
  // The record holds the name up to a blank or a line end.
  char name[81];
  snprintf(name, sizeof name, "%s", db_file);
  name[strcspn(name, " \n")] = 0;
  if (db_f[0] == 0) return findex_outcome::no_database;
  FILE* fp = SRC_OPEN(db_f, plat::kBinary | plat::kCreate | plat::kReadWrite, plat::kDenyNone);
  if (!fp) return findex_outcome::open_failed;
  // Deny none lets another run append at the same moment: the append mark keeps the two
  // from finding the same end and writing one record over the other.
  if (!src_mark_appending(fp, db_f)) {
    SRC_CLOSE(fp);
    return findex_outcome::open_failed;
  }
  bool ok = fseek(fp, 0, SEEK_END) == 0;
  // A record cut short by an earlier full disk is written over, so the records after it
  // stay at their 128-byte places.
  long end = ok ? ftell(fp) : -1;
  if (end > 0 && end % static_cast<long>(findex::kRecordSize) != 0)
    ok = fseek(fp, end - end % static_cast<long>(findex::kRecordSize), SEEK_SET) == 0;

  FINDEX rec;
  memset(&rec, 0, sizeof rec);
  rec.time = stat.st_time;
  rec.size = static_cast<uint32_t>(stat.st_size);
  src_copy_field(rec.file, sizeof rec.file, name);
  src_copy_field(rec.path, sizeof rec.path, path);
  unsigned char out[findex::kRecordSize];
  findex_encode(rec, out);

  // The caller learns where the record goes, with the database held, before it is written.
  if (ok && before_write && !before_write(end - end % static_cast<long>(findex::kRecordSize)))
    ok = false;
  // Only a record written at the end, all of it, counts as written.
  ok = ok && fwrite(out, 1, sizeof out, fp) == sizeof out;
  ok = SRC_CLOSE(fp) == 0 && ok;
  return ok ? findex_outcome::written : findex_outcome::write_failed;
}
