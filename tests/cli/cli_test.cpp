#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "cli/CliOptions.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ItemFiles.h"
#include "tests/support/Netns.h"
#include "tests/support/Privileges.h"

namespace {

// The result lines of the C locale (English), as patterns.
const std::string kSuccess = " is alive \\(([0-9]+(\\.[0-9]+)?) ms\\)\n";
const std::string kTimedOut = " is unreachable\n";
const std::string kUnreachable = " is unreachable \\(destination unreachable\\)\n";
const std::string kTtlExpired = " is unreachable \\(time to live exceeded\\)\n";
// The reasons given for invalid items.
const std::string kNotAddress = "not an IPv4 address (A.B.C.D, each part 0..255) or a host name";
const std::string kBadCount = "count after '+' out of range (0..255)";
const std::string kTooLong = "longer than 64 bytes";
// The message of a failed send and of a refused socket.
const std::string kUnreachableNet = "Network is unreachable";
const std::string kNoSocket =
    "batchping-cli: Cannot allocate socket.\nbatchping-cli: give the program the right "
    "to raw ICMP sockets (sudo setcap cap_net_raw+ep \"$(command -v batchping-cli)\") or "
    "let your group open ICMP datagram sockets (sudo sysctl -w "
    "net.ipv4.ping_group_range=\"0 2147483647\")\n";

std::string Args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

// The two modes: the sweep (default) and the window's run.
const std::vector<std::string> kModes[] = {{}, {"--sequential"}};

std::vector<std::string> With(const std::vector<std::string>& mode,
                              const std::vector<std::string>& args) {
  std::vector<std::string> all = mode;
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// The peer's address in each family, and whether a mode pings it (both
// modes ping both families).
struct PeerFamily {
  bool v6;
  std::string host;     // as the lines name it
  std::string pattern;  // host as a pattern
  std::vector<std::string> peerOptions;
};
const PeerFamily kPeerFamilies[] = {
    {false, netns::PeerLink::kPeerAddress, "192\\.0\\.2\\.2", {}},
    {true, netns::PeerLink::kPeerAddress6, "2001:db8::2", {"--ipv6"}},
};
bool Pings(const std::vector<std::string>& mode, const PeerFamily& family) {
  return !family.v6 || mode.empty() || batchping::kPingIpv6;
}
std::vector<std::string> PeerArgs(const PeerFamily& family,
                                  const std::vector<std::string>& scripts) {
  return With(family.peerOptions, scripts);
}

// A place whose loopback answers no echo: with "-t 1" every address times
// out at once, named as listed.
struct SilentLoopback {
  SilentLoopback() {
    ns.Sysctl("net/ipv4/icmp_echo_ignore_all", "1");
    ns.Sysctl("net/ipv6/icmp/echo_ignore_all", "1");
    place.netns = ns.Name();
  }
  netns::Namespace ns{"clisilent"};
  CliPlace place;
};

// The cli's address space in the tests that feed it without end: far above
// what its bounded reading needs, far below an unbounded one. AddressSanitizer
// reserves terabytes of address space, so there the limit is left out; it
// also slows the cli down enough (about 20 s for the address cap in a Debug
// build) that the endless stream may end by a signal instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
constexpr std::uint64_t kMemoryLimit = kSanitized ? 0 : 512ull << 20;

// A temporary item file, removed again.
struct ItemFile {
  explicit ItemFile(const std::string& content, const std::string& nameTail = ".txt") {
    path = ::testing::TempDir() + "cli_items_" + std::to_string(::getpid()) + nameTail;
    std::ofstream(path, std::ios::binary) << content;
  }
  ~ItemFile() { std::remove(path.c_str()); }
  std::string path;
};

TEST(CliUsage, BadUsageExitsThreeWithUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-t"},
      {"127.0.0.1", "--timeout"},
      {"-t", "12a", "127.0.0.1"},
      {"-t", "1.5", "127.0.0.1"},
      {"-t", "", "127.0.0.1"},
      {"-t", "-", "127.0.0.1"},
      {"-t", "-5", "127.0.0.1"},
      {"-t", "-99999999999999999999", "127.0.0.1"},
      {"--bogus", "127.0.0.1"},
      {"-c", "0", "127.0.0.1"},
      {"-c", "2", "-l", "127.0.0.1"},
      {"-p", "9", "127.0.0.1"},
      {"-a", "-u", "127.0.0.1"},
      {"--ttl", "0", "127.0.0.1"},
      {"--ttl", "256", "127.0.0.1"},
      {"--tos", "256", "127.0.0.1"},
      {"-s", "7", "127.0.0.1"},
      {"-s", "997", "127.0.0.1"},
      {"--sequential", "-s", "100", "127.0.0.1"},
      {"-S", "1.2.3", "127.0.0.1"},
      {"-I", "nosuch0", "127.0.0.1"},
      {"-I", std::string(16, 'x'), "127.0.0.1"},
      {"--sequential", "-c", "2", "127.0.0.1"},
      {"--sequential", "-l", "127.0.0.1"},
      {"--sequential", "--ttl", "3", "127.0.0.1"},
      {"--sequential", "-S", "127.0.0.1", "127.0.0.1"},
      {"-f"},
      {"-f", "/nonexistent/items.txt", "127.0.0.1"},
      {"-f", "/", "127.0.0.1"},
      {"-t", "5"},
      {"--rate"},
      {"--rate", "fast", "127.0.0.1"},
      {"--rate", "-1", "127.0.0.1"},
      {"--rate", "1000000001", "127.0.0.1"},
      {"--retries", "255", "127.0.0.1"},
      {"--retries", "1.5", "127.0.0.1"},
      {"--sequential", "--rate", "10", "127.0.0.1"},
      {"--retries", "1", "--sequential", "127.0.0.1"},
      {"--sequential=yes", "127.0.0.1"},
      {"--socket", "icmp", "127.0.0.1"},
      {"--format", "json", "127.0.0.1"},
      {"--format"},
      {"--summary=1", "127.0.0.1"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(Args(args));
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    // One line of its own, then the hint.
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("batchping-cli: [^\n]+\nTry 'batchping-cli --help'\\.\n")))
        << r.err;
  }
  // An unreadable standard input is an unreadable item file.
  for (const std::string& stdinFile : {std::string("/"), kClosed}) {
    SCOPED_TRACE(stdinFile);
    CliPlace place;
    place.stdinFile = stdinFile;
    const CliResult r = RunCli({"127.0.0.1", "-f", "-"}, "", place);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("batchping-cli: cannot read standard input: ", 0), 0u) << r.err;
  }
  // Help wins over anything else and reads no item.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--bogus", "-f", "/dev/zero", "--help"}}) {
    SCOPED_TRACE(Args(args));
    const CliResult help = RunCli(args);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: batchping-cli [OPTION]... [-f FILE] ITEM ...\n", 0),
              0u);
    EXPECT_EQ(help.err, "");
  }
  // CLI11's own messages quote arguments escaped; ours name the option.
  const CliResult unknown = RunCli({"--b\x1b[2J", "--x", "127.0.0.1"});
  EXPECT_EQ(unknown.exitCode, 3);
  EXPECT_EQ(
      unknown.err.rfind("batchping-cli: unknown option --b\\x1B[2J (and 1 more)\n", 0),
      0u)
      << unknown.err;
}

