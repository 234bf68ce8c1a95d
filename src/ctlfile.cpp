// ctlfile.cpp — the control file's keyword table, its line reader, and its editor.
//
// The table is the one list of keywords: the run's PROCESS dispatches on ctl_key_of, the
// admin tool's check says what each keyword expects from it, and the editor finds the
// areas, links and FileFix lines through it. The editor keeps the file as lines of
// bytes: a change touches only the lines (or the one token) it must, so the SysOp finds
// the file as written, with the change in it.
#include "ctlfile.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform.h"
#include "src.h"

namespace {

constexpr const char* kDelims = "\t \r\n";
// A line the run reads in parts (its 500-byte buffer): the editor leaves it alone.
constexpr size_t kLinePiece = SrcLines::kPiece - 1;
// The pause between two tries of a lock another editor holds.
constexpr long kLockPauseMs = 50;

// The kinds link, unknown and none have no row here: ctl_key_of decides them outside the table.
// Names are compared as whole tokens, so PAUSE cannot be taken for PASSDIR and the order of the
// rows does not change the result.
const std::vector<ctl_keyword_def> kKeywords = {
    {"AREA", ctl_key::area, "NUMBER TAG",
     "starts an area: its number in dvnpath.ctl, its echo tag"},
    {"NOKILL", ctl_key::nokill, "", "the mailer empties sent TICs instead of deleting them"},
    {"MSG", ctl_key::msg, "", "files are queued as file-attach netmails, not flow files"},
    {"LOGFILE", ctl_key::logfile, "FILE", "the log file"},
    {"LOGMSG", ctl_key::logmsg, "", "the log is mailed to the SysOp after a run that found TICs"},
    {"TICAKA", ctl_key::ticaka, "", "a link's flag A names a zone, not an own address's index"},
    {"NODE", ctl_key::node, "ADDRESS", "an own address"},
    {"OUTBOUND", ctl_key::outbound, "DIR", "the outbound of the own address of the same rank"},
    {"INBOUND", ctl_key::inbound, "DIR", "where the mailer leaves TICs and files"},
    {"NOWAIT", ctl_key::nowait, "", "forwarding does not wait for the next second"},
    {"LOGDATE", ctl_key::logdate, "", "the log gets a dated line for the run"},
    {"BADTIC", ctl_key::badtic, "DIR [DAYS]", "where refused TICs are moved"},
    {"NETMAIL", ctl_key::netmail, "DIR", "the netmail directory (*.MSG) FileFix answers in"},
    {"FILEFIX", ctl_key::filefix, "ADDRESS PASSWORD", "a link that may use FileFix"},
    {"PAUSE", ctl_key::pause, "ADDRESS", "the link is sent nothing until resumed"},
    {"NOFILEFIX", ctl_key::nofilefix, "", "the area above is closed to FileFix"},
    {"PASSDIR", ctl_key::passdir, "DIR", "where passthrough areas' files wait for the mailers"},
    {"ANNOUNCE", ctl_key::announce, "[ADDRESS [NAME]]", "a netmail of each run's new files"},
    {"REPORT", ctl_key::report, "FILE", "each run's new files are appended to this text file"},
    {"AUTOCREATE", ctl_key::autocreate, "ADDRESS DIR",
     "TICs from the link for an unknown area create it, its directory under DIR"},
    {"DUPEDAYS", ctl_key::dupedays, "DAYS",
     "a file an area took counts as taken this many days (default 30; 0: no check)"},
    {"LDESC", ctl_key::ldesc, "", "a TIC's Ldesc lines follow its file-list line"},
};

// Without an '@' find gives npos and the whole text comes back; "2:5020/1@net" becomes "2:5020/1".
std::string address_only(const std::string& text) {
  return text.substr(0, text.find('@'));
}

}  // namespace

const std::vector<ctl_keyword_def>& ctl_keywords() {
  return kKeywords;
}

