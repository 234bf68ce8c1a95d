// Two nodes and a real mailer between them: node A's Zelvik imports a file hatched by an
// uplink and queues it for node B on three links (normal, hold, crash); binkd carries it
// over binkp on 127.0.0.1 — A calls B, and B polls A as a hold link does —; node B's
// Zelvik then tosses what arrived, with B's own control file, into B's area. A second
// test does the same for a point, which polls its boss node for what waits in the boss's
// point directory. A third has an uplink send a damaged file, then resend it: binkd stores
// the resend as NAME.1 beside the damaged copy, and one run takes it.
//
// Every process is started here and stopped by its own process id; everything waits on
// one deadline, so a mailer that hangs fails the test instead of blocking it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kBinkd = "/usr/sbin/binkd";

// A directory right under /tmp: the area file's directory field holds 40 characters, and
// a long $TMPDIR would not fit into it.
class ShortDir {
 public:
  ShortDir() {
    char tmpl[] = "/tmp/zvbk.XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~ShortDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A port on 127.0.0.1 that nothing listens on now: the kernel's choice for port 0.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A child process in a process group of its own (binkd forks one child per session), its
// output in a file. Stopped by its id: the group that bears it.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& dir, const std::string& out) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, 0);
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);  // also here, so a kill right away finds the group
  }
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }

  // Waits for the process to end by itself; false when the deadline came first.
  bool wait(Clock::time_point deadline, int* status) {
    while (pid_ > 0) {
      pid_t r = waitpid(pid_, status, WNOHANG);
      if (r == pid_ || r < 0) {
        pid_ = -1;
        return r > 0;
      }
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Terminates the process and its session children, and reaps it.
  void stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    auto until = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= until) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid_, SIGKILL);  // a session child the parent left behind
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// One node's tree: the mailer's inbound (also Zelvik's), its BSO outbound for zone 2, the
// file area, and the mailer's configuration.
struct Node {
  std::string root;
  std::string in() const { return root + "/in/"; }
  std::string outb() const { return root + "/outb/"; }
  std::string area() const { return root + "/area/"; }
  std::string cfg() const { return root + "/binkd.cfg"; }
};

Node make_node(const std::string& root) {
  Node n{root};
  for (const char* d : {"in", "insecure", "partial", "outb", "area"}) fx::make_dirs(root + "/" + d);
  fx::write_area_file(root + "/dvnpath.ctl",
                      {fx::area(1, "End to end files", n.area(), n.area() + "files.bbs")});
  return n;
}

// The binkd configuration of one node. Outbound: binkd's domain line names the outbound
// for the main address's zone, which is the directory Zelvik's OUTBOUND line gives.
void write_binkd_cfg(const Node& n, const std::string& addresses, int port,
                     const std::vector<std::string>& nodes) {
  std::string cfg = "domain fidonet " + n.root +
                    "/outb 2\n"
                    "address " +
                    addresses +
                    "\n"
                    "sysname \"Zelvik test node\"\nsysop \"Test\"\nlocation \"Loopback\"\n"
                    "nodeinfo 115200,TCP,BINKP\n"
                    "bindaddr 127.0.0.1\niport " +
                    std::to_string(port) +
                    "\n"
                    "log " +
                    n.root +
                    "/binkd.log\nloglevel 6\nconlog 0\n"
                    "timeout 20s\nconnect-timeout 5s\n"
                    "inbound " +
                    n.in() + "\ninbound-nonsecure " + n.root +
                    "/insecure\n"
                    "temp-inbound " +
                    n.root + "/partial\n";
  for (const auto& line : nodes) cfg += "node " + line + "\n";
  fx::write_file(n.cfg(), cfg);
}

