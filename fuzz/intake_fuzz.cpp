// intake_fuzz.cpp — the TIC intake over a BBS tree, the TIC being the input.
//
// The tree (inbound, two outbound directories, two areas with file lists and an index
// database, a data file waiting in the inbound, an older file a Replaces line may name)
// is restored before every input; the input is written as the inbound's TIC and
// PROC_TIC runs on it after the usual start-up and control file. Afterwards:
// - nothing is lost: a TIC still in the inbound has its data file there, untouched; a TIC
//   that is gone had its file copied whole into an area;
// - no link's password reaches the console or the log unless the input itself carries
//   it outside its Pw lines.
#include <strings.h>

#include <cstring>
#include <string>

#include "areactl.h"
#include "fuzz_support.h"
#include "run.h"
#include "zelvik.h"

namespace {

constexpr const char* kControl =
    "LOGFILE zelvik.log\r\n"
    "NODE 2:250/1\r\n"
    "NODE 2:250/2\r\n"
    "INBOUND in\r\n"
    "OUTBOUND out\r\n"
    "OUTBOUND out2\r\n"
    "NOWAIT\r\n"
    "AREA 10 NODELIST\r\n"
    "2:250/10 Kq7Zp3Wm *\r\n"
    "2:250/20 Dn4Lx9Qe\r\n"
    "2:250/30 Hv2Tc8Rb *HA1\r\n"
    "AREA 11 FILES ; a second area, its own directory, no index database\r\n"
    "1:100/1 Sf6Jm2Nu *C\r\n"
    "2:250/10 Kq7Zp3Wm &\r\n";
const char* const kPasswords[] = {"Kq7Zp3Wm", "Dn4Lx9Qe", "Hv2Tc8Rb", "Sf6Jm2Nu"};

constexpr const char* kDataName = "NODELIST.Z45";
const std::string kData = [] {
  std::string d;
  for (int i = 0; i < 40; ++i) d += ";A Nodelist line " + std::to_string(i) + "\r\n";
  return d;
}();
constexpr const char* kFileList =
    "OLD.Z38        [00] Last week's nodelist\r\n"
    "README.TXT     [00] What this area holds\r\n";

std::string area_record(uint16_t number, const char* dir, bool with_index) {
  AREACTL rec;
  memset(&rec, 0, sizeof rec);
  rec.area = number;
  snprintf(rec.name, sizeof rec.name, "Area %u", number);
  snprintf(rec.path, sizeof rec.path, "%s/", dir);
  snprintf(rec.fbbs, sizeof rec.fbbs, "%s/files.bbs", dir);
  if (with_index) snprintf(rec.fdb, sizeof rec.fdb, "%s/files.fdb", dir);
  unsigned char raw[areactl::kRecordSize];
  areactl_encode(rec, raw);
  return std::string(reinterpret_cast<const char*>(raw), sizeof raw);
}

void restore_tree() {
  fz::clear_except({"zelvik.ctl", "dvnpath.ctl"});
  for (const char* d : {"in", "out", "out2", "area", "area2"}) fz::make_dir(d);
  fz::write_file(std::string("in/") + kDataName, kData);
  fz::write_file("area/OLD.Z38", "last week\r\n");
  fz::write_file("area/README.TXT", "read me\r\n");
  fz::write_file("area/files.bbs", kFileList);
  fz::write_file("area2/files.bbs", kFileList);
}

// Whether the input carries `secret` anywhere but after "Pw" at the start of a line.
bool carried_outside_pw_lines(const std::string& input, const char* secret) {
  return fz::lines_with_prefix_masked(input, "Pw", '\x01').find(secret) != std::string::npos;
}

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool area_holds_data() {
  for (const char* dir : {"area", "area2"})
    for (const auto& [name, bytes] : fz::snapshot(dir))
      if (same_name(name, kDataName) && bytes == kData) return true;
  return false;
}

void check_outcome(const std::string& input, const std::string& console) {
  if (fz::exists("in/FUZZ.TIC")) {
    fz::check(fz::read_file(std::string("in/") + kDataName) == kData,
              "TIC left in the inbound without its data file intact");
  } else {
    fz::check(area_holds_data(), "TIC gone but no area holds its file whole");
  }
  const std::string log = fz::read_file("zelvik.log");
  for (const char* secret : kPasswords) {
    if (carried_outside_pw_lines(input, secret)) continue;
    fz::check(console.find(secret) == std::string::npos, "a password reached the console");
    fz::check(log.find(secret) == std::string::npos, "a password reached the log");
  }
}

fz::HandClock hand_clock;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::quiet_environment(sizeof(zelvik_area_def), 8);
  fz::sandbox();
  fz::write_file("zelvik.ctl", kControl);
  fz::write_file("dvnpath.ctl", area_record(10, "area", true) + area_record(11, "area2", false));
  plat::set_clock(&hand_clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  restore_tree();
  const std::string input(reinterpret_cast<const char*>(data), size);
  fz::write_file("in/FUZZ.TIC", input);
  hand_clock.set(1700000000);
  zelvik_reset();
  std::string console;
  {
    fz::QuietConsole quiet;
    if (INIT() != 0 || READ_CTL() != 0) fz::fail("start-up failed");
    PROC_TIC("in/FUZZ.TIC");
    scrn_log_flush();
    console = quiet.record;
  }
  zelvik_reset();
  // For looking at what a seed or a finding does: ZELVIK_FUZZ_SHOW=1 prints the console.
  if (getenv("ZELVIK_FUZZ_SHOW")) fprintf(stderr, "%s\n", console.c_str());
  check_outcome(input, console);
  return 0;
}
