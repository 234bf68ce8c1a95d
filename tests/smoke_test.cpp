// smoke_test.cpp — the program builds and runs.
#include <gtest/gtest.h>

#include "fixtures.h"

TEST(Smoke, ProgramExitsZero) {
  fx::TempDir dir;
  fx::write_file(dir / "zelvik.ctl", "AREA 1 TAG\r\n");
  int status = -1;
  fx::run_child({fx::zelvik_binary()}, dir.path(), &status);
  EXPECT_EQ(status, 0);
}
