// scrn_test.cpp — the screen buffer: where text lands, scrolling, the status rows, the
// attributes the run's calls give on a colour and a monochrome adapter.
#include "scrn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Base values for SCRN_INIT. The tests expect scrn_base() to report one of these two even when
// start(0) leaves the choice to the environment.
constexpr uint32_t kColour = 0xB8000000u;
constexpr uint32_t kMono = 0xB0000000u;

struct Pos {
  int row, col;
  bool operator==(const Pos&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints a position
// such as 5,10 rather than raw bytes.
std::ostream& operator<<(std::ostream& os, const Pos& p) {
  return os << p.row << "," << p.col;
}

Pos output_pos() {
  Pos p{};
  scrn_get_output_pos(&p.row, &p.col);
  return p;
}

// The same position as output_pos(), asked for through the call that reports it in bytes; tests
// compare both so that the two reports cannot drift apart.
Pos cursor() {
  uint8_t r = 0, c = 0;
  SCRN_GET_POS(&r, &c);
  return {r, c};
}

// The characters of a row, code 0 shown as '.'.
std::string row_text(int row) {
  std::string s;
  for (int c = 1; c <= kScrnCols; ++c) {
    // A blank cell and a real '.' look the same in the result, so text sent by these tests must
    // not contain dots.
    uint8_t ch = scrn_char_at(row, c);
    s.push_back(ch ? static_cast<char>(ch) : '.');
  }
  return s;
}

std::string dots(int n) {
  return std::string(n, '.');
}

// A colour console, written to the buffer, its record kept out of standard output.
class Screen : public ::testing::Test {
 protected:
  // The screen code keeps a pointer to this string, so TearDown detaches it before the fixture is
  // destroyed. start() does not empty it: text adds up over several starts in one test.
  std::string record;
  void SetUp() override { start(kColour); }
  void TearDown() override {
    scrn_capture(nullptr);
    scrn_reset();
  }
  // Can be called again in mid-test to change adapter or method; the reset comes first so that no
  // state of the earlier setup carries over. Method 2 writes to the buffer.
  void start(uint32_t addr, uint8_t method = 2) {
    scrn_reset();
    scrn_capture(&record);
    SCRN_INIT(addr, method);
    SCRN_CLEAR();
  }
  // Gives the window's rows recognisable text: "r01", "r02", ...
  void number_rows() {
    for (int r = 1; r <= 23; ++r) {
      SCRN_SET_POS(static_cast<uint8_t>(r), 1);
      // The zero padding makes each label three characters, so a labelled row is the label and
      // dots(77). No line end is sent, so labelling row 23 does not scroll.
      SCRN_SEND(("r" + std::string(r < 10 ? "0" : "") + std::to_string(r)).c_str());
    }
  }
};

TEST_F(Screen, EightyCharactersFillARowAndMoveToTheNext) {
  SCRN_COLOR(14);
  SCRN_SET_POS(10, 1);
  SCRN_SEND(std::string(80, 'x').c_str());
  EXPECT_EQ(row_text(10), std::string(80, 'x'));
  EXPECT_EQ(scrn_attr_at(10, 80), 14);
  EXPECT_EQ(output_pos(), (Pos{11, 1}));
  // The wrap comes with the 80th character itself, not with the one after it.
  EXPECT_EQ(cursor(), (Pos{11, 1}));
  EXPECT_EQ(row_text(11), dots(80));
}

TEST_F(Screen, EightyCharactersOnTheLastRowScrollOnce) {
  number_rows();
  SCRN_SET_POS(23, 1);
  SCRN_SEND(std::string(80, 'y').c_str());
  // Filling row 23 wraps at once and scrolls by one: "r01" is lost, "r02" becomes row 1 and the
  // new text ends up on row 22.
  EXPECT_EQ(row_text(1), "r02" + dots(77));
  EXPECT_EQ(row_text(22), std::string(80, 'y'));
  EXPECT_EQ(row_text(23), dots(80));
  EXPECT_EQ(output_pos(), (Pos{23, 1}));
}

TEST_F(Screen, LineFeedOnTheLastRowScrollsAndMarksTheNewRowsFirstCell) {
  number_rows();
  SCRN_COLOR(15);
  SCRN_SET_POS(23, 1);
  SCRN_SEND("end\n");
  EXPECT_EQ(row_text(1), "r02" + dots(77));
  EXPECT_EQ(row_text(22), "end" + dots(77));
  EXPECT_EQ(output_pos(), (Pos{23, 1}));
  // The scrolled-in row is zero bytes, but for the attribute the cursor step gives.
  EXPECT_EQ(scrn_attr_at(23, 1), 0x0F);
  for (int c = 2; c <= 80; ++c) ASSERT_EQ(scrn_attr_at(23, c), 0) << c;
  EXPECT_EQ(row_text(23), dots(80));
  // The banner rows are outside the window and untouched.
  EXPECT_EQ(scrn_attr_at(24, 1), 0);
}

TEST_F(Screen, LineEndsAndControlCodes) {
  struct Case {
    const char* name;
    Pos from;
    std::string text;
    Pos to;
    std::string row;  // the row of `from` afterwards
  };
  // In the CR case "ab" lands in columns 10 and 11, then "c" overwrites column 1: 1 + 8 + 2 + 69 =
  // 80 cells. A line feed alone also returns to column 1, and a tab is stored as a character.
  const std::vector<Case> cases = {
      {"CR LF", {5, 10}, "\r\n", {6, 1}, dots(80)},
      {"LF", {5, 10}, "\n", {6, 1}, dots(80)},
      {"CR", {5, 10}, "ab\rc", {5, 2}, "c" + dots(8) + "ab" + dots(69)},
      {"tab is one cell", {5, 1}, "a\tb", {5, 4}, "a\tb" + dots(77)},
      {"backspace blanks", {5, 1}, "abc\b", {5, 3}, "ab" + dots(78)},
      {"backspace at the first cell", {1, 1}, "\b", {1, 1}, dots(80)},
      {"empty text", {7, 3}, "", {7, 3}, dots(80)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCRN_CLEAR();
    SCRN_SET_POS(static_cast<uint8_t>(c.from.row), static_cast<uint8_t>(c.from.col));
    SCRN_SEND(c.text.c_str());
    EXPECT_EQ(output_pos(), c.to);
    EXPECT_EQ(cursor(), c.to);
    EXPECT_EQ(row_text(c.from.row), c.row);
  }
}

TEST_F(Screen, BackspaceKeepsTheCellsAttributeAndNeverLeavesTheFirstCell) {
  SCRN_COLOR(12);
  SCRN_SEND("Q");
  SCRN_COLOR(3);
  // The first backspace goes from column 2 to 1 and blanks the Q; the other two have nowhere to
  // go. The cell keeps 12 although the current colour is 3.
  SCRN_SEND("\b\b\b");
  EXPECT_EQ(output_pos(), (Pos{1, 1}));
  EXPECT_EQ(scrn_char_at(1, 1), 0);
  EXPECT_EQ(scrn_attr_at(1, 1), 12);
}

TEST_F(Screen, StatusRowsWithoutScrollingPileUpOnTheLastCell) {
  number_rows();
  SCRN_STATUS(1);
  SCRN_SET_POS(25, 78);
  SCRN_SEND("ABCD\nE");
  // A, B and C fill columns 78 to 80. The position then sticks, so D replaces C, the line feed
  // moves nothing, and E replaces D.
  EXPECT_EQ(row_text(25), dots(77) + "ABE");
  EXPECT_EQ(output_pos(), (Pos{25, 80}));
  EXPECT_EQ(row_text(1), "r01" + dots(77));  // nothing scrolled
}

// Checked after both other settings, since a call that forced either one would pass if only that
// one were tried.
TEST_F(Screen, StatusTwoChangesNothing) {
  SCRN_STATUS(1);
  SCRN_STATUS(2);
  EXPECT_EQ(scrn_window_rows(), 25);
  SCRN_SET_POS(25, 80);
  SCRN_SEND("\n");
  EXPECT_EQ(output_pos(), (Pos{25, 80}));  // still no scrolling

  SCRN_STATUS(0);
  SCRN_STATUS(2);
  EXPECT_EQ(scrn_window_rows(), 23);
  SCRN_SET_POS(23, 1);
  SCRN_SEND("\n");
  EXPECT_EQ(output_pos(), (Pos{23, 1}));  // scrolled
}

TEST_F(Screen, StartUpSequencePaintsTheBannerAndOpensTheWindow) {
  const std::string banner(80, 'B'), mode(80, 'M');
  // All 25 rows must be open first, or writing at row 24 would scroll the window instead of
  // reaching the banner row.
  SCRN_STATUS(1);
  SCRN_CLEAR();
  SCRN_SET_POS(24, 1);
  SCRN_COLOR(15);
  SCRN_BACK(0x10);
  SCRN_SEND(banner.c_str());
  // The banner's last character wrapped to row 25, so this text needs no positioning of its own;
  // with scrolling off its last character stays put.
  SCRN_SEND(mode.c_str());
  EXPECT_EQ(output_pos(), (Pos{25, 80}));
  SCRN_STATUS(0);
  // With the window back to 23 rows this clears only those, giving them attribute 7, and homes the
  // position.
  SCRN_CLEAR();
  SCRN_COLOR(15);
  EXPECT_EQ(output_pos(), (Pos{1, 1}));
  EXPECT_EQ(row_text(24), banner);
  EXPECT_EQ(row_text(25), mode);
  for (int c = 1; c <= 80; ++c) {
    ASSERT_EQ(scrn_attr_at(24, c), 0x1F);
    ASSERT_EQ(scrn_attr_at(25, c), 0x1F);
    ASSERT_EQ(scrn_attr_at(23, c), 7);
  }
  // A full window scrolls below the banner, never into it.
  for (int i = 0; i < 30; ++i) SCRN_SEND("line\n");
  // Of the 30 line ends, 22 lead down to row 23 and the other 8 scroll, so the last text sits on
  // row 22 above an empty row.
  EXPECT_EQ(row_text(22), "line" + dots(76));
  EXPECT_EQ(row_text(24), banner);
  EXPECT_EQ(scrn_attr_at(22, 1), 0x0F);
}

TEST_F(Screen, AttributesOfTheRunsCallsOnBothAdapters) {
  struct Case {
    const char* calls;
    void (*run)();
    uint8_t colour, mono;
  };
  const std::vector<Case> cases = {
      {"COLOR(15) BACK(16): the banner", [] { SCRN_COLOR(15), SCRN_BACK(16); }, 0x1F, 0x70},
      {"CLEAR COLOR(15): the run's text", [] { SCRN_CLEAR(), SCRN_COLOR(15); }, 0x0F, 0x0F},
      {"COLOR(7): the end", [] { SCRN_COLOR(7); }, 0x07, 0x07},
      {"BACK then COLOR drops the background", [] { SCRN_BACK(0x40), SCRN_COLOR(2); }, 0x02, 0x07},
      {"COLOR then BACK keeps both", [] { SCRN_COLOR(9), SCRN_BACK(0x40); }, 0x49, 0x70},
      {"every mono foreground 8-15 is 15", [] { SCRN_COLOR(12); }, 0x0C, 0x0F},
      {"mono background 0 keeps the foreground", [] { SCRN_COLOR(4), SCRN_BACK(0); }, 0x04, 0x07},
      {"blink on adds 0x80", [] { SCRN_COLOR(14), SCRN_BLINK(1); }, 0x8E, 0x8F},
      {"blink off is light grey on black", [] { SCRN_COLOR(14), SCRN_BLINK(0); }, 0x07, 0x07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls);
    start(kColour);
    c.run();
    EXPECT_EQ(scrn_current_color(), c.colour);
    // A fresh start for each adapter, because the calls build on the current attribute. On mono a
    // background other than 0 gives 0x70 whatever the foreground, as in COLOR(9) BACK(0x40).
    start(kMono);
    c.run();
    EXPECT_EQ(scrn_current_color(), c.mono);
  }
}

TEST_F(Screen, TheAdapterComesFromTheEnvironment) {
  struct Case {
    const char* no_color;  // null: unset
    const char* term;
    uint32_t base;
  };
  const std::vector<Case> cases = {
      {nullptr, "xterm-256color", kColour},
      {"", "xterm", kColour},
      {"1", "xterm", kMono},
      {nullptr, "dumb", kMono},
      {nullptr, nullptr, kColour},
  };
  const char* old_term = getenv("TERM");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards old_term is only
  // tested for null.
  const std::string saved_term = old_term ? old_term : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.no_color ? c.no_color : "(unset)") + " / " +
                 (c.term ? c.term : "(unset)"));
    c.no_color ? setenv("NO_COLOR", c.no_color, 1) : unsetenv("NO_COLOR");
    c.term ? setenv("TERM", c.term, 1) : unsetenv("TERM");
    // Base 0 makes the set-up consult the variables just set. An empty NO_COLOR counts as unset.
    start(0);
    EXPECT_EQ(scrn_base(), c.base);
    SCRN_COLOR(15);
    SCRN_BACK(0x10);
    EXPECT_EQ(scrn_current_color(), c.base == kMono ? 0x70 : 0x1F);
  }
  unsetenv("NO_COLOR");
  old_term ? setenv("TERM", saved_term.c_str(), 1) : unsetenv("TERM");
}

TEST_F(Screen, OutputSwitchedOffLeavesTheBufferAloneButKeepsTheRecord) {
  for (uint8_t method : {0, 3}) {
    start(kColour, method);
    SCRN_SEND("text\n");
    SCRN_SET_POS(5, 5);
    // The cast prints the method as a number; a uint8_t would print as a character.
    EXPECT_EQ(row_text(1), dots(80)) << int(method);
    EXPECT_EQ(output_pos(), (Pos{1, 1}));
  }
  EXPECT_EQ(record,
            "text\n"
            "text\n");
}

TEST_F(Screen, ARowBelowTheWindowScrollsItUpToThatRow) {
  number_rows();
  // Row 24 is one past the 23-row window, so the text moves up one row and the position stops at
  // row 23, keeping column 5.
  SCRN_SET_POS(24, 5);
  EXPECT_EQ(output_pos(), (Pos{23, 5}));
  EXPECT_EQ(row_text(1), "r02" + dots(77));
  EXPECT_EQ(row_text(23), dots(80));
}

}  // namespace
