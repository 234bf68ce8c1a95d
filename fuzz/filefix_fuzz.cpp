// filefix_fuzz.cpp — the control-file editor and FileFix over arbitrary files and
// requests.
//
// Each input is a control file, a line "\x1e" and a request's text from 2:250/7 (whose
// password is the control file's FILEFIX line for it, when there is one, so that the
// commands are carried out). What must hold whatever the input: a document read and
// written back unchanged is the very bytes it was read from; after the request, every
// line of the file that is not one of the requester's own link or PAUSE lines is still
// there, in order, byte for byte; the changed file reads back to the same areas; the
// reply is bounded and holds no control character.
#include <cstdint>
#include <string>
#include <vector>

#include "ctlfile.h"
#include "filefix.h"
#include "fuzz_support.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(at, nl - at);
    // A last line without LF that ends in CR gets a line end when a line follows it.
    while (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
    at = nl + 1;
  }
  return out;
}

// A line the request may add or remove: a link or PAUSE line of 2:250/7.
bool requester_line(const std::string& line) {
  std::vector<ctl_token_def> t = ctl_tokens(line);
  if (t.empty()) return false;
  std::string first = line.substr(t[0].at, t[0].len);
  ctl_key k = ctl_key_of(first.c_str());
  std::string addr = first;
  if (k == ctl_key::pause && t.size() > 1)
    addr = line.substr(t[1].at, t[1].len);
  else if (k != ctl_key::link)
    return false;
  net_addr_def a;
  return net_read_address(addr.c_str(), &a) && a.zone == 2 && a.net == 250 && a.node == 7 &&
         a.point == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find("\n\x1e\n");
  std::string ctl = in.substr(0, cut);
  std::string text = cut == std::string::npos ? "+*\r" : in.substr(cut + 3);

  ctl_doc same(ctl);
  fz::check(same.text() == ctl, "an unchanged document is not the bytes it was read from");

  ctl_doc d(ctl);
  std::string pwd;
  for (const ctl_entry_def& e : d.filefix())
    if (e.addr.zone == 2 && e.addr.net == 250 && e.addr.node == 7 && e.addr.point == 0)
      pwd = e.value;
  filefix_answer_def a = filefix_handle(d, {{2, 250, 7, 0}, pwd, text, false});

  size_t reply = 0;
  for (const std::string& l : a.reply) {
    reply += l.size() + 1;
    for (unsigned char c : l) fz::check(c >= 0x20 && c != 0x7f, "a control character in the reply");
  }
  fz::check(reply <= filefix::kMaxReply + 200, "the reply is not bounded");

  const std::string after = d.text();
  // Every other line is still there, in order.
  std::vector<std::string> kept;
  for (const std::string& l : lines_of(ctl))
    if (!requester_line(l)) kept.push_back(l);
  size_t k = 0;
  for (const std::string& l : lines_of(after))
    if (k < kept.size() && l == kept[k]) ++k;
  fz::check(k == kept.size(), "a line that is not the requester's changed or went");

  ctl_doc again(after);
  fz::check(again.areas().size() == d.areas().size(), "the changed file reads other areas");
  for (size_t i = 0; i < d.areas().size(); ++i)
    fz::check(again.areas()[i].links.size() == d.areas()[i].links.size(),
              "the changed file reads other links");
  return 0;
}
