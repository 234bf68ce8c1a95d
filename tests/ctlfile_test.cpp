// ctlfile_test.cpp — the control file's keyword table, its editor (byte for byte), the
// editor's lock and its whole-file replacement, and PAUSE as the run reads it.
#include "ctlfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "run.h"
#include "scrn.h"
#include "zelvik.h"

namespace {

// These tests go from the smallest piece of the control file editor to the whole: keyword lookup,
// splitting a line into words, changes to a ctl_doc held in memory, then ctl_editor and
// ctl_change, which read the file under a lock, let the document be changed and replace the file.
// The CtlEditor tests work on a real file in a temporary directory with a short lock wait. The
// last fixture leaves the editor aside and reads PAUSE lines through INIT and READ_CTL, whose
// result is the global zelvik_parm, reset around each test.
TEST(CtlKeywords, EveryKeywordInAnyCaseAndNothingLonger) {
  for (const ctl_keyword_def& k : ctl_keywords()) {
    std::string lower = k.name;
    // The cast keeps tolower within its allowed range: a negative char would be undefined
    // behaviour.
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(ctl_key_of(k.name), k.key) << k.name;
    EXPECT_EQ(ctl_key_of(lower.c_str()), k.key) << lower;
    // One letter more must give unknown, so that a longer word is not taken for the keyword it
    // begins with.
    EXPECT_EQ(ctl_key_of((std::string(k.name) + "X").c_str()), ctl_key::unknown) << k.name;
    EXPECT_EQ(ctl_name_of(k.key), k.name);
  }
  EXPECT_EQ(ctl_key_of("2:5020/1"), ctl_key::link);
  // A null word gives none, which is not the same as unknown, the answer for a word that is no
  // keyword.
  EXPECT_EQ(ctl_key_of(nullptr), ctl_key::none);
  EXPECT_EQ(ctl_key_of("FileFix"), ctl_key::filefix);
  EXPECT_EQ(ctl_key_of("netmail"), ctl_key::netmail);
}

// In the third case the doubled semicolon inside the word stays part of it, and the single one
// after the blank starts the comment.
TEST(CtlTokens, CommentCutAsTheRunCutsIt) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"AREA 1 TAG ; comment", {"AREA", "1", "TAG"}},
      {"  2:5020/1\tpw  *H", {"2:5020/1", "pw", "*H"}},
      {"NODE 2:1/1;;x ;c", {"NODE", "2:1/1;;x"}},
      {"; only a comment", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    std::vector<std::string> got;
    // A token is a position and a length within the line, not a copy, so the words are cut from
    // the same string that was split.
    for (const ctl_token_def& t : ctl_tokens(line)) got.push_back(line.substr(t.at, t.len));
    EXPECT_EQ(got, c.words) << c.line;
  }
}

// The * and & are dropped and the rest comes out in upper case in a fixed order, H before C: CH&
// gives HC. In ha12x the A keeps its digits and the unknown x goes, giving HA12.
TEST(CtlFlags, FlavourCarriedOverWithoutSendRights) {
  const std::pair<const char*, const char*> cases[] = {
      {"*&", ""}, {"*H", "H"}, {"ha12x", "HA12"}, {"CH&", "HC"}, {"a", "A"}, {"", ""}};
  for (const auto& [flags, want] : cases) EXPECT_EQ(ctl_flavour_flags(flags), want) << flags;
}

// A file with what a SysOp writes: comments, blank lines, tabs, an indented block, a
// password-less link, and no line end after its last line.
const char kFile[] =
    "; my hub\n"
    "NODE 2:5020/100\n"
    "\n"
    "AREA 1 NODELIST   ; the list\n"
    "    2:5020/1 up1 *    ; uplink\n"
    "    2:5020/7 dl7 H\n"
    "AREA 2 EMPTY\n"
    "AREA 3 LAST\n"
    "\t2:5020/9";

