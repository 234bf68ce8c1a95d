// getarea_fuzz.cpp — the area-file searches over an arbitrary area file.
//
// The input is the area file. It is opened as the start-up opens it and loaded; then a
// series of searches runs, in all three directions, their numbers and directions taken
// from the input's own bytes (half of them near a number the file holds, so exact hits,
// neighbours and misses all occur), with a rewind now and then. Each search is checked
// against a model that works the way the searches are defined on the file itself, one
// record read at a time from a signed byte position: the result, the record left in the
// buffer and the position the next search starts from must all agree.
#include <cstring>
#include <string>
#include <vector>

#include "areactl.h"
#include "fuzz_support.h"
#include "run.h"
#include "src.h"
#include "zelvik.h"

namespace {

constexpr int32_t kRec = static_cast<int32_t>(areactl::kRecordSize);

// The searches done read by read. The file ends with its last whole record.
class Model {
 public:
  explicit Model(const std::string& file)
      : bytes_(file), end_(static_cast<int32_t>(file.size() / areactl::kRecordSize) * kRec) {}

  void rewind() { pos_ = 0; }
  int32_t position() const { return pos_; }
  const unsigned char* buffer() const { return buf_; }

  uint16_t search(uint16_t anum, int16_t dir) {
    memset(buf_, 0, sizeof buf_);
    if (dir > 0) {
      next(anum);
    } else if (dir < 0) {
      previous(anum);
    } else {
      exact(anum);
    }
    if (area() == 0) memset(buf_, 0, sizeof buf_);
    return area();
  }

 private:
  uint16_t area() const { return static_cast<uint16_t>(buf_[2] | (buf_[3] << 8)); }
  void set_area(uint16_t a) {
    buf_[2] = static_cast<unsigned char>(a & 0xFF);
    buf_[3] = static_cast<unsigned char>(a >> 8);
  }
  bool read() {
    if (pos_ < 0 || pos_ > end_ - kRec) return false;
    memcpy(buf_, bytes_.data() + pos_, sizeof buf_);
    pos_ += kRec;
    return true;
  }

  void next(uint16_t anum) {
    int32_t p = pos_ - 2 * kRec;
    if (p < 0) p = 0;
    pos_ = p;
    bool ok;
    do {
      ok = read();
    } while (ok && area() <= anum);
    if (!ok) set_area(0);
  }

  void previous(uint16_t anum) {
    int32_t p = pos_;
    bool ok = read();
    p -= kRec;
    if (!ok) {
      pos_ = end_;
      ok = true;
      set_area(0xFFFF);
      p = end_ - kRec;
    }
    while (area() >= anum && ok) {
      pos_ = p;
      ok = read();
      p = pos_ - 2 * kRec;
    }
    if (!ok) memset(buf_, 0, sizeof buf_);
  }

  void exact(uint16_t anum) {
    const int32_t s = pos_;
    int32_t p = s;
    bool ok = read();
    const bool backward = !ok || area() > anum;
    if (backward) {
      pos_ = end_;
      p = end_ - kRec;
      pos_ = p;
      ok = read();
    }
    while (area() != anum && ok) {
      if (backward) {
        p = pos_ - 2 * kRec;
        pos_ = p;
      } else {
        p = pos_;
      }
      ok = read();
    }
    if (area() == anum) {
      pos_ = p;
    } else {
      pos_ = anum == 0xFFFE ? end_ - kRec : s;
      memset(buf_, 0, sizeof buf_);
      set_area(anum);
    }
  }

  std::string bytes_;
  int32_t end_;
  int32_t pos_ = 0;
  unsigned char buf_[areactl::kRecordSize] = {0};
};

uint16_t record_area(const std::string& file, size_t index) {
  size_t at = index * areactl::kRecordSize + areactl::kArea;
  return static_cast<uint16_t>(static_cast<unsigned char>(file[at]) |
                               (static_cast<unsigned char>(file[at + 1]) << 8));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::quiet_environment(sizeof(zelvik_area_def), 8);
  fz::sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  fz::write_file("dvnpath.ctl", file);
  zelvik_reset();
  {
    fz::QuietConsole quiet;
    DVNF = SRC_OPEN("dvnpath.ctl", 0x8104, 0x40);
    fz::check(DVNF != nullptr, "cannot open the area file");
    RES_AREA();
    areactl_load();
  }
  Model model(file);
  const size_t records = size / areactl::kRecordSize;
  for (size_t at = 0; at + 3 <= size; at += 3) {
    const uint8_t low = data[at], high = data[at + 1], how = data[at + 2];
    if (how % 4 == 3) {
      RES_AREA();
      model.rewind();
      continue;
    }
    uint16_t anum = static_cast<uint16_t>(low | (high << 8));
    if ((high & 0x80) && records > 0)
      anum = static_cast<uint16_t>(record_area(file, low % records) + (high & 3) - 1);
    const int16_t dir = static_cast<int16_t>(how % 4 == 0 ? 0 : how % 4 == 1 ? how : -how);

    AREACTL got;
    memset(&got, 0xA5, sizeof got);
    const int16_t result = GETAREA(&got, anum, dir);
    const uint16_t want = model.search(anum, dir);
    AREACTL expected;
    areactl_decode(model.buffer(), &expected);
    const std::string what = "search for " + std::to_string(anum) + " direction " +
                             std::to_string(dir) + " at record " + std::to_string(at / 3);
    fz::check(static_cast<uint16_t>(result) == want, what + ": result differs");
    fz::check(memcmp(&got, &expected, sizeof got) == 0, what + ": record differs");
    fz::check(areactl_position() == model.position(), what + ": position differs");
  }
  zelvik_reset();
  return 0;
}
