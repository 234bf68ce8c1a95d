// forward_fixtures.cpp — the forwarding scene.
#include "forward_fixtures.h"

#include <cstring>

#include "forward.h"
#include "net.h"
#include "scrn.h"
#include "src.h"

namespace fwd {

// cd_ has entered the temporary tree before the body runs, so the relative DOS paths set here
// refer to that tree. The parameters are zeroed first because aka() counts up from nbr_aka.
Scene::Scene() : cd_(dir.path()) {
  memset(&zelvik_parm, 0, sizeof zelvik_parm);
  zelvik_parm.nbr_areas = 0xFFFFFFFFu;
  zelvik_parm.msg = 1;
  zelvik_parm.kill = '^';
  zelvik_parm.msglog = 1;
  zelvik_parm.ticaka = 1;
  aka("2:250/1", "out\\");
  snprintf(area.tag, sizeof area.tag, "NODELIST");
  snprintf(area.path, sizeof area.path, "area\\");
  snprintf(area.fbbs, sizeof area.fbbs, "area\\files.bbs");
  fx::make_dirs(dir / "area");
  fx::make_dirs(dir / "in");
  fx::make_dirs(dir / "out");
  net_reset();
  forward_reset();
  scrn_capture(&console);
}

Scene::~Scene() {
  // console was registered by address, so capture must stop before this member is destroyed.
  scrn_capture(nullptr);
  memset(&zelvik_parm, 0, sizeof zelvik_parm);
  net_reset();
  forward_reset();
}

// Appends at the tail, so area.node lists the links in the order of the calls. It holds pointers
// into links_, whose elements must therefore stay in place as it grows. The returned reference
// lets a test adjust the node afterwards.
zelvik_node_def& Scene::link(const std::string& addr, const std::string& pwd, char mode, int from) {
  zelvik_node_def n{};
  net_addr_def a;
  net_read_address(addr.c_str(), &a);
  n.zone = a.zone;
  n.net = a.net;
  n.node = a.node;
  n.point = a.point;
  n.recv = 1;
  n.mode = mode;
  n.from = static_cast<int8_t>(from);
  snprintf(n.pwd, sizeof n.pwd, "%s", pwd.c_str());
  links_.push_back(n);
  zelvik_node_def* added = &links_.back();
  zelvik_node_def** tail = &area.node;
  while (*tail) tail = &(*tail)->next;
  *tail = added;
  return *added;
}

void Scene::aka(const std::string& addr, const std::string& outbound) {
  // An address and its outbound share one index, and nothing checks it here, so tests must stay
  // within the arrays' size.
  int i = zelvik_parm.nbr_aka++;
  snprintf(zelvik_parm.akas[i], sizeof zelvik_parm.akas[i], "%s", addr.c_str());
  snprintf(zelvik_parm.outbound[i], sizeof zelvik_parm.outbound[i], "%s", outbound.c_str());
  zelvik_parm.nbr_out = zelvik_parm.nbr_aka;
}

void Scene::forward(const std::vector<std::string>& lines, tic_progress* progress) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  forward_text(text, progress);
}

void Scene::forward_text(const std::string& bytes, tic_progress* progress) {
  put("in/IN.TIC", bytes);
  // Read as the intake reads it: a DOS text stream.
  FILE* in = SRC_OPEN("in\\IN.TIC", 0x4001, 0x10);
  // Start from an empty TIC, or fields of an earlier call would remain.
  tic = zelvik_tic_def{};
  if (in) tic_read(in, &tic);
  SRC_CLOSE(in);
  result = FOR_TIC(tic, &area, progress);
}

std::string Scene::file(const std::string& rel) const {
  return fx::read_file(dir / rel);
}
void Scene::put(const std::string& rel, const std::string& bytes) const {
  fx::write_file(dir / rel, bytes);
}
bool Scene::has(const std::string& rel) const {
  return fx::exists(dir / rel);
}

// One CR before an LF is dropped. A last piece without LF is kept as it stands: "a\r\nb\r" gives
// "a" and "b\r".
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      out.push_back(cur);
      cur.clear();
    } else {
      cur += bytes[i];
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace fwd
