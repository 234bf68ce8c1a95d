// progress.h — what one TIC's import has done so far (its progress record), and the
// batch that syncs the finished TICs' work before deleting them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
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

// Which file each TIC of the inbound stands for (the names of its File and Lfile lines),
// so that no TIC takes, or moves aside, a file another TIC in the inbound names. Read at
// the first look of a scan; each later look reads only the TICs that came since. A TIC
// another run holds is read at a later look.
class tic_claims {
 public:
  // Whether a TIC of the inbound other than `tic` (its full name) names `file` (the name
  // on disk, without its directory, in any case).
  bool named_elsewhere(const std::string& tic, const std::string& file);
  // Whether a TIC of the inbound other than `tic` asks by a Replaces line to remove
  // `file` (any case).
  bool replaced_elsewhere(const std::string& tic, const std::string& file);

 private:
  void look();
  bool any_other(const std::map<std::string, std::vector<std::string>>& by_tic,
                 const std::string& tic, const std::string& file) const;
  std::map<std::string, std::vector<std::string>> names_;     // TIC on disk -> names it gives
  std::map<std::string, std::vector<std::string>> replaces_;  // TIC on disk -> its Replaces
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
  // The scan's view of which TIC names which inbound file.
  tic_claims& claims() { return claims_; }
  // Which of the node's own directories the area's directory is (see zelvik_dir_clash),
  // looked at once per area and batch; null when none.
  const char* area_dir_clash(const zelvik_area_def* area);

  // Where an append a TIC may already have made to `file` (a file list or an index
  // database) is looked for: the size the file had before the first append of a run that
  // may not have reached its sync (an earlier run's, read by inherit_sizes). -1 when no
  // such run appended to it: an append then needs no look.
  int64_t size_before(const std::string& file) const;
  // Before the first append of this scan to each of `files` (file lists and index
  // databases; empty names are passed over): notes the size each has in the scan's size
  // record ("zvsizesN.zvsize" in the inbound), with one sync, so that the record is on the
  // disk before the appends begin and after a power cut the next run knows where to look
  // even when a TIC's own progress record did not reach the disk. The record is made at
  // the first call, so that a run that does not end cleanly is known to the next. False
  // (logged) when it cannot be written.
  bool before_append(const std::vector<std::string>& files);
  // At the start of a scan: takes in the sizes earlier runs noted (their records go once
  // this scan's record holds them) and clears the ones no live run holds.
  void inherit_sizes(const char* inbound);
  // Whether an earlier run left its size record: it did not end cleanly.
  bool after_unclean_end() const { return unclean_; }
  // The scan ends (`whole`: it met every TIC of the inbound): the size record goes once
  // what it stands for is on the disk and no TIC it was taken in for is left unmet.
  void end_scan(bool whole = true);

 private:
  tic_claims claims_;
  std::vector<zelvik_own_dir_def> own_dirs_;
  bool own_dirs_read_ = false;
  std::map<std::string, const char*> dir_clash_;  // area directory -> area_dir_clash()
  std::map<std::string, int64_t> inherited_;      // file -> the least size an earlier run noted
  std::map<std::string, int64_t> noted_;          // file -> the size this scan noted
  FILE* sizes_ = nullptr;
  std::string sizes_name_;
  bool sizes_unsynced_ = false;  // appends since the record's last sync of everything
  bool unclean_ = false;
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
