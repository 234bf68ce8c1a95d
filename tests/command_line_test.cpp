// command_line_test.cpp — the real binary's command line and the exit status a scheduler
// reads: --help and --version touch nothing, -C DIR works in DIR, anything else is a
// usage error that does nothing, and a run that could not work says so in its status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "run.h"
#include "zelvik.h"

namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CommandLine, HelpVersionAndBadArgumentsTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string shows;  // on standard output; empty: nothing at all
  };
  const Case cases[] = {
      {{"--help"}, zexit::kWorked, "usage: zelvik [-C DIR | --dir DIR]\n"},
      {{"-h"}, zexit::kWorked, "usage: zelvik"},
      {{"--version"}, zexit::kWorked, std::string("zelvik ") + kZelvikVersion + "\n"},
      {{"-C", "elsewhere", "--help"}, zexit::kWorked, "usage: zelvik"},
      {{"--bogus"}, zexit::kUsage, ""},
      {{"-x"}, zexit::kUsage, ""},
      {{"toss"}, zexit::kUsage, ""},
      {{"-C"}, zexit::kUsage, ""},
      {{"--dir="}, zexit::kUsage, ""},
      {{"-C", ".", "-C", "."}, zexit::kUsage, ""},
      {{"-C", ".", "extra"}, zexit::kUsage, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    fx::TempDir dir;
    std::vector<std::string> argv{fx::zelvik_binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    int status = -1;
    std::string out = fx::run_child(argv, dir.path(), &status);
    EXPECT_EQ(status, c.status);
    if (c.shows.empty())
      EXPECT_EQ(out, "");
    else
      EXPECT_EQ(out.rfind(c.shows, 0), 0u) << out;
    // No banner, no area file, nothing: the directory stays empty.
    EXPECT_TRUE(fx::list_dir(dir.path()).empty());
  }
}

TEST(CommandLine, DirOptionRunsInThatDirectory) {
  fx::BbsTree bbs;
  bbs.control("INBOUND inbound/\nLOGFILE zelvik.log\nAREA 1 TESTAREA\n");
  fx::Tic tic;
  tic.area = "NO.SUCH.AREA";
  bbs.hatch("A.TIC", tic, "zip bytes");
  for (const std::vector<std::string>& option : {std::vector<std::string>{"-C", bbs.root()},
                                                 {"--dir", bbs.root()},
                                                 {"--dir=" + bbs.root()}}) {
    SCOPED_TRACE(option[0]);
    fx::TempDir elsewhere;
    std::vector<std::string> argv{fx::zelvik_binary()};
    argv.insert(argv.end(), option.begin(), option.end());
    int status = -1;
    std::string out = fx::run_child(argv, elsewhere.path(), &status);
    EXPECT_EQ(status, zexit::kWorked) << out;
    EXPECT_TRUE(has(out, "Processing Tic: A.TIC")) << out;
    EXPECT_TRUE(fx::list_dir(elsewhere.path()).empty());
  }
  EXPECT_TRUE(has(fx::read_file(bbs.root() + "/zelvik.log"), "NO.SUCH.AREA - Undefined!"));

  int status = -1;
  fx::TempDir elsewhere;
  fx::run_child({fx::zelvik_binary(), "-C", bbs.root() + "/nosuch"}, elsewhere.path(), &status);
  EXPECT_EQ(status, zexit::kCouldNotWork);
}

// Each way a run can fail to work at all, beside runs that worked (refusals included).
// The cases that need an unprivileged user (an unwritable work directory or inbound) are
// in the Debian recipe's script, which runs as the mailer's user.
TEST(ExitStatus, ARunThatCouldNotWorkSaysSo) {
  struct Case {
    const char* what;
    std::string control;  // empty: no zelvik.ctl
    bool area_file_unusable;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"no control file", "", false, zexit::kCouldNotWork, "ZELVIK.CTL Missing! - Aborting"},
      {"inbound missing", "INBOUND nosuch/\nAREA 1 TESTAREA\n", false, zexit::kCouldNotWork,
       "Can't Read Inbound nosuch/: not a directory"},
      {"inbound is a file", "INBOUND zelvik.ctl\nAREA 1 TESTAREA\n", false, zexit::kCouldNotWork,
       "Can't Read Inbound zelvik.ctl/: not a directory"},
      {"area file neither readable nor creatable", "INBOUND inbound/\nAREA 1 TESTAREA\n", true,
       zexit::kCouldNotWork, "Can't Open Area File dvnpath.ctl: "},
      {"refused TICs are normal work", "INBOUND inbound/\nAREA 1 TESTAREA\n", false, zexit::kWorked,
       "Area: NO.SUCH.AREA - Undefined!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::BbsTree bbs;
    if (!c.control.empty()) bbs.control(c.control);
    // A directory of that name can be neither opened as a file nor created.
    if (c.area_file_unusable) fx::make_dirs(bbs.root() + "/dvnpath.ctl");
    fx::Tic tic;
    tic.area = "NO.SUCH.AREA";
    bbs.hatch("A.TIC", tic, "zip bytes");
    int status = -1;
    std::string out = fx::run_child({fx::zelvik_binary()}, bbs.root(), &status);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_TRUE(has(out, c.says)) << out;
    // Whatever stopped the run, the TIC and its file are still there.
    if (c.status != zexit::kWorked) {
      EXPECT_TRUE(fx::exists(bbs.inbound() + "A.TIC"));
      EXPECT_FALSE(has(out, "Processing Tic"));
    }
  }
}

}  // namespace
