// fixtures.cpp — the shared test builders.
#include "fixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "run.h"
#include "scrn.h"
#include "zelvik.h"

namespace fx {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zelvik-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer closed by a zero; an
  // unset or empty TMPDIR falls back to /tmp.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  // had_ keeps "was unset" apart from "was empty", and the value is copied before setenv or
  // unsetenv can invalidate the pointer.
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

TempDir::~TempDir() {
  // The error_code form reports a failed removal without throwing, which a destructor must not do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ChangeDir::ChangeDir(const std::string& dir) {
  char buf[4096];
  // When the current directory cannot be read, the destructor goes to "/" instead.
  old_ = getcwd(buf, sizeof buf) ? buf : "/";
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir);
}
ChangeDir::~ChangeDir() {
  (void)!chdir(old_.c_str());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write " + path);
}

// A stream that failed to open adds nothing to ss, so a missing file and an empty one look alike;
// use exists() to tell them apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void make_dirs(const std::string& path) {
  std::filesystem::create_directories(path);
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  // readdir gives names in no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The text must come with bare LF ends: "a\r\n" would turn into "a\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Longer text is cut at the field's width and shorter text leaves the zeros already in rec. Text
// that fills its field gets no closing zero.
static void put_text(std::string& rec, size_t off, size_t width, const std::string& s) {
  for (size_t i = 0; i < width && i < s.size(); ++i) rec[off + i] = s[i];
}

AreaRecord area(uint16_t number, const std::string& name, const std::string& path,
                const std::string& fbbs, const std::string& fdb) {
  AreaRecord r;
  r.area = number;
  r.name = name;
  r.path = path;
  r.fbbs = fbbs;
  r.fdb = fdb;
  return r;
}

// Numbers are stored low byte first, so area 300 (0x012C) becomes 2C 01 at offsets 2 and 3. Bytes
// that no field here covers, such as 204 to 280, stay zero.
std::string encode_area(const AreaRecord& r) {
  std::string rec(376, '\0');
  rec[0] = static_cast<char>(r.revision & 0xFF);
  rec[1] = static_cast<char>((r.revision >> 8) & 0xFF);
  rec[2] = static_cast<char>(r.area & 0xFF);
  rec[3] = static_cast<char>(r.area >> 8);
  put_text(rec, 4, 40, r.name);
  put_text(rec, 44, 60, r.desc);
  put_text(rec, 104, 40, r.path);
  put_text(rec, 144, 60, r.fbbs);
  put_text(rec, 281, 60, r.fdb);
  return rec;
}

void write_area_file(const std::string& file, const std::vector<AreaRecord>& records) {
  std::string all;
  for (const auto& r : records) all += encode_area(r);
  write_file(file, all);
}

// The Crc line is written even when crc is empty, while an empty pw leaves its line out, which is
// how a test makes a TIC without a password.
std::string Tic::to_text() const {
  std::string t;
  t += "Area " + area + "\r\n";
  t += "Origin " + origin + "\r\n";
  t += "From " + from + "\r\n";
  t += "File " + file + "\r\n";
  t += "Desc " + desc + "\r\n";
  t += "Crc " + crc + "\r\n";
  for (const auto& l : extra) t += l + "\r\n";
  if (!pw.empty()) t += "Pw " + pw + "\r\n";
  return t;
}

