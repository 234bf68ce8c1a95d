// admin_hatch.cpp — feeding a file into an echo: the file is copied into an inbound and
// a TIC is written beside it, exactly as an uplink's tosser would leave them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "admin.h"
#include "crc32.h"
#include "platform.h"

namespace admin {
namespace {

std::string with_slash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// A TIC name the inbound does not hold yet, taken from the clock and created
// exclusively so two hatches never write the same TIC.
bool create_tic(const std::string& inbound, const std::string& text, std::string* made,
                std::string* err) {
  uint32_t n = static_cast<uint32_t>(plat::clock().now()) & 0xFFFFFF;
  for (int tries = 0; tries < 100000; ++tries, n = (n + 1) & 0xFFFFFF) {
    char name[16];
    snprintf(name, sizeof name, "ZH%06X.TIC", n);
    std::string path = inbound + name;
    if (plat::file_exists(path.c_str())) continue;
    plat::OpenResult r;
    int e = 0;
    FILE* f =
        plat::create_exclusive(path.c_str(), plat::kBinary | plat::kWrite | plat::kCreate, &r, &e);
    if (!f) {
      if (e == EEXIST) continue;
      *err = "cannot create " + path + ": " + strerror(e);
      return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
      plat::remove_file(path.c_str());
      *err = "cannot write " + path + " (disk full?)";
      return false;
    }
    *made = path;
    return true;
  }
  *err = "no free TIC name in " + inbound;
  return false;
}

}  // namespace

int hatch_command(const Args& args) {
  Options opt;
  std::string err;
  if (!parse_options(args, 0,
                     {"inbound", "area", "file", "from", "pw", "origin", "desc", "replaces", "crc",
                      "seenby", "name"},
                     &opt, &err))
    return fail(err);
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
