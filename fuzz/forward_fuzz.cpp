// forward_fuzz.cpp — the forwarding copy of an arbitrary incoming TIC.
//
// A scene in memory (two own addresses with their outbound directories, one area with
// four links in each flavour) and the input as the inbound TIC, read as the intake reads
// it; FOR_TIC forwards it to every link its Seenby lines leave out, with the clock driven
// by hand and no waiting.
// Inputs of even length are queued through flow files, odd ones as file-attach netmail.
//
// The check: the Pw lines of the incoming TIC have no effect on anything written. The
// same input is forwarded a second time with the text of its Pw lines masked (same
// lengths, same line ends); every file the two runs leave must be byte for byte the
// same, or a password has leaked into what goes to the downlinks.
#include <cstring>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "run.h"
#include "src.h"
#include "zelvik.h"

namespace {

fz::HandClock hand_clock;
zelvik_area_def area;
zelvik_node_def links[4];

void set_link(zelvik_node_def* n, int16_t node, const char* pwd, char mode, int8_t from) {
  memset(n, 0, sizeof *n);
  n->zone = 2;
  n->net = 250;
  n->node = node;
  n->recv = 1;
  n->mode = mode;
  n->from = from;
  snprintf(n->pwd, sizeof n->pwd, "%s", pwd);
}

void set_scene(bool flow_files) {
  zelvik_reset();
  zelvik_parm_def& p = zelvik_parm;
  snprintf(p.akas[0], sizeof p.akas[0], "2:250/1");
  snprintf(p.akas[1], sizeof p.akas[1], "2:250/2.1");
  snprintf(p.outbound[0], sizeof p.outbound[0], "out/");
  snprintf(p.outbound[1], sizeof p.outbound[1], "out2\\");
  p.nbr_aka = 2;
  p.nbr_out = 2;
  p.msg = flow_files ? 1 : 0;
  p.kill = '^';
  p.nowait = 1;
  p.nbr_areas = 0xFFFFFFFFu;

  memset(&area, 0, sizeof area);
  area.area = 10;
  snprintf(area.tag, sizeof area.tag, "NODELIST");
  snprintf(area.path, sizeof area.path, "area/");
  snprintf(area.fbbs, sizeof area.fbbs, "area/files.bbs");
  set_link(&links[0], 10, "Kq7Zp3Wm", 'N', 0);
  set_link(&links[1], 20, "Dn4Lx9Qe", 'H', 1);
  set_link(&links[2], 30, "", 'C', 0);
  set_link(&links[3], 40, "Sf6Jm2Nu", 0, 0);
  for (int i = 0; i < 3; ++i) links[i].next = &links[i + 1];
  area.node = &links[0];
}

void restore_tree() {
  fz::clear_except({});
  for (const char* d : {"in", "out", "out2", "area"}) fz::make_dir(d);
  fz::write_file("area/NODELIST.Z45", "this week\r\n");
  fz::write_file("area/OLD.Z38", "last week\r\n");
  fz::write_file("area/files.bbs",
                 "OLD.Z38        [00] Last week's nodelist\r\n"
                 "NODELIST.Z45   [00] An older copy of this week's\r\n");
}

// Forwards `tic` in a fresh tree; returns every file the run left outside the inbound.
std::map<std::string, std::string> forward(const std::string& tic, bool flow_files) {
  restore_tree();
  fz::write_file("in/IN.TIC", tic);
  set_scene(flow_files);
  hand_clock.set(1700000000);
  {
    fz::QuietConsole quiet;
    zelvik_tic_def tic;
    if (FILE* in = SRC_OPEN("in/IN.TIC", 0x4001, 0x10)) {
      tic_read(in, &tic);
      SRC_CLOSE(in);
    }
    FOR_TIC(tic, &area);
  }
  zelvik_reset();
  std::map<std::string, std::string> left = fz::snapshot(".");
  left.erase("in/IN.TIC");
  return left;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::quiet_environment(sizeof(zelvik_area_def), 8);
  fz::sandbox();
  plat::set_clock(&hand_clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const bool flow_files = size % 2 == 0;
  const auto plain = forward(input, flow_files);
  const auto masked = forward(fz::lines_with_prefix_masked(input, "Pw", 'X'), flow_files);
  for (const auto& [name, bytes] : plain) {
    auto other = masked.find(name);
    fz::check(other != masked.end(), name + " depends on the incoming Pw lines");
    fz::check(other->second == bytes, name + " carries text of the incoming Pw lines");
  }
  fz::check(plain.size() == masked.size(), "the files written depend on the incoming Pw lines");
  fz::clear_except({});
  return 0;
}