ctl_key ctl_key_of(const char* first) {
  if (!first || !*first) return ctl_key::none;
  for (const ctl_keyword_def& k : kKeywords)
    if (src_same_text(first, k.name)) return k.key;
  // Asked only after the table. One leading digit is enough for a link, so "12abc" is one too;
  // whether it is a readable address is for the caller to find out, as parse does with
  // net_read_address.
  if (first[0] >= '0' && first[0] <= '9') return ctl_key::link;
  return ctl_key::unknown;
}

std::string ctl_name_of(ctl_key key) {
  for (const ctl_keyword_def& k : kKeywords)
    if (k.key == key) return k.name;
  return "";
}

// Gives positions and not copies, so that set_token can replace one token in place and add_link
// can line up columns. "AREA 5 NEWS" gives {0,4}, {5,1} and {7,4}.
std::vector<ctl_token_def> ctl_tokens(const std::string& line) {
  // The comment is cut on a copy as the run cuts it: what remains is a prefix of the line.
  std::string copy = line;
  SRC_COMMENT(copy.data());
  // strlen and not size(): the cut shortens the C string inside the copy, not the std::string. It
  // also keeps a zero byte out of the loops below, where strchr would match it as a delimiter.
  const size_t used = strlen(copy.c_str());
  std::vector<ctl_token_def> out;
  size_t i = 0;
  while (i < used) {
    while (i < used && strchr(kDelims, line[i])) ++i;
    // Blanks at the end of the used part lead here; without this check they would yield an empty
    // token.
    if (i >= used) break;
    size_t start = i;
    while (i < used && !strchr(kDelims, line[i])) ++i;
    out.push_back({start, i - start});
  }
  return out;
}

bool ctl_read(const std::string& path, const std::function<void(const ctl_line_view&)>& each,
              std::string* why) {
  FILE* in = SRC_OPEN(path.c_str(), plat::kText | plat::kRead, plat::kDenyWrite);
  if (!in) {
    if (why) *why = "cannot read " + path + ": " + strerror(errno ? errno : ENOENT);
    return false;
  }
  SrcLines rd(in, SrcLines::Mode::whole);
  int number = 0;
  while (rd.next()) {
    ++number;
    std::string text(rd.head(), rd.head_len());
    // Asked before rest() moves the reader past what is left of this line. That remainder is
    // dropped, so number counts lines of the file and not pieces of them.
    bool long_line = !rd.ended();
    rd.rest({});
    if (!text.empty() && text.back() == '\n') text.pop_back();
    ctl_line_view v{number, long_line, ctl_key::none, {}};
    for (const ctl_token_def& t : ctl_tokens(text)) v.words.push_back(text.substr(t.at, t.len));
    // A line without words passes null and gets the kind none. The view lives for this one turn of
    // the loop, so a callback that wants to keep it must copy it.
    v.key = ctl_key_of(v.words.empty() ? nullptr : v.words[0].c_str());
    each(v);
  }
  SRC_CLOSE(in);
  return true;
}

