// batchping-cli's counts, loops, statistics, filters and probe options
// against the scripted peer in a namespace.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "run/ResultFormat.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Netns.h"

namespace {

using Json = nlohmann::json;

using PeerFixture = CliPeerFixture;

// A peer that answers every other probe: each probe its own record in
// order, the statistics counting what it answered, in every form, and the
// filters keeping the probes (and the summary) each asks for.
TEST_F(PeerFixture, CountsStatisticsAndFilters) {
  const std::vector<std::string> everyOther = {"reply", "none", "reply", "none"};
  const std::vector<std::string> base = {"-c", "4", "-p", "150", "-t", "300"};
  const std::regex stats(
      "batchping-cli: 192\\.0\\.2\\.2: 4 sent, 2 received, 50% loss, rtt "
      "min/avg/max/stddev [0-9]+\\.[0-9]{3}/[0-9]+\\.[0-9]{3}/[0-9]+\\.[0-9]{3}/"
      "[0-9]+\\.[0-9]{3} ms\n");
  const struct {
    std::vector<std::string> extra;
    std::vector<std::string> outcomes;  // per record: outcome or "summary"
  } cases[] = {
      {{"--format", "jsonl"}, {"echo", "timeout", "echo", "timeout", "summary"}},
      {{"--format", "jsonl", "-a"}, {"echo", "echo", "summary"}},
      {{"--format", "jsonl", "-u"}, {"timeout", "timeout"}},
      {{"--format", "csv"}, {"echo", "timeout", "echo", "timeout", "summary"}},
      {{"--format", "csv", "-u"}, {"timeout", "timeout"}},
      {{}, {"[0], ", "[1], timed out", "[2], ", "[3], timed out"}},
      // In text the item alone, once: at its first echo; never for -u, as
      // it answered.
      {{"-a"}, {"192.0.2.2"}},
      {{"-u"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(host);
    SCOPED_TRACE(::testing::PrintToString(args));
    auto peer = link->StartPeer(everyOther);
    const CliResult r = RunCli(args, "", client);
    EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
    EXPECT_EQ(r.exitCode, 0) << r.err;  // the address answered
    std::vector<std::string> lines = SplitLines(r.out);
    const bool csv = c.extra.size() > 1 && c.extra[1] == "csv";
    if (csv) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), std::string(batchping::kProbeCsvHeader));
      lines.erase(lines.begin());
    }
    ASSERT_EQ(lines.size(), c.outcomes.size()) << r.out;
    std::uint32_t echoProbe = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      EXPECT_NE(line.find("192.0.2.2"), std::string::npos) << line;
      if (c.extra.empty() || c.extra[0] != "--format") {
        EXPECT_NE(line.find(c.outcomes[i]), std::string::npos) << line;
        continue;
      }
      if (csv) {
        const std::string outcome = line.substr(line.find(',', 10) + 1);
        EXPECT_EQ(outcome.rfind(c.outcomes[i] + ",", 0), 0u) << line;
        if (c.outcomes[i] == "summary") {
          EXPECT_EQ(line.substr(line.find("summary")).substr(0, 20), "summary,,,,,,4,2,50,");
        }
        continue;
      }
      const Json record = Json::parse(line);
      EXPECT_EQ(record["outcome"], c.outcomes[i]);
      if (c.outcomes[i] == "summary") {
        EXPECT_EQ(record["sent"], 4);
        EXPECT_EQ(record["received"], 2);
        EXPECT_EQ(record["loss_pct"], 50.0);
        EXPECT_LE(record["rtt_min_us"].get<int>(), record["rtt_avg_us"].get<int>());
        EXPECT_LE(record["rtt_avg_us"].get<int>(), record["rtt_max_us"].get<int>());
      } else {
        // Probes are numbered from 0 in order; echoes on the even ones.
        const std::uint32_t probe = record["probe"];
        if (c.outcomes[i] == "echo") {
          EXPECT_EQ(probe, echoProbe);
          echoProbe += 2;
          EXPECT_GT(record["rtt_us"].get<int>(), 0);
        } else {
          EXPECT_EQ(probe % 2, 1u);
        }
      }
    }
    // Text: the statistics on standard error, unless filtered away.
    const bool textStats = c.extra.empty() || c.extra[0] == "-a";
    if (textStats) {
      EXPECT_TRUE(std::regex_match(r.err, stats)) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// A loop runs until stopped; Ctrl+C then prints the statistics of every
// probe that got its outcome, and the summary says it was interrupted.
TEST_F(PeerFixture, LoopStopsWithStatistics) {
  auto peer = link->StartPeer(std::vector<std::string>(40, "reply"));
  CliProcess cli({"-l", "-p", "100", "--summary", host}, "", client);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(cli.ReadLine(kHangGuardMs).has_value());
  ::kill(cli.Pid(), SIGINT);
  const CliResult r = cli.Finish();
  EXPECT_EQ(r.exitCode, 130);
  const std::size_t probes = 5 + SplitLines(r.out).size();
  const std::string sent = std::to_string(probes);
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("batchping-cli: 192\\.0\\.2\\.2: " + sent + " sent, " + sent +
                        " received, 0% loss, rtt min/avg/max/stddev [0-9./]+ ms\n")))
      << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("batchping-cli: " + sent + " probes: " + sent +
                        " echo; .*; interrupted\n$")))
      << r.err;
  peer->Stop();
}

