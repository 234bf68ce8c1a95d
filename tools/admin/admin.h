// admin.h — zelvik-admin: the SysOp's tool for what Linux offers no other way to do:
// edit the file base's area file, list an index database, show a stored message, check
// a setup before the first run, and hatch a file into an inbound as an uplink would.
//
// Each subcommand returns the process exit status (0 on success) and writes what went
// wrong to standard error in words that say what to fix.
#pragma once

#include <string>
#include <vector>

namespace admin {

using Args = std::vector<std::string>;

int areas_command(const Args& args);    // areas list|add|change|remove
int index_command(const Args& args);    // index list FILE
int msg_command(const Args& args);      // msg show FILE
int check_command(const Args& args);    // check [DIR]
int hatch_command(const Args& args);    // hatch --inbound DIR --area TAG ...
int bad_command(const Args& args);      // bad list [DIR] | bad retry|delete NAME [DIR]
int waiting_command(const Args& args);  // waiting [DIR]
int links_command(const Args& args);    // links list|add|remove|password|pause|resume
int new_command(const Args& args);      // new [--since DATE] [--area TAG] [--dir DIR]

// "--name value" options after the positional arguments; false with a message on a
// malformed list. Flags listed in `bare` take no value.
struct Options {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> named;
  const std::string* get(const std::string& key) const;
};
bool parse_options(const Args& args, size_t first, const std::vector<std::string>& known,
                   Options* out, std::string* err);

int fail(const std::string& message);  // prints "zelvik-admin: <message>", returns 1

}  // namespace admin
