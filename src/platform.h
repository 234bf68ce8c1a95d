// platform.h — the stand-ins for the DOS services, and the only code that calls POSIX.
//
// Owns: opening files with DOS access flags and sharing modes (sharing emulated with
// one open-file-description lock per open, so it holds between every process that
// opens files through this layer), DOS text streams (CR LF on disk, "\n" in memory, Ctrl-Z ends
// the text), case-insensitive name lookup, the directory search (find first / find
// next), file removal and renaming, the free-memory query, the clock, standard output
// with the terminal's size, and the run's signal dispositions.
//
// Everything above this layer uses plain stdio calls (fgets, fputs, fread, fseek...)
// on the FILE* streams that open_stream() returns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// DOS access flags as SRC_OPEN receives them.
constexpr int kRead = 0x0001;
constexpr int kWrite = 0x0002;
constexpr int kReadWrite = 0x0004;
constexpr int kCreate = 0x0100;
constexpr int kTruncate = 0x0200;
constexpr int kText = 0x4000;
constexpr int kBinary = 0x8000;

// DOS sharing modes.
constexpr int kDenyReadWrite = 0x10;
constexpr int kDenyWrite = 0x20;
constexpr int kDenyNone = 0x40;

enum class OpenResult {
  ok,
  sharing_conflict,  // another open's sharing mode refuses this one: worth retrying
  failed,            // anything else (missing, no permission, read-only, a directory)
};

// Opens `name` ('\' and '/' both separate directories) with DOS access flags and a
// sharing mode and returns a stdio stream on it, text or binary as the flags say.
// Does not retry: SRC_OPEN owns the retry policy. `sys_errno` receives errno on failure.
// The stream owns the file and its sharing marks: fclose lets go of both. A failed
// write shows as ferror and as fclose returning EOF (errno says why).
// Positions on a text stream are raw byte offsets. fseek from the end is exact, and so is
// fseek to an offset when nothing was read or written since the last seek; otherwise
// stdio's own reckoning (ftell, a seek inside what it buffered) counts "\n" as one byte.
FILE* open_stream(const char* name, int access, int share, OpenResult* result,
                  int* sys_errno = nullptr);

// Creates `name` exclusively (fails when any file of that exact name exists), as a
// stream opened for writing; text or binary per `access`. It carries no sharing mark:
// for files nobody else opens until this run has closed them (an outgoing TIC, a
// netmail, a busy flag). One system call.
FILE* create_exclusive(const char* name, int access, OpenResult* result, int* sys_errno = nullptr);
// The same, held deny read and write for as long as the stream is open (a hold file:
// another open of it, through this layer, is refused meanwhile). A file another process
// removed between its create and its mark (a run's sweep of abandoned temporaries) is
// refused as held, so the caller takes another name instead of writing a file without
// one. With kReadWrite in `access` the stream may also read.
FILE* create_held(const char* name, int access, OpenResult* result, int* sys_errno = nullptr);
// A second, read-only binary stream on the very file under `fp` (not on its name, so a
// file renamed over the name meanwhile is not the one read), with its own position and
// no sharing mark: this process already holds the file. Null when it cannot be made.
FILE* reopen_for_reading(FILE* fp);

// Takes the append mark on the file under a stream opened for writing: one byte beyond
// every sharing mark, locked exclusively, so two appends of this program to a file that
// stays shared deny none (an index database) never write at the same end, while no
// sharing mode meets it. The stream's close lets go of it. ok, sharing_conflict (another
// append holds it: try again), or failed.
OpenResult mark_appending(FILE* fp);
// Takes the handling mark on the file under a stream, that a run holds on a TIC for as
// long as it handles it: on a stream open for reading only, an exclusive lock of the
// whole file that needs no write access (so a run that only looks at a TIC and leaves it
// never opens it for writing, which a watcher of the inbound would see as a change), met
// by another run's handling mark alone: sharing_conflict, skip it; failed where the file
// system has no such lock. On a stream open for writing (under a deny read and write
// open) one more byte, locked exclusively, so that another run refused by that sharing
// mode can tell a run handling the TIC (handled_elsewhere: skip it) from any other
// program holding it (wait, as for any open).
OpenResult mark_handling(FILE* fp);
bool handled_elsewhere(const char* dos_name);

