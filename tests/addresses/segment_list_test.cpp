// The headless front end's compact address list, both families.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "addresses/SegmentList.h"

using namespace batchping;

namespace {

IpAddress Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return IpAddress::FromV4({a, b, c, d});
}

IpAddress V6(const char* text) { return *IpAddress::ParseV6(text); }

std::vector<std::string> Entries(const SegmentList& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.Count(); ++i) texts.push_back(list.At(i));
  return texts;
}

// Plain dotted quads join the run they continue; other texts stay as typed.
// Blocks of 16 bytes hold two segments or 16 text bytes, so segments and
// texts cross block boundaries.
TEST(SegmentList, RunsAndTextsInOrder) {
  SegmentList list(16);
  list.Append("127.0.0.1");
  list.Append("127.0.0.2");
  list.Append("127.0.0.010");
  list.Append("127.0.0.11");
  list.AppendRun(Address(10, 0, 0, 0), 3);
  list.Append("10.0.0.3");
  list.Append("255.255.255.255");
  list.Append("0.0.0.0");  // no wrap into the run before
  list.Append("0.0.0.0");  // a repeat is not a continuation
  list.Append("");
  list.Append("a text longer than one block");
  const std::vector<std::string> expected = {"127.0.0.1",
                                             "127.0.0.2",
                                             "127.0.0.010",
                                             "127.0.0.11",
                                             "10.0.0.0",
                                             "10.0.0.1",
                                             "10.0.0.2",
                                             "10.0.0.3",
                                             "255.255.255.255",
                                             "0.0.0.0",
                                             "0.0.0.0",
                                             "",
                                             "a text longer than one block"};
  EXPECT_EQ(Entries(list), expected);
  EXPECT_EQ(list.SegmentCount(), 9u);
  // Read backwards and out of order as well.
  for (int i = list.Count() - 1; i >= 0; --i) {
    EXPECT_EQ(list.At(i), expected[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(list.At(7), "10.0.0.3");
  EXPECT_EQ(list.At(1), "127.0.0.2");
  EXPECT_THROW(list.At(list.Count()), std::out_of_range);
  EXPECT_THROW(list.At(-1), std::out_of_range);

  // The sweep's reader: the address of every entry, the text of those kept
  // as typed.
  SegmentList::Reader reader(list);
  SegmentList::Entry entry;
  ASSERT_TRUE(reader.Next(entry));
  EXPECT_EQ(entry.address, Address(127, 0, 0, 1));
  EXPECT_EQ(entry.text, "");
  ASSERT_TRUE(reader.Next(entry));
  ASSERT_TRUE(reader.Next(entry));
  EXPECT_EQ(entry.address, Address(127, 0, 0, 10));
  EXPECT_EQ(entry.text, "127.0.0.010");
  for (int i = 3; i < 9; ++i) ASSERT_TRUE(reader.Next(entry));
  EXPECT_EQ(entry.address, Address(255, 255, 255, 255));
  EXPECT_EQ(entry.text, "");

  list.SetSelectedIndex(12);
  list.DeleteAt(2);
  std::vector<std::string> rest = expected;
  rest.erase(rest.begin() + 2);
  EXPECT_EQ(Entries(list), rest);
  EXPECT_EQ(list.SelectedIndex(), -1);  // past the end now

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(SegmentList::Reader(list).Next(entry));
  list.Append("192.0.2.1");
  EXPECT_EQ(list.At(0), "192.0.2.1");
}

// A /8 is one segment: its last address is found without a text per entry.
TEST(SegmentList, LargeBlockIsOneSegment) {
  SegmentList list;
  list.AppendRun(Address(10, 0, 0, 1), (1u << 24) - 2);
  list.Append("11.0.0.0");
  EXPECT_EQ(list.SegmentCount(), 2u);
  EXPECT_EQ(list.Count(), (1 << 24) - 1);
  EXPECT_EQ(list.At((1 << 24) - 3), "10.255.255.254");
  EXPECT_EQ(list.At((1 << 24) - 2), "11.0.0.0");
  EXPECT_EQ(list.At(0), "10.0.0.1");
}

// IPv6 runs keep their first address in a table; entries are written as
// inet_ntop writes them, whatever form was appended, and runs of one family
// never continue into the other or wrap round.
TEST(SegmentList, Ipv6RunsBesideIpv4) {
  SegmentList list(16);
  list.AppendRun(V6("2001:db8::fffe"), 2);
  list.Append("2001:DB8:0:0:0:0:1:0");  // continues the run: ::fffe, ::ffff, ::1:0
  list.Append("0.0.0.1");               // the same low bits, another family
  list.Append("::2");
  list.AppendRun(V6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), 1);
  list.Append("::");  // no wrap into the run before
  list.Append("::ffff:192.0.2.1");
  const std::vector<std::string> expected = {
      "2001:db8::fffe", "2001:db8::ffff", "2001:db8::1:0", "0.0.0.1", "::2",
      "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::", "::ffff:192.0.2.1"};
  EXPECT_EQ(Entries(list), expected);
  EXPECT_EQ(list.SegmentCount(), 6u);
  for (int i = list.Count() - 1; i >= 0; --i) {
    EXPECT_EQ(list.At(i), expected[static_cast<std::size_t>(i)]);
  }
  SegmentList::Reader reader(list);
  SegmentList::Entry entry;
  for (const std::string& text : expected) {
    ASSERT_TRUE(reader.Next(entry));
    EXPECT_EQ(entry.address, *IpAddress::Parse(text));
    EXPECT_EQ(entry.text, "");
  }
  EXPECT_FALSE(reader.Next(entry));
  list.DeleteAt(0);
  EXPECT_EQ(list.At(0), "2001:db8::ffff");
  // A block of 2^24 addresses past the 64-bit boundary of the address.
  SegmentList big;
  big.AppendRun(V6("2001:db8::ffff:ffff:ffff:ff00"), 1u << 24);
  EXPECT_EQ(big.At((1 << 24) - 1), "2001:db8:0:1::ff:feff");
}

}  // namespace
