// progress.cpp — what one TIC's import has done so far, and the batch that deletes the
// TICs a scan finished once their imports are on stable storage.
//
// Owns the progress record "NAME.TIC.zvstep" beside each TIC (which the "*.TIC" search
// never offers), its line format, and the order of the batch's end: every file system
// written is synced once, then the finished TICs, their inbound files and their records
// are deleted, in that order.
//
// Why a record: an import writes to several files (the area copy, the index database,
// the outgoing TICs and flow files, the file list) and a run may be killed between any
// two writes. Each step that appends is named in the record before it writes (an
// intent, with what lets the next run see whether the write happened: the file's size
// before it, the outgoing TIC's name) and marked done after it, so the next run does
// only what is not yet done and never appends a second time.
#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "busyflag.h"
#include "crc32.h"
#include "intake.h"
#include "platform.h"
#include "scrn.h"
#include "src.h"
#include "zelvik.h"

namespace {

constexpr const char* kRecordTail = ".zvstep";
constexpr const char* kSizesTail = ".zvsize";

int64_t size_of(const std::string& file) {
  FILE* fp = SRC_OPEN(file.c_str(), plat::kBinary | plat::kRead, plat::kDenyNone);
  if (!fp) return 0;  // not there yet: the append creates it
  int64_t n = plat::stream_size(fp);
  SRC_CLOSE(fp);
  return n < 0 ? 0 : n;
}

}  // namespace

std::string tic_progress::record_name(const char* tic_name) {
  return plat::host_name(tic_name) + kRecordTail;
}

tic_progress::tic_progress(const char* tic_name) : path_(record_name(tic_name)) {}

tic_progress::~tic_progress() {
  close();
}

void tic_progress::close() {
  if (fp_ && !pending_.empty()) note_text(std::string());
  SRC_CLOSE(fp_);
  fp_ = nullptr;
}

void tic_progress::load() {
  lines_.clear();
  pending_.clear();
  std::string text;
  // The record is only ever made under this exact name; most TICs have none.
  const int err = plat::read_exact(path_.c_str(), &text);
  on_disk_ = err != ENOENT;
  // Only whole lines count: a line a kill broke off in its write was never noted.
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines_.push_back(text.substr(from, nl - from));
}

bool tic_progress::has(const std::string& line) const {
  for (const auto& l : lines_)
    if (l == line) return true;
  return false;
}

std::string tic_progress::last(const std::string& key) const {
  const std::string head = key + " ";
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
    if (it->compare(0, head.size(), head) == 0) return it->substr(head.size());
  return std::string();
}

bool tic_progress::note(const std::string& line) {
  lines_.push_back(line);
  return note_text(line + "\n");
}

void tic_progress::note_later(const std::string& line) {
  lines_.push_back(line);
  pending_ += line + "\n";
}

bool tic_progress::note_text(const std::string& line) {
  // What the log says of the steps before this one is written first: a kill after the
  // note never leaves a step done that the log does not tell.
  scrn_log_flush();
  if (!fp_ && !on_disk_) {
    // The first note of a TIC no record names yet: an exclusive create, which nobody else
    // opens meanwhile (the TIC's hold keeps every other run away from it).
    plat::OpenResult r;
    fp_ = plat::create_exclusive(path_.c_str(), plat::kBinary, &r);
    if (fp_) on_disk_ = true;
  }
  if (!fp_) {
    plat::OpenResult r;
    fp_ = plat::open_stream(path_.c_str(), plat::kBinary | plat::kReadWrite | plat::kCreate,
                            plat::kDenyNone, &r);
    // A line a kill broke off is cut away, so the next line starts on its own.
    if (fp_) {
      on_disk_ = true;
      int64_t size = plat::stream_size(fp_);
      std::string whole;
      for (const auto& l : lines_) whole += l + "\n";
      whole.resize(whole.size() - pending_.size() - line.size());  // what is not yet written
      if (size != static_cast<int64_t>(whole.size())) plat::truncate_stream(fp_, 0), size = -1;
      if (size < 0 && !whole.empty() && fwrite(whole.data(), 1, whole.size(), fp_) != whole.size())
        return fail_note();
      if (fseek(fp_, 0, SEEK_END) != 0) return fail_note();
    }
  }
  if (!fp_) return fail_note();
  // The lines noted for later go with this one, in one write, written through at once (no
  // stdio buffer left over): a kill after this returns leaves them all in the file.
  const std::string text = pending_ + line;
  pending_.clear();
  if (fwrite(text.data(), 1, text.size(), fp_) != text.size() || fflush(fp_) != 0)
    return fail_note();
  return true;
}

bool tic_progress::fail_note() {
  int err = errno;
  scrn_log_text("Can't Write Progress Record " + path_ + ": " + src_error_text(err) +
                " - the file and its TIC stay in the inbound for the next run\n");
  close();
  return false;
}

// ---------------------------------------------------------------- the batch

void zelvik_batch::wrote(const std::string& name) {
  // Each name once: a batch meets the same few directories for every TIC.
  if (!name.empty() && std::find(written_.begin(), written_.end(), name) == written_.end())
    written_.push_back(name);
}

