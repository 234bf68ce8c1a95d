// progress.h — what one TIC's import has done so far (its progress record), and the
// batch that syncs the finished TICs' work before deleting them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "history.h"
#include "zelvik.h"

// The record of what one TIC's import has done, "NAME.TIC.zvstep" beside the TIC, from
// its first step until the batch deletes the TIC. One step a line, written through at
// once: an intent before a step that appends (with what lets a later run see whether
// the append happened), a done line after it.
//   file NAME          the inbound file as spelled on disk (the first line)
//   crc HEX            the CRC-32 the TIC states (the second)
//   copied             the area holds the checked copy
//   index SIZE/indexed the index database's size before its record / the record is in
//   fwd KEY TICNAME    the outgoing TIC about to be created for downlink KEY ("z:n/n#k",
//                      the k-th link of that address)
//   queued KEY         that downlink's TIC is in its flow file (or its netmails written)
//   replace owed       a Replaces request whose list rewrite failed / carried out since
//   replaced
//   list SIZE/listed   the file list's size before the line / the line is in
//   done               every step done: the TIC waits for the batch's sync to be deleted
class tic_progress {
 public:
  explicit tic_progress(const char* tic_name);
  ~tic_progress();
  tic_progress(const tic_progress&) = delete;
  tic_progress& operator=(const tic_progress&) = delete;
  static std::string record_name(const char* tic_name);
  // Reads what an earlier run recorded (nothing when there is no record).
  void load();
  bool empty() const { return lines_.empty(); }
  bool has(const std::string& line) const;
  // The text after "key " of the last line that begins so; empty when none.
  std::string last(const std::string& key) const;
  // Appends one line, with the lines noted for later before it, in one write; false (and
  // logged) when it cannot be written: the import stops there, since a step done without
  // its line would be done again.
  bool note(const std::string& line);
  // A line whose loss to a kill a later run sees for itself (a done line whose intent is
  // on disk, which the later run checks against the file): written with the next note,
  // or at close.
  void note_later(const std::string& line);
  void close();
  const std::string& path() const { return path_; }

 private:
  bool note_text(const std::string& line);
  bool fail_note();
  std::string path_;
  std::vector<std::string> lines_;
  std::string pending_;  // noted for later, not yet written
  bool on_disk_ = true;  // a record file may exist (false: load found none)
  FILE* fp_ = nullptr;
};

// The TICs one inbound scan has finished, kept until the scan's end (or the batch's size):
// then each file system the batch wrote to is synced once, and only then are the TICs,
// their inbound files and their records deleted. A power cut can so never find a TIC
// gone whose import is not on the disk; the price is one sync per batch.
class zelvik_batch {
 public:
  zelvik_batch() = default;
  ~zelvik_batch();
  zelvik_batch(const zelvik_batch&) = delete;
  zelvik_batch& operator=(const zelvik_batch&) = delete;
  // A file or directory the batch wrote to (its file system is synced).
  void wrote(const std::string& name);
  // A TIC whose import is done, with its inbound file and what its area took (when
  // given: recorded in the history after the batch's sync, before the TIC is deleted).
  void finished(const std::string& tic, const std::string& file,
                const history_entry_def* took = nullptr);
  // The import history, opened in the work directory at its first use; null (said once
  // in the log) when it cannot be opened: files are then imported without the check.
  zelvik_history* history();
  // Whether a TIC of the batch took this file for its area (not yet in the history).
  bool took_file(const history_entry_def& e) const;
  size_t size() const { return done_.size(); }
  // Whether a TIC of the batch imported this inbound file: it is gone for every other TIC
  // (as it was when a TIC's file left the inbound at once), though still on disk.
  bool took(const std::string& file) const;
  // Sync, then delete; the links' busy flags are let go.
  void complete();

 private:
  struct Done {
    std::string tic, file, record;
  };
  std::vector<std::string> written_;
  std::vector<Done> done_;
  std::vector<history_entry_def> took_;
  std::set<std::string> took_keys_;  // took_'s files as took_file() compares them
  zelvik_history history_;
  bool history_tried_ = false;
  std::set<std::string> taken_;  // the finished TICs' files, in lower case: took() looks here
};
// At the start of a scan: records whose TIC is gone get their deletes finished.
void zelvik_finish_orphan_records(const char* inbound);
