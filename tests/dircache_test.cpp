// dircache_test.cpp — names found without regard to case stay true while the directory
// changes under a listing the platform layer keeps in memory: changes by this process
// and by another one, renames, a directory removed and made again at the same path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "fixtures.h"
#include "platform.h"

namespace {

// Runs `change` in a child process and waits for it, so the change is another process's.
void in_other_process(const std::function<void()>& change) {
  pid_t pid = fork();
  if (pid == 0) {
    change();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
}

// Every name the directory search gives for `pattern`.
std::string search(const std::string& pattern) {
  plat::FindState st;
  plat::FindData fd;
  std::string names;
  for (int r = plat::find_first(pattern.c_str(), &st, &fd); r == 0; r = plat::find_next(&st, &fd))
    names += fd.name + ";";
  return names;
}

TEST(CachedNames, CaseVariantsFollowEveryChange) {
  fx::TempDir dir;
  const std::string d = dir.path() + "/";
  fx::write_file(d + "filler.txt", "");
  // The first lookups of absent names: the listing is taken here.
  EXPECT_EQ(plat::find_existing((d + "TK0001.TIC").c_str()), "");
  EXPECT_FALSE(plat::file_exists((d + "00640002.BSY").c_str()));
  EXPECT_EQ(search(d + "A.ZIP"), "");

  struct Step {
    const char* what;
    std::function<void()> change;
    const char* lookup;
    std::string found;  // "" = none
    bool other_process;
  } steps[] = {
      {"made here", [&] { fx::write_file(d + "tk0001.tic", "x"); }, "TK0001.TIC", "tk0001.tic",
       false},
      {"made by another process", [&] { fx::write_file(d + "00640002.bsy", ""); }, "00640002.BSY",
       "00640002.bsy", true},
      {"a second variant sorts first", [&] { fx::write_file(d + "Tk0001.tic", "y"); }, "TK0001.TIC",
       "Tk0001.tic", true},
      {"removed by another process", [&] { unlink((d + "Tk0001.tic").c_str()); }, "TK0001.TIC",
       "tk0001.tic", true},
      {"renamed away", [&] { rename((d + "tk0001.tic").c_str(), (d + "other").c_str()); },
       "TK0001.TIC", "", true},
      {"renamed in", [&] { rename((d + "other").c_str(), (d + "a.zip").c_str()); }, "A.ZIP",
       "a.zip", false},
      {"removed here", [&] { plat::remove_file((d + "00640002.BSY").c_str()); }, "00640002.BSY", "",
       false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.other_process)
      in_other_process(s.change);
    else
      s.change();
    std::string want = s.found.empty() ? "" : d + s.found;
    EXPECT_EQ(plat::find_existing((d + s.lookup).c_str()), want);
    EXPECT_EQ(plat::file_exists((d + s.lookup).c_str()), !s.found.empty());
  }
  // The search without wildcards reads the same listing.
  EXPECT_EQ(search(d + "A.ZIP"), "a.zip;");
}

// A forked child that looks names up must not take the notifications its parent is owed.
TEST(CachedNames, AForkedChildsLookupsLeaveTheParentsListingTrue) {
  fx::TempDir dir;
  const std::string d = dir.path() + "/";
  EXPECT_FALSE(plat::file_exists((d + "TK0001.TIC").c_str()));
  fx::write_file(d + "tk0001.tic", "");  // notified, not yet applied here
  in_other_process([&] {
    plat::file_exists((d + "TK0002.TIC").c_str());
    fx::write_file(d + "tk0002.tic", "");
    plat::file_exists((d + "TK0003.TIC").c_str());
  });
  EXPECT_EQ(plat::find_existing((d + "TK0001.TIC").c_str()), d + "tk0001.tic");
  EXPECT_EQ(plat::find_existing((d + "TK0002.TIC").c_str()), d + "tk0002.tic");
}

TEST(CachedNames, ADirectoryMadeAgainAtTheSamePathIsReadAfresh) {
  fx::TempDir dir;
  const std::string d = dir.path() + "/out/";
  fx::make_dirs(d);
  fx::write_file(d + "old.tic", "");
  EXPECT_EQ(plat::find_existing((d + "OLD.TIC").c_str()), d + "old.tic");
  in_other_process([&] {
    unlink((d + "old.tic").c_str());
    rmdir(d.c_str());
    mkdir(d.c_str(), 0755);
    fx::write_file(d + "new.tic", "");
  });
  EXPECT_EQ(plat::find_existing((d + "OLD.TIC").c_str()), "");
  EXPECT_EQ(plat::find_existing((d + "NEW.TIC").c_str()), d + "new.tic");
  // A directory moved away and another moved into its place.
  const std::string moved = dir.path() + "/moved/";
  fx::make_dirs(moved);
  fx::write_file(moved + "third.tic", "");
  ASSERT_EQ(rename(d.substr(0, d.size() - 1).c_str(), (dir.path() + "/gone").c_str()), 0);
  ASSERT_EQ(rename(moved.substr(0, moved.size() - 1).c_str(), d.substr(0, d.size() - 1).c_str()),
            0);
  EXPECT_EQ(plat::find_existing((d + "NEW.TIC").c_str()), "");
  EXPECT_EQ(plat::find_existing((d + "THIRD.TIC").c_str()), d + "third.tic");
}

}  // namespace
