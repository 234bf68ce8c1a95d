// control_fuzz.cpp — the control-file reader over arbitrary lines.
//
// Each input is a control file: after the start-up (area file, area table, defaults) its
// lines go through the comment cut and PROCESS exactly as the run reads zelvik.ctl, in
// pieces of at most 499 characters. Afterwards the run's data model must still hold
// what the reader promises: counts within their tables, every text field terminated
// inside its field, every link's own-address index inside the address table.
#include <cstring>
#include <string>

#include "areactl.h"
#include "fuzz_support.h"
#include "run.h"
#include "src.h"
#include "zelvik.h"

namespace {

constexpr int kTableEntries = 40;

// A small area file: a few numbers the inputs can name, with every text field in use.
std::string area_file() {
  std::string bytes;
  for (uint16_t number : {1, 2, 10, 100, 65535}) {
    AREACTL rec;
    memset(&rec, 0, sizeof rec);
    rec.area = number;
    snprintf(rec.name, sizeof rec.name, "Area %u", number);
    snprintf(rec.path, sizeof rec.path, "files/a%u/", number);
    snprintf(rec.fbbs, sizeof rec.fbbs, "files/a%u/files.bbs", number);
    snprintf(rec.fdb, sizeof rec.fdb, "files/a%u/files.fdb", number);
    unsigned char raw[areactl::kRecordSize];
    areactl_encode(rec, raw);
    bytes.append(reinterpret_cast<const char*>(raw), sizeof raw);
  }
  return bytes;
}

bool terminated(const char* field, size_t cap) {
  return memchr(field, 0, cap) != nullptr;
}

// A LOGFILE line opens the named file for writing: only names inside the working
// directory are let through (directory separators become '_').
void keep_log_inside(char* line) {
  char copy[500];
  snprintf(copy, sizeof copy, "%s", line);
  char* save = nullptr;
  const char* first = strtok_r(copy, "\t \r\n", &save);
  if (!first || !src_same_text(first, "LOGFILE")) return;
  for (char* c = line; *c; ++c)
    if (*c == '/' || *c == '\\') *c = '_';
}

void check_model() {
  const zelvik_parm_def& p = zelvik_parm;
  fz::check(p.nbr_aka <= kMaxAkas, "more own addresses than the table holds");
  fz::check(p.nbr_out <= kMaxOutbound, "more outbound directories than the table holds");
  fz::check(terminated(p.log, sizeof p.log), "log name not terminated");
  fz::check(terminated(p.inbound, sizeof p.inbound), "inbound not terminated");
  for (int i = 0; i < kMaxAkas; ++i)
    fz::check(terminated(p.akas[i], sizeof p.akas[i]), "own address not terminated");
  for (int i = 0; i < kMaxOutbound; ++i)
    fz::check(terminated(p.outbound[i], sizeof p.outbound[i]), "outbound not terminated");
  fz::check(terminated(p.passdir, sizeof p.passdir) && terminated(p.report, sizeof p.report) &&
                terminated(p.announce_to, sizeof p.announce_to) &&
                terminated(p.announce_at, sizeof p.announce_at),
            "hub value not terminated");
  fz::check(p.nbr_autocreate <= kMaxAkas, "more AUTOCREATE links than the table holds");
  for (int i = 0; i < kMaxAkas; ++i)
    fz::check(terminated(p.autocreate[i].dir, sizeof p.autocreate[i].dir) &&
                  terminated(p.autocreate[i].pwd, sizeof p.autocreate[i].pwd),
              "AUTOCREATE value not terminated");
  if (p.nbr_areas == 0xFFFFFFFFu) return;
  fz::check(p.nbr_areas < p.max_areas, "area index past the table");
  for (uint32_t i = 0; i <= p.nbr_areas; ++i) {
    const zelvik_area_def& a = p.areas[i];
    fz::check(terminated(a.tag, sizeof a.tag) && terminated(a.name, sizeof a.name) &&
                  terminated(a.path, sizeof a.path) && terminated(a.fdb, sizeof a.fdb) &&
                  terminated(a.fbbs, sizeof a.fbbs),
              "area text field not terminated");
    for (const zelvik_node_def* n = a.node; n; n = n->next) {
      fz::check(n->from >= 0 && n->from < kMaxAkas, "link's own-address index out of range");
      fz::check(terminated(n->pwd, sizeof n->pwd), "link password not terminated");
      fz::check(n->mode == 'N' || n->mode == 'H' || n->mode == 'C' || n->mode == 0,
                "link mode unknown");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::quiet_environment(sizeof(zelvik_area_def), kTableEntries);
  fz::sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The area file is rewritten for each input: a LOGFILE line may name it.
  fz::clear_except({});
  fz::write_file("dvnpath.ctl", area_file());
  zelvik_reset();
  {
    fz::QuietConsole console;
    if (INIT() != 0) fz::fail("start-up failed");
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at < text.size()) {
      // The pieces fgets gives from a 500-byte buffer: up to a line end, at most 499 bytes.
      size_t end = text.find('\n', at);
      size_t len = (end == std::string::npos ? text.size() : end + 1) - at;
      if (len > 499) len = 499;
      char line[500];
      memcpy(line, text.data() + at, len);
      line[len] = 0;
      at += len;
      keep_log_inside(line);
      SRC_COMMENT(line);
      PROCESS(line);
    }
    check_model();
  }
  zelvik_reset();
  return 0;
}