TEST(CtlDoc, ReadsAreasLinksAndFileFixLines) {
  // kFile has no line end after its last link, so the added text begins with one; otherwise
  // FILEFIX would become part of that link's line.
  ctl_doc d(std::string(kFile) + "\nFILEFIX 2:5020/7 Secret\nPAUSE 2:5020/9\nNOFILEFIX\n");
  ASSERT_EQ(d.areas().size(), 3u);
  EXPECT_EQ(d.areas()[0].tag, "NODELIST");
  ASSERT_EQ(d.areas()[0].links.size(), 2u);
  EXPECT_EQ(d.areas()[0].links[0].pwd, "up1");
  EXPECT_EQ(d.areas()[0].links[0].flags, "*");
  EXPECT_EQ(d.areas()[1].links.size(), 0u);
  // NOFILEFIX closes the area whose block it stands in. The FILEFIX and PAUSE lines before it do
  // not end the block of AREA 3.
  EXPECT_TRUE(d.areas()[2].closed);
  EXPECT_FALSE(d.areas()[0].closed);
  ASSERT_EQ(d.filefix().size(), 1u);
  EXPECT_EQ(d.filefix()[0].value, "Secret");
  // The address is given as zone, net, node and point, with point 0 for the node itself.
  EXPECT_TRUE(d.is_paused({2, 5020, 9, 0}));
  EXPECT_FALSE(d.is_paused({2, 5020, 7, 0}));
  // Tags are found in any case, and the answer is an index into areas(), with -1 for a tag that is
  // not there.
  EXPECT_EQ(d.find_area("nodelist"), 0);
  EXPECT_EQ(d.find_area("NONE"), -1);
  EXPECT_EQ(d.akas(), std::vector<std::string>{"2:5020/100"});
}

// Each change, and the file it gives, byte for byte: only the lines it must are touched.
TEST(CtlDoc, ChangesTouchOnlyTheirLines) {
  // Each change runs on its own fresh document, and the whole text is compared, so a stray change
  // to a blank, comment or line end anywhere in the file shows up.
  struct Case {
    const char* what;
    std::function<void(ctl_doc&)> change;
    std::string want;
  };
  // The lines above the first link, which none of the changes may touch.
  const std::string head =
      "; my hub\n"
      "NODE 2:5020/100\n"
      "\n"
      "AREA 1 NODELIST   ; the list\n";
  // Areas and links are numbered from 0 in file order, not by the number on the AREA line:
  // remove_link(0, 1) takes 2:5020/7, the second link of AREA 1.
  std::vector<Case> cases = {
      {"link added after the last link, indented as it",
       [](ctl_doc& d) { d.add_link(0, "2:5020/8", "pw8", ""); },
       head + "    2:5020/1 up1 *    ; uplink\n"
              "    2:5020/7 dl7 H\n"
              "    2:5020/8 pw8\n"
              "AREA 2 EMPTY\n"
              "AREA 3 LAST\n"
              "\t2:5020/9"},
      {"link added to an area without links, after its AREA line",
       [](ctl_doc& d) { d.add_link(1, "2:5020/8", "pw8", "H"); },
       head + "    2:5020/1 up1 *    ; uplink\n"
              "    2:5020/7 dl7 H\n"
              "AREA 2 EMPTY\n"
              "2:5020/8 pw8 H\n"
              "AREA 3 LAST\n"
              "\t2:5020/9"},
      {"link added after a last line without a line end",
       [](ctl_doc& d) { d.add_link(2, "2:5020/8", "pw8", ""); },
       head + "    2:5020/1 up1 *    ; uplink\n"
              "    2:5020/7 dl7 H\n"
              "AREA 2 EMPTY\n"
              "AREA 3 LAST\n"
              "\t2:5020/9\n"
              "\t2:5020/8 pw8\n"},
      {"two links added in turn keep their order",
       [](ctl_doc& d) {
         d.add_link(1, "2:5020/8", "a", "");
         // This call must see the link just added and go after it. With positions left over from
         // before the first call it would land directly below the AREA line, and the order would
         // turn round.
         d.add_link(1, "2:5020/9", "b", "");
       },
       head + "    2:5020/1 up1 *    ; uplink\n"
              "    2:5020/7 dl7 H\n"
              "AREA 2 EMPTY\n"
              "2:5020/8 a\n"
              "2:5020/9 b\n"
              "AREA 3 LAST\n"
              "\t2:5020/9"},
      {"link removed, its neighbours and comments stay", [](ctl_doc& d) { d.remove_link(0, 1); },
       head + "    2:5020/1 up1 *    ; uplink\n"
              "AREA 2 EMPTY\n"
              "AREA 3 LAST\n"
              "\t2:5020/9"},
      {"password replaced, flags and comment stay",
       [](ctl_doc& d) { d.set_link_password(0, 0, "NEWPW"); },
       head + "    2:5020/1 NEWPW *    ; uplink\n"
              "    2:5020/7 dl7 H\n"
              "AREA 2 EMPTY\n"
              "AREA 3 LAST\n"
              "\t2:5020/9"},
      {"password given to a link that had none",
       [](ctl_doc& d) { d.set_link_password(2, 0, "pw9"); },
       head + "    2:5020/1 up1 *    ; uplink\n"
              "    2:5020/7 dl7 H\n"
              "AREA 2 EMPTY\n"
              "AREA 3 LAST\n"
              "\t2:5020/9 pw9"},
      {"pause appended, then the area block of an autocreated area",
       [](ctl_doc& d) {
         d.set_paused("2:5020/7", true);
         d.set_paused("2:5020/7", true);  // once only
         // The links come as finished lines and are written as given. The old last line gets its
         // missing line end from the first line appended, so that PAUSE does not run into it.
         d.append_area("4", "NEWAREA", {"2:5020/1 up1 *"});
       },
       head + "    2:5020/1 up1 *    ; uplink\n"
              "    2:5020/7 dl7 H\n"
              "AREA 2 EMPTY\n"
              "AREA 3 LAST\n"
              "\t2:5020/9\n"
              "PAUSE 2:5020/7\n"
              "AREA 4 NEWAREA\n"
              "2:5020/1 up1 *\n"},
  };
  for (const Case& c : cases) {
    ctl_doc d(kFile);
    c.change(d);
    EXPECT_TRUE(d.changed()) << c.what;
    EXPECT_EQ(d.text(), c.want) << c.what;
  }
  ctl_doc untouched(kFile);
  EXPECT_FALSE(untouched.changed());
  // Without a change the text comes back exact, the missing last line end included.
  EXPECT_EQ(untouched.text(), kFile);
}

