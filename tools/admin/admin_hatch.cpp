// admin_hatch.cpp — feeding a file into an echo, in one of two ways:
//  - as this node (no --from): the file and a TIC of ours go into the work directory's
//    hatch directory, which every run tosses after the inbound. The run sends the file to
//    every link of the area that may be sent files, writes our Path line once, and
//    imports it into our own area when the area has a file base.
//  - as an uplink (--inbound, --from, --pw): the file is copied into an inbound and a TIC
//    is written beside it, exactly as an uplink's tosser would leave them.
// Either way the file lands whole before its TIC appears (each written under a hidden
// name and renamed into place), so a run that scans meanwhile sees both or neither.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "admin.h"
#include "crc32.h"
#include "intake.h"
#include "platform.h"
#include "src.h"
#include "tic.h"
#include "zelvik.h"

namespace admin {
namespace {

std::string with_slash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// What the hatch needs of zelvik.ctl: our main address (the first NODE line) and the
// configured spelling of the area's tag; empty when the file has none.
struct Setup {
  std::string aka;
  std::string tag;
};
bool read_setup(const std::string& ctl, const std::string& want, Setup* out, std::string* err) {
  FILE* in = SRC_OPEN(ctl.c_str(), 0x4001, 0x20);
  if (!in) {
    *err = "cannot read " + ctl + ": " + strerror(errno) + " (give the work directory with --dir)";
    return false;
  }
  SrcLines rd(in, SrcLines::Mode::pieces);
  while (rd.next()) {
    SRC_COMMENT(rd.head());
    char* save = nullptr;
    const char* first = strtok_r(rd.head(), "\t \r\n", &save);
    if (!first) continue;
    const char* second = strtok_r(nullptr, "\t \r\n", &save);
    if (src_same_text(first, "NODE") && second && out->aka.empty()) {
      out->aka = second;
      out->aka = out->aka.substr(0, out->aka.find('@'));
    }
    if (src_same_text(first, "AREA") && second && out->tag.empty()) {
      const char* tag = strtok_r(nullptr, "\t \r\n", &save);
      if (tag && src_same_text(tag, want.c_str())) out->tag = tag;
    }
  }
  SRC_CLOSE(in);
  return true;
}

// A whole file under its name, never over one that is there, and on the disk before
// this returns: the file before its TIC appears, the TIC before the hatch says it is
// done, so a power cut never leaves a TIC whose file did not land.
bool put_new(const std::string& dest, const std::function<bool(FILE*, int*)>& write,
             std::string* err) {
  std::string why;
  if (!src_replace_file(dest.c_str(), write, false, &why, true)) {
    *err = why;
    return false;
  }
  int e = 0;
  if (plat::sync_filesystem(dest.c_str(), &e) != 0) {
    plat::remove_file(dest.c_str());
    *err = "cannot sync " + dest + ": " + strerror(e);
    return false;
  }
  return true;
}

// A TIC name the inbound does not hold yet, taken from the clock. The TIC is written
// whole under a hidden name and renamed into place, never over a TIC that is there, so a
// run scanning the live inbound meanwhile sees the whole TIC or none, and two hatches
// never write the same one.
bool create_tic(const std::string& inbound, const std::string& text, std::string* made,
                std::string* err) {
  uint32_t n = static_cast<uint32_t>(plat::clock().now()) & 0xFFFFFF;
  for (int tries = 0; tries < 100000; ++tries, n = (n + 1) & 0xFFFFFF) {
    char name[16];
    snprintf(name, sizeof name, "ZH%06X.TIC", n);
    std::string path = inbound + name;
    if (plat::file_exists(path.c_str())) continue;
    if (put_new(
            path,
            [&](FILE* out, int* werr) {
              bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
              *werr = ok ? 0 : errno;
              return ok;
            },
            err)) {
      *made = path;
      return true;
    }
    if (err->find(strerror(EEXIST)) == std::string::npos) return false;
  }
  *err = "no free TIC name in " + inbound;
  return false;
}

// Whether a TIC in the hatch directory `dir` names the file `name` (File or Lfile).
bool named_by_a_tic(const std::string& dir, const std::string& name) {
  for (const std::string& t : plat::find_names((dir + "*.TIC").c_str())) {
    FILE* in = SRC_OPEN((dir + t).c_str(), 0x4001, 0x40);
    if (!in) return true;  // one that cannot be read may name it: left alone
    zelvik_tic_def tic;
    tic_read(in, &tic);
    SRC_CLOSE(in);
    if (src_same_text(tic.file.c_str(), name.c_str()) ||
        src_same_text(tic.lfile.c_str(), name.c_str()))
      return true;
  }
  return false;
}

// zelvik-admin hatch as this node: the file and our TIC into DIR/hatch/.
int hatch_as_node(const Options& opt, const std::string& source, const std::string& name) {
  const std::string work = with_slash(opt.get("dir") ? *opt.get("dir") : ".");
  const std::string& want = *opt.get("area");
  Setup setup;
  std::string err;
  if (!read_setup(work + "zelvik.ctl", want, &setup, &err)) return fail(err);
  if (setup.aka.empty()) return fail(work + "zelvik.ctl has no NODE line: add our address first");
  if (opt.get("from") && *opt.get("from") != setup.aka)
    return fail("a hatch as this node is sent from our main address " + setup.aka +
                "; to write a TIC as another node would, give --inbound and --pw too");
  if (setup.tag.empty())
    return fail("area " + want + " is not in " + work +
                "zelvik.ctl: add its AREA block first (zelvik-admin check lists the areas)");
  const std::string dir = work + kHatchDir;
  int e = 0;
  if (plat::make_directory(dir.c_str(), &e) != 0)
    return fail("cannot make " + dir + ": " + strerror(e));
  // What a hatch killed before its renames left is cleared (a live hatch's stays).
  src_clear_abandoned_temps(dir.c_str());
  const std::string waiting = plat::find_existing((dir + name).c_str());
  if (!waiting.empty()) {
    if (named_by_a_tic(dir, name))
      return fail("a hatch of " + name + " still waits in " + dir +
                  " for the next run: run zelvik first, or hatch under another --name");
    // A file no TIC names: a hatch killed before it wrote its TIC left it.
    plat::remove_file(waiting.c_str());
  }

  FILE* src = SRC_OPEN(source.c_str(), plat::kBinary | plat::kRead, plat::kDenyWrite);
  if (!src) return fail("cannot read " + source + ": " + strerror(errno));
  uint32_t crc = crc32_of_open(src);
  int64_t size = plat::stream_size(src);
  bool copied = put_new(
      dir + name,
      [&](FILE* out, int* werr) {
        rewind(src);
        return plat::copy_contents(src, out, werr, size);
      },
      &err);
  SRC_CLOSE(src);
  if (!copied) return fail("cannot copy " + source + " into " + dir + ": " + err);

  char crc_text[16];
  snprintf(crc_text, sizeof crc_text, "%08X", static_cast<unsigned>(crc));
  const std::string origin = opt.get("origin") ? *opt.get("origin") : setup.aka;
  const std::string desc = opt.get("desc") ? *opt.get("desc") : name;
  const std::string base = std::filesystem::path(source).filename().string();
  // The To line names each downlink in the TIC it is sent (several processors want one).
  std::string tic = "Area " + setup.tag + "\r\nOrigin " + origin + "\r\nFrom " + setup.aka +
                    "\r\nTo " + setup.aka + "\r\nFile " + name + "\r\n";
  if (base != name) tic += "Lfile " + base + "\r\n";
  tic += "Desc " + desc + "\r\nCrc " + crc_text + "\r\nCreated by zelvik-admin hatch\r\n";
  if (opt.get("replaces")) tic += "Replaces " + *opt.get("replaces") + "\r\n";
  tic += "Size " + std::to_string(size) + "\r\n";
  // No Path, Seenby or Pw line: the run writes our Path line and the Seenby lines of the
  // area's links, and each link's password.

  uint32_t n = static_cast<uint32_t>(plat::clock().now()) & 0xFFFFFF;
  for (int tries = 0; tries < 100000; ++tries, n = (n + 1) & 0xFFFFFF) {
    char leaf[16];
    snprintf(leaf, sizeof leaf, "ZH%06X.TIC", static_cast<unsigned>(n));
    if (plat::file_exists((dir + leaf).c_str())) continue;
    if (put_new(
            dir + leaf,
            [&](FILE* out, int* werr) {
              bool ok = fwrite(tic.data(), 1, tic.size(), out) == tic.size();
              *werr = ok ? 0 : errno;
              return ok;
            },
            &err)) {
      printf("hatched %s into %s as %s: the next run of zelvik sends it\n", name.c_str(),
             setup.tag.c_str(), setup.aka.c_str());
      return 0;
    }
    if (err.find(strerror(EEXIST)) == std::string::npos) break;
  }
  plat::remove_file((dir + name).c_str());
  return fail("cannot write the TIC in " + dir + ": " + err);
}

}  // namespace

int hatch_command(const Args& args) {
  Options opt;
  std::string err;
  if (!parse_options(args, 0,
                     {"inbound", "area", "file", "from", "pw", "origin", "desc", "replaces", "crc",
                      "seenby", "name", "dir"},
                     &opt, &err))
    return fail(err);
  // Without an inbound and a password it is ours to send (--from, when given, must be
  // our own address): the way a SysOp hatches.
  if (!opt.get("pw") && !opt.get("inbound")) {
    for (const char* need : {"area", "file"})
      if (!opt.get(need)) return fail(std::string("hatch needs --") + need + " (see --help)");
    const std::string source = *opt.get("file");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec))
      return fail("file " + source + " does not exist");
    const std::string name =
        opt.get("name") ? *opt.get("name") : std::filesystem::path(source).filename().string();
    if (name.size() > 12 || name.find_first_of("/\\: \t") != std::string::npos)
      return fail("file name '" + name +
                  "' is not a DOS name of at most 12 characters (give one with --name)");
    return hatch_as_node(opt, source, name);
  }
  for (const char* need : {"inbound", "area", "file", "from", "pw"})
    if (!opt.get(need)) return fail(std::string("hatch needs --") + need + " (see --help)");
  std::string inbound = with_slash(*opt.get("inbound"));
  std::string source = *opt.get("file");
  std::error_code ec;
  if (!std::filesystem::is_directory(inbound, ec))
    return fail("inbound " + inbound + " is not a directory");
  if (!std::filesystem::is_regular_file(source, ec))
    return fail("file " + source + " does not exist");
  std::string name =
      opt.get("name") ? *opt.get("name") : std::filesystem::path(source).filename().string();
  if (name.size() > 12 || name.find_first_of("/\\: \t") != std::string::npos)
    return fail("file name '" + name + "' is not a DOS name of at most 12 characters (use --name)");

  char crc_text[16];
  if (opt.get("crc")) {
    snprintf(crc_text, sizeof crc_text, "%s", opt.get("crc")->c_str());
  } else {
    uint32_t c = CRC32_CRC(source.c_str());
    snprintf(crc_text, sizeof crc_text, "%08X", c);
  }

  ec.clear();
  std::filesystem::copy_file(source, inbound + name,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail("cannot copy " + source + " into " + inbound + ": " + ec.message());

  const std::string& from = *opt.get("from");
  std::string origin = opt.get("origin") ? *opt.get("origin") : from;
  std::string desc = opt.get("desc") ? *opt.get("desc") : name;
  // Line 7 is ours: a forwarding tosser replaces it, so it carries nothing needed.
  std::string text = "Area " + *opt.get("area") + "\r\n" + "Origin " + origin + "\r\n" + "From " +
                     from + "\r\n" + "File " + name + "\r\n" + "Desc " + desc + "\r\n" + "Crc " +
                     crc_text + "\r\n" + "Created by zelvik-admin hatch\r\n";
  if (opt.get("replaces")) text += "Replaces " + *opt.get("replaces") + "\r\n";
  long secs = static_cast<long>(plat::clock().now());
  text += "Path " + from + " " + std::to_string(secs) + "\r\n";
  for (const auto& [key, value] : opt.named)
    if (key == "seenby") text += "Seenby " + value + "\r\n";
  text += "Seenby " + from + "\r\n";
  text += "Pw " + *opt.get("pw") + "\r\n";

  std::string made;
  if (!create_tic(inbound, text, &made, &err)) return fail(err);
  printf("hatched %s with %s\n", (inbound + name).c_str(), made.c_str());
  return 0;
}

}  // namespace admin