std::vector<std::string> names_in(const std::string& dir) {
  return fx::list_dir(dir);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Names in `dir` whose upper-case form ends in `ext`.
std::vector<std::string> with_ext(const std::string& dir, const std::string& ext) {
  std::vector<std::string> out;
  for (const auto& n : names_in(dir)) {
    std::string u = upper(n);
    if (u.size() >= ext.size() && u.compare(u.size() - ext.size(), ext.size(), ext) == 0)
      out.push_back(n);
  }
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += n + " ";
  return s;
}

TEST(BinkdEndToEnd, FileTravelsFromAToBOnNormalHoldAndCrashLinks) {
  if (access(kBinkd, X_OK) != 0)
    GTEST_SKIP() << kBinkd << " is not installed (tools/install-deps.sh)";
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::seconds(60);

  ShortDir top;
  ASSERT_FALSE(top.path().empty());
  const int port_a = free_port(), port_b = free_port();
  ASSERT_GT(port_a, 0);
  ASSERT_GT(port_b, 0);
  ASSERT_NE(port_a, port_b);

  // A is 2:5000/1 with the uplink 2:5000/9; B answers as 2:5000/2, /3 and /4, one
  // address for each flavour of link A has to it.
  Node a = make_node(top.path() + "/A"), b = make_node(top.path() + "/B");
  const std::string at_a = "127.0.0.1:" + std::to_string(port_a);
  const std::string at_b = "127.0.0.1:" + std::to_string(port_b);
  write_binkd_cfg(a, "2:5000/1@fidonet", port_a,
                  {"2:5000/2@fidonet " + at_b + " SESSPW", "2:5000/3@fidonet " + at_b + " SESSPW",
                   "2:5000/4@fidonet " + at_b + " SESSPW"});
  write_binkd_cfg(b, "2:5000/2@fidonet 2:5000/3@fidonet 2:5000/4@fidonet", port_b,
                  {"2:5000/1@fidonet " + at_a + " SESSPW"});
  fx::write_file(a.root + "/zelvik.ctl",
                 fx::crlf("NODE 2:5000/1\nOUTBOUND " + a.outb() + "\nINBOUND " + a.in() +
                          "\nNOWAIT\n"
                          "AREA 1 E2E.FILES\n"
                          "2:5000/9 UPPW *&\n"
                          "2:5000/2 TOB\n"
                          "2:5000/3 TOB H\n"
                          "2:5000/4 TOB C\n"));
  fx::write_file(b.root + "/zelvik.ctl", fx::crlf("NODE 2:5000/2\nNODE 2:5000/3\nNODE 2:5000/4\n"
                                                  "OUTBOUND " +
                                                  b.outb() + "\nOUTBOUND " + b.outb() +
                                                  "\nOUTBOUND " + b.outb() + "\nINBOUND " + b.in() +
                                                  "\nNOWAIT\n"
                                                  "AREA 1 E2E.FILES\n"
                                                  "2:5000/1 TOB *&\n"));

  // The uplink's file, hatched into A's inbound.
  std::string data;
  for (int i = 0; i < 20000; ++i) data += static_cast<char>('A' + (i * 7) % 26);
  fx::write_file(top.path() + "/E2E.ZIP", data);
  int status = -1;
  std::string out = fx::run_child({fx::admin_binary(), "hatch", "--inbound", a.in(), "--area",
                                   "E2E.FILES", "--file", top.path() + "/E2E.ZIP", "--from",
                                   "2:5000/9", "--pw", "UPPW", "--desc", "Travelled by binkp"},
                                  top.path(), &status);
  ASSERT_EQ(status, 0) << out;

  // A tosses: the file goes into A's area and is queued in three flow files.
  out = fx::run_child({fx::zelvik_binary()}, a.root, &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(with_ext(a.outb(), "LO"),
            (std::vector<std::string>{"13880002.FLO", "13880003.HLO", "13880004.CLO"}))
      << out;
  ASSERT_EQ(with_ext(a.outb(), ".TIC").size(), 3u) << out;

  Process server_a({kBinkd, "-s", a.cfg()}, a.root, a.root + "/server.out");
  Process server_b({kBinkd, "-s", b.cfg()}, b.root, b.root + "/server.out");
  ASSERT_TRUE(server_a.started() && server_b.started());
  while (!(accepts(port_a) && accepts(port_b)) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(accepts(port_a) && accepts(port_b)) << "the mailers never listened";

  // A calls B for the normal and crash entries; then B polls A, as a hold link collects.
  Process call({kBinkd, "-p", a.cfg()}, a.root, a.root + "/client.out");
  ASSERT_TRUE(call.wait(deadline, &status)) << "A's call did not end in time";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Process poll({kBinkd, "-p", "-P", "2:5000/1", b.cfg()}, b.root, b.root + "/client.out");
  ASSERT_TRUE(poll.wait(deadline, &status)) << "B's poll did not end in time";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  server_a.stop();
  server_b.stop();

  // The mailer sent every entry: flow files and TICs are gone from A's outbound, the
  // file stays in A's area; B's inbound holds the file and one TIC per link.
  EXPECT_TRUE(with_ext(a.outb(), "LO").empty()) << joined(names_in(a.outb()));
  EXPECT_TRUE(with_ext(a.outb(), ".TIC").empty()) << joined(names_in(a.outb()));
  EXPECT_EQ(fx::read_file(a.area() + "E2E.ZIP"), data);
  EXPECT_EQ(fx::read_file(b.in() + "E2E.ZIP"), data) << joined(names_in(b.in()));
  EXPECT_EQ(with_ext(b.in(), ".TIC").size(), 3u) << joined(names_in(b.in()));

  // B tosses what arrived with its own control file.
  out = fx::run_child({fx::zelvik_binary()}, b.root, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(fx::read_file(b.area() + "E2E.ZIP"), data) << out;
  // One file-list line for it: the first TIC to arrive imports the file, and the TICs of
  // B's other two addresses name a file no longer in the inbound, so they wait there.
  const std::string list = fx::read_file(b.area() + "files.bbs");
  const std::string line = "E2E.ZIP        [00] Travelled by binkp\r\n";
  EXPECT_NE(list.find(line), std::string::npos) << list << out;
  EXPECT_EQ(list.find(line), list.rfind(line)) << list;
  // B's only link sends and is never sent files: nothing goes back to A.
  EXPECT_TRUE(names_in(b.outb()).empty()) << joined(names_in(b.outb()));

  EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
  if (HasFailure()) {
    for (const Node* n : {&a, &b}) {
      std::string log = fx::read_file(n->root + "/binkd.log");
      ADD_FAILURE() << n->root << "/binkd.log:\n"
                    << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }
  }
}

// A point of node A collects its file as points do: it polls its boss. A queues the file in
// its BinkleyTerm point directory (lower-case "1388000a.pnt/", the name binkd looks a
// point's queue up by), binkd hands it over in the point's session, and the point's own
// Zelvik imports it.
TEST(BinkdEndToEnd, PointPollsItsBossAndCollectsItsFile) {
  if (access(kBinkd, X_OK) != 0)
    GTEST_SKIP() << kBinkd << " is not installed (tools/install-deps.sh)";
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::seconds(60);

  ShortDir top;
  ASSERT_FALSE(top.path().empty());
  const int port_a = free_port(), port_p = free_port();
  ASSERT_GT(port_a, 0);
  ASSERT_GT(port_p, 0);

  // A is 2:5000/10 (hex 000A, so the point directory's name has a letter in it) with the
  // uplink 2:5000/9; its point 2:5000/10.7 is a hold link, as points are: they call in.
  Node a = make_node(top.path() + "/A"), p = make_node(top.path() + "/P");
  const std::string at_a = "127.0.0.1:" + std::to_string(port_a);
  write_binkd_cfg(a, "2:5000/10@fidonet", port_a, {"2:5000/10.7@fidonet - SESSPW"});
  write_binkd_cfg(p, "2:5000/10.7@fidonet", port_p, {"2:5000/10@fidonet " + at_a + " SESSPW"});
  fx::write_file(a.root + "/zelvik.ctl",
                 fx::crlf("NODE 2:5000/10\nOUTBOUND " + a.outb() + "\nINBOUND " + a.in() +
                          "\nNOWAIT\n"
                          "AREA 1 E2E.FILES\n"
                          "2:5000/9 UPPW *&\n"
                          "2:5000/10.7@fidonet TOPOINT H\n"));
  fx::write_file(p.root + "/zelvik.ctl",
                 fx::crlf("NODE 2:5000/10.7\nOUTBOUND " + p.outb() + "\nINBOUND " + p.in() +
                          "\nNOWAIT\n"
                          "AREA 1 E2E.FILES\n"
                          "2:5000/10 TOPOINT *&\n"));

  std::string data;
  for (int i = 0; i < 20000; ++i) data += static_cast<char>('a' + (i * 11) % 26);
  fx::write_file(top.path() + "/PNT.ZIP", data);
  int status = -1;
  std::string out = fx::run_child(
      {fx::admin_binary(), "hatch", "--inbound", a.in(), "--area", "E2E.FILES", "--file",
       top.path() + "/PNT.ZIP", "--from", "2:5000/9", "--pw", "UPPW", "--desc", "For the point"},
      top.path(), &status);
  ASSERT_EQ(status, 0) << out;

  // A tosses: the point's entry is in its point directory, none in the boss's own queue.
  out = fx::run_child({fx::zelvik_binary()}, a.root, &status);
  ASSERT_EQ(status, 0) << out;
  const std::string pnt = a.outb() + "1388000a.pnt/";
  ASSERT_EQ(with_ext(pnt, "LO"), std::vector<std::string>{"00000007.HLO"}) << out;
  EXPECT_TRUE(with_ext(a.outb(), "LO").empty()) << joined(names_in(a.outb()));
  ASSERT_EQ(with_ext(a.outb(), ".TIC").size(), 1u) << out;

  Process server_a({kBinkd, "-s", a.cfg()}, a.root, a.root + "/server.out");
  ASSERT_TRUE(server_a.started());
  while (!accepts(port_a) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(accepts(port_a)) << "the mailer never listened";
  Process poll({kBinkd, "-p", "-P", "2:5000/10", p.cfg()}, p.root, p.root + "/client.out");
  ASSERT_TRUE(poll.wait(deadline, &status)) << "the point's poll did not end in time";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  server_a.stop();

  // The mailer sent the entry and deleted the TIC; the point holds the file and its TIC,
  // which names the point on a Seenby line of its own.
  EXPECT_TRUE(with_ext(pnt, "LO").empty()) << joined(names_in(pnt));
  EXPECT_TRUE(with_ext(a.outb(), ".TIC").empty()) << joined(names_in(a.outb()));
  EXPECT_EQ(fx::read_file(p.in() + "PNT.ZIP"), data) << joined(names_in(p.in()));
  const std::vector<std::string> tics = with_ext(p.in(), ".TIC");
  ASSERT_EQ(tics.size(), 1u) << joined(names_in(p.in()));
  const std::string tic = fx::read_file(p.in() + tics[0]);
  EXPECT_NE(tic.find("\r\nSeenby 2:5000/10.7\r\n"), std::string::npos) << tic;
  EXPECT_NE(tic.find("\r\nPw TOPOINT\r\n"), std::string::npos) << tic;

  // The point tosses it into its own area.
  out = fx::run_child({fx::zelvik_binary()}, p.root, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(fx::read_file(p.area() + "PNT.ZIP"), data) << out;
  EXPECT_NE(fx::read_file(p.area() + "files.bbs").find("PNT.ZIP        [00] For the point\r\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(with_ext(p.in(), ".TIC").empty()) << joined(names_in(p.in()));

  EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
  if (HasFailure()) {
    for (const Node* n : {&a, &p}) {
      std::string log = fx::read_file(n->root + "/binkd.log");
      ADD_FAILURE() << n->root << "/binkd.log:\n"
                    << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }
  }
}

// An uplink's file arrives damaged (the TIC's CRC is of the file as it should be); the
// uplink resends it with a TIC of its own. binkd, finding the damaged copy under the name,
// stores the resend as NAME.1; the next run takes that copy, imports the file once and
// sets the damaged one aside, and no TIC is left.
TEST(BinkdEndToEnd, AResentFileThatBinkdStoresAsNameDot1GoesThrough) {
  if (access(kBinkd, X_OK) != 0)
    GTEST_SKIP() << kBinkd << " is not installed (tools/install-deps.sh)";
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::seconds(60);

  ShortDir top;
  ASSERT_FALSE(top.path().empty());
  const int port_a = free_port(), port_u = free_port();
  ASSERT_GT(port_a, 0);
  ASSERT_GT(port_u, 0);
  Node a = make_node(top.path() + "/A"), u = make_node(top.path() + "/U");
  const std::string at_a = "127.0.0.1:" + std::to_string(port_a);
  write_binkd_cfg(a, "2:5000/10@fidonet", port_a, {"2:5000/9@fidonet - SESSPW"});
  write_binkd_cfg(u, "2:5000/9@fidonet", port_u, {"2:5000/10@fidonet " + at_a + " SESSPW"});
  fx::write_file(a.root + "/zelvik.ctl",
                 fx::crlf("NODE 2:5000/10\nOUTBOUND " + a.outb() + "\nINBOUND " + a.in() +
                          "\nLOGFILE zelvik.log\nNOWAIT\nAREA 1 E2E.FILES\n2:5000/9 UPPW *&\n"));
  Process server_a({kBinkd, "-s", a.cfg()}, a.root, a.root + "/server.out");
  ASSERT_TRUE(server_a.started());
  while (!accepts(port_a) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(accepts(port_a)) << "the mailer never listened";

  const std::string good = "the release as the uplink has it\n";
  std::string damaged = good;
  damaged[4] = 'X';
  fx::write_file(top.path() + "/GAME.ZIP", good);
  // One session of the uplink: what its stage holds, the file with the time stamp given
  // (binkd takes a file of the same name, size and time for one it has).
  auto send = [&](const std::string& tic_name, const std::string& bytes, int64_t mtime) {
    const std::string stage = u.root + "/stage/";
    std::error_code ec;
    fs::remove_all(stage, ec);
    fx::make_dirs(stage);
    int status = -1;
    std::string out = fx::run_child(
        {fx::admin_binary(), "hatch", "--inbound", stage, "--area", "E2E.FILES", "--file",
         top.path() + "/GAME.ZIP", "--from", "2:5000/9", "--pw", "UPPW", "--desc", "A release"},
        top.path(), &status);
    EXPECT_EQ(status, 0) << out;
    for (const std::string& n : with_ext(stage, ".TIC")) fs::rename(stage + n, stage + tic_name);
    fx::write_file(stage + "GAME.ZIP", bytes);
    fs::last_write_time(stage + "GAME.ZIP",
                        fs::file_time_type::clock::now() - std::chrono::seconds(mtime));
    fx::write_file(u.outb() + "1388000a.flo",
                   "^" + stage + tic_name + "\r\n^" + stage + "GAME.ZIP\r\n");
    Process call({kBinkd, "-p", "-P", "2:5000/10", u.cfg()}, u.root, u.root + "/client.out");
    EXPECT_TRUE(call.wait(deadline, &status)) << "the uplink's call did not end in time";
  };

  send("FIRST.TIC", damaged, 7200);
  int status = -1;
  std::string out = fx::run_child({fx::zelvik_binary()}, a.root, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("CRC Failed!"), std::string::npos) << out;
  EXPECT_FALSE(fx::exists(a.area() + "GAME.ZIP"));

  send("RESEND.TIC", good, 3600);
  EXPECT_EQ(fx::read_file(a.in() + "GAME.ZIP.1"), good) << joined(names_in(a.in()));
  out = fx::run_child({fx::zelvik_binary()}, a.root, &status);
  server_a.stop();
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(fx::read_file(a.area() + "GAME.ZIP"), good) << out;
  EXPECT_EQ(names_in(a.in()), std::vector<std::string>{"GAME.ZIP.damaged"}) << out;
  const std::string list = fx::read_file(a.area() + "files.bbs");
  EXPECT_EQ(list.find("GAME.ZIP"), list.rfind("GAME.ZIP")) << list;
  EXPECT_NE(fx::read_file(a.root + "/zelvik.log").find("Damaged Copy Set Aside"),
            std::string::npos);

  EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
  if (HasFailure()) {
    for (const Node* n : {&a, &u}) {
      std::string log = fx::read_file(n->root + "/binkd.log");
      ADD_FAILURE() << n->root << "/binkd.log:\n"
                    << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }
  }
}

}  // namespace
