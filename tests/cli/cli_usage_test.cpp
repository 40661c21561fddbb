// batchping-cli's command line as an admin meets it: usage messages in our
// words, the hint for an unknown option, fping's options, the exit
// statuses, and invalid items among good ones (each named, the others
// pinged, records in list order).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/Catalogue.h"
#include "cli/CliOptions.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/Netns.h"
#include "tests/support/Privileges.h"

using namespace batchping;
using namespace std::string_literals;
using Json = nlohmann::json;

namespace {

CliOptions Parse(const std::vector<std::string>& args) {
  CliOptions options;
  ParseCommandLine(args, 0, options);
  return options;
}

std::string UsageMessage(const std::vector<std::string>& args) {
  try {
    Parse(args);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "(accepted)";
}

std::vector<std::string> Entries(const CliOptions& options) {
  std::vector<std::string> texts;
  for (int i = 0; i < options.addresses.Count(); ++i) texts.push_back(options.addresses.At(i));
  return texts;
}

// Each usage error names the option and what it takes, in one sentence of
// ours: none of CLI11's words ("required", "missing", "Value ... not in
// range", "excludes", "flag override").
TEST(CliOptions, UsageMessagesInOurWords) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-t"}, "--timeout needs a whole number of milliseconds from 0 to 2147483647"},
      {{"-t", "abc", "x"},
       "--timeout: abc is not a whole number of milliseconds from 0 to 2147483647"},
      {{"-t", "2147483648", "x"},
       "--timeout: 2147483648 is not a whole number of milliseconds from 0 to 2147483647"},
      {{"-t", "+5", "x"},
       "--timeout: +5 is not a whole number of milliseconds from 0 to 2147483647"},
      {{"-c", "0", "x"}, "--count: 0 is not a whole number of probes from 1 to 4294967295"},
      {{"-p", "9", "x"},
       "--period: 9 is not a whole number of milliseconds from 10 to 4294967295"},
      {{"-f"}, "--file needs a file name ('-' for standard input)"},
      {{"--rate", "fast", "x"},
       "--rate: fast is not a whole number of requests per second from 0 to 1000000000"},
      {{"-r", "255", "x"}, "--retries: 255 is not a whole number from 0 to 254"},
      {{"-i", "1001", "x"},
       "--interval: 1001 is not milliseconds from 0 to 1000 (up to three decimals)"},
      {{"-i", "0.0001", "x"},
       "--interval: 0.0001 is not milliseconds from 0 to 1000 (up to three decimals)"},
      {{"--socket", "icmp", "x"}, "--socket: icmp is not raw, dgram or auto"},
      {{"--format"}, "--format needs text, jsonl or csv"},
      {{"--format", "j", "x"}, "--format: j is not text, jsonl or csv"},
      {{"-S", "1.2.3", "x"}, "--source: 1.2.3 is not an IPv4 or IPv6 address of this host"},
      {{"--ttl", "0", "x"}, "--ttl: 0 is not a whole number from 1 to 255"},
      {{"--tos", "256", "x"}, "--tos: 256 is not a whole number from 0 to 255"},
      {{"-c", "2", "-l", "x"}, "--count cannot be used with --loop"},
      {{"-a", "-u", "x"}, "--alive cannot be used with --unreachable"},
      {{"--sequential", "--ttl", "3", "x"}, "--sequential cannot be used with --ttl"},
      {{"--rate", "5", "-i", "3", "x"}, "--rate cannot be used with --interval"},
      {{"--shard", "4/4", "x"},
       "--shard: 4/4 is not INDEX/COUNT, two whole numbers with INDEX below COUNT (0/4 to "
       "3/4 for four parts)"},
      {{"--shard", "1/0", "x"},
       "--shard: 1/0 is not INDEX/COUNT, two whole numbers with INDEX below COUNT (0/4 to "
       "3/4 for four parts)"},
      {{"--sequential", "--shard", "0/2", "x"}, "--sequential cannot be used with --shard"},
      {{"--merge"}, "--merge takes the files to merge"},
      {{"--threads", "0", "x"}, "--threads: 0 is not a whole number of threads from 1 to 64"},
      {{"--sequential", "--threads", "2", "x"}, "--sequential cannot be used with --threads"},
      {{"--sequential=yes", "x"}, "--sequential takes no value"},
      {{"--summary=1", "x"}, "--summary takes no value"},
      {{"-t", "1\x1b[2J", "x"},
       "--timeout: 1\\x1B[2J is not a whole number of milliseconds from 0 to 2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(UsageMessage(c.args), c.message);
  }
}

// An unknown option gets the known one it was most likely meant to be:
// within a couple of typos, the one long option it begins, or ours for
// fping's and ping's names; none when nothing is near.
TEST(CliOptions, UnknownOptionHint) {
  const struct {
    const char* given;
    std::string message;
  } cases[] = {
      {"--timout", "unknown option --timout; did you mean --timeout?"},
      {"--tiemout=5", "unknown option --tiemout=5; did you mean --timeout?"},
      {"--sumary", "unknown option --sumary; did you mean --summary?"},
      {"--seq", "unknown option --seq; did you mean --sequential?"},
      {"--stats", "unknown option --stats; did you mean --summary?"},
      {"--retry", "unknown option --retry; did you mean --retries?"},
      {"--ipv6", "unknown option --ipv6; did you mean -6?"},
      {"-b", "unknown option -b; did you mean --size?"},
      {"--colour", "unknown option --colour"},
      {"--s", "unknown option --s"},
      {"-x", "unknown option -x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(UsageMessage({c.given, "127.0.0.1"}), c.message);
  }
}

// fping's habits: -g (a block, a range, or START END), -r (--retries), -i
// (--rate from the pause between requests), -e (taken; text always shows
// the round trip), -C refused with what serves instead.
TEST(CliOptions, FpingOptions) {
  EXPECT_EQ(Entries(Parse({"-g", "192.0.2.0/30"})),
            (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(Entries(Parse({"-g", "192.0.2.254", "192.0.2.255"})),
            (std::vector<std::string>{"192.0.2.254", "192.0.2.255"}));
  EXPECT_EQ(Entries(Parse({"192.0.2.7", "-g", "-t", "5", "192.0.2.9"})),
            (std::vector<std::string>{"192.0.2.7", "192.0.2.8", "192.0.2.9"}));
  EXPECT_EQ(Entries(Parse({"--generate", "2001:db8::1-2001:db8::2"})),
            (std::vector<std::string>{"2001:db8::1", "2001:db8::2"}));
  // Two addresses that make no range: one invalid item.
  const CliOptions reversed = Parse({"-g", "192.0.2.9", "192.0.2.1"});
  ASSERT_EQ(reversed.invalid.size(), 1u);
  EXPECT_EQ(InvalidItemText(reversed.invalid[0]),
            "192.0.2.9-192.0.2.1: range ends before it starts");
  const std::string takes =
      "-g takes a block (ADDRESS/N), a range (START-END) or two addresses START END";
  EXPECT_EQ(UsageMessage({"-g"}), takes);
  EXPECT_EQ(UsageMessage({"-g", "192.0.2.1"}), takes + ", not 192.0.2.1 alone");
  EXPECT_EQ(UsageMessage({"-g", "192.0.2.1", "192.0.2.2", "192.0.2.3"}),
            takes + ", not 3 items");
  EXPECT_EQ(UsageMessage({"-g", "-f", "-"}), "--file cannot be used with --generate");

  EXPECT_EQ(Parse({"-r", "3", "x"}).retries, 3);
  // -i MS: one request every MS milliseconds, the rate rounded.
  const struct {
    const char* interval;
    std::uint32_t rate;
  } intervals[] = {{"10", 100}, {"3", 333}, {"0.5", 2000}, {"0.001", 1000000},
                   {"1000", 1}, {"0", 0},   {"7.25", 138}};
  for (const auto& i : intervals) {
    EXPECT_EQ(Parse({"-i", i.interval, "x"}).rate, i.rate) << i.interval;
  }
  EXPECT_EQ(Parse({"x"}).rate, kDefaultRate);
  EXPECT_EQ(UsageMessage({"-e", "--elapsed", "x"}), "(accepted)");
  const std::string vcount =
      "-C (fping's round trips per address) is not supported; -c N gives the statistics "
      "per address, -c N --format csv every round trip";
  EXPECT_EQ(UsageMessage({"-C", "5", "x"}), vcount);
  EXPECT_EQ(UsageMessage({"x", "-C"}), vcount);
}

// -s is ping's size here, as it was before fping's habits came: a number
// after it is the size; anything else says where fping's -s (statistics)
// went. --help says so too.
TEST(CliOptions, SizeWinsTheDashSClash) {
  EXPECT_EQ(Parse({"-s", "100", "x"}).size, 100);
  const std::string clash =
      "a whole number of echo data bytes from 8 to 996 (ping's -s; fping's -s, the "
      "statistics, is --summary here)";
  EXPECT_EQ(UsageMessage({"-s", "-c", "3", "x"}), "--size: -c is not " + clash);
  EXPECT_EQ(UsageMessage({"x", "-s"}), "--size needs " + clash);
  const std::string usage = CliUsage();
  EXPECT_NE(usage.find("ping's -s: fping's -s\n                        (statistics) is "
                       "--summary here"),
            std::string::npos);
}

// In a Chinese locale the messages and --help are Chinese; the options and
// values they quote stay as typed.
TEST(CliOptions, MessagesInTheUsersLanguage) {
  UseCatalogue("zh_CN.UTF-8");
  EXPECT_EQ(UsageMessage({"-t"}), "--timeout 需要0 到 2147483647 之间的整数毫秒数");
  EXPECT_EQ(UsageMessage({"--timout", "x"}), "未知选项 --timout；是要用 --timeout 吗？");
  EXPECT_EQ(std::string(CliUsage()).rfind("用法：batchping-cli", 0), 0u);
  UseCatalogue("C");
  EXPECT_EQ(std::string(CliUsage()).rfind("Usage: batchping-cli", 0), 0u);
}

// A prefix that is missing, not a number or too long is said as such.
TEST(CliOptions, PrefixReasons) {
  const struct {
    const char* item;
    const char* reason;
  } cases[] = {
      {"192.0.2.0/", "no prefix length after '/' (0..32)"},
      {"192.0.2.0/x", "prefix length is not a number (0..32)"},
      {"192.0.2.0/24/24", "prefix length is not a number (0..32)"},
      {"192.0.2.0/024", "prefix length with a leading zero (0..32)"},
      {"192.0.2.0/33", "prefix length out of range (0..32)"},
      {"2001:db8::/", "no prefix length after '/' (0..128)"},
      {"2001:db8::/129", "prefix length out of range (0..128)"},
  };
  for (const auto& c : cases) {
    const CliOptions options = Parse({c.item});
    ASSERT_EQ(options.invalid.size(), 1u) << c.item;
    EXPECT_EQ(options.invalid[0].reason, c.reason) << c.item;
  }
}

// Invalid items keep their place (the addresses listed before each); the
// cap counts addresses only, so exactly 2^24 of them pass beside one.
TEST(CliOptions, InvalidItemsKeepTheirPlace) {
  const CliOptions options = Parse({"x_", "192.0.2.1+1", "192.0.2.0/", "192.0.2.9", "y_"});
  const std::vector<InvalidItem> expected = {
      {0, "", "x_", "not an IPv4 address (A.B.C.D, each part 0..255) or a host name"},
      {2, "", "192.0.2.0/", "no prefix length after '/' (0..32)"},
      {3, "", "y_", "not an IPv4 address (A.B.C.D, each part 0..255) or a host name"},
  };
  EXPECT_EQ(options.invalid, expected);
  EXPECT_EQ(options.addresses.Count(), 3);

  const CliOptions full = Parse({"10.0.0.0/8", "127.0.0.1", "127.0.0.2", "x_"});
  EXPECT_EQ(full.addresses.Count(), 1 << 24);
  EXPECT_EQ(full.invalidCount, 1u);
}

// A temporary item file, removed again.
struct ItemFile {
  explicit ItemFile(const std::string& content) {
    path = ::testing::TempDir() + "cli_usage_" + std::to_string(::getpid()) + ".txt";
    std::ofstream(path, std::ios::binary) << content;
  }
  ~ItemFile() { std::remove(path.c_str()); }
  std::string path;
};

// The fields of a CSV row (quoted fields may hold commas).
std::size_t CsvFields(const std::string& row) {
  std::size_t fields = 1;
  bool quoted = false;
  for (char c : row) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) ++fields;
  }
  return fields;
}

// A binary file is refused in one line, whatever its size; nothing is sent.
TEST(CliInvalidItems, BinaryFileIsOneLine) {
  ItemFile file("127.0.0.1\n\x7f" "ELF\x02\x01\x01\0\0\0\n"s + std::string(5000, '\0') +
                "\n127.0.0.2\n");
  CliPlace fresh;
  fresh.freshNetns = true;
  const CliResult r = RunCli({"-f", file.path}, "", fresh);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "batchping-cli: " + file.path +
                       ":2: binary data (a NUL byte), not a list of items\n"
                       "Try 'batchping-cli --help'.\n");
}

// Invalid items among good ones, in both modes and each form: every
// invalid item's message on standard error before the results, in list
// order; the good ones pinged; in JSON Lines and CSV an "invalid" record in
// its place; exit 2. With nothing valid, nothing is sent.
TEST(CliInvalidItems, NamedInPlaceAndTheRestPinged) {
  REQUIRE_RAW_SOCKETS();
  ItemFile file("127.0.0.1\nx_ 127.0.0.2\n\n192.0.2.0/\n");
  const std::string kNotAddress =
      "not an IPv4 address (A.B.C.D, each part 0..255) or a host name";
  const std::string messages = "batchping-cli: " + file.path + ":2: x_: " + kNotAddress +
                               "\nbatchping-cli: " + file.path +
                               ":4: 192.0.2.0/: no prefix length after '/' (0..32)\n"
                               "batchping-cli: 1.2.3: " +
                               kNotAddress + "\n";
  // The records in list order: an address, or "!" and the invalid item.
  const std::vector<std::string> order = {"127.0.0.1", "!x_",       "127.0.0.2",
                                          "!192.0.2.0/", "127.0.0.3", "!1.2.3"};
  CliPlace fresh;
  fresh.freshNetns = true;
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, std::vector<std::string>{"--sequential"}}) {
    for (const std::string format : {"text", "jsonl", "csv"}) {
      SCOPED_TRACE(format + (mode.empty() ? " sweep" : " sequential"));
      std::vector<std::string> args = mode;
      for (const char* arg : {"--format", format.c_str(), "-f", file.path.c_str(),
                              "127.0.0.3", "1.2.3"}) {
        args.push_back(arg);
      }
      const CliResult r = RunCli(args, "", fresh);
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.err, messages);
      std::vector<std::string> lines = SplitLines(r.out);
      std::vector<std::string> got;
      if (format == "csv") {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().rfind("address,", 0), 0u) << lines.front();
        for (const std::string& line : lines) {  // every row has the header's columns
          EXPECT_EQ(CsvFields(line), CsvFields(lines.front())) << line;
        }
        lines.erase(lines.begin());
      }
      for (const std::string& line : lines) {
        if (format == "jsonl") {
          const Json record = Json::parse(line);
          if (record["outcome"] == "invalid") {
            EXPECT_TRUE(record["address"].is_null()) << line;
            EXPECT_FALSE(record["error"].get<std::string>().empty()) << line;
            got.push_back("!" + record["item"].get<std::string>());
          } else {
            EXPECT_EQ(record["outcome"], "echo") << line;
            got.push_back(record["address"].get<std::string>());
          }
        } else if (format == "csv") {
          const std::size_t comma = line.find(',');
          const bool invalid = line.find(",invalid,") != std::string::npos;
          EXPECT_TRUE(invalid || line.find(",echo,") != std::string::npos) << line;
          // An invalid item stands in the item column, before the empty
          // time and the position (none of these items holds a comma).
          std::string head = line.substr(0, line.rfind(','));
          head = head.substr(0, head.rfind(','));
          got.push_back(invalid ? "!" + head.substr(head.rfind(',') + 1)
                                : line.substr(0, comma));
        } else {
          got.push_back(line.substr(0, line.find(' ')));
        }
      }
      std::vector<std::string> expected = order;
      if (format == "text") {  // the messages stand for the invalid items
        std::erase_if(expected, [](const std::string& e) { return e[0] == '!'; });
      }
      EXPECT_EQ(got, expected);
    }
  }
  // Nothing usable: the records alone, nothing sent.
  const CliResult none = RunCli({"--format", "jsonl", "x_", "1.2.3"}, "", fresh);
  EXPECT_EQ(none.exitCode, 2);
  ASSERT_EQ(SplitLines(none.out).size(), 2u) << none.out;
  EXPECT_EQ(Json::parse(SplitLines(none.out)[1])["item"], "1.2.3");
}