// The size of a block or range is known before anything is made of it: past
// 2^24 addresses in one call the call is refused, a /8 is not. Under a
// memory limit that one text per address would break.
TEST(CliUsage, SizeRuleCountsBlocksBeforeMakingThem) {
  CliPlace limited;
  limited.memoryLimit = kMemoryLimit;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"0.0.0.0/0"}, " (0.0.0.0/0 holds 4294967294)"},
      {{"127.0.0.0/7"}, " (127.0.0.0/7 holds 33554430)"},
      {{"0.0.0.0-255.255.255.255"}, " (0.0.0.0-255.255.255.255 holds 4294967296)"},
      {{"10.0.0.0/8", "127.0.0.1", "127.0.0.0/30"}, " (127.0.0.0/30 holds 2)"},
      {{"10.0.0.0/8", "127.0.0.1+2"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Args(c.args));
    const CliResult r = RunCli(c.args, "", limited);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("batchping-cli: more than 16777216 addresses in one call" +
                              c.err + "\nTry 'batchping-cli --help'.\n",
                          0),
              0u)
        << r.err;
  }
}

// Each invalid item is named before the first ping; the valid ones are
// pinged and the exit status says an item could not be used.
TEST(CliUsage, InvalidItemsNamedAndExitTwo) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"127.0.0.1", "1.2.3"}, "batchping-cli: 1.2.3: " + kNotAddress + "\n"},
      {{"127.0.0.1", "127.0.0.1+256", "127.0.0.1+"},
       "batchping-cli: 127.0.0.1+256: " + kBadCount +
           "\nbatchping-cli: 127.0.0.1+: " + kBadCount + "\n"},
      {{"127.0.0.1+-1"}, "batchping-cli: 127.0.0.1+-1: " + kNotAddress + "\n"},
      {{"127.0.0.1+1+1"}, "batchping-cli: 127.0.0.1+1+1: " + kBadCount + "\n"},
      {{"127.0.0.1", "-"}, "batchping-cli: -: " + kNotAddress + "\n"},
      {{"127.0.0.1", " 127.0.0.1"}, "batchping-cli:  127.0.0.1: " + kNotAddress + "\n"},
      {{"127.0.0.1", "127.0.0.1\x1b[2J"},
       "batchping-cli: 127.0.0.1\\x1B[2J: " + kNotAddress + "\n"},
      // Invisible causes made visible: byte-order mark, trailing blanks, bytes
      // that are no UTF-8, a C1 control (CSI), the backslash itself.
      {{"\xEF\xBB\xBF"
        "127.0.0.1"},
       "batchping-cli: \\xEF\\xBB\\xBF127.0.0.1: " + kNotAddress + "\n"},
      {{"127.0.0.1 "}, "batchping-cli: 127.0.0.1\\x20: " + kNotAddress + "\n"},
      {{"127.0.0.1 \t"}, "batchping-cli: 127.0.0.1\\x20\\x09: " + kNotAddress + "\n"},
      {{"127.0.0.1\xFF\xC0\xAF"},
       "batchping-cli: 127.0.0.1\\xFF\\xC0\\xAF: " + kNotAddress + "\n"},
      {{"\xC2\x9B"
        "2J\\"},
       "batchping-cli: \\xC2\\x9B2J\\x5C: " + kNotAddress + "\n"},
      {{"host_example", "1.2.3.4-::1"},
       "batchping-cli: host_example: " + kNotAddress +
           "\nbatchping-cli: 1.2.3.4-::1: range ends in another address family\n"},
      // What the sweep cannot send: an item of the other family than the
      // source's; an IPv6 request beyond IPv6's data limit.
      {{"-S", "::1", "::1", "127.0.0.1"},
       "batchping-cli: 127.0.0.1: an IPv4 address cannot be sent from the source ::1\n"},
      {{"-S", "127.0.0.1", "127.0.0.2", "2001:db8::/127"},
       "batchping-cli: 2001:db8::/127: an IPv6 address cannot be sent from the source "
       "127.0.0.1\n"},
      {{"-s", "977", "127.0.0.1", "::1"},
       "batchping-cli: ::1: an IPv6 request carries at most 976 data bytes (-s 977)\n"},
      {{"一.二.三.四"}, "batchping-cli: 一.二.三.四: " + kNotAddress + "\n"},
      {{"127.0.0.0/33", "127.0.0.2-127.0.0.1", "127.0.0.1-127.0.0.2"},
       "batchping-cli: 127.0.0.0/33: prefix length out of range (0..32)\n"
       "batchping-cli: 127.0.0.2-127.0.0.1: range ends before it starts\n"},
      // Longer than 64 bytes: invalid even when the address is, and cut short
      // at a character boundary.
      {{std::string(56, '0') + "127.0.0.1"},
       "batchping-cli: " + std::string(40, '0') + "... (65 bytes): " + kTooLong + "\n"},
      {{[] {
         std::string text;
         for (int i = 0; i < 30; ++i) text += "一";
         return text;
       }()},
       [] {
         std::string shown = "batchping-cli: ";
         for (int i = 0; i < 13; ++i) shown += "一";  // 39 bytes
         return shown + "... (90 bytes): " + kTooLong + "\n";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Args(c.args));
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, c.err);
  }

  CliPlace fresh;
  fresh.freshNetns = true;
  ItemFile file("127.0.0.1\n\n1.2.3\n");
  const CliResult r = RunCli({"-f", file.path});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "batchping-cli: " + file.path + ":3: 1.2.3: " + kNotAddress + "\n");

  // A file saved with a byte-order mark (taken), under a name holding ESC,
  // with many invalid items: each is named.
  std::string content =
      "\xEF\xBB\xBF"
      "127.0.0.1\r\n";
  for (int i = 0; i < 149; ++i) content += "x_\n";
  ItemFile marked(content, "\x1b[2J.txt");
  const std::string shownPath =
      marked.path.substr(0, marked.path.size() - 8) + "\\x1B[2J.txt";
  const CliResult many = RunCli({"-f", marked.path, "127.0.0.1"});
  EXPECT_EQ(many.exitCode, 2);
  EXPECT_EQ(
      many.err.rfind("batchping-cli: " + shownPath + ":2: x_: " + kNotAddress +
                         "\nbatchping-cli: " + shownPath + ":3: x_: " + kNotAddress + "\n",
                     0),
      0u)
      << many.err;
  const std::string tail = "batchping-cli: " + shownPath + ":150: x_: " + kNotAddress + "\n";
  ASSERT_GE(many.err.size(), tail.size());
  EXPECT_EQ(many.err.substr(many.err.size() - tail.size()), tail);
  EXPECT_EQ(std::count(many.err.begin(), many.err.end(), '\n'), 149);

  // Item files as editors and shells write them: each text's items, or the
  // reasons given (nothing is sent when no item is valid).
  const struct {
    const char* name;
    std::string content;
    std::string items;  // the listed addresses' lines, or the message's tail
    int exitCode;
  } texts[] = {
      {"white space, comments, CR LF, BOM",
       "\xEF\xBB\xBF  127.0.0.1 \t# first\r\n\r\n\t# whole line\n127.0.0.2\t127.0.0.3\n",
       "127.0.0.1 127.0.0.2 127.0.0.3", 0},
      {"comment after items, no last LF", "127.0.0.1 127.0.0.2  # two", "127.0.0.1 127.0.0.2",
       0},
      {"a comment glued to an item", "127.0.0.1#one\n", ":1: 127.0.0.1#one: ", 2},
      {"UTF-16 with its mark", batchping::Utf16WithMark(u"127.0.0.1\r\n127.0.0.2", false),
       "127.0.0.1 127.0.0.2", 0},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.name);
    ItemFile itemFile(t.content);
    const CliResult got = RunCli({"-f", itemFile.path}, "", fresh);
    EXPECT_EQ(got.exitCode, t.exitCode) << got.err;
    if (t.exitCode == 0) {
      std::string listed;
      for (const std::string& line : SplitLines(got.out)) {
        if (!listed.empty()) listed += ' ';
        listed.append(line, 0, line.find(' '));
      }
      EXPECT_EQ(listed, t.items);
    } else {
      EXPECT_EQ(got.out, "");
      EXPECT_NE(got.err.find(t.items), std::string::npos) << got.err;
    }
  }
  ItemFile reasons("127.0.0.1\n10.0.0.0/40\n\n10.0.0.9-10.0.0.1\n");
  EXPECT_EQ(RunCli({"-f", reasons.path}).err,
            "batchping-cli: " + reasons.path + ":2: 10.0.0.0/40: prefix length out of range (0..32)\n" +
                "batchping-cli: " + reasons.path + ":4: 10.0.0.9-10.0.0.1: range ends before it starts\n");
  // Items piped in without -f.
  const CliResult piped = RunCli({}, "127.0.0.1 # one\n127.0.0.2\n", fresh);
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_TRUE(std::regex_match(piped.out, std::regex("127\\.0\\.0\\.1" + kSuccess +
                                                     "127\\.0\\.0\\.2" + kSuccess)))
      << piped.out;
}

