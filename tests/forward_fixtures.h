// forward_fixtures.h — a forwarding scene in memory: the run's parameters, one area with
// its links, and a temporary directory (also the current directory) holding the area's
// directory "area/", the inbound "in/" and the outbound "out/". Paths are given in the
// DOS form the control file uses ("out\", "area\files.bbs").
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "fixtures.h"
#include "progress.h"
#include "zelvik.h"

namespace fwd {

class Scene {
 public:
  // Own address 2:250/1 with outbound "out\"; flow files; '^' kill prefix; an area
  // "NODELIST" in "area\" with the file list "area\files.bbs".
  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Appends a link ("zone:net/node", "net/node", either with ".point"); mode 0 never sent
  // files.
  zelvik_node_def& link(const std::string& addr, const std::string& pwd = "", char mode = 'N',
                        int from = 0);
  // Adds an own address with its outbound directory (DOS form, ending in '\').
  void aka(const std::string& addr, const std::string& outbound);

  // Writes the incoming TIC "in\IN.TIC" (lines joined with CR LF), reads it as the intake
  // does into `tic` and runs FOR_TIC on it; `result` is what FOR_TIC returned.
  // With `progress`, FOR_TIC keeps (and resumes from) that record.
  void forward(const std::vector<std::string>& lines, tic_progress* progress = nullptr);
  void forward_text(const std::string& bytes, tic_progress* progress = nullptr);  // exact bytes

  // A file of the scene by its path relative to the scene's directory ('/' separators).
  std::string file(const std::string& rel) const;
  void put(const std::string& rel, const std::string& bytes) const;
  bool has(const std::string& rel) const;
  std::vector<std::string> outbound() const { return fx::list_dir(dir.path() + "/out"); }

  fx::TempDir dir;
  zelvik_area_def area{};
  zelvik_tic_def tic;
  forward_result_def result;
  std::string console;  // what the console (and the log) received

 private:
  fx::ChangeDir cd_;
  std::deque<zelvik_node_def> links_;
};

// "a\nb\n" -> lines {"a", "b"}, reading CR LF or LF line ends.
std::vector<std::string> lines_of(const std::string& bytes);

}  // namespace fwd
