// robust_fixtures.cpp — the node, its TIC batch, child runs and the audit.
#include "robust_fixtures.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>

#include "platform_fixtures.h"

namespace rb {

namespace {

// The cast to unsigned char matters: tolower is undefined for a negative char. The audit keys area
// files, list lines and index records by this lowered name, so a change of case on the way is no
// fault.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Splits at LF and drops one CR before it. Empty lines are kept, but a final line end adds none:
// "a\r\n\r\nb" gives "a", "" and "b", and empty input gives nothing.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < bytes.size()) {
    size_t nl = bytes.find('\n', from);
    std::string line = bytes.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return out;
}

// The size test has to come first, since the subtraction would wrap around for a string shorter
// than its tail.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Builds a node whose control file and area records hold relative paths, so a child finds them
// only with the node's root as its working directory; start and run_limited change to the
// directory they are given.
Net::Net(int nareas, const std::string& extra_control, bool with_log, bool nowait) {
  std::string ctl = "NODE 1:100/100\nOUTBOUND outbound\\\nINBOUND inbound\\\n";
  if (nowait) ctl += "NOWAIT\n";
  if (with_log) ctl += "LOGFILE zelvik.log\n";
  ctl += extra_control;
  std::vector<fx::AreaRecord> records;
  fx::make_dirs(bbs.root() + "/areas");
  for (int i = 0; i < nareas; ++i) {
    AreaDirs a;
    a.tag = "ECHO" + std::to_string(i);
    a.dir = "areas/a" + std::to_string(i) + "/";
    a.list = "areas/a" + std::to_string(i) + ".bbs";
    // Areas 0, 2, 4 and so on get an index database. The others keep an empty fdb, which makes
    // audit skip its index checks, so two areas are enough to cover both kinds.
    if (i % 2 == 0) a.fdb = "areas/a" + std::to_string(i) + ".fdb";
    fx::make_dirs(path(a.dir));
    // The area records get backslashes, while AreaDirs keeps forward slashes for the fixture's own
    // file access.
    auto dos = [](std::string s) {
      std::replace(s.begin(), s.end(), '/', '\\');
      return s;
    };
    // Area numbers start at 1 and the index at 0; the same i + 1 in the AREA line below ties the
    // tag to this record.
    records.push_back(fx::area(static_cast<uint16_t>(i + 1), "Area " + std::to_string(i),
                               dos(a.dir), dos(a.list), dos(a.fdb)));
    ctl += "AREA " + std::to_string(i + 1) + " " + a.tag + "\n";
    // These passwords are repeated elsewhere: hatch_batch sends with UPPW, and audit accepts an
    // outgoing TIC only if it closes with PW2 or PW3. Change them together.
    ctl += "1:100/1 UPPW *\n1:100/2 PW2\n1:100/3 PW3 H\n";
    areas.push_back(a);
  }
  bbs.areas(records);
  bbs.control(ctl);
}

// Fills the inbound with TICs and files and records each in hatched, which audit later takes as
// the truth. The same seed gives the same bytes. It needs at least one area, because of the
// modulo, and a Net with nothing hatched yet: names restart at T0000 and hatched is indexed by i.
void Net::hatch_batch(int count, bool replaces, unsigned seed) {
  std::mt19937 rng(seed);
  int nareas = static_cast<int>(areas.size());
  for (int i = 0; i < count; ++i) {
    Hatched h;
    char name[16];
    snprintf(name, sizeof name, "T%04d.TIC", i);
    h.tic = name;
    snprintf(name, sizeof name, "F%04d.ZIP", i);
    h.file = name;
    h.area = i % nareas;
    // Files 0, 25, 50 and so on have 400000 to 599999 bytes, the rest 0 to 19999, so an empty file
    // can occur.
    size_t size = i % 25 == 0 ? 400000 + rng() % 200000 : rng() % 20000;
    h.bytes.resize(size);
    for (char& c : h.bytes) c = static_cast<char>(rng());
    // The file of an earlier TIC of the same area (nareas * 5 TICs back).
    int back = nareas * 5;
    // Going back a multiple of nareas stays in the same area. With 3 areas back is 15, so TIC 17
    // (17 % 7 == 3) replaces file 2, and both belong to area 2.
    if (replaces && i % 7 == 3 && i >= back) h.replaces = hatched[i - back].file;

    fx::Tic t;
    t.area = areas[h.area].tag;
    t.from = "1:100/1";
    t.origin = "1:100/1";
    t.file = h.file;
    t.desc = h.desc = "File number " + std::to_string(i);
    t.pw = "UPPW";
    t.extra.push_back("Created by Hatch");
    if (!h.replaces.empty()) t.extra.push_back("Replaces " + h.replaces);
    t.extra.push_back("Path 1:100/1 1700000000 Tue Nov 14 22:13:20 2023 GMT");
    t.extra.push_back("Seenby 1:100/1");
    bbs.hatch(h.tic, t, h.bytes);
    hatched.push_back(h);
  }
}

// Returns at once with the child running, so that the caller can kill it midway; the caller must
// then reap it with finished. The console file is appended to, so several runs can share one.
pid_t start(const std::string& dir, const std::string& console_file,
            const std::vector<std::string>& env) {
  std::string bin = fx::zelvik_binary();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Opened before the chdir, so a relative console name is resolved against the parent's
    // directory, not the node's.
    int out = open(console_file.empty() ? "/dev/null" : console_file.c_str(),
                   O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    // putenv keeps the pointer it is given, hence the copy; it is never freed because execl
    // replaces the process.
    for (const auto& e : env) putenv(strdup(e.c_str()));
    execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit keeps the forked child from running the test program's
    // exit handlers or flushing its buffered output a second time.
    _exit(127);
  }
  return pid;
}

// Reaps the child and tells an exit with any code, even 127, from a death by signal.
bool finished(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st);
}