// Every line names the address pinged, in list order, in both modes: a
// success only comes from that address's own reply; time-out lines
// (negative time-out) name each address exactly as listed.
TEST(CliLoopback, PingsListAndRunsInOrder) {
  REQUIRE_RAW_SOCKETS();
  const auto success = [](const std::string& address) {
    return std::regex_replace(address, std::regex("\\."), "\\.") + kSuccess;
  };
  const struct {
    std::vector<std::string> args;
    std::string outPattern;
    int exitCode;
  } cases[] = {
      {{"127.0.0.1", "127.0.0.2"}, success("127.0.0.1") + success("127.0.0.2"), 0},
      {{"127.0.0.1+0"}, success("127.0.0.1"), 0},
      {{"--timeout", "500", "127.0.0.250+10"},
       success("127.0.0.250") + success("127.0.0.251") + success("127.0.0.252") +
           success("127.0.0.253") + success("127.0.0.254") + success("127.0.0.255"),
       0},
      {{"-t", "1", "127.0.0.010+2", "127.0.0.255+9"},
       "127\\.0\\.0\\.010" + kTimedOut + "127\\.0\\.0\\.11" + kTimedOut +
           "127\\.0\\.0\\.12" + kTimedOut + "127\\.0\\.0\\.255" + kTimedOut,
       1},
      // Blocks and ranges: plain dotted quads, host bits dropped, /31 and /32
      // whole, ranges across the last octet.
      {{"127.0.0.0/30", "127.0.0.7/31", "127.0.0.9/32", "127.0.0.254-127.0.1.1"},
       success("127.0.0.1") + success("127.0.0.2") + success("127.0.0.6") +
           success("127.0.0.7") + success("127.0.0.9") + success("127.0.0.254") +
           success("127.0.0.255") + success("127.0.1.0") + success("127.0.1.1"),
       0},
      {{"-t", "1", "127.000.0.13/30", "127.0.0.020-127.0.0.21"},
       "127\\.0\\.0\\.13" + kTimedOut + "127\\.0\\.0\\.14" + kTimedOut +
           "127\\.0\\.0\\.20" + kTimedOut + "127\\.0\\.0\\.21" + kTimedOut,
       1},
  };
  SilentLoopback silent;
  for (const auto& mode : kModes) {
    for (const auto& c : cases) {
      const std::vector<std::string> args = With(mode, c.args);
      SCOPED_TRACE(Args(args));
      // The time-out cases where nothing answers.
      const CliResult r = RunCli(args, "", c.exitCode == 1 ? silent.place : CliPlace{});
      EXPECT_EQ(r.exitCode, c.exitCode);
      EXPECT_TRUE(std::regex_match(r.out, std::regex(c.outPattern))) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
}

// 127.0.0.0/16 as fast as the machine sends, in a namespace of its own:
// every line in order, every one a success.
TEST(CliLoopback, SweepsSlash16InOrder) {
  REQUIRE_NETNS();
  CliPlace fresh;
  fresh.freshNetns = true;
  const CliResult r = RunCli({"--rate", "0", "127.0.0.0/16"}, "", fresh);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  std::size_t lines = 0, wrong = 0;
  std::string firstWrong;
  for (std::size_t at = 0; at < r.out.size();) {
    const std::size_t end = std::min(r.out.find('\n', at), r.out.size());
    const std::string text = r.out.substr(at, end - at);
    ++lines;
    const std::string head = "127.0." + std::to_string(lines / 256) + "." +
                             std::to_string(lines % 256) + " is alive (";
    const bool ok = text.size() > head.size() + 4 && text.rfind(head, 0) == 0 &&
                    text.ends_with(" ms)") &&
                    text.find_first_not_of("0123456789.", head.size()) == text.size() - 4;
    if (!ok && wrong++ == 0) firstWrong = text;
    at = end + 1;
  }
  EXPECT_EQ(lines, 65534u);
  EXPECT_EQ(wrong, 0u) << "first: " << firstWrong;
  std::printf("127.0.0.0/16 swept in %lld ms\n", r.elapsedMs);
}

// The kernel answers for ::1 and, in a namespace, for a /112 routed to its
// loopback: a list of both families over each socket kind, as fast as the
// machine sends, every line a success in list order. One sender thread: two
// raw senders flooding one loopback made the kernel itself answer a few
// hundred requests with "unreachable" on a loaded machine (a true answer,
// but not this test's point); threads are tested on the scripted network
// and against namespace peers.
TEST(CliLoopback, SweepsIpv6LoopbackAndBlockInOrder) {
  REQUIRE_NETNS();
  netns::Namespace ns{"cli6lo"};
  ns.Ip({"-6", "route", "add", "local", "2001:db8:1::/112", "dev", "lo"});
  ns.AllowPingSockets();
  CliPlace place;
  place.netns = ns.Name();
  std::vector<std::string> expected = {"::1", "127.0.0.1", "::1", "2001:db8:1::1"};
  for (int i = 2; i <= 0xffff; ++i) {
    char text[24];
    std::snprintf(text, sizeof text, "2001:db8:1::%x", i);
    expected.push_back(text);
  }
  for (const std::string kind : {"raw", "dgram"}) {
    SCOPED_TRACE(kind);
    const CliResult r = RunCli({"--socket", kind, "--rate", "0", "--threads", "1", "::1",
                                "127.0.0.1", "::1", "2001:db8:1::/112"},
                               "", place);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::size_t lines = 0, wrong = 0;
    std::string firstWrong;
    for (std::size_t at = 0; at < r.out.size();) {
      const std::size_t end = std::min(r.out.find('\n', at), r.out.size());
      const std::string text = r.out.substr(at, end - at);
      const std::string head =
          (lines < expected.size() ? expected[lines] : std::string("?")) + " is alive (";
      ++lines;
      const bool ok = text.size() > head.size() + 4 && text.rfind(head, 0) == 0 &&
                      text.ends_with(" ms)") &&
                      text.find_first_not_of("0123456789.", head.size()) == text.size() - 4;
      if (!ok && wrong++ == 0) firstWrong = text;
      at = end + 1;
    }
    EXPECT_EQ(lines, expected.size());
    EXPECT_EQ(wrong, 0u) << "first: " << firstWrong;
  }
}

TEST(CliLoopback, ItemsFromFileAndStandardInput) {
  REQUIRE_RAW_SOCKETS();
  const std::string longest = std::string(55, '0') + "127.0.0.1";  // 64 bytes: valid
  const std::string items =
      "# lab hosts\n\n127.0.0.1\r\n   \n127.0.0.20+1\n#127.0.0.9\n" + longest +
      "\r\n \t\r\n#" + std::string(100, '#') + "\n127.0.0.30/31\r\n127.0.0.40-127.0.0.40";
  const std::string expected = "127.0.0.5" + kTimedOut + "127.0.0.1" + kTimedOut +
                               "127.0.0.20" + kTimedOut + "127.0.0.21" + kTimedOut +
                               longest + kTimedOut + "127.0.0.30" + kTimedOut +
                               "127.0.0.31" + kTimedOut + "127.0.0.40" + kTimedOut;
  ItemFile file(items);
  SilentLoopback silent;
  const CliResult fromFile =
      RunCli({"-t", "1", "127.0.0.5", "--file", file.path}, "", silent.place);
  EXPECT_EQ(fromFile.exitCode, 1);
  EXPECT_EQ(fromFile.out, expected);

  const CliResult fromStdin =
      RunCli({"-t", "1", "127.0.0.5", "-f", "-"}, items, silent.place);
  EXPECT_EQ(fromStdin.exitCode, 1);
  EXPECT_EQ(fromStdin.out, expected);

  const CliResult empty = RunCli({"-f", "-"}, "# nothing\n\n");
  EXPECT_EQ(empty.exitCode, 3);

  // Lines that arrive in pieces, each once the one before was read, the
  // last one without a LF.
  CliProcess pieces({"-t", "1", "-f", "-"}, "127.0.0.", silent.place,
                    /*keepInputOpen=*/true);
  for (const char* piece : {"2\r", "\n127.0", ".0.3"}) {
    ASSERT_TRUE(pieces.WaitInputTaken());
    pieces.Write(piece);
  }
  const CliResult pieced = pieces.Finish();
  EXPECT_EQ(pieced.exitCode, 1);
  EXPECT_EQ(pieced.out, "127.0.0.2" + kTimedOut + "127.0.0.3" + kTimedOut);
}

// A send that fails (in a fresh namespace 192.0.2.0/24 has no route) ends
// only its address in a sweep: its error line, its message once per
// address, the others still answered, exit 1 (not answered). In the
// window's run it ends the run with the error display's text, exit 4.
TEST(CliFailure, FailedSendEndsItsAddressOrTheRun) {
  REQUIRE_RAW_SOCKETS();
  CliPlace fresh;
  fresh.freshNetns = true;
  const CliResult sweep = RunCli({"127.0.0.1", "192.0.2.0/31", "127.0.0.2"}, "", fresh);
  EXPECT_EQ(sweep.exitCode, 1);
  EXPECT_TRUE(std::regex_match(
      sweep.out, std::regex("127\\.0\\.0\\.1" + kSuccess +
                            "192\\.0\\.2\\.0 error: " + kUnreachableNet +
                            "\n192\\.0\\.2\\.1 error: " + kUnreachableNet + "\n"
                            "127\\.0\\.0\\.2" +
                            kSuccess)))
      << sweep.out;
  EXPECT_EQ(sweep.err, "batchping-cli: 192.0.2.0: " + kUnreachableNet +
                           "\nbatchping-cli: 192.0.2.1: " + kUnreachableNet + "\n");

  const CliResult sequential =
      RunCli({"--sequential", "127.0.0.1", "192.0.2.1", "127.0.0.2"}, "", fresh);
  EXPECT_EQ(sequential.exitCode, 4);
  EXPECT_TRUE(std::regex_match(sequential.out, std::regex("127\\.0\\.0\\.1" + kSuccess)))
      << sequential.out;
  EXPECT_EQ(sequential.err, "batchping-cli: 192.0.2.1: " + kUnreachableNet + "\n");
  // Its summary says where it stopped, why, and what was never pinged.
  const CliResult summed = RunCli(
      {"--sequential", "--summary", "127.0.0.1", "192.0.2.1", "127.0.0.2"}, "", fresh);
  EXPECT_TRUE(std::regex_search(
      summed.err, std::regex("; stopped at 192\\.0\\.2\\.1 \\(2 of 3\\): " + kUnreachableNet +
                             ", 1 address never pinged\n$")))
      << summed.err;
}

// Without the right to raw sockets (the user nobody) both modes take an
// ICMP datagram socket where the namespace lets nobody's group open one;
// where it does not, nothing can be sent at all.
TEST(CliFailure, WithoutRawSockets) {
  REQUIRE_NETNS();
  netns::Namespace closed("cliclose"), open("cliopen");
  open.AllowPingSockets(netns::Namespace::kNobodyOnly);
  for (const auto& mode : kModes) {
    SCOPED_TRACE(Args(mode));
    CliPlace nobody;
    nobody.unprivileged = true;
    nobody.netns = closed.Name();
    const CliResult refused = RunCli(With(mode, {"127.0.0.1"}), "", nobody);
    if (refused.exitCode == 127 && refused.err.empty()) {
      SKIP_OR_FAIL("the user nobody cannot run a copy of "
                   << BP_CLI_PATH << " in /tmp (mounted noexec?)");
    }
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, kNoSocket);

    nobody.netns = open.Name();
    const CliResult pinged =
        RunCli(With(mode, {"127.0.0.1", "127.0.0.4/30"}), "", nobody);
    EXPECT_EQ(pinged.exitCode, 0);
    EXPECT_TRUE(std::regex_match(
        pinged.out, std::regex("127\\.0\\.0\\.1" + kSuccess + "127\\.0\\.0\\.5" +
                               kSuccess + "127\\.0\\.0\\.6" + kSuccess)))
        << pinged.out;
    EXPECT_EQ(pinged.err, "");
  }
}

// A client namespace joined to a scripted peer's (netns::PeerLink) and the
// place that runs the cli in the client's.
class CliPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NETNS();
    link_ = std::make_unique<netns::PeerLink>();
    client.netns = link_->client.Name();
  }

  std::unique_ptr<netns::PeerLink> link_;
  CliPlace client;
};

