// admin_bad.cpp — the TICs BADTIC moved aside: listed with their reasons, put back into
// the inbound one at a time once the SysOp has mended what refused them, or deleted.
//
// The BADTIC and INBOUND directories come from the node's zelvik.ctl, read as the run
// reads those two lines (the last INBOUND and the last BADTIC win; relative paths are
// relative to the node's directory). Each bad TIC has a NAME.why text beside it, which
// names the TIC and its file as they were in the inbound and as they are kept.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "admin.h"
#include "ctlfile.h"
#include "platform.h"
#include "src.h"

namespace admin {
namespace {

namespace fs = std::filesystem;

struct Node {
  std::string dir;  // the node's directory, "" for the current one
  std::string inbound, badtic;
  std::string at(const std::string& p) const {
    std::string s = plat::host_name(p.c_str());
    if (s.empty()) s.push_back('.');  // (an assignment here trips a false -Wrestrict of g++ 12)
    if (s[0] == '/' || dir.empty()) return s;
    return dir + "/" + s;
  }
};

bool read_node(const std::string& dir, Node* node, std::string* err) {
  node->dir = dir;
  std::string ctl = (dir.empty() ? "" : dir + "/") + "zelvik.ctl";
  bool read = ctl_read(
      ctl,
      [node](const ctl_line_view& v) {
        if (v.words.size() < 2) return;
        if (v.key == ctl_key::inbound) node->inbound = v.words[1];
        if (v.key == ctl_key::badtic) node->badtic = v.words[1];
      },
      err);
  if (!read) return false;
  if (node->badtic.empty()) {
    *err = ctl + " has no BADTIC line: refused TICs stay in the inbound";
    return false;
  }
  return true;
}

struct Why {
  std::string name;  // NAME of NAME.why
  std::string reason, tic, tic_kept, file, file_kept, area, from, moved;
};

bool read_why(const std::string& path, Why* w) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "Reason") w->reason = value;
    if (key == "Tic") w->tic = value;
    if (key == "Tic Kept As") w->tic_kept = value;
    if (key == "File" && value != "(not in the inbound)") w->file = value;
    if (key == "File Kept As") w->file_kept = value;
    if (key == "Area") w->area = value;
    if (key == "From") w->from = value;
    if (key == "Moved") w->moved = value;
  }
  if (w->tic_kept.empty()) w->tic_kept = w->tic;
  if (w->file_kept.empty()) w->file_kept = w->file;
  return !w->tic.empty();
}

std::vector<Why> bad_tics(const Node& node) {
  std::vector<Why> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(node.at(node.badtic), ec)) {
    std::string n = e.path().filename().string();
    if (n.size() <= 4 || !src_same_text(n.substr(n.size() - 4).c_str(), ".why")) continue;
    Why w;
    w.name = n.substr(0, n.size() - 4);
    if (read_why(e.path().string(), &w)) out.push_back(w);
  }
  std::sort(out.begin(), out.end(), [](const Why& a, const Why& b) { return a.name < b.name; });
  return out;
}

int list(const Node& node) {
  std::vector<Why> all = bad_tics(node);
  if (all.empty()) {
    printf("no bad TICs in %s\n", node.badtic.c_str());
    return 0;
  }
  // Every text comes, one way or another, from a sender: shown with the log's stand-ins.
  auto shown = [](const std::string& t) { return src_visible_line(t.c_str()); };
  for (const Why& w : all) {
    printf("%s  %s  (area %s, from %s, file %s, moved %s)\n", shown(w.name).c_str(),
           shown(w.reason).c_str(), shown(w.area).c_str(), shown(w.from).c_str(),
           w.file.empty() ? "none" : shown(w.file).c_str(), shown(w.moved).c_str());
  }
  return 0;
}

