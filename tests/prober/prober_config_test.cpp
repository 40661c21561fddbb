// The prober's configuration and its small parsers, in process: YAML files
// good and bad (the shipped one among them), durations, histogram bounds,
// listen addresses, Accept-Encoding and the probe endpoint's query.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "prober/Exposition.h"
#include "prober/HttpServer.h"
#include "prober/ProbeEndpoint.h"
#include "prober/ProberConfig.h"

namespace batchping {
namespace {

// Parses with defaults of 2000 ms and size 64. They differ from the 1m30s and 100 written in the
// full group below, so an inherited value can be told from one that was set.
std::optional<ProberConfig> Parse(const std::string& yaml, std::string& error) {
  return ParseConfig(yaml, GroupDefaults{2000, 64}, error);
}

TEST(ProberConfig, GoodFilesAndTheirGroups) {
  std::string error;
  const std::optional<ProberConfig> config = Parse(
      "targets:\n"
      "- hosts: [gateway.example.net, 192.0.2.1, '2001:db8::1']\n"
      "  interval: 1m30s\n"
      "  network: ip6\n"
      "  protocol: udp\n"
      "  size: 100\n"
      "  source: 192.0.2.9\n"
      "  tos: 184\n"
      "  all_addresses: true\n"
      "  labels: {site: lab, 'rack': \"r1\"}\n"
      "- hosts:\n"
      "  - host.example\n",
      error);
  ASSERT_TRUE(config) << error;
  ASSERT_EQ(config->groups.size(), 2u);
  const TargetGroup& full = config->groups[0];
  EXPECT_EQ(full.hosts, (std::vector<std::string>{"gateway.example.net", "192.0.2.1", "2001:db8::1"}));
  // 1m30s is 60000 + 30000 ms.
  EXPECT_EQ(full.intervalMs, 90'000u);
  EXPECT_EQ(full.network, NetworkChoice::Ip6);
  // The protocol setting ends up as a socket kind: udp gives Datagram, and a group without the
  // setting gets Auto.
  EXPECT_EQ(full.socket, SocketKind::Datagram);
  EXPECT_EQ(full.size, 100);
  EXPECT_EQ(full.source, "192.0.2.9");
  EXPECT_EQ(full.tos, 184);
  EXPECT_TRUE(full.allAddresses);
  // Labels come back sorted by name: the file has site before rack, the result rack before site.
  EXPECT_EQ(full.labels, (std::vector<std::pair<std::string, std::string>>{{"rack", "r1"},
                                                                           {"site", "lab"}}));
  // What a group leaves out comes from the command line's defaults.
  const TargetGroup& plain = config->groups[1];
  EXPECT_EQ(plain.intervalMs, 2000u);
  EXPECT_EQ(plain.size, 64);
  EXPECT_EQ(plain.network, NetworkChoice::Ip);
  EXPECT_EQ(plain.socket, SocketKind::Auto);
  EXPECT_TRUE(plain.source.empty());

  // An empty file, targets without a value and an empty list are good configurations with no
  // groups. That differs from nullopt, which stands for a file that was refused.
  for (const char* empty : {"", "targets:\n", "targets: []\n"}) {
    const std::optional<ProberConfig> none = Parse(empty, error);
    ASSERT_TRUE(none) << empty << ": " << error;
    EXPECT_TRUE(none->groups.empty());
  }
}

TEST(ProberConfig, ShippedFileIsGoodAndEmpty) {
  std::string error;
  // BP_SOURCE_DIR must expand to a string literal, because it is joined to the path at compile
  // time.
  const std::optional<ProberConfig> config =
      LoadConfigFile(BP_SOURCE_DIR "/packaging/prober.yml", GroupDefaults{}, error);
  ASSERT_TRUE(config) << error;
  EXPECT_TRUE(config->groups.empty());
}

TEST(ProberConfig, BadFilesSayWhereAndWhat) {
  const struct {
    const char* yaml;
    // A part of the expected message, looked up with find. Rows that name a line also pin down the
    // position: in the first, the misspelt key stands on the third line of the text.
    const char* error;
  } cases[] = {
      {"targets:\n- hosts: [a]\n  intervall: 1s\n", "line 3: unknown setting: intervall"},
      {"target:\n- hosts: [a]\n", "line 1: unknown setting: target"},
      {"targets:\n- hosts: [a]\n  interval: 1x\n", "line 3: interval: not a duration above 0: 1x"},
      {"targets:\n- hosts: [a]\n  interval: 0s\n", "interval: not a duration above 0"},
      {"targets:\n- hosts: [a]\n  network: ipv4\n", "line 3: network: not ip, ip4 or ip6: ipv4"},
      {"targets:\n- hosts: [a]\n  protocol: tcp\n", "protocol: not icmp or udp: tcp"},
      {"targets:\n- hosts: [a]\n  size: 7\n", "size: not a whole number from 8 to 996"},
      {"targets:\n- hosts: [a]\n  size: 1001\n", "size: not a whole number from 8 to 996"},
      {"targets:\n- hosts: [a]\n  size: 5x\n", "size: not a whole number"},
      {"targets:\n- hosts: [a]\n  tos: 256\n", "tos: not a whole number from 0 to 255"},
      {"targets:\n- hosts: [a]\n  source: gateway\n", "source: not an IPv4 or IPv6 address: gateway"},
      {"targets:\n- hosts: [a]\n  labels: {ip: x}\n", "labels: ip: a label every series has already"},
      {"targets:\n- hosts: [a]\n  labels: {1st: x}\n", "labels: not a label name: 1st"},
      {"targets:\n- hosts: [a]\n  labels: {__name: x}\n", "labels: not a label name: __name"},
      {"targets:\n- hosts: [a]\n  labels: [x]\n", "labels: not a map"},
      {"targets:\n- hosts: a\n", "line 2: hosts: not a list"},
      {"targets:\n- hosts: [a, '']\n", "hosts: an empty host"},
      {"targets:\n- interval: 1s\n", "line 2: a target group without hosts"},
      {"targets:\n- hosts: [a]\n  all_addresses: yes\n", "all_addresses: not true or false"},
      {"targets: {hosts: [a]}\n", "targets: not a list of groups"},
      {"targets:\n- hosts: [a\n", "line 3:"},  // YAML's own fault
      {"- hosts: [a]\n", "not a map with targets"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so a message left by the row before cannot satisfy this one.
    std::string error;
    EXPECT_FALSE(Parse(c.yaml, error)) << c.yaml;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.yaml << "gave: " << error;
  }
  std::string error;
  EXPECT_FALSE(LoadConfigFile("/nonexistent/prober.yml", GroupDefaults{}, error));
  // A file that cannot be opened has no line to name; the message starts with the path instead,
  // and is compared whole.
  EXPECT_EQ(error, "/nonexistent/prober.yml: cannot be read");
}

TEST(ProberConfig, DurationsBucketsAndAddresses) {
  // Units add up and fractions are allowed, so 1m30s is 90000 and 1.5s is 1500. A bare number is
  // refused unless it is 0. 600h is 2,160,000,000 ms: it would fit an unsigned 32-bit number but
  // exceeds 2^31 = 2,147,483,648, so it is refused as well.
  const std::pair<const char*, std::optional<std::uint32_t>> durations[] = {
      {"1s", 1000}, {"500ms", 500}, {"1m30s", 90'000}, {"2h", 7'200'000}, {"1.5s", 1500},
      {"0", 0},     {"0s", 0},      {"", std::nullopt}, {"1", std::nullopt},
      {"s", std::nullopt}, {"1x", std::nullopt}, {"-1s", std::nullopt},
      {"600h", std::nullopt},  // past 2^31 ms
  };
  for (const auto& [text, ms] : durations) EXPECT_EQ(ParseDurationMs(text), ms) << text;

  const std::vector<double> defaults = DefaultBuckets();
  ASSERT_EQ(defaults.size(), 20u);
  EXPECT_EQ(defaults.front(), 0.00005);
  // Twenty bounds have 19 steps between them, and 0.00005 doubled 19 times (times 524288) is
  // 26.2144.
  EXPECT_EQ(defaults.back(), 26.2144);
  EXPECT_EQ(ParseBuckets("0.001,0.01,1"), (std::vector<double>{0.001, 0.01, 1}));
  // Bounds have to be finite, above 0 and strictly rising; an equal neighbour, an empty part or a
  // word spoils the whole list.
  for (const char* bad : {"", "0.1,0.1", "0.2,0.1", "0,1", "-1", "1,,2", "1,x", "inf"}) {
    EXPECT_FALSE(ParseBuckets(bad)) << bad;
  }

  // The result is in CivetWeb's syntax, where a port alone means every IPv4 address, so ":9374"
  // loses its colon. The input needs the colon even so: "9374" is refused. Port 0 passes, and
  // 99999 is above the highest port, 65535.
  const std::pair<const char*, std::optional<std::string>> listen[] = {
      {":9374", "9374"},
      {"127.0.0.1:9374", "127.0.0.1:9374"},
      {"[::1]:9374", "[::1]:9374"},
      {"localhost:0", "localhost:0"},
      {"9374", std::nullopt},
      {":99999", std::nullopt},
      {":x", std::nullopt},
  };
  for (const auto& [text, civet] : listen) EXPECT_EQ(CivetListenAddress(text), civet) << text;

  // Codings are compared as whole names, so x-gzip is not gzip. Blanks around a name do not
  // matter, "*" includes gzip, and a weight of q=0 rules it out.
  const std::pair<const char*, bool> encodings[] = {
      {"gzip", true},         {"deflate, gzip;q=0.5", true}, {"gzip;q=0", false},
      {"identity", false},    {"*", true},                   {"x-gzip", false},
      {"br , gzip ", true},   {"", false},
  };
  for (const auto& [header, gzip] : encodings) EXPECT_EQ(AcceptsGzip(header), gzip) << header;
}

TEST(ProberConfig, ProbeQueries) {
  std::string error;
  // nullopt says that the scrape gave no time-out, so the 5000 ms passed in stay as they are.
  std::optional<ProbeQuery> q = ParseProbeQuery("target=host.example&count=3&interval=20ms&network=ip6&size=100",
                                                std::nullopt, 5000, 56, error);
  ASSERT_TRUE(q) << error;
  EXPECT_EQ(q->target, "host.example");
  EXPECT_EQ(q->count, 3);
  EXPECT_EQ(q->intervalMs, 20u);
  EXPECT_EQ(q->network, NetworkChoice::Ip6);
  EXPECT_EQ(q->size, 100);
  EXPECT_EQ(q->timeoutMs, 5000u);
  // The wait ends half a second before the scrape's time-out, after the
  // last request is sent.
  q = ParseProbeQuery("target=2001%3Adb8%3A%3A1&count=2&interval=100ms", 2.0, 5000, 56, error);
  ASSERT_TRUE(q) << error;
  // The value is percent-decoded: %3A is a colon.
  EXPECT_EQ(q->target, "2001:db8::1");
  // The scrape allows 2000 ms. Half a second comes off as reserve, and the second of the two
  // requests leaves 100 ms after the first: 2000 - 500 - 100 = 1400.
  EXPECT_EQ(q->timeoutMs, 1400u);
  q = ParseProbeQuery("target=a", 30.0, 5000, 56, error);
  ASSERT_TRUE(q);
  // A scrape limit of 30 s leaves far more than 5000 ms, so the smaller figure decides.
  EXPECT_EQ(q->timeoutMs, 5000u);  // never past --ping.timeout

  // The second row shows that a missing target is reported even when the other parameters are
  // good. Count is accepted from 1 to 100, and 0 and 101 test both edges.
  const std::pair<const char*, const char*> bad[] = {
      {"", "target parameter is missing"},
      {"count=2", "target parameter is missing"},
      {"target=a&count=0", "count: not a whole number from 1 to 100: 0"},
      {"target=a&count=101", "count: not a whole number from 1 to 100"},
      {"target=a&interval=0s", "interval: not a duration from 1ms to 1m"},
      {"target=a&network=ip5", "network: not ip, ip4 or ip6: ip5"},
      {"target=a&size=2000", "size: not a whole number from 8 to"},
  };
  for (const auto& [query, message] : bad) {
    // error is shared by the rows here, so it is emptied first; otherwise an old message could
    // pass for a new one.
    error.clear();
    EXPECT_FALSE(ParseProbeQuery(query, std::nullopt, 5000, 56, error)) << query;
    EXPECT_NE(error.find(message), std::string::npos) << query << " gave: " << error;
  }
}

}  // namespace
}  // namespace batchping