TEST_F(CliPeer, OutcomesAndExitCodes) {
  netns::PeerLink& link = *link_;

  for (const PeerFamily& family : kPeerFamilies) {
    const std::string& host = family.host;
    const std::string& at = family.pattern;
    for (const auto& mode : kModes) {
      if (!Pings(mode, family)) continue;
      SCOPED_TRACE(Args(mode) + host);
      auto peer = link.StartPeer(
          PeerArgs(family, {"reply", "none", "unreach", "ttl-exceeded", "too-big"}));
      const CliResult mixed =
          RunCli(With(mode, {"-t", "400", host, host, host, host, host}), "", client);
      EXPECT_EQ(mixed.exitCode, 1);
      EXPECT_TRUE(std::regex_match(mixed.out, std::regex(at + kSuccess + at + kTimedOut + at +
                                                         kUnreachable + at + kTtlExpired + at +
                                                         kUnreachable)))
          << mixed.out;
      EXPECT_EQ(mixed.err, "");
      EXPECT_EQ(peer->Wait(kHangGuardMs), 0);

      auto echoing = link.StartPeer(PeerArgs(family, {"wait:50+reply", "reply"}));
      const CliResult allEchoed =
          RunCli(With(mode, {"-t", "2000", host + "+0", host}), "", client);
      EXPECT_EQ(allEchoed.exitCode, 0);
      EXPECT_TRUE(std::regex_match(allEchoed.out, std::regex("(" + at + kSuccess + "){2}")))
          << allEchoed.out;
      EXPECT_EQ(echoing->Wait(kHangGuardMs), 0);
    }
  }
}