// Reads the whole of the file of exactly this name (no other case is looked for), with no
// sharing mark: for a small file that only this program writes, under the name it gave it
// (a progress record). 0, or the errno that says why not (ENOENT: there is none). One
// call when there is none.
int read_exact(const char* dos_name, std::string* text);

// The size of the file under a binary stream, -1 when unknown.
int64_t stream_size(FILE* fp);
// The size the open of a stream found, under its sharing mark (no system call): what a
// caller that appends or copies right after the open needs. -1 when unknown.
int64_t opened_size(FILE* fp);
// The raw byte at `offset` of the file under a stream, read without moving the stream
// (one system call); EOF when there is none.
int byte_at(FILE* fp, int64_t offset);
// Reads up to `len` bytes at `offset` of the file under a stream, by position: the
// stream's own position is neither used nor moved, so threads may read one stream at
// once. Fewer bytes only where the file ends. The count read, or -1 with errno.
int64_t read_at(FILE* fp, void* buf, size_t len, int64_t offset);
// Writes `len` bytes at `offset` of the file under a stream (by position, as read_at;
// nothing the stream buffers is involved). True, or false with errno.
bool write_at(FILE* fp, const void* buf, size_t len, int64_t offset);
// Copies up to `len` bytes at `offset` of the file under `from` to the same offset of the
// file under `to`, by position (neither stream moves): by the kernel's copy where the
// file systems allow it (*in_buf false), else read into `buf` (at least `len` bytes) and
// written from there (*in_buf true: `buf` holds the bytes). Fewer than `len` only where
// `from` ends. The count copied, or -1 with errno (*in_buf then says whether a write
// failed after a read into `buf`). The one copy of file contents: copy_contents and the
// checked copy are made of it.
int64_t copy_range(FILE* from, FILE* to, int64_t offset, size_t len, void* buf, bool* in_buf);
// Sets aside `size` bytes of disk for the file under a fresh, empty stream: a long copy
// that cannot fit fails before it writes, and the file system lays it out at once.
// 0; ENOSPC or EFBIG (or another errno) when the room cannot be had. A file system that
// cannot set room aside gives 0: the writes then find out.
int reserve(FILE* fp, int64_t size);
// Cuts the file under a stream back to `size` bytes (an append that a full disk broke off
// is taken back whole) and leaves the stream at the new end. 0, or -1 with errno.
int truncate_stream(FILE* fp, int64_t size);

// Copies binary stream `from` to binary stream `to` (both fresh from open_stream, so
// both at their start), with copy_range: the kernel's copy where the file systems allow
// it and large reads and writes elsewhere. False with *sys_errno (and errno) when a read or write
// failed. With `expect` (the source's size, when the caller knows it), the copy ends once that many
// bytes are moved, without a further call to meet the end of the file.
bool copy_contents(FILE* from, FILE* to, int* sys_errno = nullptr, int64_t expect = -1);

// Maps '\' to '/' — every file-system call goes through this.
std::string host_name(const char* dos_name);

// The name under which an existing file can be found: the exact name when it exists,
// else a name in the same directory that differs only in case; empty when neither.
std::string find_existing(const char* dos_name);

