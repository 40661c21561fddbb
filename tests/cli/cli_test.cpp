#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/CompactList.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/Netns.h"
#include "tests/support/Privileges.h"

using namespace batchping;

namespace {

const std::string kSuccess = "  成功  耗时\\(毫秒\\)：[0-9]+\n";  // as a pattern
const std::string kTimedOut = "  超时  \n";
const std::string kUnreachable = "  地址错误  \n";
const std::string kOther = "  其他未知错误  \n";
const std::string kInvalid = "你输入的IP不合法。";

std::string Args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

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

TEST(CliUsage, BadUsageExitsTwoWithUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-t"},
      {"127.0.0.1", "--timeout"},
      {"-t", "12a", "127.0.0.1"},
      {"-t", "1.5", "127.0.0.1"},
      {"-t", "", "127.0.0.1"},
      {"-t", "-", "127.0.0.1"},
      {"--bogus", "127.0.0.1"},
      {"-h"},
      {"-f"},
      {"-f", "/nonexistent/items.txt", "127.0.0.1"},
      {"-f", "/", "127.0.0.1"},
      {"-t", "5"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(Args(args));
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: batchping-cli"), std::string::npos) << r.err;
  }
  // An unreadable standard input is an unreadable item file.
  for (const std::string& stdinFile : {std::string("/"), kClosed}) {
    SCOPED_TRACE(stdinFile);
    CliPlace place;
    place.stdinFile = stdinFile;
    const CliResult r = RunCli({"127.0.0.1", "-f", "-"}, "", place);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("batchping-cli: cannot read standard input: ", 0), 0u) << r.err;
  }
  const CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(
      help.out.rfind("Usage: batchping-cli [-t MS | --timeout MS] [-f FILE | --file FILE]"
                     " ADDRESS[+N] ...\n",
                     0),
      0u);
  EXPECT_EQ(help.err, "");
}

// Invalid items stop everything before the first ping: a valid first item
// would otherwise print its line.
TEST(CliUsage, InvalidItemsExitThreeAndSendNothing) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"127.0.0.1", "1.2.3"}, "batchping-cli: 1.2.3: " + kInvalid + "\n"},
      {{"127.0.0.1", "127.0.0.1+256", "127.0.0.1+"},
       "batchping-cli: 127.0.0.1+256: " + kInvalid +
           "\nbatchping-cli: 127.0.0.1+: " + kInvalid + "\n"},
      {{"127.0.0.1+-1"}, "batchping-cli: 127.0.0.1+-1: " + kInvalid + "\n"},
      {{"127.0.0.1+1+1"}, "batchping-cli: 127.0.0.1+1+1: " + kInvalid + "\n"},
      {{"127.0.0.1", "-"}, "batchping-cli: -: " + kInvalid + "\n"},
      {{"127.0.0.1", " 127.0.0.1"}, "batchping-cli:  127.0.0.1: " + kInvalid + "\n"},
      {{"127.0.0.1", "127.0.0.1\x1b[2J"},
       "batchping-cli: 127.0.0.1\\x1B[2J: " + kInvalid + "\n"},
      // Invisible causes made visible: byte-order mark, trailing blanks, bytes
      // that are no UTF-8, a C1 control (CSI), the backslash itself.
      {{"\xEF\xBB\xBF"
        "127.0.0.1"},
       "batchping-cli: \\xEF\\xBB\\xBF127.0.0.1: " + kInvalid + "\n"},
      {{"127.0.0.1 "}, "batchping-cli: 127.0.0.1\\x20: " + kInvalid + "\n"},
      {{"127.0.0.1 \t"}, "batchping-cli: 127.0.0.1\\x20\\x09: " + kInvalid + "\n"},
      {{"127.0.0.1\xFF\xC0\xAF"},
       "batchping-cli: 127.0.0.1\\xFF\\xC0\\xAF: " + kInvalid + "\n"},
      {{"\xC2\x9B"
        "2J\\"},
       "batchping-cli: \\xC2\\x9B2J\\x5C: " + kInvalid + "\n"},
      {{"一.二.三.四"}, "batchping-cli: 一.二.三.四: " + kInvalid + "\n"},
      // Longer than 64 bytes: invalid even when the address is, and cut short
      // at a character boundary.
      {{std::string(56, '0') + "127.0.0.1"},
       "batchping-cli: " + std::string(40, '0') + "... (65 bytes): " + kInvalid + "\n"},
      {{[] {
         std::string text;
         for (int i = 0; i < 30; ++i) text += "一";
         return text;
       }()},
       [] {
         std::string shown = "batchping-cli: ";
         for (int i = 0; i < 13; ++i) shown += "一";  // 39 bytes
         return shown + "... (90 bytes): " + kInvalid + "\n";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Args(c.args));
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  ItemFile file("127.0.0.1\n\n1.2.3\n");
  const CliResult r = RunCli({"-f", file.path});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "batchping-cli: " + file.path + ":3: 1.2.3: " + kInvalid + "\n");

  // A file saved with a byte-order mark, under a name holding ESC, with more
  // invalid items than are listed.
  std::string content =
      "\xEF\xBB\xBF"
      "127.0.0.1\r\n";
  for (int i = 0; i < 149; ++i) content += "x\n";
  ItemFile marked(content, "\x1b[2J.txt");
  const std::string shownPath =
      marked.path.substr(0, marked.path.size() - 8) + "\\x1B[2J.txt";
  const CliResult many = RunCli({"-f", marked.path, "127.0.0.1"});
  EXPECT_EQ(many.exitCode, 3);
  EXPECT_EQ(many.out, "");
  EXPECT_EQ(
      many.err.rfind("batchping-cli: " + shownPath +
                         ":1: \\xEF\\xBB\\xBF127.0.0.1: " + kInvalid +
                         "\nbatchping-cli: " + shownPath + ":2: x: " + kInvalid + "\n",
                     0),
      0u)
      << many.err;
  const std::string tail = "batchping-cli: " + shownPath + ":100: x: " + kInvalid +
                           "\nbatchping-cli: ... and 50 more invalid items\n";
  ASSERT_GE(many.err.size(), tail.size());
  EXPECT_EQ(many.err.substr(many.err.size() - tail.size()), tail);
  EXPECT_EQ(std::count(many.err.begin(), many.err.end(), '\n'), 101);
}