// The result has a fixed order, whatever the order in the input: "*a2c&" gives "CA2". The digits
// after the first A go with it, and an A without digits stays a plain "A".
std::string ctl_flavour_flags(const std::string& flags) {
  std::string f;
  for (char c : flags) f += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string out;
  if (f.find('H') != std::string::npos) out += 'H';
  if (f.find('C') != std::string::npos) out += 'C';
  size_t at = f.find('A');
  if (at != std::string::npos) {
    size_t end = f.find_first_not_of("0123456789", at + 1);
    out += f.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return out;
}

bool ctl_same_address(const net_addr_def& a, const net_addr_def& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// ---- ctl_doc ----------------------------------------------------------------------------

ctl_doc::ctl_doc(std::string text) : original_(std::move(text)) {
  // Cuts the text so that each line's text plus its end gives back the very bytes read: "a\r\nb"
  // becomes "a" with "\r\n" and "b" with "". A final line end starts no further empty line, and a
  // CR without an LF stays in the text.
  size_t at = 0;
  while (at < original_.size()) {
    size_t nl = original_.find('\n', at);
    line_def l;
    if (nl == std::string::npos) {
      l.text = original_.substr(at);
      at = original_.size();
    } else {
      l.text = original_.substr(at, nl - at);
      l.end = "\n";
      if (!l.text.empty() && l.text.back() == '\r') {
        l.text.pop_back();
        l.end = "\r\n";
      }
      at = nl + 1;
    }
    l.anchor = lines_.size();
    lines_.push_back(std::move(l));
  }
  if (!lines_.empty() && !lines_[0].end.empty()) eol_ = lines_[0].end;
  if (lines_.empty()) {
    // An empty file: one line that shows nothing, for new lines to follow.
    line_def root;
    // Marked removed so that text() does not show it, while the lines that follow it are still
    // written.
    root.removed = true;
    root.anchor = 0;
    lines_.push_back(root);
  }
  parse();
}

// Runs once, from the constructor. The methods that change the document later update areas_ and
// paused_ themselves, so a new one must keep the line and its list entry in step.
void ctl_doc::parse() {
  // Points into areas_, where a push_back may move the elements; it is therefore set again after
  // each area is added.
  ctl_area_def* cur = nullptr;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const line_def& l = lines_[i];
    if (l.removed || l.text.size() > kLinePiece) continue;
    std::vector<std::string> w;
    for (const ctl_token_def& t : ctl_tokens(l.text)) w.push_back(l.text.substr(t.at, t.len));
    if (w.empty()) continue;
    auto word = [&w](size_t n) { return n < w.size() ? w[n] : std::string(); };
    switch (ctl_key_of(w[0].c_str())) {
      case ctl_key::area:
        if (w.size() < 2) break;
        // The struct has the tag first, the line has the number first: "AREA 12 NEWS" gives tag
        // "NEWS" and number "12". A line with no tag still makes an area, with an empty one.
        areas_.push_back({word(2), w[1], i, false, {}});
        cur = &areas_.back();
        break;
      case ctl_key::link: {
        net_addr_def a;
        // A link line above the first area, or one whose address cannot be read, stays in the text
        // but enters no list.
        if (!cur || !net_read_address(w[0].c_str(), &a)) break;
        cur->links.push_back({a, w[0], word(1), word(2), i});
        break;
      }
      case ctl_key::nofilefix:
        if (cur) cur->closed = true;
        break;
      case ctl_key::filefix:
      case ctl_key::pause: {
        net_addr_def a;
        if (w.size() < 2 || !net_read_address(w[1].c_str(), &a)) break;
        auto& list = ctl_key_of(w[0].c_str()) == ctl_key::filefix ? filefix_ : paused_;
        list.push_back({a, w[1], word(2), i});
        break;
      }
      case ctl_key::node:
        if (w.size() >= 2) akas_.push_back(address_only(w[1]));
        break;
      case ctl_key::netmail:
        // With several NETMAIL lines the last one counts.
        if (w.size() >= 2) netmail_ = w[1];
        break;
      default:
        break;
    }
  }
}

long ctl_doc::find_area(const std::string& tag) const {
  for (size_t i = 0; i < areas_.size(); ++i)
    if (src_same_text(areas_[i].tag.c_str(), tag.c_str())) return static_cast<long>(i);
  return -1;
}

// The answer is a position in the area's links, good until a link is removed from that area. An
// area index out of range throws, through at().
long ctl_doc::find_link(size_t area, const net_addr_def& addr) const {
  const auto& links = areas_.at(area).links;
  for (size_t i = 0; i < links.size(); ++i)
    if (ctl_same_address(links[i].addr, addr)) return static_cast<long>(i);
  return -1;
}

bool ctl_doc::is_paused(const net_addr_def& addr) const {
  for (const ctl_entry_def& e : paused_)
    if (ctl_same_address(e.addr, addr)) return true;
  return false;
}

size_t ctl_doc::insert_after(size_t line, const std::string& text) {
  // An added line hands on its own anchor, so followers hang directly on a line of the file and
  // text() needs to look only one level deep.
  size_t anchor = lines_[line].anchor;
  std::vector<size_t>& f = lines_[anchor].followers;
  size_t pos = 0;
  if (line != anchor)
    for (size_t k = 0; k < f.size(); ++k)
      if (f[k] == line) pos = k + 1;
  line_def l;
  l.text = text;
  l.end = eol_;
  l.anchor = anchor;
  size_t index = lines_.size();
  lines_.push_back(std::move(l));
  // push_back may have moved the vector: look the list up again.
  std::vector<size_t>& g = lines_[anchor].followers;
  g.insert(g.begin() + static_cast<long>(pos), index);
  changed_ = true;
  return index;
}

// The token positions are worked out anew at each call, because an earlier change may have moved
// them. A token the line lacks goes right behind the last one, ahead of any comment, where the run
// still reads it.
void ctl_doc::set_token(size_t line, size_t index, const std::string& value) {
  line_def& l = lines_[line];
  std::vector<ctl_token_def> t = ctl_tokens(l.text);
  if (index < t.size()) {
    l.text.replace(t[index].at, t[index].len, value);
  } else {
    size_t end = t.empty() ? 0 : t.back().at + t.back().len;
    l.text.insert(end, " " + value);
  }
  changed_ = true;
}

void ctl_doc::add_link(size_t area, const std::string& address, const std::string& pwd,
                       const std::string& flags) {
  ctl_area_def& a = areas_.at(area);
  size_t after = a.links.empty() ? a.line : a.links.back().line;
  // Words are known by their place, so flags without a password would be read back as the
  // password; they are left out then.
  std::vector<std::string> words{address};
  if (!pwd.empty()) words.push_back(pwd);
  if (!pwd.empty() && !flags.empty()) words.push_back(flags);
  // Laid out as the link line before it: its indent, and each word in the column of
  // that line's word (one blank where a word is longer than its column).
  std::string text;
  const std::string& prev = lines_[after].text;
  std::vector<ctl_token_def> cols;
  if (!a.links.empty()) cols = ctl_tokens(prev);
  // With a line before of "  2:5020/1   PW   H" the columns are 2, 13 and 18. The address
  // "2:5020/77" ends at 11 and is padded to 13; "2:5020/1042" ends at 13 and gets one blank. Where
  // that line holds a tab, columns cannot be counted in characters: its indent is copied as it is
  // and the words are parted by single blanks.
  for (size_t i = 0; i < words.size(); ++i) {
    if (i < cols.size() && text.size() < cols[i].at && prev.find('\t') == std::string::npos)
      text.append(cols[i].at - text.size(), ' ');
    else if (i == 0 && !cols.empty())
      text = prev.substr(0, cols[0].at);
    else if (i > 0)
      text += ' ';
    text += words[i];
  }
  // prev refers into lines_, which this call may move, so it must not be used from here on.
  size_t line = insert_after(after, text);
  net_addr_def at;
  net_read_address(address.c_str(), &at);
  a.links.push_back({at, address, pwd, pwd.empty() ? "" : flags, line});
}

// The line is only marked, so the other line indices hold. The erase does move the area's later
// links down by one: a caller removing several must go from the back or ask find_link again.
void ctl_doc::remove_link(size_t area, size_t link) {
  auto& links = areas_.at(area).links;
  lines_[links.at(link).line].removed = true;
  links.erase(links.begin() + static_cast<long>(link));
  changed_ = true;
}

void ctl_doc::set_link_password(size_t area, size_t link, const std::string& pwd) {
  ctl_link_def& l = areas_.at(area).links.at(link);
  set_token(l.line, 1, pwd);
  l.pwd = pwd;
}

void ctl_doc::set_paused(const std::string& address, bool paused) {
  net_addr_def at;
  net_read_address(address.c_str(), &at);
  if (paused) {
    // Returning before any change leaves changed_ false, so commit does not rewrite the file for a
    // link that is already paused.
    if (is_paused(at)) return;
    size_t line = append_line("PAUSE " + address);
    paused_.push_back({at, address, "", line});
    return;
  }
  // Goes from the back because erase moves the later entries down, and does not stop at the first
  // match: an address may have several PAUSE lines, and one left over would keep it paused.
  for (size_t i = paused_.size(); i-- > 0;) {
    if (!ctl_same_address(paused_[i].addr, at)) continue;
    lines_[paused_[i].line].removed = true;
    paused_.erase(paused_.begin() + static_cast<long>(i));
    changed_ = true;
  }
}

size_t ctl_doc::append_line(const std::string& text) {
  // After the file's last line, unless that is the DOS end-of-text mark, which must stay
  // last: the run stops reading there.
  size_t last = 0;
  // Only lines read from the file are their own anchor, so this finds the file's last line and
  // passes over the added ones. A removed line still counts as a place.
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].anchor == i) last = i;
  if (last > 0 && !lines_[last].text.empty() && lines_[last].text[0] == '\x1a') --last;
  // Going behind the last follower keeps appended lines in the order of the calls, which
  // append_area relies on to get its links under its AREA line.
  size_t after = lines_[last].followers.empty() ? last : lines_[last].followers.back();
  return insert_after(after, text);
}

