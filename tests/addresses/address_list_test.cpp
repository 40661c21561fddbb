#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addresses/AddressList.h"
#include "addresses/ListControl.h"

using namespace batchping;

namespace {

// Both ends are included: 250 to 255 gives six texts. The result is empty when last is below
// first.
std::vector<std::string> Series(const std::string& prefix, int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

struct AddCase {
  std::string text;
  bool option;
  double count;
  std::vector<std::string> appended;
  double finalCount;
  int boxes;
};

TEST(AddressList, AddTable) {
  std::vector<std::string> fullRun{"0.0.0.0"};
  for (const auto& s : Series("0.0.0.", 1, 255)) fullRun.push_back(s);
  std::vector<std::string> run1{"1.2.3.1"};
  for (const auto& s : Series("1.2.3.", 2, 255)) run1.push_back(s);

  const AddCase cases[] = {
      {"10.0.0.1", false, 1, {"10.0.0.1"}, 1, 0},
      {"10.0.0.1", false, 10, {"10.0.0.1"}, 10, 0},
      {"192.168.1.250", true, 10, Series("192.168.1.", 250, 255), 5, 0},
      {"192.168.1.255", true, 3, {"192.168.1.255"}, 0, 0},
      {"010.0.0.1", true, 2, {"010.0.0.1", "10.0.0.2", "10.0.0.3"}, 2, 0},
      {"192.168.001.007", true, 1, {"192.168.001.007", "192.168.1.8"}, 1, 0},
      {"1.2.3.4", true, 0, {"1.2.3.4"}, 0, 0},
      {"0.0.0.0", true, 255, fullRun, 255, 0},
      {"1.2.3.1", true, 255, run1, 254, 0},
      {"1.2.3.250", true, 5, Series("1.2.3.", 250, 255), 5, 0},
      {"1.2.3", true, 5, {}, 5, 1},
      {"1.2.3", false, 5, {}, 5, 1},
      {" 1.2.3.4", false, 1, {}, 1, 1},
      {"", true, 1, {}, 1, 1},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.text + (c.option ? " with run of " : " alone, count ") +
                 std::to_string(c.count));
    MemoryAddressForm form(c.text, c.option, c.count);
    MemoryList list({"9.9.9.9"});  // entries already there stay first
    AddTypedAddress(form, list);
    std::vector<std::string> expected{"9.9.9.9"};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(list.entries, expected);
    EXPECT_EQ(form.runCount, c.finalCount);
    EXPECT_EQ(form.invalidReports, c.boxes);
  }
}

// Duplicates are kept. The count stays 1 after the first add, as 254 + 1 just reaches 255, so the
// second add repeats the same pair.
TEST(AddressList, AddingTwiceAppendsTwice) {
  MemoryAddressForm form("1.1.1.254", true, 1);
  MemoryList list;
  AddTypedAddress(form, list);
  AddTypedAddress(form, list);
  EXPECT_EQ(list.entries, (std::vector<std::string>{"1.1.1.254", "1.1.1.255", "1.1.1.254",
                                                    "1.1.1.255"}));
}

// The add command fills the list up to its capacity and not past it: what
// would pass it is reported and changes nothing, the count field included.
TEST(AddressList, AddStopsAtTheCapacity) {
  const struct {
    std::string text;
    bool option;
    double count;
    int room;
    std::size_t appended;
    double finalCount;
    std::uint64_t refusedWanted;
  } cases[] = {
      {"10.0.0.1", false, 5, 1, 1, 5, 0},
      {"10.0.0.1", false, 5, 0, 0, 5, 1},
      {"10.0.0.250", true, 10, 6, 6, 5, 0},  // the count lowered to what fits 255
      {"10.0.0.250", true, 10, 5, 0, 10, 6},
      {"10.0.0.1", true, 3, 4, 4, 3, 0},
      {"10.0.0.1", true, 3, 3, 0, 3, 4},
      {"10.0.0.1", true, 0, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + ", room " + std::to_string(c.room));
    MemoryAddressForm form(c.text, c.option, c.count);
    MemoryList list({"9.9.9.9"});
    // The entry already there takes one place, so room counts the free ones.
    list.capacity = 1 + c.room;
    AddTypedAddress(form, list);
    EXPECT_EQ(list.entries.size(), 1 + c.appended);
    EXPECT_EQ(form.runCount, c.finalCount);
    EXPECT_EQ(form.refusedWanted, c.refusedWanted);
    EXPECT_EQ(form.invalidReports, 0);
  }
}

TEST(AddressList, RemoveSelectedAndClear) {
  struct Case {
    int selected;
    std::vector<std::string> remaining;
  };
  // Index -1 stands for no selection and must remove nothing.
  const Case cases[] = {
      {-1, {"a", "b", "c"}}, {0, {"b", "c"}},      {1, {"a", "c"}},
      {2, {"a", "b"}},       {3, {"a", "b", "c"}},  // a stale index past the end changes
                                                    // nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    MemoryList list({"a", "b", "c"});
    list.SetSelectedIndex(c.selected);
    RemoveSelected(list);
    EXPECT_EQ(list.entries, c.remaining);
  }

  MemoryList empty;
  RemoveSelected(empty);
  EXPECT_TRUE(empty.entries.empty());

  MemoryList list({"a", "b"});
  list.SetSelectedIndex(1);
  ClearList(list);
  EXPECT_TRUE(list.entries.empty());
}

}  // namespace
