// net_addr_test.cpp — zone, net, node and point read out of an address text, and the
// text of an address.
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

struct ReadCase {
  const char* text;
  bool ok;
  int16_t zone, net, node, point;
};

TEST(NetAddress, ReadAddressTexts) {
  const ReadCase cases[] = {
      {"2:250/30", true, 2, 250, 30, 0},                 // 3D
      {"2:250/30.1", true, 2, 250, 30, 1},               // 4D: a point of 2:250/30
      {"2:250/30.0", true, 2, 250, 30, 0},               // point 0 is the node itself
      {"2:250/30@fidonet", true, 2, 250, 30, 0},         // 5D: the domain is ignored
      {"2:250/30.7@fidonet", true, 2, 250, 30, 7},       // 5D point
      {"2:250/30@fido-net.org_x", true, 2, 250, 30, 0},  // '.' of a domain is no point
      {"250/30.2", true, 0, 250, 30, 2},                 // no zone: zone 0, as link lines read it
      {"65535:65535/65535.65535", true, -1, -1, -1, -1},
      {"2:250/0", true, 2, 250, 0, 0},
      // Not addresses; the numbers are still those the field readers give.
      {"", false, 0, 0, 0, 0},
      {"junk", false, 0, 0, 0, 0},
      {"100", false, 0, 100, 100, 0},
      {"2:250", false, 2, 250, 2, 0},
      {"2:250/", false, 2, 250, 0, 0},
      {"2:250/30.", false, 2, 250, 30, 0},
      {"2:250/30.x", false, 2, 250, 30, 0},
      {"2:250/30x", false, 2, 250, 30, 0},
      {"2:250/30.1.2", false, 2, 250, 30, 1},
      {"2:250/30@", false, 2, 250, 30, 0},
      {"2:250/30@bad domain", false, 2, 250, 30, 0},
      {"250/30@fidonet", false, 0, 250, 30, 0},  // a domain needs a zone
      {"2:250/65536", false, 2, 250, 0, 0},
      {"2:250/000030", false, 2, 250, 30, 0},  // six digits
      {"-2:250/30", false, -2, 250, 30, 0},
      {" 2:250/30", false, 2, 250, 30, 0},
      {"2:250/30.1 ", false, 2, 250, 30, 1},
      {":250/30", false, 0, 250, 30, 0},
      {"2::250/30", false, 2, 0, 30, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    net_addr_def a{9, 9, 9, 9};
    EXPECT_EQ(net_read_address(c.text, &a), c.ok);
    EXPECT_EQ(a.zone, c.zone);
    EXPECT_EQ(a.net, c.net);
    EXPECT_EQ(a.node, c.node);
    EXPECT_EQ(a.point, c.point);
    // The numbers of every text agree with the field readers.
    EXPECT_EQ(a.zone, NET_ZONE(c.text));
    EXPECT_EQ(a.net, NET_NET(c.text));
    EXPECT_EQ(a.node, NET_NODE(c.text));
  }
}

TEST(NetAddress, TextOfAnAddress) {
  EXPECT_EQ(net_address_text(2, 250, 30), "2:250/30");
  EXPECT_EQ(net_address_text(2, 250, 30, 0), "2:250/30");
  EXPECT_EQ(net_address_text(2, 250, 30, 1), "2:250/30.1");
  EXPECT_EQ(net_address_text(-1, -1, -1, -1), "65535:65535/65535.65535");
  // Text and reading agree both ways.
  for (const char* text : {"2:250/30", "2:250/30.1", "1:0/0.65535"}) {
    net_addr_def a{};
    ASSERT_TRUE(net_read_address(text, &a)) << text;
    EXPECT_EQ(net_address_text(a), text);
  }
}

}  // namespace
