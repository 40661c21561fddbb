// batchping-cli's item reading in process: both families, names with -4
// and -6, the address cap, the refusal of IPv6 items while the run cannot
// ping them, and item files in the encodings editors write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "tests/support/ItemFiles.h"

using namespace batchping;

namespace {

CliOptions Parse(const std::vector<std::string>& args, bool pingIpv6 = true) {
  CliOptions options;
  options.pingIpv6 = pingIpv6;
  ParseCommandLine(args, 0, options);
  return options;
}

std::vector<std::string> Entries(const CliOptions& options) {
  std::vector<std::string> texts;
  for (int i = 0; i < options.addresses.Count(); ++i) texts.push_back(options.addresses.At(i));
  return texts;
}

// Every form of both families in one list, in order; IPv4 as typed, IPv6 as
// inet_ntop writes it.
TEST(CliItems, BothFamiliesInOrder) {
  const CliOptions options =
      Parse({"2001:DB8::fe+2", "::1", "2001:db8::/126", "2001:db8::ffff-2001:db8::1:0",
             "010.0.0.1+1", "192.0.2.254/31", "::ffff:192.0.2.1", "2001:db8::5/128"});
  EXPECT_EQ(options.invalidCount, 0u);
  const std::vector<std::string> expected = {
      "2001:db8::fe",   "2001:db8::ff",   "2001:db8::100", "::1",
      "2001:db8::1",    "2001:db8::2",    "2001:db8::3",   "2001:db8::ffff",
      "2001:db8::1:0",  "010.0.0.1",      "10.0.0.2",      "192.0.2.254",
      "192.0.2.255",    "::ffff:192.0.2.1", "2001:db8::5"};
  EXPECT_EQ(Entries(options), expected);
}

// Where IPv6 is not pinged, each IPv6 item is an invalid item with its
// reason; IPv4 items beside them are listed.
TEST(CliItems, Ipv6RefusedWhileNotPinged) {
  const CliOptions options = Parse({"127.0.0.1", "::1", "2001:db8::/64", "2001:db8::1+3"}, false);
  EXPECT_EQ(Entries(options), std::vector<std::string>{"127.0.0.1"});
  const std::vector<InvalidItem> invalid = {{1, "", "::1", "IPv6 is not supported yet"},
                                            {1, "", "2001:db8::/64", "IPv6 is not supported yet"},
                                            {1, "", "2001:db8::1+3", "IPv6 is not supported yet"}};
  EXPECT_EQ(options.invalid, invalid);
  EXPECT_EQ(options.invalidCount, 3u);

  // Both modes ping them once IPv6 is on.
  const CliOptions sequential = Parse({"--sequential", "::1", "127.0.0.1"});
  EXPECT_EQ(sequential.invalidCount, 0u);
}

// The cap counts IPv6 blocks before making them, the huge ones too.
TEST(CliItems, Ipv6BlocksWithinTheCap) {
  EXPECT_EQ(Parse({"2001:db8::/104"}).addresses.Count(), (1 << 24) - 1);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"2001:db8::/103"},
       "more than 16777216 addresses in one call (2001:db8::/103 holds 33554431)"},
      {{"::/0"}, "more than 16777216 addresses in one call (::/0 holds 2^64 or more)"},
      {{"::1", "2001:db8::-2001:db8::ff:ffff"},
       "more than 16777216 addresses in one call (2001:db8::-2001:db8::ff:ffff holds 16777216)"},
  };
  for (const auto& c : cases) {
    try {
      Parse(c.args);
      ADD_FAILURE() << c.message;
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Names: -4 takes the IPv4 address of localhost (every system's hosts file
// has it, so nothing is asked of a name server); -6 its IPv6 one, or says
// there is none; -4 and -6 together are bad usage.
TEST(CliItems, NamesInTheFamilyChosen) {
  EXPECT_EQ(Entries(Parse({"-4", "localhost", "127.0.0.2"})),
            (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  const CliOptions v6 = Parse({"-6", "localhost"});
  if (v6.invalidCount == 0) {
    EXPECT_EQ(Entries(v6), std::vector<std::string>{"::1"});
  } else {
    ASSERT_EQ(v6.invalid.size(), 1u);
    EXPECT_EQ(InvalidItemText(v6.invalid[0]), "localhost: name has no IPv6 address");
  }
  const CliOptions refused = Parse({"-6", "localhost"}, false);
  EXPECT_EQ(refused.invalidCount, 1u);
  EXPECT_EQ(refused.addresses.Count(), 0);
  EXPECT_THROW(Parse({"-4", "-6", "localhost"}), UsageError);
  // A numeric shorthand is neither an address nor a name.
  EXPECT_EQ(Parse({"-4", "0x7f.1"}).invalidCount, 1u);
}

// The table the window's import reads too: the same addresses in the same
// order, invalid items on the same lines.
TEST(CliItems, ItemFilesInEveryEncoding) {
  const std::string path =
      ::testing::TempDir() + "cli_item_file_" + std::to_string(::getpid()) + ".txt";
  for (const ItemFileCase& c : ItemFileCases()) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    const CliOptions options = Parse({"-f", path});
    std::vector<std::uint64_t> refusedLines;
    for (const InvalidItem& item : options.invalid) {
      // "FILE:LINE: ITEM: reason"
      const std::string message = InvalidItemText(item);
      const std::size_t line = path.size() + 1;
      ASSERT_EQ(message.compare(0, line, path + ":"), 0) << message;
      refusedLines.push_back(std::stoull(message.substr(line)));
    }
    EXPECT_EQ(refusedLines, c.refused);
    if (c.refused.empty()) {
      EXPECT_EQ(Entries(options), c.listed);
    }
  }
  std::remove(path.c_str());
}

}  // namespace
