// history.h — the import history: which file each area took, and when.
//
// Owns the SQLite database "zelvik-history.db" in the work directory (with SQLite's
// "-wal" and "-shm" files beside it). The intake asks it whether an area took a file
// before (a duplicate is refused); the batch records what it imported once the imports
// are on disk and before their TICs are deleted, so that a kill or a power cut never
// makes an imported file look new again (its TIC is still there, and its progress record
// says it is done), nor a file that was not imported look like a duplicate (nothing is
// recorded before the import is on disk). Other commands read it (what came in lately).
//
// Schema, version 1 (PRAGMA user_version = 1):
//
//   CREATE TABLE imports (
//     area TEXT    NOT NULL COLLATE NOCASE,  -- the area's tag as configured
//     name TEXT    NOT NULL COLLATE NOCASE,  -- the name the network knows the file by:
//                                            -- its long name, else its File name
//     size INTEGER NOT NULL,                 -- bytes
//     crc  INTEGER NOT NULL,                 -- CRC-32, 0 to 4294967295
//     time INTEGER NOT NULL,                 -- when it was imported: seconds since
//                                            -- 1970-01-01 00:00:00 UTC
//     base TEXT    NOT NULL,                 -- the name the area holds it under
//     tic  TEXT    NOT NULL,                 -- the TIC it came with, as it was named
//     PRIMARY KEY (area, name, size, crc)
//   ) WITHOUT ROWID;
//   CREATE INDEX imports_time ON imports (time);
//
// One row per file an area took: taking the same file again (after the days the history
// looks back) moves its time on. Rows older than the days kept go at each record, so
// the database holds what the areas took in those days and no more; every look-up is
// one walk down an index, so its cost grows with the logarithm of the rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The database's name in the work directory.
constexpr const char kHistoryFile[] = "zelvik-history.db";
// The days a file counts as taken when the control file names none (DUPEDAYS).
constexpr uint16_t kDupeDays = 30;
// The days the history keeps at least, whatever DUPEDAYS says (what came in lately).
constexpr uint16_t kHistoryKeptDays = 30;

// One file an area took.
struct history_entry_def {
  std::string area;
  std::string name;
  uint64_t size = 0;
  uint32_t crc = 0;
  int64_t time = 0;
  std::string base;
  std::string tic;
};

class zelvik_history {
 public:
  zelvik_history() = default;
  ~zelvik_history();
  zelvik_history(const zelvik_history&) = delete;
  zelvik_history& operator=(const zelvik_history&) = delete;

  // Opens the database `path`, created (with its schema) when missing. False, with *why,
  // when it cannot be opened or is not a history of this program.
  bool open(const std::string& path, std::string* why);
  bool is_open() const { return db_ != nullptr; }
  void close();

  // Whether `area` took the file `name` (without regard to case) of `size` bytes and
  // CRC-32 `crc` at `since` or later; *found (when given) is what it took. False also
  // when the database cannot be read (*why then says so; the caller goes on without).
  bool took(const std::string& area, const std::string& name, uint64_t size, uint32_t crc,
            int64_t since, history_entry_def* found = nullptr, std::string* why = nullptr);

  // Records `entries` and drops the rows older than `drop_before`, in one transaction
  // that is on the disk when this returns true. False, with *why, when nothing of it was
  // recorded.
  bool record(const std::vector<history_entry_def>& entries, int64_t drop_before, std::string* why);

  // What `area` took (every area when empty) at `since` or later, oldest first.
  std::vector<history_entry_def> since(const std::string& area, int64_t since);
  // The rows the database holds.
  uint64_t count();

 private:
  bool exec(const char* sql, std::string* why);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* took_ = nullptr;  // the look-up, prepared at its first use
};