// New lines take the line end the file already uses. They must also go before the closing 0x1A,
// since a reader that stops at that character would not see anything behind it.
TEST(CtlDoc, CrLfFileGetsCrLfLinesAndEndOfTextStaysLast) {
  ctl_doc d("AREA 1 A\r\n2:1/1 pw\r\n\x1a");
  d.add_link(0, "2:1/2", "pw", "");
  d.set_paused("2:1/1", true);
  EXPECT_EQ(d.text(), "AREA 1 A\r\n2:1/1 pw\r\n2:1/2 pw\r\nPAUSE 2:1/1\r\n\x1a");
  ctl_doc resumed(d.text());
  resumed.set_paused("2:1/1", false);
  // Resuming removes the whole PAUSE line with its line end, which gives back the text as it was
  // before the pause.
  EXPECT_EQ(resumed.text(), "AREA 1 A\r\n2:1/1 pw\r\n2:1/2 pw\r\n\x1a");
}

TEST(CtlDoc, EmptyFileTakesAppendedLines) {
  ctl_doc d("");
  d.append_area("1", "A", {"2:1/1 pw"});
  // With no line end in the file to copy, a plain LF is used, and no blank line is put in front.
  EXPECT_EQ(d.text(), "AREA 1 A\n2:1/1 pw\n");
}

class CtlEditor : public ::testing::Test {
 protected:
  fx::TempDir dir;
  // Built from dir, so it must be declared after it.
  std::string ctl = dir / "zelvik.ctl";
  // Seconds to wait for a lock: short, as one test waits the full time for a lock that is not let
  // go. TearDown sets 5 rather than clearing the variable, so later tests in the same process run
  // with that limit.
  void SetUp() override { setenv("ZELVIK_SHARE_WAIT", "0.3", 1); }
  void TearDown() override { setenv("ZELVIK_SHARE_WAIT", "5", 1); }
};

