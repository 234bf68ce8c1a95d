// admin_areas.cpp — editing the file base's area file (dvnpath.ctl).
//
// Records are kept as the raw 376 bytes read from the file so that the fields this tool
// does not edit (they belong to the file base) survive a change untouched. The file is
// rewritten through a temporary file and a rename, so a failed write never leaves half
// an area file behind.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin.h"
#include "areactl.h"
#include "zelvik.h"

namespace admin {
namespace {

using Raw = std::string;  // one 376-byte record

struct TextField {
  const char* option;
  const char* label;
  size_t offset;
  size_t width;
};
// The fields a SysOp sets. A text must leave room for its terminator in the field, as
// the program takes a field that fills its width as a whole but other readers may not.
const TextField kFields[] = {
    {"name", "name", areactl::kName, 40},
    {"dir", "directory", areactl::kPath, 40},
    {"list", "file list", areactl::kFbbs, 60},
    {"index", "index database", areactl::kFdb, 60},
};

uint16_t area_of(const Raw& r) {
  return static_cast<uint16_t>(static_cast<unsigned char>(r[areactl::kArea]) |
                               (static_cast<unsigned char>(r[areactl::kArea + 1]) << 8));
}

bool load(const std::string& file, std::vector<Raw>* out, std::string* err) {
  std::error_code is_dir;
  if (std::filesystem::is_directory(file, is_dir)) {
    *err = file + " is a directory, not an area file: remove it, or give --file";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && !ec) return true;  // a missing file is an empty one
    *err = "cannot read " + file + (ec ? ": " + ec.message() : std::string());
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  if (all.size() % areactl::kRecordSize != 0) {
    *err = file + " is " + std::to_string(all.size()) + " bytes, not a whole number of " +
           std::to_string(areactl::kRecordSize) +
           "-byte records (truncated or not an area file): restore it from a backup, or cut "
           "it to its whole records with truncate -s " +
           std::to_string(all.size() / areactl::kRecordSize * areactl::kRecordSize) + " " + file;
    for (size_t off = 0; off + areactl::kRecordSize <= all.size(); off += areactl::kRecordSize)
      out->push_back(all.substr(off, areactl::kRecordSize));
    return false;
  }
  for (size_t off = 0; off < all.size(); off += areactl::kRecordSize)
    out->push_back(all.substr(off, areactl::kRecordSize));
  return true;
}

bool save(const std::string& file, const std::vector<Raw>& records, std::string* err) {
  std::string tmp = file + ".zvadmin-new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& r : records) out.write(r.data(), static_cast<std::streamsize>(r.size()));
    out.flush();
    if (!out) {
      *err = "cannot write " + tmp + " (disk full or no permission?)";
      std::error_code ignored;  // a temporary that was never made is no second error
      std::filesystem::remove(tmp, ignored);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) {
    *err = "cannot replace " + file + ": " + ec.message();
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

bool parse_number(const std::string& text, uint16_t* out, std::string* err) {
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < 1 || v > 65535) {
    *err = "area number must be 1 to 65535, not '" + text + "'";
    return false;
  }
  *out = static_cast<uint16_t>(v);
  return true;
}

// Applies the options given to a record; false with a message when a text is too long.
bool apply(const Options& opt, Raw* r, std::string* err) {
  for (const auto& f : kFields) {
    const std::string* v = opt.get(f.option);
    if (!v) continue;
    if (v->size() >= f.width) {
      *err = std::string(f.label) + " '" + *v + "' is " + std::to_string(v->size()) +
             " characters; the area file holds at most " + std::to_string(f.width - 1);
      return false;
    }
    std::fill(r->begin() + static_cast<long>(f.offset),
              r->begin() + static_cast<long>(f.offset + f.width), '\0');
    std::copy(v->begin(), v->end(), r->begin() + static_cast<long>(f.offset));
  }
  return true;
}

std::string field(const Raw& r, size_t off, size_t width) {
  std::string s = r.substr(off, width);
  size_t nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

// The program joins a file name straight to the area directory, so a directory without
// its final separator puts every file beside it under a run-together name.
void warn_directory(const Options& opt) {
  const std::string* dir = opt.get("dir");
  if (dir && !dir->empty() && dir->back() != '/' && dir->back() != '\\')
    fprintf(stderr,
            "zelvik-admin: warning: directory '%s' does not end in '/': files would be written "
            "as %s<NAME>; give it its final '/'\n",
            dir->c_str(), dir->c_str());
}

int list(const std::vector<Raw>& records) {
  printf("%-6s %-24s %-26s %-24s %s\n", "Number", "Name", "Directory", "File list",
         "Index database");
  for (const auto& r : records) {
    printf("%-6u %-24s %-26s %-24s %s\n", area_of(r), field(r, areactl::kName, 40).c_str(),
           field(r, areactl::kPath, 40).c_str(), field(r, areactl::kFbbs, 60).c_str(),
           field(r, areactl::kFdb, 60).c_str());
  }
  if (records.empty()) printf("(no areas)\n");
  return 0;
}

}  // namespace

int areas_command(const Args& args) {
  if (args.empty()) return fail("areas needs list, add, change or remove (see --help)");
  const std::string& sub = args[0];
  Options opt;
  std::string err;
  if (!parse_options(args, 1, {"file", "name", "dir", "list", "index"}, &opt, &err))
    return fail(err);
  std::string file = opt.get("file") ? *opt.get("file") : "dvnpath.ctl";
  std::vector<Raw> records;
  bool whole = load(file, &records, &err);
  // A damaged file is still listed, so the SysOp sees what it holds; it is never edited.
  if (sub == "list") {
    if (!whole && records.empty()) return fail(err);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && !ec)
      return fail(file + " does not exist (give --file, or run in the node's directory)");
    int status = list(records);
    return whole ? status : fail(err);
  }
  if (!whole) return fail(err);

  if (opt.positional.size() != 1) return fail("areas " + sub + " needs one area NUMBER");
  uint16_t number;
  if (!parse_number(opt.positional[0], &number, &err)) return fail(err);
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const Raw& r) { return area_of(r) == number; });

  if (sub == "add") {
    if (it != records.end())
      return fail("area " + std::to_string(number) + " is already in " + file +
                  " (use 'areas change' to edit it)");
    for (const char* need : {"name", "dir", "list"})
      if (!opt.get(need)) return fail(std::string("areas add needs --") + need);
    Raw r(areactl::kRecordSize, '\0');
    r[areactl::kArea] = static_cast<char>(number & 0xFF);
    r[areactl::kArea + 1] = static_cast<char>(number >> 8);
    if (!apply(opt, &r, &err)) return fail(err);
    warn_directory(opt);
    auto pos = std::find_if(records.begin(), records.end(),
                            [&](const Raw& x) { return area_of(x) > number; });
    records.insert(pos, r);
  } else if (sub == "change") {
    if (it == records.end()) return fail("area " + std::to_string(number) + " is not in " + file);
    if (!apply(opt, &*it, &err)) return fail(err);
    warn_directory(opt);
  } else if (sub == "remove") {
    if (it == records.end()) return fail("area " + std::to_string(number) + " is not in " + file);
    records.erase(it);
  } else {
    return fail("unknown areas subcommand '" + sub + "'");
  }
  if (!save(file, records, &err)) return fail(err);
  return 0;
}

}  // namespace admin