void ctl_doc::append_area(const std::string& number, const std::string& tag,
                          const std::vector<std::string>& links) {
  size_t line = append_line("AREA " + number + " " + tag);
  areas_.push_back({tag, number, line, false, {}});
  for (const std::string& l : links) {
    size_t at = append_line(l);
    std::vector<std::string> w;
    for (const ctl_token_def& t : ctl_tokens(l)) w.push_back(l.substr(t.at, t.len));
    net_addr_def a;
    // The line is already in the text by now; one that does not start with a readable address is
    // just not listed as a link, as in parse.
    if (w.empty() || !net_read_address(w[0].c_str(), &a)) continue;
    areas_.back().links.push_back(
        {a, w[0], w.size() > 1 ? w[1] : "", w.size() > 2 ? w[2] : "", at});
  }
}

// Walks the lines of the file, each followed by the lines added after it. The two removed marks
// are looked at separately, so a line added after a removed one is still written. "A\r\nB" with C
// appended gives "A\r\nB\r\nC\r\n"; without a change the bytes come out as read.
std::string ctl_doc::text() const {
  std::vector<const line_def*> shown;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].anchor != i) continue;
    if (!lines_[i].removed) shown.push_back(&lines_[i]);
    for (size_t f : lines_[i].followers)
      if (!lines_[f].removed) shown.push_back(&lines_[f]);
  }
  std::string out;
  out.reserve(original_.size() + 64);
  for (size_t k = 0; k < shown.size(); ++k) {
    out += shown[k]->text;
    // The last line of a file written without a final line end gets one when a line
    // follows it now.
    out += shown[k]->end.empty() && k + 1 < shown.size() ? eol_ : shown[k]->end;
  }
  return out;
}

