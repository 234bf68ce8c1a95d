// msgbody_fuzz.cpp — the message writer over an arbitrary text file.
//
// The input is the text file a netmail's body is copied from (the log, in a run). The
// message is written into an outbound directory and read back: it must hold the header,
// the body as lines of at most 128 characters each ending in CR LF with no NUL inside,
// the closing empty line, the origin line and one closing NUL.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "net.h"
#include "run.h"
#include "zelvik.h"

namespace {

fz::HandClock hand_clock;
constexpr const char* kOrigin = " * Origin: Zelvik Test (2:250/1)\r\n";

void check_message(const std::string& msg) {
  fz::check(msg.size() > netmsg::kHeaderSize, "message shorter than its header");
  net_msg_def header;
  net_decode_header(reinterpret_cast<const unsigned char*>(msg.data()), &header);
  fz::check(strcmp(header.subject, "Tossed .TICs") == 0, "subject lost");
  std::string body = msg.substr(netmsg::kHeaderSize);
  fz::check(body.back() == '\0', "message does not end in NUL");
  body.pop_back();
  fz::check(body.find('\0') == std::string::npos, "NUL inside the text");
  const std::string tail = std::string("\r\n") + kOrigin;
  fz::check(
      body.size() >= tail.size() && body.compare(body.size() - tail.size(), tail.size(), tail) == 0,
      "text does not end in the empty line and the origin");
  body.resize(body.size() - tail.size());
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find("\r\n", start);
    fz::check(end != std::string::npos, "a body line lacks its CR LF");
    fz::check(end - start <= 128, "a body line longer than 128 characters");
    start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::quiet_environment(sizeof(zelvik_area_def), 8);
  fz::sandbox();
  plat::set_clock(&hand_clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz::clear_except({});
  fz::make_dir("out");
  fz::write_file("zelvik.log", std::string(reinterpret_cast<const char*>(data), size));
  hand_clock.set(1700000000);
  zelvik_reset();
  {
    fz::QuietConsole quiet;
    NET_MAKE_MSG("out/", "Auto Control Tic", "SysOp", "Tossed .TICs", "Zelvik Test", "zelvik.log",
                 2, 250, 1, 2, 250, 1, 0x0182);
  }
  const auto written = fz::snapshot("out");
  fz::check(written.size() == 1 && written.count("2.msg"),
            "not one message, numbered 2 (1.msg is left to the tools' high-water mark)");
  check_message(written.begin()->second);
  zelvik_reset();
  fz::clear_except({});
  return 0;
}