// Every line names the address pinged: a success only comes from that
// address's own reply; time-out lines (negative time-out) name each address
// exactly as listed.
TEST(CliLoopback, PingsListAndRunsInOrder) {
  REQUIRE_RAW_SOCKETS();
  const auto success = [](int last) {
    return "127\\.0\\.0\\." + std::to_string(last) + kSuccess;
  };
  const struct {
    std::vector<std::string> args;
    std::string outPattern;
    int exitCode;
  } cases[] = {
      {{"127.0.0.1", "127.0.0.2"}, success(1) + success(2), 0},
      {{"127.0.0.1+0"}, "127\\.0\\.0\\.1" + kSuccess, 0},
      {{"--timeout", "500", "127.0.0.250+10"},
       success(250) + success(251) + success(252) + success(253) + success(254) +
           success(255),
       0},
      {{"-t", "-5", "127.0.0.010+2", "127.0.0.255+9"},
       "127\\.0\\.0\\.010" + kTimedOut + "127\\.0\\.0\\.11" + kTimedOut +
           "127\\.0\\.0\\.12" + kTimedOut + "127\\.0\\.0\\.255" + kTimedOut,
       1},
      {{"-t", "-99999999999999999999", "127.0.0.3"}, "127\\.0\\.0\\.3" + kTimedOut, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Args(c.args));
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.outPattern))) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliLoopback, ItemsFromFileAndStandardInput) {
  REQUIRE_RAW_SOCKETS();
  const std::string longest = std::string(55, '0') + "127.0.0.1";  // 64 bytes: valid
  const std::string items =
      "# lab hosts\n\n127.0.0.1\r\n   \n127.0.0.20+1\n#127.0.0.9\n" + longest +
      "\r\n \t\r\n#" + std::string(100, '#') + "\n";
  const std::string expected = "127.0.0.5" + kTimedOut + "127.0.0.1" + kTimedOut +
                               "127.0.0.20" + kTimedOut + "127.0.0.21" + kTimedOut +
                               longest + kTimedOut;
  ItemFile file(items);
  const CliResult fromFile = RunCli({"-t", "-1", "127.0.0.5", "--file", file.path});
  EXPECT_EQ(fromFile.exitCode, 1);
  EXPECT_EQ(fromFile.out, expected);

  const CliResult fromStdin = RunCli({"-t", "-1", "127.0.0.5", "-f", "-"}, items);
  EXPECT_EQ(fromStdin.exitCode, 1);
  EXPECT_EQ(fromStdin.out, expected);

  const CliResult empty = RunCli({"-f", "-"}, "# nothing\n\n");
  EXPECT_EQ(empty.exitCode, 2);

  // Lines that arrive in pieces, the last one without a LF.
  CliProcess pieces({"-t", "-1", "-f", "-"}, "127.0.0.", {}, /*keepInputOpen=*/true);
  for (const char* piece : {"2\r", "\n127.0", ".0.3"}) {
    ::usleep(100 * 1000);
    pieces.Write(piece);
  }
  const CliResult pieced = pieces.Finish();
  EXPECT_EQ(pieced.exitCode, 1);
  EXPECT_EQ(pieced.out, "127.0.0.2" + kTimedOut + "127.0.0.3" + kTimedOut);
}

