// ctlfile.h — zelvik.ctl as a file: its one keyword table, its lines as the run reads
// them, and the editor through which every program changes it.
//
// Owns: the keywords and what decides the kind of a line (the run's PROCESS, the admin
// tool's check and bad, FileFix and `links` all ask here, so a keyword added is added
// once); reading the file line by line with line numbers; and changing it. A change is
// made under the control file's lock (a hold file beside it that every editor takes,
// waiting boundedly for another), from the bytes read under that lock, and written as a
// whole new file: a temporary beside it, synced, renamed over it, the directory synced.
// Every byte the change does not touch stays as it was (comments, blank lines, spacing,
// order, line ends), and the previous content is kept in "zelvik.ctl.bak". A run that
// opens the file meanwhile reads the old file or the new one, never a mix: the rename
// swaps them in one step and an open stream keeps the file it opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net.h"

// The kind of a control-file line, decided by its first token.
enum class ctl_key : uint8_t {
  area,
  nokill,
  msg,
  logfile,
  logmsg,
  ticaka,
  node,
  outbound,
  inbound,
  nowait,
  logdate,
  badtic,
  netmail,     // NETMAIL DIR: the stored-message directory FileFix reads and answers in
  filefix,     // FILEFIX ADDRESS PASSWORD: a link that may use FileFix, with its password
  pause,       // PAUSE ADDRESS: the link is sent nothing in any area (its subscriptions stay)
  nofilefix,   // NOFILEFIX: the area above is not open to subscription by FileFix
  passdir,     // PASSDIR DIR: where passthrough areas' files wait for the mailers
  announce,    // ANNOUNCE [ADDRESS [NAME]]: a netmail of each run's new files
  report,      // REPORT FILE: each run's new files appended to a text file
  autocreate,  // AUTOCREATE ADDRESS DIR: the link's TICs for an unknown area create it
  dupedays,    // DUPEDAYS DAYS: how long an area's file counts as taken (0: no check)
  ldesc,       // LDESC: a TIC's Ldesc lines follow its file-list line
  link,        // a first token beginning with a digit: a link of the current area
  unknown,     // anything else: ignored by the run
  none,        // a line without tokens
};

// One keyword: its name (matched as a whole token without regard to case), its kind,
// what follows it, and what it does, as `zelvik-admin check` and the help texts say it.
struct ctl_keyword_def {
  const char* name;
  ctl_key key;
  const char* values;
  const char* meaning;
};
// The table, in the order the kinds are tried.
const std::vector<ctl_keyword_def>& ctl_keywords();
// The kind of a line whose first token is `first` (null: a line without tokens).
ctl_key ctl_key_of(const char* first);
// The keyword's name for a kind that has one (empty for link, unknown, none).
std::string ctl_name_of(ctl_key key);

// One token of a line: where it starts in the line's text and how long it is.
struct ctl_token_def {
  size_t at;
  size_t len;
};
// The tokens of one line (without its line end) as the run reads them: the comment cut
// as SRC_COMMENT cuts it, the rest split on tab, blank, CR and LF.
std::vector<ctl_token_def> ctl_tokens(const std::string& line);

// One line as a reader of the whole file sees it.
struct ctl_line_view {
  int number;                      // 1 for the file's first line
  bool long_line;                  // longer than 499 characters: the run reads it in parts
  ctl_key key;                     // the kind, from the first token
  std::vector<std::string> words;  // the tokens, the first included
};
// Reads the control file `path` line by line, as the run reads it, and hands each line
// to `each`. A line longer than 499 characters is handed on once, its first 499
// characters with long_line set (the run takes its further parts as lines of their
// own). False with *why when the file cannot be read.
bool ctl_read(const std::string& path, const std::function<void(const ctl_line_view&)>& each,
              std::string* why);

// ---- The file as the editor holds it -------------------------------------------------

// A link line of an area.
struct ctl_link_def {
  net_addr_def addr;
  std::string address;  // as written
  std::string pwd;      // empty when the line has none
  std::string flags;    // as written, empty when none
  size_t line;          // the line (an index into ctl_doc's lines)
};
// An area block: its AREA line and the lines up to the next AREA line.
struct ctl_area_def {
  std::string tag;
  std::string number;
  size_t line;
  bool closed = false;  // a NOFILEFIX line stands in the block
  std::vector<ctl_link_def> links;
};
// A line that names an address and maybe a value (FILEFIX, PAUSE).
struct ctl_entry_def {
  net_addr_def addr;
  std::string address;
  std::string value;
  size_t line;
};

// The flags of a link line that say how the link is sent files and from which own
// address (H, C and An), without those that say what it may send or be sent (* and &):
// what a link's new line in another area carries over from its line here.
std::string ctl_flavour_flags(const std::string& flags);