// The .why of the bad TIC NAME. NAME and the names its .why gives are taken only inside
// their own directories: a .why a sender shipped elsewhere, or one that points out of the
// bad directory, is never followed. False with the message to show.
bool why_of(const Node& node, const std::string& name, Why* w, std::string* err) {
  auto bare = [](const std::string& n) {
    return !n.empty() && n.find_first_of("/\\") == std::string::npos && n != "." && n != "..";
  };
  const std::string bad = node.at(node.badtic) + "/";
  if (!bare(name)) {
    *err = "takes the NAME that zelvik-admin bad list shows, without a directory: " +
           src_visible_line(name.c_str());
    return false;
  }
  if (!read_why(bad + name + ".why", w)) {
    *err = "no bad TIC " + src_visible_line(name.c_str()) + " in " + node.badtic +
           " (see zelvik-admin bad list)";
    return false;
  }
  if (!bare(w->tic) || !bare(w->tic_kept) ||
      (!w->file.empty() && (!bare(w->file) || !bare(w->file_kept)))) {
    *err = bad + name + ".why names a file outside " + node.badtic +
           " or the inbound - not written by zelvik; look at it and remove it";
    return false;
  }
  return true;
}

// The file first, the TIC last: a run that meets the TIC finds its file already there.
int retry(const Node& node, const std::string& name) {
  std::string bad = node.at(node.badtic) + "/",
              in = node.at(node.inbound.empty() ? "." : node.inbound) + "/";
  Why w;
  std::string err;
  if (!why_of(node, name, &w, &err)) return fail("bad retry " + err);
  if (!w.file.empty() && plat::rename_new((bad + w.file_kept).c_str(), (in + w.file).c_str()) != 0)
    return fail("cannot put " + w.file + " back into " + in + ": " + strerror(errno) +
                (errno == EEXIST ? " (a file of that name is there: move it first)" : ""));
  if (plat::rename_new((bad + w.tic_kept).c_str(), (in + w.tic).c_str()) != 0) {
    int err = errno;
    if (!w.file.empty()) plat::rename_new((in + w.file).c_str(), (bad + w.file_kept).c_str());
    return fail("cannot put " + w.tic + " back into " + in + ": " + strerror(err));
  }
  std::error_code ec;  // a .why left behind only lists a TIC that is gone
  fs::remove(bad + name + ".why", ec);
  printf("%s and %s are back in %s: the next run looks at them again\n", w.tic.c_str(),
         w.file.empty() ? "no file" : w.file.c_str(), in.c_str());
  return 0;
}

// The TIC, its file and its .why, for good: what the SysOp decided is not worth a retry.
// The .why goes last, so a delete that fails halfway still lists what is left.
int remove_bad(const Node& node, const std::string& name) {
  std::string bad = node.at(node.badtic) + "/";
  Why w;
  std::string err;
  if (!why_of(node, name, &w, &err)) return fail("bad delete " + err);
  for (const std::string* kept : {&w.file_kept, &w.tic_kept}) {
    if (kept->empty()) continue;
    std::error_code ec;
    if (!fs::remove(bad + *kept, ec) && ec)
      return fail("cannot delete " + bad + *kept + ": " + ec.message() +
                  " (run it as the user that runs zelvik)");
  }
  std::error_code ec;
  if (!fs::remove(bad + name + ".why", ec) && ec)
    return fail("cannot delete " + bad + name + ".why: " + ec.message());
  printf("%s and %s are deleted from %s\n", w.tic.c_str(),
         w.file.empty() ? "no file" : w.file.c_str(), node.badtic.c_str());
  return 0;
}

}  // namespace

int bad_command(const Args& args) {
  const char* usage =
      "usage: zelvik-admin bad list [DIR] | bad retry NAME [DIR] | bad delete NAME [DIR]";
  if (args.empty()) return fail(usage);
  Node node;
  std::string err;
  if (args[0] == "list" && args.size() <= 2) {
    if (!read_node(args.size() == 2 ? args[1] : "", &node, &err)) return fail(err);
    return list(node);
  }
  if (args[0] == "retry" && (args.size() == 2 || args.size() == 3)) {
    if (!read_node(args.size() == 3 ? args[2] : "", &node, &err)) return fail(err);
    return retry(node, args[1]);
  }
  if (args[0] == "delete" && (args.size() == 2 || args.size() == 3)) {
    if (!read_node(args.size() == 3 ? args[2] : "", &node, &err)) return fail(err);
    return remove_bad(node, args[1]);
  }
  return fail(usage);
}

}  // namespace admin