// A failing ping ends the run with the error display's text: in a fresh
// namespace 192.0.2.1 has no route; without raw-socket rights nothing can
// be sent at all.
TEST(CliFailure, FailedPingEndsRunWithMessage) {
  REQUIRE_RAW_SOCKETS();
  CliPlace fresh;
  fresh.freshNetns = true;
  const CliResult unreachable =
      RunCli({"127.0.0.1", "192.0.2.1", "127.0.0.2"}, "", fresh);
  EXPECT_EQ(unreachable.exitCode, 4);
  EXPECT_TRUE(std::regex_match(unreachable.out, std::regex("127\\.0\\.0\\.1" + kSuccess)))
      << unreachable.out;
  EXPECT_EQ(unreachable.err, "Socket Error # 10051\r\nNetwork is unreachable.\n");

  CliPlace nobody;
  nobody.unprivileged = true;
  const CliResult noRights = RunCli({"127.0.0.1"}, "", nobody);
  if (noRights.exitCode == 127 && noRights.err.empty()) {
    GTEST_SKIP() << "the user nobody cannot run " << BP_CLI_PATH;
  }
  EXPECT_EQ(noRights.exitCode, 4);
  EXPECT_EQ(noRights.out, "");
  EXPECT_EQ(noRights.err, "Cannot allocate socket.\n");
}

TEST(CliPeer, OutcomesAndExitCodes) {
  REQUIRE_NETNS();
  netns::PeerLink link;
  const std::string host = netns::PeerLink::kPeerAddress;
  CliPlace client;
  client.netns = link.client.Name();

  auto peer = link.StartPeer({"reply", "none", "unreach", "ttl-exceeded"});
  const CliResult mixed = RunCli({"-t", "400", host, host, host, host}, "", client);
  EXPECT_EQ(mixed.exitCode, 1);
  EXPECT_TRUE(std::regex_match(
      mixed.out,
      std::regex("192\\.0\\.2\\.2" + kSuccess + "192\\.0\\.2\\.2" + kTimedOut +
                 "192\\.0\\.2\\.2" + kUnreachable + "192\\.0\\.2\\.2" + kOther)))
      << mixed.out;
  EXPECT_EQ(mixed.err, "");
  EXPECT_EQ(peer->Wait(5000), 0);

  auto echoing = link.StartPeer({"wait:50+reply", "reply"});
  const CliResult allEchoed = RunCli({"-t", "2000", host + "+0", host}, "", client);
  EXPECT_EQ(allEchoed.exitCode, 0);
  EXPECT_TRUE(
      std::regex_match(allEchoed.out, std::regex("(192\\.0\\.2\\.2" + kSuccess + "){2}")))
      << allEchoed.out;
  EXPECT_EQ(echoing->Wait(5000), 0);
}

// A stop signal while the first of three pings waits for its time-out: the
// wait runs to its end, that line is printed, nothing more is pinged.
TEST(CliPeer, SignalStopsAfterThePingUnderWay) {
  REQUIRE_NETNS();
  netns::PeerLink link;  // no peer started: nothing answers
  const std::string host = netns::PeerLink::kPeerAddress;
  CliPlace client;
  client.netns = link.client.Name();
  for (const auto& [signo, exitCode] :
       {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(signo);
    CliProcess cli({"-t", "1500", host, host, host}, "", client);
    ASSERT_TRUE(cli.WaitForSocket(5000));
    ::usleep(200 * 1000);  // well inside the wait
    ::kill(cli.Pid(), signo);
    const CliResult r = cli.Finish();
    EXPECT_EQ(r.exitCode, exitCode);
    EXPECT_EQ(r.out, host + kTimedOut);
    EXPECT_EQ(r.err, "");
    EXPECT_GE(r.elapsedMs, 1500);  // the interrupted wait went on to its end
  }
}

// A signal while the items are still being read stops the program before
// anything is sent, although the run clears its stop flag when it starts.
TEST(CliLoopback, SignalBeforeTheRunSendsNothing) {
  REQUIRE_RAW_SOCKETS();
  CliProcess cli({"127.0.0.1", "-f", "-"}, "127.0.0.2\n", {}, /*keepInputOpen=*/true);
  ::usleep(500 * 1000);  // the cli now waits for more standard input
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
  ::usleep(500 * 1000);
  ::kill(cli.Pid(), SIGINT);
  const CliResult r = cli.Finish(5000);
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
  CliProcess cli({"-t", "-1", "-f", "-"}, "", limited, /*keepInputOpen=*/true);
  const std::uint64_t bound = (kCap + 100000) * 10;
  const CliProcess::Fed fed = cli.Feed(block, bound, kSanitized ? 12000 : 20000);
  if (kSanitized && !fed.closed && fed.bytes < bound) {
    // Too slow to reach the cap here: the reading must still stop at once.
    ::kill(cli.Pid(), SIGINT);
    const CliResult r = cli.Finish(5000);
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_EQ(r.out, "");
    std::printf("address cap not reached after %llu lines; stopped by SIGINT\n",
                static_cast<unsigned long long>(fed.bytes / 10));
    return;
  }
  const CliResult r = cli.Finish(5000);
  EXPECT_TRUE(fed.closed);  // the cli stopped reading and closed its input
  EXPECT_GT(fed.bytes, kCap * 10);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("batchping-cli: more than 16777216 addresses in one call\n", 0),
            0u)
      << r.err.substr(0, 200);
}