TEST_F(CtlEditor, CommitKeepsBackupAndLetsGoOfTheLock) {
  fx::write_file(ctl, kFile);
  std::string why;
  // ctl_change does the whole sequence: it opens the file under the lock, calls the function on
  // the document and commits if the function returns true.
  ASSERT_TRUE(ctl_change(
      ctl,
      [](ctl_doc& d, std::string*) {
        d.add_link(1, "2:5020/8", "pw8", "");
        return true;
      },
      &why))
      << why;
  // The backup holds the text from before this change, not the new one.
  EXPECT_EQ(fx::read_file(ctl + ".bak"), kFile);
  EXPECT_NE(fx::read_file(ctl).find("AREA 2 EMPTY\n2:5020/8 pw8\n"), std::string::npos);
  // Nothing left beside it but the file and its backup.
  EXPECT_EQ(fx::list_dir(dir.path()), (std::vector<std::string>{"zelvik.ctl", "zelvik.ctl.bak"}));
}

TEST_F(CtlEditor, NewFileAndBackupKeepThePermissions) {
  fx::write_file(ctl, kFile);
  // The file holds passwords, so neither the replacement nor the backup may become readable to
  // more users than the file was.
  ASSERT_EQ(chmod(ctl.c_str(), 0600), 0);
  std::string why;
  ASSERT_TRUE(ctl_change(
      ctl,
      [](ctl_doc& d, std::string*) {
        d.set_paused("2:5020/7", true);
        return true;
      },
      &why))
      << why;
  struct stat st;
  ASSERT_EQ(stat(ctl.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((ctl + ".bak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The document was already changed when the function returned false. That change exists only in
// memory and is dropped, and the reason the function gave reaches the caller.
TEST_F(CtlEditor, ARefusedChangeWritesNothing) {
  fx::write_file(ctl, kFile);
  std::string why;
  EXPECT_FALSE(ctl_change(
      ctl,
      [](ctl_doc& d, std::string* w) {
        d.add_link(1, "2:5020/8", "pw8", "");
        *w = "no";
        return false;
      },
      &why));
  EXPECT_EQ(why, "no");
  EXPECT_EQ(fx::read_file(ctl), kFile);
  EXPECT_FALSE(fx::exists(ctl + ".bak"));
}

TEST_F(CtlEditor, SecondEditorWaitsForTheLockThenGivesUp) {
  fx::write_file(ctl, kFile);
  ctl_editor first;
  std::string why;
  ASSERT_TRUE(first.open(ctl, &why)) << why;
  ctl_editor second;
  // The lock belongs to the open editor object, so a second one is shut out even within the same
  // process, until the wait of 0.3 seconds is over.
  EXPECT_FALSE(second.open(ctl, &why));
  EXPECT_NE(why.find("is being changed by another program"), std::string::npos) << why;
  first.close();
  // An editor whose open failed can be used again once the lock is free.
  EXPECT_TRUE(second.open(ctl, &why)) << why;
}

// A lock file by itself blocks nothing; what counts is whether someone holds it. Otherwise one
// killed editor would shut out all later ones until the file was deleted by hand.
TEST_F(CtlEditor, LockOfAKilledEditorIsTakenOver) {
  fx::write_file(ctl, kFile);
  fx::write_file(ctl_editor::lock_name(ctl), "");  // left by a killed editor: nobody holds it
  ctl_editor ed;
  std::string why;
  EXPECT_TRUE(ed.open(ctl, &why)) << why;
}

TEST_F(CtlEditor, FileChangedBehindTheLockIsNotOverwritten) {
  fx::write_file(ctl, kFile);
  ctl_editor ed;
  std::string why;
  ASSERT_TRUE(ed.open(ctl, &why)) << why;
  ed.doc().add_link(1, "2:5020/8", "pw8", "");
  // Written without taking the lock, as a plain text editor would do it, so only a check at commit
  // can notice it.
  fx::write_file(ctl, std::string(kFile) + "\n; edited by hand\n");
  EXPECT_FALSE(ed.commit(&why));
  EXPECT_NE(why.find("was changed by another program"), std::string::npos) << why;
  // The text edited by hand wins, and the link added in the document is not written.
  EXPECT_EQ(fx::read_file(ctl), std::string(kFile) + "\n; edited by hand\n");
}

// A reader that opens the file while editors replace it again and again sees one whole
// version each time, never a mix of two.
TEST_F(CtlEditor, ReaderSeesOldOrNewNeverAMix) {
  setenv("ZELVIK_NO_SYNC", "1", 1);
  // Switches AREA 2 between no links and 300. The two texts differ much in length, so a partly
  // written or mixed file would match neither.
  auto flip = [](ctl_doc& d, std::string*) {
    if (d.areas()[1].links.empty()) {
      for (int i = 0; i < 300; ++i) d.add_link(1, "2:1/" + std::to_string(i), "pw", "");
    } else {
      while (!d.areas()[1].links.empty()) d.remove_link(1, 0);
    }
    return true;
  };
  const std::string a = kFile;
  ctl_doc with(a);
  // The null is harmless, as flip does not use its second argument.
  flip(with, nullptr);
  const std::string b = with.text();
  fx::write_file(ctl, a);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, seen{0};
  std::thread reader([&] {
    while (!stop) {
      std::string now;
      // A failed read is tried again without being counted: the test is about what a reader sees
      // once it gets the file.
      if (plat::read_exact(ctl.c_str(), &now) != 0) continue;
      ++seen;
      if (now != a && now != b) ++bad;
    }
  });
  std::string why;
  // An even number of flips, so the file ends as it began, which the last check relies on.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(ctl_change(ctl, flip, &why)) << why;
  stop = true;
  reader.join();
  unsetenv("ZELVIK_NO_SYNC");
  EXPECT_EQ(bad.load(), 0);
  // Without at least one successful read, a count of no bad ones would prove nothing.
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(fx::read_file(ctl), a);
}

// PAUSE as the run reads it: the link is sent nothing wherever the line stands, and what
// it sends is still accepted.
class CtlPause : public ::testing::Test {
 protected:
  fx::TempDir dir;
  std::unique_ptr<fx::ChangeDir> cd;
  std::string console;
  void SetUp() override {
    cd = std::make_unique<fx::ChangeDir>(dir.path());
    zelvik_reset();
    scrn_capture(&console);
  }
  void TearDown() override {
    scrn_capture(nullptr);
    zelvik_reset();
  }
};

TEST_F(CtlPause, PausedLinkIsSentNothingAndStillSends) {
  // One PAUSE line stands above every area and one below the link it names, so the pause cannot be
  // applied while links are read in a single pass. 2:1/2 is in both areas and must be paused in
  // both by its one line.
  fx::write_file("zelvik.ctl",
                 "PAUSE 2:1/2\n"
                 "AREA 1 A\n"
                 "2:1/1 p1 *\n"
                 "2:1/2 p2 *H\n"
                 "AREA 2 B\n"
                 "2:1/3 p3\n"
                 "2:1/2 p2\n"
                 "PAUSE 2:1/3\n"
                 "NETMAIL netmail\n");
  ASSERT_EQ(INIT(), 0);
  ASSERT_EQ(READ_CTL(), 0);
  zelvik_node_def* a = zelvik_parm.areas[0].node;
  zelvik_node_def* b = zelvik_parm.areas[1].node;
  EXPECT_EQ(a->mode, 'N');
  // The pause overrides the H flag as well as the default flavour.
  EXPECT_EQ(a->next->mode, 0);
  EXPECT_EQ(a->next->recv, 0);  // an uplink paused still sends
  EXPECT_EQ(b->mode, 0);        // paused by a line below it
  EXPECT_EQ(b->next->mode, 0);
  // The netmail directory gets its closing separator as INBOUND and OUTBOUND do.
  EXPECT_STREQ(zelvik_parm.netmail, "netmail/");
}

}  // namespace