// Runs the program to its end and returns its standard output; stderr stays the parent's and the
// exit status is dropped. A negative limit means none.
std::string run_limited(const std::string& dir, long long limit) {
  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe");
  std::string bin = fx::zelvik_binary();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    // Set after the fork, so the limit does not bind the test process itself.
    if (limit >= 0) fx::limit_file_size(static_cast<unsigned long>(limit));
    execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent's write end must be closed before reading, or the pipe would never report its end.
  close(pipefd[1]);
  std::string out = fx::read_to_end(pipefd[0]);
  // Waiting comes after reading: a child that fills the pipe would block for ever if nobody
  // drained it.
  finished(pid);
  return out;
}

std::string run(const std::string& dir) {
  return run_limited(dir, -1);
}

// Compares the node's directories with net.hatched and collects all it finds instead of stopping
// at the first. Broken states go to faults; duplicates and leftovers that an interrupted run may
// cause go to repeats. The order matters: the inbound decides what waits and what is replaced, the
// areas fill present, and the later checks of lists, indexes and flow files rest on those sets.
Audit audit(const Net& net) {
  Audit a;
  auto fault = [&](const std::string& f) { a.faults.push_back(f); };
  const std::string inbound = net.bbs.inbound();

  // Where each hatched file stands.
  std::set<std::string> tics_in, files_in;
  for (const auto& n : fx::list_dir(inbound)) {
    bool known = false;
    for (const auto& h : net.hatched) {
      if (n == h.tic) tics_in.insert(n), known = true;
      if (n == h.file) files_in.insert(n), known = true;
    }
    if (!known) fault("stray file in the inbound: " + n);
  }
  std::map<std::string, const Hatched*> by_file;
  for (const auto& h : net.hatched) by_file[lower(h.file)] = &h;
  // A TIC waits only while both it and its file are in the inbound; with either gone it counts as
  // handled.
  auto waiting = [&](const Hatched& h) { return tics_in.count(h.tic) && files_in.count(h.file); };
  // A file goes away only when a TIC that replaces it has been handled.
  std::set<std::string> replaced;
  for (const auto& h : net.hatched)
    if (!h.replaces.empty() && !waiting(h)) replaced.insert(lower(h.replaces));

  // Each area directory: the files it must hold, nothing else.
  std::vector<std::set<std::string>> present(net.areas.size());
  for (size_t i = 0; i < net.areas.size(); ++i) {
    for (const auto& n : fx::list_dir(net.path(net.areas[i].dir))) {
      auto it = by_file.find(lower(n));
      // A known file in another area's directory is stray too. Skipping it keeps it out of
      // present, so it cannot pass for imported.
      if (it == by_file.end() || it->second->area != static_cast<int>(i)) {
        fault("stray file in " + net.areas[i].dir + ": " + n);
        continue;
      }
      if (fx::read_file(net.path(net.areas[i].dir + n)) != it->second->bytes)
        fault("wrong bytes: " + net.areas[i].dir + n);
      present[i].insert(lower(n));
    }
  }
  for (const auto& h : net.hatched) {
    bool here = present[h.area].count(lower(h.file)) != 0;
    bool tic = tics_in.count(h.tic) != 0, file = files_in.count(h.file) != 0;
    // Still to be handled, so a copy already in the area is neither counted as imported nor held
    // against the node.
    if (tic && file) {
      ++a.waiting;
      if (fx::read_file(inbound + h.file) != h.bytes) fault("inbound file changed: " + h.file);
      continue;
    }
    // A TIC without its file is only counted here; it becomes a fault below if the area does not
    // hold the file either.
    if (tic) ++a.stale;
    if (file && !tic) {
      ++a.orphans;
      fault("data file left in the inbound without its TIC: " + h.file);
    }
    if (here) {
      ++a.imported;
      if (replaced.count(lower(h.file))) fault("replaced file still in its area: " + h.file);
    } else if (!replaced.count(lower(h.file))) {
      fault("lost: " + h.file + (tic ? " (TIC left without its file)" : ""));
    }
  }

  // File lists and index databases.
  for (size_t i = 0; i < net.areas.size(); ++i) {
    const AreaDirs& ar = net.areas[i];
    std::map<std::string, int> lines;
    for (const auto& l : lines_of(fx::read_file(net.path(ar.list)))) {
      if (l.empty() || l[0] == ' ') continue;  // a description continued
      std::string name = lower(l.substr(0, l.find(' ')));
      if (!present[i].count(name)) fault(ar.list + " names a missing file: " + l);
      ++lines[name];
      auto it = by_file.find(name);
      char want[600];
      if (it != by_file.end()) {
        // The whole line is compared, so a cut or merged one shows. F0007.ZIP is padded to 14
        // columns, then follows " [00] File number 7".
        snprintf(want, sizeof want, "%-14.14s [00] %s", it->second->file.c_str(),
                 it->second->desc.c_str());
        if (l != want) fault(ar.list + " holds a torn line: " + l);
      }
    }
    for (const auto& [name, n] : lines)
      if (n > 1) a.repeats["list line"] += n - 1;
    // With the test above, list and directory must agree both ways, so an audit taken in the
    // middle of an import would report a fault.
    for (const auto& name : present[i])
      if (!lines.count(name)) fault(ar.list + " has no line for " + name);
    if (ar.fdb.empty()) continue;
    std::string db = fx::read_file(net.path(ar.fdb));
    if (db.size() % 128 != 0) fault(ar.fdb + " ends in a partial record");
    std::map<std::string, int> records;
    for (size_t off = 0; off + 128 <= db.size(); off += 128) {
      // The name field is read up to 13 bytes, so a record without a NUL there cannot run on into
      // the next field.
      std::string name = lower(std::string(db.c_str() + off, strnlen(db.c_str() + off, 13)));
      // Unlike the file list, the index may go on naming a file that has been replaced.
      if (!present[i].count(name) && !replaced.count(name))
        fault(ar.fdb + " names a missing file: " + name);
      ++records[name];
    }
    for (const auto& [name, n] : records)
      if (n > 1) a.repeats["index record"] += n - 1;
    for (const auto& name : present[i])
      if (!records.count(name)) fault(ar.fdb + " has no record for " + name);
  }

  // The outbound: flow files and the TICs they queue.
  std::set<std::string> queued_tics;
  std::map<std::string, std::map<std::string, int>> sent;  // flow file -> file -> entries
  std::vector<std::string> outgoing;
  for (const auto& n : fx::list_dir(net.bbs.outbound())) {
    std::string full = net.bbs.outbound() + n;
    if (ends_with(n, ".TIC") && n.rfind("TK", 0) == 0) {
      outgoing.push_back(n);
    } else if (ends_with(n, ".FLO") || ends_with(n, ".HLO")) {
      std::vector<std::string> ls = lines_of(fx::read_file(full));
      for (size_t k = 0; k < ls.size(); ++k) {
        const std::string& l = ls[k];
        if (l.empty() || l[0] == '~') continue;  // an entry the mailer has done with
        // A data file's entry must be followed directly by the '^' line of its TIC; otherwise the
        // file would be sent without one.
        if (l[0] != '^' && (k + 1 >= ls.size() || ls[k + 1].empty() || ls[k + 1][0] != '^'))
          fault(n + " queues a file without its TIC: " + l);
        if (l[0] == '^') {
          std::string tic = slashes(l.substr(1));
          queued_tics.insert(tic.substr(tic.rfind('/') + 1));
          if (!fx::exists(net.path(tic))) fault(n + " queues a missing TIC: " + l);
          continue;
        }
        std::string file = lower(slashes(l).substr(slashes(l).rfind('/') + 1));
        // A replaced file may be gone from its area while an older entry still queues it.
        if (!fx::exists(net.path(slashes(l))) && !replaced.count(file))
          fault(n + " queues a missing file: " + l);
        ++sent[n][file];
      }
    } else {
      fault("stray file in the outbound: " + n + " (" + std::to_string(fx::read_file(full).size()) +
            " bytes)");
    }
  }
  for (const auto& t : outgoing) {
    // A TIC that no flow file names is never sent, so it is counted as a repeat and may even be
    // half written; only queued ones must be complete.
    if (!queued_tics.count(t)) {
      ++a.repeats["outgoing TIC not queued"];
      continue;
    }
    // The Pw line comes last, so a text that starts with "Area " and ends with a known password
    // was not cut short.
    std::string text = fx::read_file(net.bbs.outbound() + t);
    if (text.rfind("Area ", 0) != 0 ||
        (!ends_with(text, "Pw PW2\r\n") && !ends_with(text, "Pw PW3\r\n")))
      fault("queued TIC incomplete: " + t);
  }
  for (auto& [flow, files] : sent)
    for (const auto& [file, n] : files)
      if (n > 1) a.repeats["forward"] += n - 1;
  // Each file in an area must have been queued for both downlinks; 00640002 is net 100 and node 2
  // in hex. A flow file that does not exist yields an empty map here, so every name is reported.
  for (size_t i = 0; i < net.areas.size(); ++i)
    for (const auto& name : present[i])
      for (const char* flow : {"00640002.FLO", "00640003.HLO"})
        if (!sent[flow].count(name)) fault(std::string(flow) + " never queued " + name);

  // Nothing else anywhere: no half-made copy, no busy flag, no work file but "$temp.lis".
  std::set<std::string> root_ok = {
      "zelvik.ctl", "dvnpath.ctl", "zelvik.log", "$temp.lis", "inbound", "outbound", "areas",
      // the import history, with SQLite's files while it is open
      "zelvik-history.db", "zelvik-history.db-wal", "zelvik-history.db-shm"};
  for (const auto& n : fx::list_dir(net.root())) {
    if (n.rfind(".zvown.", 0) == 0) {
      // The own mark of a busy flag, left by a kill between removing the flag and the
      // mark: hidden, and taken over by the next forward to that node.
      ++a.repeats["busy flag mark left"];
    } else if (!root_ok.count(n)) {
      fault("stray file in the node's directory: " + n);
    }
  }
  std::set<std::string> areas_ok;
  for (const auto& ar : net.areas) {
    // Cuts off "areas/" and the closing slash: "areas/a0/" has 9 characters, and substr(6, 2)
    // leaves "a0".
    areas_ok.insert(ar.dir.substr(6, ar.dir.size() - 7));
    areas_ok.insert(ar.list.substr(6));
    if (!ar.fdb.empty()) areas_ok.insert(ar.fdb.substr(6));
  }
  for (const auto& n : fx::list_dir(net.path("areas")))
    if (!areas_ok.count(n)) fault("stray file in areas/: " + n);
  return a;
}

// Puts the counts on one line and each fault on its own, for a test's failure message.
std::string describe(const Audit& a) {
  std::string s = std::to_string(a.imported) + " imported, " + std::to_string(a.waiting) +
                  " waiting, " + std::to_string(a.stale) + " TICs left without their file, " +
                  std::to_string(a.orphans) + " files left without their TIC";
  for (const auto& [kind, n] : a.repeats) s += "; " + kind + " repeated: " + std::to_string(n);
  for (const auto& f : a.faults) s += "\n  FAULT " + f;
  return s;
}

}  // namespace rb