// ---- ctl_editor -------------------------------------------------------------------------

std::string ctl_editor::lock_name(const std::string& path) {
  return path + ".lock";
}

std::string ctl_editor::backup_name(const std::string& path) {
  return path + ".bak";
}

ctl_editor::~ctl_editor() {
  close();
}

void ctl_editor::close() {
  if (lock_) src_drop_hold(lock_name(path_).c_str(), &lock_);
  doc_.reset();
}

bool ctl_editor::open(const std::string& path, std::string* why) {
  // Must come before path_ changes, since close() derives the name of the lock to drop from path_.
  close();
  path_ = path;
  const std::string lock = lock_name(path);
  SrcWait wait(kLockPauseMs);
  for (;;) {
    int err = 0;
    SrcHold h = src_take_hold(lock.c_str(), &lock_, &err);
    if (lock_) break;
    // The lock file could not be made at all, so waiting would not help. The other failure is a
    // lock held by someone else, which is tried again until the wait is over.
    if (h == SrcHold::unavailable) {
      if (why)
        *why = "cannot create the lock " + lock + ": " + strerror(err) +
               " (this user must be able to create files beside " + path + ")";
      return false;
    }
    if (wait.over()) {
      if (why)
        *why = path + " is being changed by another program (it holds " + lock +
               "); nothing was changed - try again when it is done";
      return false;
    }
    wait.pause();
  }
  std::string text;
  // Read only once the lock is held; text read earlier could lack a change another editor was just
  // finishing.
  if (int err = plat::read_exact(path.c_str(), &text)) {
    close();
    if (why) *why = "cannot read " + path + ": " + strerror(err);
    return false;
  }
  doc_ = std::make_unique<ctl_doc>(std::move(text));
  return true;
}