// A 10 MB line is refused without being copied whole anywhere.
TEST(CliLimits, HugeLineIsShownCutShort) {
  ItemFile file(std::string(10 << 20, '1') + "\n127.0.0.1\n");
  const CliResult r = RunCli({"-f", file.path});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "batchping-cli: " + file.path + ":1: " + std::string(40, '1') +
                       "... (10485760 bytes): " + kInvalid + "\n");
}

// Outputs that fail: exit 5 with the reason, and the run ends with the ping
// whose line could not be written (counted by a raw socket that sees every
// echo request of a namespace of the test's own).
TEST(CliOutput, FailedWriteEndsTheRun) {
  REQUIRE_NETNS();
  netns::Namespace ns("cli");
  int sniffer = -1;
  {
    netns::ScopedEnter inside(ns);
    sniffer = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  }
  ASSERT_GE(sniffer, 0);
  const struct {
    std::vector<std::string> args;
    std::string stdoutFile;
    std::string reason;
  } cases[] = {
      {{"-t", "-1", "127.0.0.1", "127.0.0.2"}, "/dev/full", "No space left on device"},
      {{"-t", "-1", "127.0.0.1", "127.0.0.2"}, kClosed, "Bad file descriptor"},
      {{"--help"}, "/dev/full", "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Args(c.args) + " > " + c.stdoutFile);
    CliPlace place;
    place.netns = ns.Name();
    place.stdoutFile = c.stdoutFile;
    const CliResult r = RunCli(c.args, "", place);
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err, "batchping-cli: cannot write the results: " + c.reason + "\n");
    std::map<std::string, int> requests;  // echo requests by destination
    unsigned char datagram[1500];
    for (ssize_t n; (n = ::recv(sniffer, datagram, sizeof datagram, 0)) > 0;) {
      const std::size_t ihl = (datagram[0] & 15u) * 4u;
      if (static_cast<std::size_t>(n) > ihl && datagram[ihl] == 8) {
        requests[std::to_string(datagram[16]) + "." + std::to_string(datagram[17]) + "." +
                 std::to_string(datagram[18]) + "." + std::to_string(datagram[19])]++;
      }
    }
    const bool pinged = c.args[0] == "-t";
    EXPECT_EQ(requests, (pinged ? std::map<std::string, int>{{"127.0.0.1", 1}}
                                : std::map<std::string, int>{}));
  }
  ::close(sniffer);
}

// Entries across block boundaries (blocks of 8 bytes, 2 offsets), empty and
// longer than a block, read back, removed and cleared.
TEST(CliCompactList, KeepsEntriesAcrossBlocks) {
  const std::vector<std::string> texts = {"127.0.0.1",       "",  "1.2.3.4",
                                          "255.255.255.255", "0", "10.0.0.1"};
  CompactList list(8);
  for (const std::string& text : texts) list.Append(text);
  ASSERT_EQ(list.Count(), static_cast<int>(texts.size()));
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.At(i), texts[i]) << i;
  EXPECT_THROW(list.At(list.Count()), std::out_of_range);
  EXPECT_THROW(list.At(-1), std::out_of_range);

  list.DeleteAt(2);
  const std::vector<std::string> rest = {"127.0.0.1", "", "255.255.255.255", "0",
                                         "10.0.0.1"};
  ASSERT_EQ(list.Count(), static_cast<int>(rest.size()));
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.At(i), rest[i]) << i;

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  list.Append("192.0.2.1");
  EXPECT_EQ(list.At(0), "192.0.2.1");
}

}  // namespace