// True when a file (not a directory) of this name exists, in any case.
bool file_exists(const char* dos_name);
// find_existing() for a file (not a directory): its name on disk, else empty. One stat
// where the exact name is the file.
std::string find_regular_file(const char* dos_name);
// True when an entry of this name, of any kind, exists in any case: one look at the kept
// listing of its directory where there is one, none at the entry.
bool name_in_use(const char* dos_name);
bool is_directory(const char* dos_name);
// Whether this process may list and enter a directory, and with `write` also create and
// remove files in it (a read-only mount counts as not writable). 0 when it may, else the
// errno that says why not (ENOTDIR for something that is not a directory).
int directory_access(const char* dos_name, bool write);
// Whether this process may write the file `dos_name` (found in any case), or create it
// in its directory when it is missing: 0 when it may, else the errno that says why not.
// Opens nothing.
int file_writable(const char* dos_name);
// Makes `dos_name` the working directory: 0, or the errno that says why not.
int change_directory(const char* dos_name);
// The working directory's full name (empty when it cannot be had).
std::string current_directory();
// Creates one directory (its parent must exist). 0 when it was made or is already a
// directory; -1 with *sys_errno (and errno) otherwise.
int make_directory(const char* dos_name, int* sys_errno = nullptr);

// Creates one directory that must not exist yet: 0 when this call made it; -1 with
// *sys_errno (and errno; EEXIST when the name is taken) otherwise. For names that two
// processes may both pick.
int make_new_directory(const char* dos_name, int* sys_errno = nullptr);
// Removes an empty directory: 0, or -1 with errno (ENOTEMPTY while it holds anything).
int remove_directory(const char* dos_name);
// Gives the file `from` a second name `to` (exact names, one file system): 0, or -1 with
// errno (EEXIST when `to` is taken).
int link_file(const char* from, const char* to);
// Removes a file, found as find_existing() finds it. 0 on success, -1 otherwise.
int remove_file(const char* dos_name);
// Removes the files of each group in the group's order (exact names), the groups spread
// over a few threads when there are many: on a file system that discards freed blocks at
// once, the removal of a file whose blocks are on the disk waits for the device, and the
// waits of different files overlap. The names that could not be removed, with their
// errno (a name already gone is not one).
std::vector<std::pair<std::string, int>> remove_in_groups(
    const std::vector<std::vector<std::string>>& groups);
// Renames `from` over `to` (both exact names). 0 on success, -1 with errno otherwise.
int rename_file(const char* from, const char* to);
// Renames `from` to `to` only when nothing of the exact name `to` exists, in one step:
// 0, or -1 with errno (EEXIST when `to` is taken, EXDEV across file systems).
int rename_new(const char* from, const char* to);
// Gives the very file under `fp` (an open stream of this layer: the file the open found,
// not whatever its name names now) the further name `to`, which must not exist, when the
// file is still as the open found it: one name, the size and the last-write time the
// open saw, and owned by this process's user. The file then gets the time of now and the
// mode a file this process creates gets, as a copy made now would. 0, or the errno that
// says why not: EXDEV across file systems, EEXIST when `to` is taken, ESTALE when the
// file changed or got another name since the open, EPERM when it is another user's (or
// the file system makes no links); the caller then copies. ZELVIK_NO_LINK=1 in the
// environment gives EXDEV, as if `to` lay on another file system: how the tests and the
// benchmark make one disk show the copy of two.
int link_open(FILE* fp, const char* to);
// Whether the name `dos_name` (exact) is the very file under `fp`.
bool is_file_of(FILE* fp, const char* dos_name);
// Whether `a` and `b` (exact names) are the two names, and the only two, of one regular
// file (links are not followed).
bool two_names_of_one(const char* a, const char* b);
// Whether the regular file `a` has exactly the names `a` and `others` (exact names; links
// are not followed): its link count is one more than `others`, each of which is a name of
// that very file.
bool names_of_one(const char* a, const std::vector<std::string>& others);
// When a file last came to be where it is, in calendar seconds (its inode's change time:
// a mailer's rename into the inbound sets it, and unlike the modification time, which
// binkd takes from the sender, no one can set it back); -1 when unknown.
int64_t file_arrived(const char* dos_name);
// Whether two existing names lie on one file system, so that a rename between them works.
bool same_filesystem(const char* a, const char* b);
// Whether the two names are one file (the same inode of the same device).
bool same_file(const char* a, const char* b);

