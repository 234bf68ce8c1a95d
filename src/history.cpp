// history.cpp — the import history in SQLite. See history.h.
#include "history.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

// Another run may hold the database for its own record: wait for it that long.
constexpr int kBusyMs = 30000;
// Highest user_version that open() accepts. The schema step there writes the literal 1, so the two
// numbers have to change together.
constexpr int kVersion = 1;

// Runs at each open, so both statements must do nothing on a database that already has them. The
// primary key is also the conflict target of record(), and its NOCASE columns make "FOO.ZIP" and
// "foo.zip" one row (SQLite folds ASCII letters only).
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS imports ("
    " area TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " size INTEGER NOT NULL,"
    " crc INTEGER NOT NULL,"
    " time INTEGER NOT NULL,"
    " base TEXT NOT NULL,"
    " tic TEXT NOT NULL,"
    " PRIMARY KEY (area, name, size, crc)"
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS imports_time ON imports (time);";

// One prepared statement, finalized however its scope is left.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    // A failed prepare leaves get() null, which callers test before they step; finalizing null
    // does nothing.
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) st_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return st_; }
  void text(int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the string need not outlive the
    // call.
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void number(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }

 private:
  sqlite3_stmt* st_ = nullptr;
};

std::string column_text(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

// Reads columns by position: each SELECT that feeds it must list area, name, size, crc, time,
// base, tic in this order.
history_entry_def entry_of(sqlite3_stmt* st) {
  history_entry_def e;
  e.area = column_text(st, 0);
  e.name = column_text(st, 1);
  e.size = static_cast<uint64_t>(sqlite3_column_int64(st, 2));
  e.crc = static_cast<uint32_t>(sqlite3_column_int64(st, 3));
  e.time = sqlite3_column_int64(st, 4);
  e.base = column_text(st, 5);
  e.tic = column_text(st, 6);
  return e;
}

}  // namespace

zelvik_history::~zelvik_history() {
  close();
}

void zelvik_history::close() {
  // The cached look-up goes first, because sqlite3_close refuses a connection that still has a
  // prepared statement. Both pointers end up null, so a second close() is harmless.
  sqlite3_finalize(took_);
  took_ = nullptr;
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

bool zelvik_history::exec(const char* sql, std::string* why) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  if (why) *why = err ? err : sqlite3_errmsg(db_);
  sqlite3_free(err);
  return false;
}

bool zelvik_history::open(const std::string& path, std::string* why) {
  close();
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    *why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // SQLite usually hands back a handle even when opening fails; it carries the message and still
    // has to be closed.
    close();
    return false;
  }
  sqlite3_busy_timeout(db_, kBusyMs);
  // The write-ahead log is folded into the database when it has grown (SQLite's own
  // threshold), not at every close: a run then costs one sync of the log, not a second
  // one of the database.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // A commit is on the disk when it returns: the write-ahead log synced at each commit.
  int version = -1;
  {
    // Opening reads nothing yet, so a file that is no database first shows itself here, leaving
    // version at -1. A new database gives 0. The inner scope finalizes the statement before
    // close() or the journal change below.
    Statement st(db_, "PRAGMA user_version");
    if (st.get() && sqlite3_step(st.get()) == SQLITE_ROW) version = sqlite3_column_int(st.get(), 0);
  }
  if (version < 0 || version > kVersion) {
    *why = version < 0 ? std::string(sqlite3_errmsg(db_)) + " (not a history database?)"
                       : "written by a newer version of this program";
    close();
    return false;
  }
  // The version is written last: a run stopped before it leaves 0, which the next open accepts,
  // going through the same steps again.
  if (!exec("PRAGMA journal_mode=WAL", why) || !exec("PRAGMA synchronous=FULL", why) ||
      !exec(kSchema, why) || !exec("PRAGMA user_version=1", why)) {
    close();
    return false;
  }
  return true;
}

