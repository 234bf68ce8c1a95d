// admin_main.cpp — zelvik-admin's entry: the subcommand table and the help text.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

#include "admin.h"
#include "run.h"
#include "zelvik.h"

namespace admin {

// Turns a command line into a call of one subcommand and its result into the exit status. main
// wraps run, which answers help and version requests itself and otherwise passes the words after
// the command's name to that command's function. A command can then split those words with
// parse_options into positional words and named pairs, and read a pair's value through
// Options::get. An error goes out through fail, whose 1 travels back through run and main to the
// shell.
const std::string* Options::get(const std::string& key) const {
  // Searched from the back, so the last of a repeated option wins: with --dir a --dir b the answer
  // is b. The earlier pair stays in named.
  for (auto it = named.rbegin(); it != named.rend(); ++it)
    if (it->first == key) return &it->second;
  // Null means the option was not given; an option given as '' returns a pointer to an empty
  // string instead, so callers can tell the two apart. The pointer leads into named and holds only
  // while that list is unchanged.
  return nullptr;
}

// Reads args from index first on; known holds the accepted names without their dashes. Results are
// appended to *out, which is not cleared, so pass a fresh Options. On false, *err has the reason
// and *out may already hold the arguments before the bad one.
bool parse_options(const Args& args, size_t first, const std::vector<std::string>& known,
                   Options* out, std::string* err) {
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Matches only at position 0, so a word with a single dash, or with -- further in, counts as
    // positional.
    if (a.rfind("--", 0) != 0) {
      out->positional.push_back(a);
      continue;
    }
    std::string key = a.substr(2), value;
    // Only the first = splits: --desc=a=b gives the key desc and the value a=b, and --desc= gives
    // an empty value.
    size_t eq = key.find('=');
    if (eq != std::string::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    } else if (i + 1 < args.size()) {
      // The next argument is the value whatever it looks like, even if it starts with --. Moving i
      // here keeps it from being read again as an argument of its own.
      value = args[++i];
    } else {
      *err = "option --" + key + " needs a value";
      return false;
    }
    // The name is checked after the value is taken, so an unknown option at the very end is
    // reported as lacking a value.
    bool ok = false;
    for (const auto& k : known) ok = ok || k == key;
    if (!ok) {
      *err = "unknown option --" + key;
      return false;
    }
    out->named.emplace_back(key, value);
  }
  return true;
}

// Returns 1 so that a command can report and leave in one statement, return fail(...). The message
// goes to stderr, which keeps it out of a listing redirected from stdout.
int fail(const std::string& message) {
  fprintf(stderr, "zelvik-admin: %s\n", message.c_str());
  return 1;
}

}  // namespace admin