// A list of both families: one peer per family, the lines in list order,
// the IPv4 and IPv6 answers each credited to their own address.
TEST_F(CliPeer, MixedFamiliesInListOrder) {
  netns::PeerLink& link = *link_;
  link.client.AllowPingSockets();
  const std::string v4 = netns::PeerLink::kPeerAddress, v6 = netns::PeerLink::kPeerAddress6;
  for (const std::string kind : {"raw", "dgram"}) {
    SCOPED_TRACE(kind);
    // The IPv4 requests come first, answered late; the IPv6 ones at once.
    auto peer4 = link.StartPeer({"wait:200+reply", "none"});
    auto peer6 = link.StartPeer({"--ipv6", "reply", "unreach"});
    const CliResult r =
        RunCli({"--socket", kind, "-t", "600", v4, v6, v4, v6}, "", client);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex(kPeerFamilies[0].pattern + kSuccess + v6 + kSuccess +
                          kPeerFamilies[0].pattern + kTimedOut + v6 + kUnreachable)))
        << r.out << r.err;
    EXPECT_EQ(peer4->Wait(kHangGuardMs), 0);
    EXPECT_EQ(peer6->Wait(kHangGuardMs), 0);
  }
}

// Answers that did not come, as the peer forges them, never count: over
// both kinds of socket (the kernel drops damaged datagrams before a datagram
// socket sees them, the decoder before a raw socket's reach the judging)
// and in both modes. Each row: the peer's script per request, the options,
// the line's outcome and the least round trip it may show.
struct ForgedCase {
  const char* name;
  std::vector<std::string> scripts;
  std::vector<std::string> options;
  std::string outcome;  // a pattern
  int minRoundTripMs;
  bool sweepOnly;
};