// One directory entry of the search, as DOS gives it.
struct FindData {
  std::string name;   // the name as it is on disk
  uint32_t size = 0;  // bytes
  uint16_t time = 0;  // DOS time word of the last write, local time
  uint16_t date = 0;  // DOS date word of the last write, local time
};

// Directory search over a pattern "dir/NAME" whose last part may hold '*' and '?',
// matched without regard to case. Normal files only: regular files whose names do not
// begin with '.'. Entries come in name order so runs are repeatable.
struct FindState {
  std::vector<FindData> entries;
  size_t next = 0;
};
// The names in the directory of `pattern` that match its last part as the search
// matches, in no particular order, without looking at the entries themselves (no
// system call per name; an entry may be a directory). For numbering new files.
std::vector<std::string> find_names(const char* pattern);
// The names in directory `dir` ("" the current one) that begin with `prefix`, hidden
// ones included (the search above never offers a name beginning with '.').
std::vector<std::string> names_beginning(const char* dir, const char* prefix);
// 0 and fills `out` when a first entry exists, -1 when none.
int find_first(const char* pattern, FindState* state, FindData* out);
int find_next(FindState* state, FindData* out);

// How many files this process may have open at once (its soft limit); 1024 when unknown.
size_t open_files_allowed();

// Free memory the area table may be sized from, in bytes (the "free far memory").
// ZELVIK_FREE_MEMORY in the environment overrides it (tests of the sizing arithmetic).
uint64_t free_memory();

// How long SRC_OPEN keeps retrying a sharing conflict, in milliseconds, and its pause.
// ZELVIK_SHARE_WAIT (seconds, may be fractional) sets the bound; the default is 60 s.
long share_wait_limit_ms();
void pause_ms(long ms);
// Milliseconds of a clock that never goes back (for measuring a wait, not for dates).
int64_t monotonic_ms();

// The clock seam. The real clock reads the system time and pauses until its next second;
// tests install a clock they drive by hand so that nothing sleeps.
class Clock {
 public:
  virtual ~Clock() = default;
  // Calendar seconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t now() = 0;
  // Called between two readings by code that waits for the next second.
  virtual void pause() = 0;
};
Clock& clock();

// The clock a test, a benchmark or a fuzz target drives by hand: now() stands still until
// the code under test pauses, and each pause moves it on one second, so nothing sleeps.
class SteppedClock : public Clock {
 public:
  explicit SteppedClock(int64_t start = 0) : t_(start) {}
  int64_t now() override { return t_; }
  void pause() override { ++t_; }
  void set(int64_t t) { t_ = t; }

 private:
  int64_t t_;
};
// Installs a clock (nullptr puts the real one back).
void set_clock(Clock* c);

// Calendar breakdowns in the platform's time zone setting (TZ), 64-bit time.
void utc_time(int64_t t, struct tm* out);
void local_time(int64_t t, struct tm* out);
// Local calendar fields to calendar seconds (mktime); -1 when not representable.
int64_t make_local_time(struct tm* fields);

// ---- Durability: what was written reaches stable storage before what depends on it.
//
// A run makes each file system it wrote to durable once per batch of TICs, then deletes
// the TICs and inbound files the batch finished (a delete that reached the disk before
// the data it stands for would lose the file on a power cut).

// The identity of the file system that holds `dos_name` (a file or a directory; a
// missing file is taken by its directory): -1 when it cannot be found.
int64_t filesystem_of(const char* dos_name);
// Makes everything written to the file system that holds `dos_name` durable (syncfs).
// 0, or -1 with *sys_errno. ZELVIK_NO_SYNC=1 in the environment skips the sync itself
// (not the bookkeeping): the benchmark's measure of what durability costs; never for a
// real run.
int sync_filesystem(const char* dos_name, int* sys_errno = nullptr);
// Makes the data written through `fp` durable (flush, then fsync of its file): 0, or the
// errno that says why not. For one small file that must be whole on the disk before it
// is renamed into place (a new control file).
int sync_stream(FILE* fp);
// Gives the file under `to` the permission bits of the existing file `from_dos` (and its
// owner and group where this process may: as root), so that a file replaced through a
// temporary keeps who may read it (a control file with passwords in it). 0, or errno.
int copy_access(const char* from_dos, FILE* to);
// Makes the entries of the directory that holds `dos_name` durable (fsync of the
// directory), so that a rename into it survives a power cut: 0, or the errno.
int sync_directory_of(const char* dos_name);

