// Replaced-file removal: the file list rewritten without the lines of one file, through
// the work file "$temp.lis".
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fixtures.h"
#include "forward_fixtures.h"
#include "platform_fixtures.h"
#include "zelvik.h"

namespace {

TEST(RemFile, DropsEveryLineOfTheNameInAnyCaseAndKeepsTheRest) {
  fwd::Scene s;
  const std::string long_old = "OLD.ZIP " + std::string(600, 'o');
  const std::string long_keep = "KEEP.ZIP " + std::string(600, 'k');
  s.put("area/files.bbs",
        fx::crlf("OLD.ZIP        [00] The old one\n"
                 " its description, continued\n"
                 "NEW.ZIP        [00] The new one\n"
                 "old.zip        [00] A second line of the old one\n"
                 "OLD.ZIP\n"
                 "OLD.ZIP\t[00] a tab is not a blank\n"
                 "OLD.ZIPX       [00] Another name\n" +
                 long_old + "\n" + long_keep + "\n" + "Old.Zip [00] last, without line end"));
  REM_FILE("Old.zip", &s.area);
  const std::string kept = fx::crlf(
      " its description, continued\n"
      "NEW.ZIP        [00] The new one\n"
      "OLD.ZIP\n"
      "OLD.ZIP\t[00] a tab is not a blank\n"
      "OLD.ZIPX       [00] Another name\n" +
      long_keep + "\n");
  EXPECT_EQ(s.file("area/files.bbs"), kept);
  EXPECT_EQ(s.file("$temp.lis"), kept);
  EXPECT_EQ(s.console, "");
}

// A NUL byte inside a kept line must neither cut it nor join the next line to it.
TEST(RemFile, ALineHoldingANulByteIsKeptWhole) {
  fwd::Scene s;
  const std::string odd = std::string("ODD.ZIP        [00] a\0b", 24) + "\n";
  s.put("area/files.bbs",
        fx::crlf(odd + "OLD.ZIP        [00] The old one\nNEXT.ZIP       [00] Next\n"));
  REM_FILE("OLD.ZIP", &s.area);
  EXPECT_EQ(s.file("area/files.bbs"), fx::crlf(odd + "NEXT.ZIP       [00] Next\n"));
}

TEST(RemFile, AMissingListIsNotCreatedOnlyAnEmptyWorkFile) {
  fwd::Scene s;
  REM_FILE("OLD.ZIP", &s.area);
  EXPECT_FALSE(s.has("area/files.bbs"));
  EXPECT_TRUE(s.has("$temp.lis"));
  EXPECT_EQ(s.file("$temp.lis"), "");
}

// Rewrites the list while files may not grow past 1000 bytes; exits 0 when the list is
// untouched and a line says why.
void rewrite_on_full_disk(fwd::Scene& s, const std::string& list) {
  fx::limit_file_size(1000);
  REM_FILE("OLD.ZIP", &s.area);
  bool ok = s.file("area/files.bbs") == list &&
            s.console.find("Write Failed: $temp.lis: ") != std::string::npos;
  _exit(ok ? 0 : 1);
}

TEST(RemFile, AWorkFileNotWrittenWholeLeavesTheListAlone) {
  fwd::Scene s;
  std::string list = fx::crlf("OLD.ZIP        [00] The old one\n");
  for (int i = 0; i < 100; ++i) list += fx::crlf("KEEP" + std::to_string(i) + ".ZIP [00] kept\n");
  s.put("area/files.bbs", list);
  EXPECT_EXIT(rewrite_on_full_disk(s, list), testing::ExitedWithCode(0), "");
}

}  // namespace