TEST_F(CliPeer, DamagedAndAlteredAnswersNeverCount) {
  netns::PeerLink& link = *link_;
  link.client.AllowPingSockets();
  const std::vector<std::string> shortWait = {"-t", "400"};
  // Requests at 0, 400 and 800 ms; the address's deadline at 1200 ms.
  const std::vector<std::string> retried = {"-t", "400", "--retries", "2"};
  // clang-format off
  const ForgedCase cases[] = {
      {"echo reply with a wrong checksum, then the true one",
       {"reply-bad-sum+wait:100+reply"}, shortWait, kSuccess, 90, false},
      {"unreachable with a wrong checksum, then the true reply",
       {"unreach-bad-sum+wait:100+reply"}, shortWait, kSuccess, 90, false},
      {"unreachable quoting other data, then the true reply",
       {"unreach-other-data+wait:100+reply"}, shortWait, kSuccess, 90, false},
      {"unreachable quoting the whole request",
       {"unreach-full"}, shortWait, kUnreachable, 0, false},
      {"echo reply with a moved stamp",
       {"reply-stamp:150"}, shortWait, kTimedOut, 0, false},
      {"late answer whose stamp lies between two sends",
       {"wait:1000+reply-stamp:200", "none", "none"}, retried, kTimedOut, 0, true},
      {"late answer to the first send",
       {"wait:1000+reply", "none", "none"}, retried, kSuccess, 950, true},
      {"replies from another address, with other data, or our own request",
       {"from-other+other-data+request-back"}, shortWait, kTimedOut, 0, false},
      {"replies with another identifier or sequence, then the true one",
       {"foreign+wrong-seq+wait:100+reply"}, shortWait, kSuccess, 90, false},
      {"unreachable quoting a request to another address",
       {"unreach-elsewhere"}, shortWait, kTimedOut, 0, false},
      {"oversize reply of another program, then the true one",
       {"oversize-foreign+wait:100+reply"}, shortWait, kSuccess, 90, false},
  };
  // clang-format on
  for (const PeerFamily& family : kPeerFamilies) {
  for (const std::string kind : {"raw", "dgram"}) {
    for (const auto& mode : kModes) {
      if (!Pings(mode, family)) continue;
      for (const ForgedCase& c : cases) {
        if (c.sweepOnly && !mode.empty()) continue;
        SCOPED_TRACE(kind + " " + Args(mode) + " " + family.host + " " + c.name);
        auto peer = link.StartPeer(PeerArgs(family, c.scripts));
        std::vector<std::string> args = With(mode, {"--socket", kind});
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(family.host);
        const CliResult r = RunCli(args, "", client);
        std::smatch match;
        const bool matched =
            std::regex_match(r.out, match, std::regex(family.pattern + c.outcome));
        EXPECT_TRUE(matched) << r.out << r.err;
        EXPECT_EQ(r.exitCode, c.outcome == kSuccess ? 0 : 1);
        if (matched && c.outcome == kSuccess) {
          EXPECT_GE(std::stod(match[1].str()), c.minRoundTripMs) << r.out;
        }
        EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
      }
    }
  }
  }
}

// Answers that concern the request but cannot be taken end the window's
// run at that address with the error display's text, over both kinds of
// socket: another type quoting the request, an echo reply too long for the
// reply area. Nothing after it is pinged.
TEST_F(CliPeer, UntakableAnswersEndTheRun) {
  netns::PeerLink& link = *link_;
  link.client.AllowPingSockets();
  const struct {
    const char* script;
    std::string message;
  } cases[] = {
      {"param-problem", "Non-echo type response received"},
      {"oversize", "Message too long"},
  };
  for (const PeerFamily& f : kPeerFamilies) {
    for (const std::string kind : {"raw", "dgram"}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(f.host + " " + kind + " " + c.script);
        auto peer = link.StartPeer(With(f.peerOptions, {"reply", c.script}));
        const CliResult r = RunCli(
            {"--sequential", "--socket", kind, "-t", "2000", f.host, f.host, f.host}, "",
            client);
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_TRUE(std::regex_match(r.out, std::regex(f.pattern + kSuccess))) << r.out;
        EXPECT_EQ(r.err, "batchping-cli: " + f.host + ": " + c.message + "\n");
        EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
      }
    }
  }
}