bool ctl_editor::commit(std::string* why) {
  if (!doc_ || !lock_) {
    if (why) *why = "the control file is not open for a change";
    return false;
  }
  // Nothing is written then, and the earlier backup stays as it is.
  if (!doc_->changed()) return true;
  std::string now;
  if (int err = plat::read_exact(path_.c_str(), &now)) {
    if (why) *why = "cannot read " + path_ + " again: " + strerror(err);
    return false;
  }
  if (now != doc_->original()) {
    if (why)
      *why = path_ +
             " was changed by another program (an editor) since it was read; nothing was "
             "written - run the command again";
    return false;
  }
  // Both files hold the links' passwords: they keep the control file's permissions.
  const std::string& path = path_;
  // The writer it returns keeps a reference to the bytes, so they must outlive the
  // src_replace_file call: the original lives in doc_, which is replaced only at the end, and the
  // new text in next.
  auto write_synced = [&path](const std::string& bytes) {
    return [&bytes, &path](FILE* out, int* err) {
      // Done before the first byte is written, so the passwords never stand in a file with wider
      // permissions.
      if (int e = plat::copy_access(path.c_str(), out)) {
        *err = e;
        return false;
      }
      if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        *err = errno;
        return false;
      }
      if (int e = plat::sync_stream(out)) {
        *err = e;
        return false;
      }
      return true;
    };
  };
  const std::string backup = backup_name(path_);
  // The backup comes first: if it fails, the control file has not been touched.
  if (!src_replace_file(backup.c_str(), write_synced(doc_->original()), false, why)) return false;
  std::string next = doc_->text();
  // Not waiting for a run that reads the file (it holds it deny write while it reads,
  // and may wait meanwhile for the log this process holds): the rename leaves that run
  // its open of the old file, whole.
  if (!src_replace_file(path_.c_str(), write_synced(next), false, why)) return false;
  if (int err = plat::sync_directory_of(path_.c_str())) {
    // The new file is in place; only its survival of a power cut is in doubt.
    if (why) *why = "syncing the directory of " + path_ + ": " + strerror(err);
    // The document is read anew although the result is false, because the file already holds the
    // new text; with the old original a later commit would take this change for another program's.
    doc_ = std::make_unique<ctl_doc>(std::move(next));
    return false;
  }
  // Starts again from what was written, with changed() false. The lock is still held, so more
  // changes may follow, but references and indices taken from the old document are no longer
  // valid.
  doc_ = std::make_unique<ctl_doc>(std::move(next));
  return true;
}

// Each return destroys ed and so drops the lock. When change returns false its edits go with the
// document, even if it had made some already.
bool ctl_change(const std::string& path, const std::function<bool(ctl_doc&, std::string*)>& change,
                std::string* why) {
  ctl_editor ed;
  if (!ed.open(path, why)) return false;
  if (!change(ed.doc(), why)) return false;
  return ed.commit(why);
}