namespace {
// A file's name as took() compares it: the host name, its letters in lower case (the
// names are compared without regard to case, as src_same_text compares them).
std::string taken_key(const std::string& file) {
  std::string key = plat::host_name(file.c_str());
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// What took_file() compares: the area and the name in lower case, the size, the CRC.
std::string took_key(const history_entry_def& e) {
  std::string key =
      e.area + '\n' + e.name + '\n' + std::to_string(e.size) + '\n' + std::to_string(e.crc);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}
}  // namespace

void zelvik_batch::finished(const std::string& tic, const std::string& file,
                            const history_entry_def* took) {
  done_.push_back({tic, file, tic_progress::record_name(tic.c_str())});
  // A look-up, not a walk over the batch: every TIC of a scan asks.
  if (!file.empty()) taken_.insert(taken_key(file));
  if (took) {
    took_.push_back(*took);
    took_keys_.insert(took_key(*took));
  }
}

zelvik_history* zelvik_batch::history() {
  if (!history_tried_) {
    history_tried_ = true;
    std::string why;
    if (!history_.open(kHistoryFile, &why))
      scrn_log_text(std::string("Can't Open History ") + kHistoryFile + ": " + why +
                    " - files are imported without the duplicate check and not recorded; fix "
                    "or remove it\n");
  }
  return history_.is_open() ? &history_ : nullptr;
}

bool zelvik_batch::took_file(const history_entry_def& e) const {
  return took_keys_.count(took_key(e)) > 0;
}

const char* zelvik_batch::area_dir_clash(const zelvik_area_def* area) {
  if (!own_dirs_read_) {
    own_dirs_ = zelvik_own_dirs();
    own_dirs_read_ = true;
  }
  auto [at, added] = dir_clash_.try_emplace(area->path, nullptr);
  if (added) at->second = zelvik_dir_clash(area->path, own_dirs_);
  return at->second;
}

bool zelvik_batch::took(const std::string& file) const {
  return taken_.count(taken_key(file)) > 0;
}

int64_t zelvik_batch::size_before(const std::string& file) const {
  auto at = inherited_.find(plat::host_name(file.c_str()));
  return at == inherited_.end() ? -1 : at->second;
}

void zelvik_batch::inherit_sizes(const char* inbound) {
  const std::string inbound_ = inbound;
  std::vector<std::string> old;
  plat::FindState st;
  plat::FindData fd;
  for (int r = plat::find_first((inbound_ + "*" + kSizesTail).c_str(), &st, &fd); r == 0;
       r = plat::find_next(&st, &fd)) {
    std::string text;
    if (plat::read_exact((inbound_ + fd.name).c_str(), &text) != 0) continue;
    old.push_back(inbound_ + fd.name);
    unclean_ = true;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      const std::string line = text.substr(at, nl - at);
      const size_t blank = line.find(' ');
      if (blank == std::string::npos || blank + 1 >= line.size()) continue;
      const int64_t size = atoll(line.substr(0, blank).c_str());
      const std::string file = plat::host_name(line.substr(blank + 1).c_str());
      auto [it, fresh] = inherited_.emplace(file, size);
      if (!fresh && size < it->second) it->second = size;
    }
  }
  if (inherited_.empty()) {
    for (const std::string& n : old) src_clear_abandoned(n.c_str());
    return;
  }
  // This scan's record takes them over: once it is on the disk, the old ones may go.
  std::vector<std::string> files;
  for (const auto& [file, size] : inherited_) files.push_back(file);
  const bool held = before_append(files);
  if (held)
    for (const std::string& n : old) src_clear_abandoned(n.c_str());
}

bool zelvik_batch::before_append(const std::vector<std::string>& files) {
  std::vector<std::pair<std::string, int64_t>> fresh_files;
  for (const std::string& file : files) {
    const std::string host = plat::host_name(file.c_str());
    if (host.empty() || noted_.count(host)) continue;
    auto inherited = inherited_.find(host);
    fresh_files.emplace_back(host,
                             inherited != inherited_.end() ? inherited->second : size_of(file));
  }
  if (sizes_ && fresh_files.empty()) return true;
  const bool fresh = sizes_ == nullptr;
  for (int n = 0; !sizes_ && n < 1000; ++n) {
    std::string name =
        std::string(zelvik_parm.inbound) + "zvsizes" + std::to_string(n) + kSizesTail;
    if (plat::name_in_use(name.c_str())) continue;
    if (src_take_hold(name.c_str(), &sizes_, nullptr, true) == SrcHold::taken) sizes_name_ = name;
  }
  int err = 0;
  bool ok = sizes_ != nullptr;
  for (const auto& [host, size] : fresh_files)
    ok = ok && fprintf(sizes_, "%lld %s\n", static_cast<long long>(size), host.c_str()) >= 0;
  // One sync for all of them (and the directory's, for a record just made).
  if (!ok || (err = plat::sync_stream(sizes_)) != 0 ||
      (fresh && (err = plat::sync_directory_of(sizes_name_.c_str())) != 0)) {
    if (!err) err = errno;
    scrn_log_text("Can't Write Size Record " +
                  (sizes_name_.empty() ? std::string(zelvik_parm.inbound) : sizes_name_) + ": " +
                  (err ? strerror(err) : "write error") +
                  " - the file and its TIC stay in the inbound for the next run\n");
    return false;
  }
  for (const auto& [host, size] : fresh_files) noted_[host] = size;
  if (!fresh_files.empty()) sizes_unsynced_ = true;
  return true;
}