// ::1 in the window's run over both kinds of socket, beside IPv4 items and
// listed as inet_ntop writes it; with loopback silent, its time-out.
TEST(CliLoopback, SequentialPingsIpv6Loopback) {
  REQUIRE_NETNS();
  netns::Namespace answering("cliv6");
  answering.AllowPingSockets();
  CliPlace inside;
  inside.netns = answering.Name();
  SilentLoopback silent;
  silent.ns.AllowPingSockets();
  for (const std::string kind : {"raw", "dgram"}) {
    SCOPED_TRACE(kind);
    const CliResult r = RunCli(
        {"--sequential", "--socket", kind, "::1", "127.0.0.1", "0:0::0:1"}, "", inside);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex("::1" + kSuccess + "127\\.0\\.0\\.1" + kSuccess + "::1" + kSuccess)))
        << r.out;
    EXPECT_EQ(r.err, "");

    const CliResult quiet =
        RunCli({"--sequential", "--socket", kind, "-t", "200", "::1"}, "", silent.place);
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.out, "::1" + kTimedOut);
  }
}

// A sweep asks a silent address again with --retries and reports the first
// answer; and it writes each line as soon as it is known: the first line
// can be read while the second address still waits for its time-out.
TEST_F(CliPeer, SweepRetriesAndStreamsLines) {
  netns::PeerLink& link = *link_;
  const std::string host = netns::PeerLink::kPeerAddress;

  auto thirdTime = link.StartPeer({"none", "none", "reply"});
  const CliResult retried = RunCli({"-t", "300", "--retries", "2", host}, "", client);
  EXPECT_EQ(retried.exitCode, 0);
  EXPECT_TRUE(std::regex_match(retried.out, std::regex("192\\.0\\.2\\.2" + kSuccess)))
      << retried.out;
  EXPECT_EQ(thirdTime->Wait(kHangGuardMs), 0);  // asked three times

  // The second address's wait outlasts any delay of this test; once its
  // request reached the peer, a stop ends it at once with its time-out
  // line.
  auto once = link.StartPeer({"reply", "none"});
  netns::IcmpWatch requests(link.peer);
  CliProcess cli({"-t", "600000", host, host}, "", client);
  const std::optional<std::string> first = cli.ReadLine(kHangGuardMs);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::regex_match(*first + "\n", std::regex("192\\.0\\.2\\.2" + kSuccess)));
  ASSERT_TRUE(requests.WaitFor(2));
  EXPECT_FALSE(cli.Wait(0).has_value());  // the second address still waits
  ::kill(cli.Pid(), SIGINT);
  const CliResult rest = cli.Finish();
  EXPECT_EQ(rest.exitCode, 130);
  EXPECT_EQ(rest.out, host + kTimedOut);
  EXPECT_EQ(once->Wait(kHangGuardMs), 0);
}

