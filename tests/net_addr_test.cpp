// net_addr_test.cpp — zone, net and node read out of an address text.
#include <gtest/gtest.h>

#include "net.h"

namespace {

struct AddressCase {
  const char* text;
  int16_t zone, net, node;
};

TEST(NetAddress, FieldsOfTheAddressText) {
  const AddressCase cases[] = {
      {"2:250/100", 2, 250, 100},
      {"250/100", 0, 250, 100},      // no zone without a ':'
      {"100", 0, 100, 100},          // a bare number is net and node
      {"2:250", 2, 250, 2},          // no '/': the node is the number at the start
      {"2:250/100.5", 2, 250, 100},  // the point is never read
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"  3: 7/ 9", 3, 7, 9},                  // leading blanks of each number are skipped
      {"-1:+2/-3", -1, 2, -3},                 // signs as the decimal conversion reads them
      {"70000:65535/65536", 4464, -1, 0},      // cut to the low 16 bits
      {"1:99999999999999999999/5", 1, -1, 5},  // low bits stay exact past any width
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NET_ZONE(c.text), c.zone);
    EXPECT_EQ(NET_NET(c.text), c.net);
    EXPECT_EQ(NET_NODE(c.text), c.node);
  }
}

}  // namespace