// Bits are taken lowest first, hence the reversed polynomial and the right shifts. No bytes give
// 0, as the two inversions cancel; "123456789" gives CBF43926.
uint32_t reference_crc(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

std::string hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

BbsTree::BbsTree() {
  make_dirs(inbound());
  make_dirs(outbound());
}

std::string BbsTree::area_dir(const std::string& name) {
  std::string d = dir.path() + "/areas/" + name + "/";
  make_dirs(d);
  return d;
}

void BbsTree::control(const std::string& text) {
  write_file(dir / "zelvik.ctl", crlf(text));
}

void BbsTree::areas(const std::vector<AreaRecord>& records) {
  write_area_file(dir / "dvnpath.ctl", records);
}

// tic is a copy, so the computed CRC does not reach the caller's object. A CRC set beforehand is
// kept even if it does not match the data, which lets a test send a wrong one.
void BbsTree::hatch(const std::string& tic_name, Tic tic, const std::string& data) {
  write_file(inbound() + tic.file, data);
  if (tic.crc.empty()) tic.crc = hex(reference_crc(data));
  write_file(inbound() + tic_name, tic.to_text());
}

DrivenClock::DrivenClock(int64_t start) : clock_(start) {
  plat::set_clock(&clock_);
}
// The platform layer was given a pointer to clock_, so it has to be withdrawn before that member
// is gone.
DrivenClock::~DrivenClock() {
  plat::set_clock(nullptr);
}

// The program keeps global state, so it is reset before the run, against leftovers of earlier
// tests, and again after it. Capture ends before record is returned, since it was set up with that
// local string's address.
std::string run_in_process(const std::string& dir) {
  ChangeDir cd(dir);
  std::string record;
  zelvik_reset();
  scrn_capture(&record);
  char arg0[] = "zelvik";
  char* argv[] = {arg0, nullptr};
  zelvik_main(1, argv);
  scrn_capture(nullptr);
  zelvik_reset();
  return record;
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

std::string run_child(const std::vector<std::string>& argv, const std::string& dir, int* status,
                      const std::vector<std::string>& env) {
  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    // Input comes from /dev/null, so a program that reads a key meets end of file instead of
    // waiting on the tester's terminal.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    // putenv keeps the pointer it is given, hence the copy; execv then replaces the whole memory
    // image.
    for (const auto& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent holds a write end, the read below would never see end of file.
  close(pipefd[1]);
  // Output is drained before the wait: a child that filled the pipe would block in its write, and
  // waitpid would never return.
  std::string out = read_to_end(pipefd[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // Death by a signal is shown as shells do, 128 plus its number: signal 9 gives 137. 127 means
  // that the directory or the program could not be entered or started.
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return out;
}

std::string run_on_terminal(const std::vector<std::string>& argv, const std::string& dir, int rows,
                            int cols, int* status, const std::vector<std::string>& env,
                            const std::function<void(int pid)>& during) {
  // O_NOCTTY keeps this terminal from becoming the test process's own controlling terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    throw std::runtime_error("no pseudo-terminal");
  std::string slave_name = ptsname(master);
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  // The size is set before the fork, so the program finds it in place from its first query.
  ioctl(master, TIOCSWINSZ, &ws);
  pid_t pid = fork();
  if (pid == 0) {
    // Needed before the open below: on Linux, a session leader without a controlling terminal
    // acquires the first one it opens.
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);  // the session's controlling terminal
    if (slave < 0) _exit(127);
    struct termios tio {};
    tcgetattr(slave, &tio);
    // Raw mode also turns off output processing, which would otherwise change LF into CR LF on the
    // way to the test.
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    dup2(slave, 0);
    dup2(slave, 1);
    if (slave > 2) close(slave);
    close(master);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    for (const auto& e : env) {
      if (e.find('=') == std::string::npos)
        unsetenv(e.c_str());
      else
        putenv(strdup(e.c_str()));
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  std::thread side;
  if (during) side = std::thread(during, static_cast<int>(pid));
  // Read until the terminal's last user is gone (EIO on Linux).
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(master);
  // Joined before the child is reaped: until waitpid collects it, its pid cannot be given to
  // another process, so `during` can still use that number.
  if (side.joinable()) side.join();
  int st = 0;
  waitpid(pid, &st, 0);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return out;
}

// ZELVIK_BINARY_DIR is joined as text at run time, so the build must define it as a string.
std::string zelvik_binary() {
  return std::string(ZELVIK_BINARY_DIR) + "/zelvik";
}
std::string admin_binary() {
  return std::string(ZELVIK_BINARY_DIR) + "/zelvik-admin";
}

}  // namespace fx