// Whether two addresses name the same system (zone, net, node and point).
bool ctl_same_address(const net_addr_def& a, const net_addr_def& b);

// The control file's text and what it says, as read under the lock, and the changes made
// to it so far. Lines are kept as they are on disk, each with its own line end; a change
// replaces, removes or adds whole lines, or one token of a line, and nothing else.
class ctl_doc {
 public:
  // Reads `text` (the whole file).
  explicit ctl_doc(std::string text = "");

  const std::vector<ctl_area_def>& areas() const { return areas_; }
  const std::vector<ctl_entry_def>& filefix() const { return filefix_; }
  const std::vector<ctl_entry_def>& paused() const { return paused_; }
  const std::vector<std::string>& akas() const { return akas_; }
  const std::string& netmail() const { return netmail_; }
  // The area whose tag is `tag` (any case); -1 when none.
  long find_area(const std::string& tag) const;
  // The link of `addr` in area `area`; -1 when none.
  long find_link(size_t area, const net_addr_def& addr) const;
  bool is_paused(const net_addr_def& addr) const;

  // Adds a link line "ADDRESS[ PWD[ FLAGS]]" to area `area`, after its last link line (or
  // after its AREA line when it has none), indented as the link line before it.
  void add_link(size_t area, const std::string& address, const std::string& pwd,
                const std::string& flags);
  // Removes the link line `link` of area `area`.
  void remove_link(size_t area, size_t link);
  // Sets the password of link `link` of area `area` (its second token; added when the
  // line has none).
  void set_link_password(size_t area, size_t link, const std::string& pwd);
  // PAUSE ADDRESS: added at the end of the file, or every such line removed.
  void set_paused(const std::string& address, bool paused);
  // Appends a line (its text without line end) at the end of the file; a file whose
  // last line has no line end gets one first. What an autocreated area's AREA line and
  // its links go in by. Returns the new line's index.
  size_t append_line(const std::string& text);
  // Appends an area block: "AREA NUMBER TAG", then one line per link text.
  void append_area(const std::string& number, const std::string& tag,
                   const std::vector<std::string>& links);

  bool changed() const { return changed_; }
  // The file's new content.
  std::string text() const;
  // The content it was read from.
  const std::string& original() const { return original_; }

 private:
  struct line_def {
    std::string text;  // without the line end
    std::string end;   // "\r\n", "\n" or "" (the last line of a file without one)
    bool removed = false;
    size_t anchor;                  // the line of the file it follows (itself for one read)
    std::vector<size_t> followers;  // lines added after this line of the file, in order
  };
  void parse();
  size_t insert_after(size_t line, const std::string& text);
  void set_token(size_t line, size_t index, const std::string& value);

  std::string original_;
  std::vector<line_def> lines_;
  std::string eol_ = "\n";  // the line end new lines get: the file's first
  bool changed_ = false;
  std::vector<ctl_area_def> areas_;
  std::vector<ctl_entry_def> filefix_;
  std::vector<ctl_entry_def> paused_;
  std::vector<std::string> akas_;
  std::string netmail_;
};

// The editor: holds the control file's lock from open to the end of its life, reads the
// file under it, and writes the changed document back.
class ctl_editor {
 public:
  ctl_editor() = default;
  ~ctl_editor();
  ctl_editor(const ctl_editor&) = delete;
  ctl_editor& operator=(const ctl_editor&) = delete;

  // Takes the lock of the control file `path` (waiting the bounded wait while another
  // editor holds it) and reads the file. False with *why when the lock cannot be had or
  // the file cannot be read; nothing is held then.
  bool open(const std::string& path, std::string* why);
  ctl_doc& doc() { return *doc_; }
  // Writes the document when it changed: the old content into NAME.bak, then the new
  // one through a synced temporary renamed over NAME, and the directory synced. The file
  // is compared with what was read first: one changed meanwhile by a program that does
  // not take the lock (a text editor) is not overwritten. True when the file holds the
  // document (also when nothing changed); false with *why and the file as it was.
  bool commit(std::string* why);
  // Lets go of the lock (the destructor does it too).
  void close();

  // The name of the lock's hold file and of the backup, for `path`.
  static std::string lock_name(const std::string& path);
  static std::string backup_name(const std::string& path);

 private:
  std::string path_;
  FILE* lock_ = nullptr;
  std::unique_ptr<ctl_doc> doc_;
};

// One change through its own editor: opens `path`, hands the document to `change`, and
// commits. False with *why when the file could not be opened or written, or when
// `change` returned false (nothing is written then).
bool ctl_change(const std::string& path, const std::function<bool(ctl_doc&, std::string*)>& change,
                std::string* why);