// Printed whole by run, for any help request. The command names here and the comparisons in run
// are separate lists, so a new command needs an entry in both.
static const char kHelp[] =
    "zelvik-admin - set up and inspect a Zelvik node\n"
    "\n"
    "usage: zelvik-admin COMMAND ...\n"
    "\n"
    "  areas list   [--file dvnpath.ctl]\n"
    "      List the area file's records as a table.\n"
    "  areas add    NUMBER --name NAME --dir DIR/ --list FILE [--index FILE] [--file F]\n"
    "      Add an area record (kept in ascending order of number).\n"
    "  areas change NUMBER [--name NAME] [--dir DIR/] [--list FILE] [--index FILE] [--file F]\n"
    "      Change fields of an existing record (--index '' removes the index database).\n"
    "  areas remove NUMBER [--file F]\n"
    "      Remove a record.\n"
    "  index list   FILE\n"
    "      List an index database: name, path, size, local date and time.\n"
    "  msg show     FILE\n"
    "      Show a stored netmail message: header fields, attributes and text.\n"
    "  check        [DIR]\n"
    "      Read DIR/zelvik.ctl and DIR/dvnpath.ctl (DIR defaults to .) as a run would and\n"
    "      report every problem it would meet silently, one line each with its line number.\n"
    "  hatch        --area TAG --file PATH [--desc TEXT] [--replaces NAME] [--name NAME]\n"
    "               [--dir DIR]\n"
    "      Send a file of ours into the area as this node: PATH goes into DIR/hatch/ with\n"
    "      its TIC (DIR, the work directory of zelvik.ctl, defaults to .), and the next run\n"
    "      of zelvik sends it to every link of the area that may be sent files.\n"
    "  hatch        --inbound DIR --area TAG --file PATH --from ADDR --pw PASSWORD\n"
    "               [--origin ADDR] [--desc TEXT] [--replaces NAME] [--crc HEX]\n"
    "               [--seenby ADDR]... [--name NAME]\n"
    "      Copy PATH into the inbound and write its TIC, as an uplink would (the CRC is\n"
    "      computed unless --crc forces a value; --seenby adds a Seenby line; --name\n"
    "      gives the file another name in the inbound).\n"
    "  new          [--since YYYY-MM-DD] [--area TAG] [--dir DIR]\n"
    "      List the files the runs imported, from the import history (DIR/zelvik-history.db,\n"
    "      the days it keeps): when, area, size, name.\n"
    "  bad list     [DIR]\n"
    "      List the TICs that BADTIC moved aside, each with why it was refused.\n"
    "  bad retry    NAME [DIR]\n"
    "      Put the bad TIC NAME and its file back into the inbound for the next run.\n"
    "  links list   [ADDRESS] [--dir DIR]\n"
    "      List each link (or one) with its areas, whether it may use FileFix, and\n"
    "      whether it is paused.\n"
    "  links add    ADDRESS TAG... [--password P] [--flags F] [--dir DIR]\n"
    "      Link ADDRESS to the areas TAG... (password and flavour from its other areas\n"
    "      unless given; it may send into the areas only with --flags '*').\n"
    "  links remove ADDRESS TAG... [--dir DIR]\n"
    "      Remove ADDRESS from the areas TAG....\n"
    "  links password ADDRESS NEWPASSWORD [--dir DIR]\n"
    "      Change the TIC password of ADDRESS in every area it is linked to.\n"
    "  links pause|resume ADDRESS [--dir DIR]\n"
    "      Send ADDRESS nothing (its areas kept, its files still taken), or again.\n"
    "      Each links change is written into DIR/zelvik.ctl under its lock, the previous\n"
    "      version kept as zelvik.ctl.bak.\n"
    "  bad delete   NAME [DIR]\n"
    "      Delete the bad TIC NAME, its file and its reason for good.\n"
    "  waiting      [DIR]\n"
    "      List the TICs in the inbound, each with what the next run does with it and why\n"
    "      it waits (its file not received yet, a CRC failure, a refusal).\n"
    "  --version\n"
    "      Show the version.\n"
    "\n"
    "Exit status: 0 on success, 1 on any error (the message says what to fix).\n";

namespace {

int run(const admin::Args& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // Help that was asked for is a success on stdout; a call with no arguments is an error, so the
    // same text goes to stderr with status 1.
    fputs(kHelp, args.empty() ? stderr : stdout);
    return args.empty() ? 1 : 0;
  }
  // Looks through all the arguments before any command starts, so links remove ADDRESS TAG --help
  // changes nothing. An option value that is exactly -h or --help also ends here.
  for (const auto& a : args)
    if (a == "--help" || a == "-h") {
      fputs(kHelp, stdout);
      return 0;
    }
  if (args[0] == "--version") {
    printf("zelvik-admin %s\n", kZelvikVersion);
    return 0;
  }
  const std::string& cmd = args[0];
  // args cannot be empty at this point, so begin() + 1 is valid. The command's name is dropped:
  // for index list FILE, index_command sees list as args[0].
  admin::Args rest(args.begin() + 1, args.end());
  if (cmd == "areas") return admin::areas_command(rest);
  if (cmd == "index") return admin::index_command(rest);
  if (cmd == "msg") return admin::msg_command(rest);
  if (cmd == "check") return admin::check_command(rest);
  if (cmd == "hatch") return admin::hatch_command(rest);
  if (cmd == "bad") return admin::bad_command(rest);
  if (cmd == "waiting") return admin::waiting_command(rest);
  if (cmd == "links") return admin::links_command(rest);
  if (cmd == "new") return admin::new_command(rest);
  return admin::fail("unknown command '" + cmd + "' (try zelvik-admin --help)");
}

}  // namespace

// No exception leaves the tool: a file it cannot look at (a loop of symbolic links, a
// directory where a file belongs) is a message naming the path and an exit status of 1,
// never an abort.
int main(int argc, char** argv) {
  // The handlers go from special to general: filesystem_error and bad_alloc both derive from
  // std::exception, so that one must stay last or it would take their cases.
  try {
    return run(admin::Args(argv + 1, argv + argc));
  } catch (const std::filesystem::filesystem_error& e) {
    // The error code's message holds only the system's reason, so the path is put in front when
    // the exception carries one.
    std::string what = e.path1().empty() ? std::string() : e.path1().string() + ": ";
    return admin::fail(what + e.code().message() +
                       " - stopped there; fix that path and run the command again");
  } catch (const std::bad_alloc&) {
    return admin::fail("out of memory - stopped; run the command again with more memory free");
  } catch (const std::exception& e) {
    return admin::fail(std::string(e.what()) + " - stopped there; run the command again");
  }
}