// The seam through which a test sees the order of syncs and removals (every removal
// of this layer, remove_file, and every sync_filesystem, sync_stream (an empty name) and
// sync_directory_of) and makes an exclusive create
// fail as a full disk would, nullptr for none.
class FsObserver {
 public:
  virtual ~FsObserver() = default;
  virtual void synced(const std::string&) {}
  virtual void removed(const std::string&) {}
  // An errno for create_exclusive of this (host) name to fail with; 0: create it.
  virtual int create_error(const std::string&) { return 0; }
};
void set_fs_observer(FsObserver* observer);

// What an inbound entry is, as lstat sees it (a link is never followed).
enum class EntryKind {
  missing,
  regular,      // a regular file with one link
  symlink,      // a symbolic link, wherever it points
  hard_link,    // a regular file with more than one link: another name reaches it
  not_regular,  // a directory, a device, a pipe, a socket
};
EntryKind entry_kind(const char* dos_name);
// Whether the directory `dos_dir` ("" is the current one) is the work directory.
bool is_work_directory(const char* dos_dir);
// What a file or directory is, whatever it is called: its device and inode. Two
// spellings of one directory (relative and absolute, or through a symbolic link) have
// one identity. False when `dos_name` ("" is the current directory) cannot be looked at.
struct FileId {
  uint64_t dev = 0, ino = 0;
  bool operator==(const FileId&) const = default;
};
bool file_id(const char* dos_name, FileId* out);

// Is standard output a terminal?
bool stdout_is_terminal();
// Rows and columns of the terminal on standard output; false when it cannot tell.
bool terminal_size(int* rows, int* cols);
// Writes raw bytes to standard output (the console's only way out). With `whole` the
// stop and resize signals are held back for the length of the write, so no handler's
// text can land inside it (a terminal frame). False when standard output takes nothing
// more (closed pipe, hung-up terminal): the text is lost and the run goes on.
bool write_stdout(const char* data, size_t len, bool whole = false);
const char* env(const char* name);

// ---- Signals
// The run's dispositions, installed once by the program's entry: SIGPIPE ignored (a
// closed standard output ends the console's text, not the run); SIGINT, SIGTERM and
// SIGHUP only note a stop request, which the run honours where nothing is half done, and
// write the terminal-restore text when one is set; SIGWINCH notes a resize, and so does
// SIGCONT (a terminal given back after Ctrl-Z holds what the shell drew). Interrupted
// system calls restart, so no read or write of the run fails because of them.
void install_signals();
// A stop signal that the process was started with ignored (nohup, a background job of
// a shell without job control) stays ignored.
// The signal that asked the run to stop (SIGINT, SIGTERM or SIGHUP), 0 while none did.
int stop_signal();
// Ends the process by signal `sig` with its default action, as a shell expects of a
// program it interrupted (the shell's status is 128 + the number; a script or loop that
// ran it stops too). Flushes nothing: the caller has closed what it had open.
[[noreturn]] void end_by_signal(int sig);
// Notes a stop request as the handler would (tests), 0 clears it.
void set_stop_signal(int sig);
// True once after each SIGWINCH or SIGCONT.
bool take_resize();
// The text the stop handler writes to standard output in one write (at most 63 bytes:
// what puts a painted terminal back to a sane state); nullptr or "" for none.
void set_stop_restore(const char* text);

}  // namespace plat