// Each probe option as the peer sees the request; the defaults are the
// window's: TTL 128, no TOS, 52 bytes of ICMP.
TEST_F(PeerFixture, ProbeOptionsOnTheWire) {
  // IPv6: ttl is the hop limit, tos the traffic class.
  const std::string host6 = netns::PeerLink::kPeerAddress6;
  const struct {
    bool v6;
    std::vector<std::string> options;
    std::string seen;
  } cases[] = {
      {false, {}, "from 192.0.2.1 ttl 128 tos 0 size 52"},
      {false, {"--ttl", "7", "--tos", "32"}, "from 192.0.2.1 ttl 7 tos 32 size 52"},
      {false, {"-S", "192.0.2.1", "-I", "veth0"}, "from 192.0.2.1 ttl 128 tos 0 size 52"},
      {false, {"-s", "100"}, "from 192.0.2.1 ttl 128 tos 0 size 108"},
      {false, {"-s", "8", "--socket", "dgram"}, "from 192.0.2.1 ttl 128 tos 0 size 16"},
      {false, {"-s", "996"}, "from 192.0.2.1 ttl 128 tos 0 size 1004"},
      {true, {}, "from 2001:db8::1 ttl 128 tos 0 size 52"},
      {true, {"--ttl", "7", "--tos", "32"}, "from 2001:db8::1 ttl 7 tos 32 size 52"},
      {true, {"--ttl", "9", "--socket", "dgram"}, "from 2001:db8::1 ttl 9 tos 0 size 52"},
      {true, {"-S", "2001:db8::1", "-I", "veth0"}, "from 2001:db8::1 ttl 128 tos 0 size 52"},
      {true, {"-s", "8", "--socket", "dgram"}, "from 2001:db8::1 ttl 128 tos 0 size 16"},
      {true, {"-s", "976"}, "from 2001:db8::1 ttl 128 tos 0 size 984"},
  };
  link->client.AllowPingSockets();  // for the datagram socket's rows
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    auto peer = c.v6 ? link->StartPeer({"--ipv6", "--describe", "reply"})
                     : link->StartPeer({"--describe", "reply"});
    std::vector<std::string> args = c.options;
    args.push_back(c.v6 ? host6 : host);
    const CliResult r = RunCli(args, "", client);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::optional<std::string> seen = peer->ReadLine(kHangGuardMs);
    ASSERT_TRUE(seen.has_value());
    EXPECT_NE(seen->find(c.seen), std::string::npos) << *seen;
    EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
  }
  // Refused: an address the host does not have, an interface it lacks, a
  // source over a datagram socket.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } refused[] = {
      {{"-S", "192.0.2.77", host},
       4,
       "batchping-cli: -S 192.0.2.77: not an address of this host (Cannot assign requested "
       "address)\n"},
      {{"-I", "eth9", host}, 3,
       "batchping-cli: --interface: no such interface: eth9\nTry 'batchping-cli --help'.\n"},
      {{"--socket", "dgram", "-S", "192.0.2.1", host}, 4,
       "batchping-cli: a source address needs a raw ICMP socket\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CliResult r = RunCli(c.args, "", client);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
