#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/CliProcess.h"
#include "tests/netns/Netns.h"
#include "tests/support/Privileges.h"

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

// A temporary item file, removed again.
struct ItemFile {
  explicit ItemFile(const std::string& content) {
    path = ::testing::TempDir() + "cli_items_" + std::to_string(::getpid()) + ".txt";
    std::ofstream(path) << content;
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
}

// On loopback the client's own request counts as the echo, so success
// lines may name 127.0.0.1 for any 127.x address; time-out lines (negative
// time-out) name each address exactly as listed.
TEST(CliLoopback, PingsListAndRunsInOrder) {
  REQUIRE_RAW_SOCKETS();
  const std::string anySuccess = "127\\.0\\.0\\.[0-9]+" + kSuccess;
  const struct {
    std::vector<std::string> args;
    std::string outPattern;
    int exitCode;
  } cases[] = {
      {{"127.0.0.1", "127.0.0.2"}, "127\\.0\\.0\\.1" + kSuccess + anySuccess, 0},
      {{"127.0.0.1+0"}, "127\\.0\\.0\\.1" + kSuccess, 0},
      {{"--timeout", "500", "127.0.0.250+10"},
       anySuccess + anySuccess + anySuccess + anySuccess + anySuccess + anySuccess,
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
  const std::string items = "# lab hosts\n\n127.0.0.1\r\n   \n127.0.0.20+1\n#127.0.0.9\n";
  const std::string expected = "127.0.0.5" + kTimedOut + "127.0.0.1" + kTimedOut +
                               "127.0.0.20" + kTimedOut + "127.0.0.21" + kTimedOut;
  ItemFile file(items);
  const CliResult fromFile = RunCli({"-t", "-1", "127.0.0.5", "--file", file.path});
  EXPECT_EQ(fromFile.exitCode, 1);
  EXPECT_EQ(fromFile.out, expected);

  const CliResult fromStdin = RunCli({"-t", "-1", "127.0.0.5", "-f", "-"}, items);
  EXPECT_EQ(fromStdin.exitCode, 1);
  EXPECT_EQ(fromStdin.out, expected);

  const CliResult empty = RunCli({"-f", "-"}, "# nothing\n\n");
  EXPECT_EQ(empty.exitCode, 2);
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

}  // namespace