void zelvik_batch::end_scan(bool whole) {
  // Only once everything the appends wrote is on the disk: a record that goes before
  // would leave the next run no place to look; and a scan that stopped early keeps what
  // it took in from earlier runs for the TICs it did not reach.
  if (sizes_ && !sizes_unsynced_ && (whole || inherited_.empty()))
    src_drop_hold(sizes_name_.c_str(), &sizes_);
}

void zelvik_batch::complete() {
  if (done_.empty() && !sizes_unsynced_) {
    written_.clear();
    BUSY_RELEASE();
    return;
  }
  // Each file system once: its sync covers every file and directory entry on it.
  std::map<int64_t, std::string> systems;
  // A name neither there nor in a directory that is there was never written to.
  for (const auto& n : written_) {
    int64_t fs = plat::filesystem_of(n.c_str());
    if (fs >= 0) systems.emplace(fs, n);
  }
  // The TICs' own file system, found once for each directory they lie in (one, the
  // inbound, for a scan's batch).
  std::set<std::string> tic_dirs;
  for (const auto& d : done_) {
    const size_t cut = d.tic.find_last_of("/\\");
    if (tic_dirs.insert(cut == std::string::npos ? std::string() : d.tic.substr(0, cut)).second)
      systems.emplace(plat::filesystem_of(d.tic.c_str()), d.tic);
  }
  bool synced = true;
  for (const auto& [fs, name] : systems) {
    int err = 0;
    if (plat::sync_filesystem(name.c_str(), &err) != 0) {
      synced = false;
      scrn_log_text("Can't Sync " + name + ": " + strerror(err) +
                    " - the finished TICs stay in the inbound; the next run deletes them\n");
      break;
    }
  }
  // What the areas took goes into the history once it is on disk and before the TICs
  // go: a history that cannot be written keeps them, and the next run records them.
  if (synced && !took_.empty()) {
    if (zelvik_history* h = history()) {
      const uint16_t days = std::max(zelvik_parm.dupe_days, kHistoryKeptDays);
      const int64_t drop_before = plat::clock().now() - int64_t{days} * 86400;
      std::string why;
      if (!h->record(took_, drop_before, &why)) {
        synced = false;
        scrn_log_text(std::string("Can't Write History ") + kHistoryFile + ": " + why +
                      " - the finished TICs stay in the inbound; the next run records them\n");
      }
    }
  }
  if (synced) {
    // The TIC first, its file next, the record last: a kill between two of them leaves
    // a record that says the import is done, and the next run finishes the deletes.
    std::vector<std::vector<std::string>> groups;
    for (const auto& d : done_) {
      groups.push_back({d.tic});
      if (!d.file.empty()) groups.back().push_back(d.file);
      groups.back().push_back(d.record);
    }
    for (const auto& [name, err] : plat::remove_in_groups(groups))
      if (name.size() < strlen(kRecordTail) ||
          name.compare(name.size() - strlen(kRecordTail), std::string::npos, kRecordTail) != 0)
        scrn_log_text("Can't Delete " + name + ": " + strerror(err) + "\n");
  }
  if (synced) sizes_unsynced_ = false;
  done_.clear();
  took_.clear();
  took_keys_.clear();
  taken_.clear();
  written_.clear();
  // The links' busy flags go once their new queue entries are on disk.
  BUSY_RELEASE();
}

zelvik_batch::~zelvik_batch() {
  SRC_CLOSE(sizes_);  // kept: the next run takes it in
  BUSY_RELEASE();
}

// A record whose TIC is gone: the TIC was deleted by a run killed before it deleted the
// inbound file and the record (the import was done and on disk), or the SysOp removed a
// TIC whose import had not finished. The first gets its deletes finished; the second's
// record goes and its file stays.
void zelvik_finish_orphan_records(const char* inbound) {
  plat::FindState st;
  plat::FindData fd;
  const std::string dir = inbound;
  for (int r = plat::find_first((dir + "*" + kRecordTail).c_str(), &st, &fd); r == 0;
       r = plat::find_next(&st, &fd)) {
    std::string record = dir + fd.name;
    std::string tic = record.substr(0, record.size() - strlen(kRecordTail));
    if (plat::file_exists(tic.c_str())) continue;  // met again when its TIC is handled
    tic_progress p(tic.c_str());
    p.load();
    if (p.has("done")) {
      // Only the file the record stands for: one that arrived since under the same name
      // (a new TIC's) has other bytes and stays.
      const std::string file = p.last("file"), crc = p.last("crc");
      const std::string path = dir + file;
      if (!file.empty() && (crc.empty() || CRC32_CRC(path.c_str()) == tic_hex_value(crc.c_str())))
        plat::remove_file(path.c_str());
    }
    plat::remove_file(record.c_str());
  }
}
