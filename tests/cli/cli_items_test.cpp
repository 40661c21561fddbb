// The front end's item forms and address list, in process.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/AddressBlock.h"
#include "cli/SegmentList.h"

using namespace batchping;

namespace {

constexpr std::uint32_t Address(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

TEST(CliItems, BlocksAndRanges) {
  const struct {
    const char* text;
    BlockForm form;
    std::uint32_t first;
    std::uint64_t count;
  } cases[] = {
      // Not a block: left to the add command.
      {"192.0.2.1", BlockForm::None, 0, 0},
      {"192.0.2.1+5", BlockForm::None, 0, 0},
      {"", BlockForm::None, 0, 0},
      // CIDR: network and broadcast left out up to /30; host bits dropped.
      {"192.0.2.0/24", BlockForm::Valid, Address(192, 0, 2, 1), 254},
      {"192.0.2.77/24", BlockForm::Valid, Address(192, 0, 2, 1), 254},
      {"192.0.2.6/30", BlockForm::Valid, Address(192, 0, 2, 5), 2},
      {"192.0.2.5/31", BlockForm::Valid, Address(192, 0, 2, 4), 2},
      {"192.0.2.5/32", BlockForm::Valid, Address(192, 0, 2, 5), 1},
      {"255.255.255.255/32", BlockForm::Valid, Address(255, 255, 255, 255), 1},
      {"010.000.002.001/24", BlockForm::Valid, Address(10, 0, 2, 1), 254},
      {"10.9.8.7/8", BlockForm::Valid, Address(10, 0, 0, 1), (1u << 24) - 2},
      {"10.0.0.0/07", BlockForm::Valid, Address(10, 0, 0, 1), (1u << 25) - 2},
      {"0.0.0.0/0", BlockForm::Valid, 1, (std::uint64_t{1} << 32) - 2},
      {"192.0.2.0/33", BlockForm::Invalid, 0, 0},
      {"192.0.2.0/", BlockForm::Invalid, 0, 0},
      {"192.0.2.0/-1", BlockForm::Invalid, 0, 0},
      {"192.0.2.0/1a", BlockForm::Invalid, 0, 0},
      {"192.0.2.0/024", BlockForm::Invalid, 0, 0},
      {"192.0.2.0/255.255.255.0", BlockForm::Invalid, 0, 0},
      {"192.0.2.0/24/24", BlockForm::Invalid, 0, 0},
      {"192.0.2.0 /24", BlockForm::Invalid, 0, 0},
      {"192.0.2.0/ 24", BlockForm::Invalid, 0, 0},
      {"192.0.2.0/24 ", BlockForm::Invalid, 0, 0},
      {"192.0.2/24", BlockForm::Invalid, 0, 0},
      {"192.0.2.256/24", BlockForm::Invalid, 0, 0},
      {"/24", BlockForm::Invalid, 0, 0},
      {"192.0.2.0/24+1", BlockForm::Invalid, 0, 0},
      // Ranges: both ends included, across octets, up to the whole space.
      {"192.0.2.1-192.0.2.1", BlockForm::Valid, Address(192, 0, 2, 1), 1},
      {"192.0.2.250-192.0.3.5", BlockForm::Valid, Address(192, 0, 2, 250), 12},
      {"192.0.002.010-192.0.2.12", BlockForm::Valid, Address(192, 0, 2, 10), 3},
      {"0.0.0.0-255.255.255.255", BlockForm::Valid, 0, std::uint64_t{1} << 32},
      {"192.0.2.2-192.0.2.1", BlockForm::Invalid, 0, 0},
      {"192.0.2.1 - 192.0.2.3", BlockForm::Invalid, 0, 0},
      {"192.0.2.1-", BlockForm::Invalid, 0, 0},
      {"-192.0.2.1", BlockForm::Invalid, 0, 0},
      {"-", BlockForm::Invalid, 0, 0},
      {"192.0.2.1-3", BlockForm::Invalid, 0, 0},
      {"192.0.2.1-192.0.2.3-192.0.2.4", BlockForm::Invalid, 0, 0},
      {"192.0.2.1+-1", BlockForm::Invalid, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const AddressBlock block = ParseAddressBlock(c.text);
    EXPECT_EQ(block.form, c.form);
    if (c.form == BlockForm::Valid) {
      EXPECT_EQ(block.first, c.first);
      EXPECT_EQ(block.count, c.count);
    }
  }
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