bool zelvik_history::took(const std::string& area, const std::string& name, uint64_t size,
                          uint32_t crc, int64_t since, history_entry_def* found, std::string* why) {
  if (!db_) return false;
  // Prepared once: every new TIC of a run asks.
  if (!took_ && sqlite3_prepare_v2(db_,
                                   "SELECT area, name, size, crc, time, base, tic FROM imports"
                                   " WHERE area = ?1 AND name = ?2 AND size = ?3 AND crc = ?4"
                                   " AND time >= ?5",
                                   -1, &took_, nullptr) != SQLITE_OK) {
    took_ = nullptr;
    if (why) *why = sqlite3_errmsg(db_);
    return false;
  }
  sqlite3_reset(took_);
  sqlite3_bind_text(took_, 1, area.data(), static_cast<int>(area.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(took_, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(took_, 3, static_cast<int64_t>(size));
  // The unsigned CRC widens without a sign: FFFFFFFF is bound as 4294967295, just as record()
  // stores it.
  sqlite3_bind_int64(took_, 4, crc);
  sqlite3_bind_int64(took_, 5, since);
  const int r = sqlite3_step(took_);
  bool hit = false;
  if (r == SQLITE_ROW) {
    if (found) *found = entry_of(took_);
    hit = true;
  } else if (r != SQLITE_DONE && why) {
    *why = sqlite3_errmsg(db_);
  }
  // Let go of the read, so that another run's record is not held up by it.
  sqlite3_reset(took_);
  return hit;
}

bool zelvik_history::record(const std::vector<history_entry_def>& entries, int64_t drop_before,
                            std::string* why) {
  if (!db_) {
    *why = "the history is not open";
    return false;
  }
  // IMMEDIATE takes the write lock at the start, so any wait for another run happens here, before
  // a row is touched.
  if (!exec("BEGIN IMMEDIATE", why)) return false;
  bool ok = true;
  {
    // The same area, name, size and CRC again updates time, base and tic instead of adding a row;
    // area and name keep their first spelling.
    Statement put(db_,
                  "INSERT INTO imports (area, name, size, crc, time, base, tic)"
                  " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                  " ON CONFLICT (area, name, size, crc) DO UPDATE SET"
                  " time = excluded.time, base = excluded.base, tic = excluded.tic");
    ok = put.get() != nullptr;
    for (size_t i = 0; ok && i < entries.size(); ++i) {
      const history_entry_def& e = entries[i];
      sqlite3_reset(put.get());
      put.text(1, e.area);
      put.text(2, e.name);
      put.number(3, static_cast<int64_t>(e.size));
      put.number(4, e.crc);
      put.number(5, e.time);
      put.text(6, e.base);
      put.text(7, e.tic);
      ok = sqlite3_step(put.get()) == SQLITE_DONE;
    }
    if (ok) {
      // Runs even when `entries` is empty. With drop_before 1000, a row of time 999 goes and one
      // of 1000 stays.
      Statement drop(db_, "DELETE FROM imports WHERE time < ?1");
      ok = drop.get() != nullptr;
      if (ok) {
        drop.number(1, drop_before);
        ok = sqlite3_step(drop.get()) == SQLITE_DONE;
      }
    }
  }
  if (!ok) {
    *why = sqlite3_errmsg(db_);
    // The message is copied before this, since the rollback would replace it with its own status.
    exec("ROLLBACK", nullptr);
    return false;
  }
  if (!exec("COMMIT", why)) {
    // A failed COMMIT can leave the transaction open, and the next BEGIN on this connection would
    // then fail.
    exec("ROLLBACK", nullptr);
    return false;
  }
  return true;
}

std::vector<history_entry_def> zelvik_history::since(const std::string& area, int64_t since) {
  std::vector<history_entry_def> out;
  if (!db_) return out;
  Statement st(db_,
               "SELECT area, name, size, crc, time, base, tic FROM imports"
               " WHERE time >= ?1 AND (?2 = '' OR area = ?2) ORDER BY time, area, name");
  if (!st.get()) return out;
  // Parameter 2 stands twice in the query but is bound once: empty, it makes the first test true
  // for each row; otherwise the area column's NOCASE comparison decides.
  st.number(1, since);
  st.text(2, area);
  while (sqlite3_step(st.get()) == SQLITE_ROW) out.push_back(entry_of(st.get()));
  return out;
}

// Gives 0 also when the database is closed or the query fails, so 0 alone does not prove an empty
// history.
uint64_t zelvik_history::count() {
  if (!db_) return 0;
  Statement st(db_, "SELECT count(*) FROM imports");
  if (!st.get() || sqlite3_step(st.get()) != SQLITE_ROW) return 0;
  return static_cast<uint64_t>(sqlite3_column_int64(st.get(), 0));
}