// The window's run: a stop signal while the first of three pings waits for
// its time-out (its request seen at the peer, which answers nothing): the
// wait runs to its end, that line is printed, nothing more is pinged.
TEST_F(CliPeer, SignalStopsAfterThePingUnderWay) {
  const std::string host = netns::PeerLink::kPeerAddress;
  for (const auto& [signo, exitCode] :
       {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(signo);
    netns::IcmpWatch requests(link_->peer);
    CliProcess cli({"--sequential", "-t", "3000", host, host, host}, "", client);
    ASSERT_TRUE(requests.WaitFor(1));
    ::kill(cli.Pid(), signo);
    const CliResult r = cli.Finish();
    EXPECT_EQ(r.exitCode, exitCode);
    EXPECT_EQ(r.out, host + kTimedOut);
    EXPECT_EQ(r.err, "");
    EXPECT_GE(r.elapsedMs, 3000);  // the interrupted wait went on to its end
    requests.WaitFor(2, {}, 0);
    EXPECT_EQ(requests.Seen(), 1u);
  }
}

// A sweep of silent addresses (loopback with echo ignored): a stop signal
// ends the sending and, at once, the waits of the requests already sent:
// they get their lines as time-outs, in order, then the exit tells the
// signal (their minute's wait would outlast the test's patience).
TEST(CliLoopback, SignalStopsTheSweepAfterRequestsSent) {
  REQUIRE_NETNS();
  netns::Namespace ns("clistop");
  ns.Sysctl("net/ipv4/icmp_echo_ignore_all", "1");
  CliPlace place;
  place.netns = ns.Name();
  // On three sender threads too: the lines still a prefix of the list.
  for (const auto& [signo, exitCode, threads] :
       {std::tuple{SIGINT, 130, "1"}, std::tuple{SIGTERM, 143, "1"},
        std::tuple{SIGINT, 130, "3"}}) {
    SCOPED_TRACE(std::to_string(signo) + ", " + threads + " thread(s)");
    netns::IcmpWatch requests(ns);
    CliProcess cli({"--threads", threads, "--rate", "200", "-t", "60000", "127.16.0.0/20"},
                   "", place);
    ASSERT_TRUE(requests.WaitFor(20));
    ::kill(cli.Pid(), signo);
    const CliResult r = cli.Finish();
    EXPECT_EQ(r.exitCode, exitCode);
    EXPECT_EQ(r.err, "");
    std::string expected;
    for (int host = 1; expected.size() < r.out.size() && host < 4095; ++host) {
      expected += "127.16." + std::to_string(host / 256) + "." +
                  std::to_string(host % 256) + kTimedOut;
    }
    EXPECT_EQ(r.out, expected);  // a prefix of the list, in order
    const auto lines = std::count(r.out.begin(), r.out.end(), '\n');
    // One sender sends in list order, so every request seen has its line;
    // several may have sent past an address not yet sent, which ends the
    // prefix.
    EXPECT_GE(lines, std::string(threads) == "1" ? 20 : 1);
    EXPECT_LT(lines, 4094);
  }
}

// A signal while the items are still being read stops the program before
// anything is sent, although the run clears its stop flag when it starts.
TEST(CliLoopback, SignalBeforeTheRunSendsNothing) {
  REQUIRE_RAW_SOCKETS();
  CliProcess cli({"127.0.0.1", "-f", "-"}, "127.0.0.2\n", {}, /*keepInputOpen=*/true);
  ASSERT_TRUE(cli.WaitInputTaken());  // the cli now waits for more standard input
  ::kill(cli.Pid(), SIGINT);
  const CliResult r = cli.Finish();
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_EQ(r.out, "");
}

// Input without end: one line that never ends, stopped by a signal, and an
// endless stream of one address, ended by the address cap. Both in bounded
// memory (the address space limit), neither aborting.
TEST(CliLimits, EndlessLineStopsOnSignal) {
  CliPlace limited;
  limited.memoryLimit = kMemoryLimit;
  CliProcess cli({"127.0.0.1", "-f", "/dev/zero"}, "", limited);
  ASSERT_TRUE(cli.WaitForBytesRead(1 << 20));  // well into the line
  ::kill(cli.Pid(), SIGINT);
  const CliResult r = cli.Finish();
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(CliLimits, AddressCapEndsEndlessStream) {
  constexpr std::uint64_t kCap = 16777216;
  std::string block;
  for (int i = 0; i < 6553; ++i) block += "127.0.0.1\n";
  CliPlace limited;
  limited.memoryLimit = kMemoryLimit;
  CliProcess cli({"-t", "0", "-f", "-"}, "", limited, /*keepInputOpen=*/true);
  const std::uint64_t bound = (kCap + 100000) * 10;
  // Under AddressSanitizer the stream is cut short by a signal after a while
  // (either way passes); elsewhere only a hang ends the feeding before the cap.
  const CliProcess::Fed fed = cli.Feed(block, bound, kSanitized ? 12000 : kHangGuardMs);
  if (kSanitized && !fed.closed && fed.bytes < bound) {
    // Too slow to reach the cap here: the reading must still stop at once.
    ::kill(cli.Pid(), SIGINT);
    const CliResult r = cli.Finish();
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_EQ(r.out, "");
    std::printf("address cap not reached after %llu lines; stopped by SIGINT\n",
                static_cast<unsigned long long>(fed.bytes / 10));
    return;
  }
  const CliResult r = cli.Finish();
  EXPECT_TRUE(fed.closed);  // the cli stopped reading and closed its input
  EXPECT_GT(fed.bytes, kCap * 10);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("batchping-cli: more than 16777216 addresses in one call\n", 0),
            0u)
      << r.err.substr(0, 200);
}

// A 10 MB line is refused without being copied whole anywhere; the next
// line is pinged.
TEST(CliLimits, HugeLineIsShownCutShort) {
  ItemFile file(std::string(10 << 20, '1') + "\n127.0.0.1\n");
  const CliResult r = RunCli({"-f", file.path});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "batchping-cli: " + file.path + ":1: " + std::string(40, '1') +
                       "... (10485760 bytes): " + kTooLong + "\n");
}

// Outputs that fail: exit 4 with the reason. The window's run ends with the
// ping whose line could not be written; a sweep stops at the first write,
// long before the /16 is through (requests counted by a raw socket that
// sees every echo request of a namespace of the test's own).
TEST(CliOutput, FailedWriteEndsTheRun) {
  REQUIRE_NETNS();
  netns::Namespace ns("cli");
  int sniffer = -1;
  {
    netns::ScopedEnter inside(ns);
    sniffer = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  }
  ASSERT_GE(sniffer, 0);
  const std::vector<std::string> two = {"-t", "1", "127.0.0.1", "127.0.0.2"};
  const std::vector<std::string> block = {"--rate", "1000", "127.0.0.0/16"};
  const struct {
    std::vector<std::string> args;
    std::string stdoutFile;
    std::string reason;
    int minRequests, maxRequests;
  } cases[] = {
      {With({"--sequential"}, two), "/dev/full", "No space left on device", 1, 1},
      {With({"--sequential"}, two), kClosed, "Bad file descriptor", 1, 1},
      {block, "/dev/full", "No space left on device", 1, 100},
      {block, kClosed, "Bad file descriptor", 1, 100},
      {{"--help"}, "/dev/full", "No space left on device", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Args(c.args) + " > " + c.stdoutFile);
    CliPlace place;
    place.netns = ns.Name();
    place.stdoutFile = c.stdoutFile;
    const CliResult r = RunCli(c.args, "", place);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "batchping-cli: cannot write the results: " + c.reason + "\n");
    std::map<std::string, int> requests;  // echo requests by destination
    int total = 0;
    unsigned char datagram[1500];
    for (ssize_t n; (n = ::recv(sniffer, datagram, sizeof datagram, 0)) > 0;) {
      const std::size_t ihl = (datagram[0] & 15u) * 4u;
      if (static_cast<std::size_t>(n) > ihl && datagram[ihl] == 8) {
        requests[std::to_string(datagram[16]) + "." + std::to_string(datagram[17]) + "." +
                 std::to_string(datagram[18]) + "." + std::to_string(datagram[19])]++;
        ++total;
      }
    }
    EXPECT_GE(total, c.minRequests);
    EXPECT_LE(total, c.maxRequests);
    if (total > 0) {
      EXPECT_EQ(requests.begin()->first, "127.0.0.1");
    }
    for (const auto& [address, count] : requests) EXPECT_EQ(count, 1) << address;
  }
  ::close(sniffer);
}

}  // namespace