// fping's exit statuses, one case each: what the run met decides, the
// highest winning.
TEST(CliExitStatus, AsFpings) {
  REQUIRE_NETNS();
  netns::Namespace closed("cliexit");  // nobody may open no ICMP socket here
  netns::Namespace silent("cliexitq");
  silent.Sysctl("net/ipv4/icmp_echo_ignore_all", "1");
  CliPlace quiet;
  quiet.netns = silent.Name();
  CliPlace fresh;
  fresh.freshNetns = true;
  CliPlace full = fresh;
  full.stdoutFile = "/dev/full";
  CliPlace nobody;
  nobody.netns = closed.Name();
  nobody.unprivileged = true;
  const struct {
    const char* what;
    std::vector<std::string> args;
    const CliPlace& place;
    int status;
  } cases[] = {
      {"all answered", {"127.0.0.1", "::1"}, fresh, 0},
      {"one unroutable", {"127.0.0.1", "192.0.2.1"}, fresh, 1},
      {"all silent", {"-t", "1", "127.0.0.1"}, quiet, 1},
      {"the window's run, unroutable", {"--sequential", "192.0.2.1"}, fresh, 4},
      {"an invalid item", {"127.0.0.1", "x_"}, fresh, 2},
      {"an invalid item beside a silent one", {"192.0.2.1", "x_"}, fresh, 2},
      {"only invalid items", {"x_"}, fresh, 2},
      {"bad usage", {"--timout", "5", "127.0.0.1"}, fresh, 3},
      {"an unreadable file", {"-f", "/nonexistent", "127.0.0.1"}, fresh, 3},
      {"results not written", {"127.0.0.1"}, full, 4},
      {"no socket", {"127.0.0.1"}, nobody, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CliResult r = RunCli(c.args, "", c.place);
    EXPECT_EQ(r.exitCode, c.status) << r.err;
  }
}

}  // namespace
