// The front end's address list, in process.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/SegmentList.h"

using namespace batchping;

namespace {

constexpr std::uint32_t Address(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

std::vector<std::string> Entries(const SegmentList& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.Count(); ++i) texts.push_back(list.At(i));
  return texts;
}

// Plain dotted quads join the run they continue; other texts stay as typed.
// Blocks of 16 bytes hold two segments or 16 text bytes, so segments and
// texts cross block boundaries.
TEST(CliSegmentList, RunsAndTextsInOrder) {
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
  EXPECT_EQ(entry.address, (TIdIPv4Bytes{127, 0, 0, 1}));
  EXPECT_EQ(entry.text, "");
  ASSERT_TRUE(reader.Next(entry));
  ASSERT_TRUE(reader.Next(entry));
  EXPECT_EQ(entry.address, (TIdIPv4Bytes{127, 0, 0, 10}));
  EXPECT_EQ(entry.text, "127.0.0.010");
  for (int i = 3; i < 9; ++i) ASSERT_TRUE(reader.Next(entry));
  EXPECT_EQ(entry.address, (TIdIPv4Bytes{255, 255, 255, 255}));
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
TEST(CliSegmentList, LargeBlockIsOneSegment) {
  SegmentList list;
  list.AppendRun(Address(10, 0, 0, 1), (1u << 24) - 2);
  list.Append("11.0.0.0");
  EXPECT_EQ(list.SegmentCount(), 2u);
  EXPECT_EQ(list.Count(), (1 << 24) - 1);
  EXPECT_EQ(list.At((1 << 24) - 3), "10.255.255.254");
  EXPECT_EQ(list.At((1 << 24) - 2), "11.0.0.0");
  EXPECT_EQ(list.At(0), "10.0.0.1");
}

}  // namespace
