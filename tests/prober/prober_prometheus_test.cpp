// A real Prometheus scrapes batchping-prober, run as nobody over datagram
// sockets, which pings hosts in namespaces: one the kernel answers, one the
// scripted peer answers after 250 ms, one that answers nothing, one that
// answers twice, one that answers after the time-out, and one behind an
// nftables rule dropping one request in 20 at random. The series
// Prometheus keeps, Debian's smokeping_prober recording rules over them and
// a blackbox-style probe job are checked against what the hosts did.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <map>

#include "tests/prober/ProberHarness.h"
#include "tests/support/HangGuard.h"

using namespace prober_test;

namespace {

constexpr const char* kAnswering = "198.51.100.2";
constexpr const char* kLossy = "198.51.100.3";
constexpr const char* kDelayed = "192.0.2.2";
constexpr const char* kSilent = "192.0.2.3";
constexpr const char* kDoubling = "192.0.2.4";  // answers every request twice
constexpr const char* kLate = "192.0.2.5";      // answers after the time-out
constexpr int kProberPort = 9374;
constexpr std::uint64_t kLossyProbes = 1000;

double UnixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Four and a half standard deviations of the number of drops among n
// requests, each dropped with probability p, and one more.
double Tolerance(double n, double p) { return 4.5 * std::sqrt(n * p * (1 - p)) + 1; }

TEST(ProberPrometheus, SeriesRulesAndProbesTellWhatTheHostsDid) {
  REQUIRE_NETNS();
  netns::PeerLink link;
  for (const char* address : {kSilent, kDoubling, kLate}) {
    link.peer.Ip({"addr", "add", std::string(address) + "/24", "dev", "veth0"});
  }
  netns::Namespace hosts("hosts");
  netns::Link(link.client, "veth1", "198.51.100.1/24", hosts, "veth0",
              std::string(kAnswering) + "/24");
  hosts.Ip({"addr", "add", std::string(kLossy) + "/24", "dev", "veth0"});
  Nft(hosts, std::string("table ip lossy {\n chain input {\n  type filter hook input priority 0;\n"
                         "  ip daddr ") +
                 kLossy + " icmp type echo-request numgen random mod 20 0 counter drop\n }\n}\n");
  auto peer = link.StartPeer({"--deadline-ms", "600000", "--by-address",
                              std::string(kDelayed) + "=wait:250+reply",
                              std::string(kSilent) + "=none",
                              std::string(kDoubling) + "=reply+reply",
                              std::string(kLate) + "=wait:1500+reply"});
  link.client.AllowPingSockets(netns::Namespace::kNobodyOnly);

  TempFolder folder;
  const std::string config = folder.Write(
      "prober.yml", std::string("targets:\n- hosts: [") + kAnswering + ", " + kDelayed + ", " +
                        kSilent + ", " + kDoubling + ", " + kLate +
                        "]\n  interval: 200ms\n- hosts: [" + kLossy +
                        "]\n  interval: 20ms\n  labels: {kind: lossy}\n");
  ChildPlace place;
  place.netns = link.client.Name();
  place.unprivileged = true;
  place.stdinFile = kClosed;
  place.stdoutFile = kClosed;
  place.inheritStderr = true;
  ChildProcess prober({ProberPath(), "--config.file=" + config, "--ping.timeout=1s",
                       "--socket=dgram", "--web.listen-address=127.0.0.1:" +
                                             std::to_string(kProberPort)},
                      place);

  const std::string port = std::to_string(kProberPort);
  Prometheus prometheus(
      link.client,
      "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
      "rule_files:\n  - /usr/share/doc/prometheus-smokeping-prober/examples/example-rules.yml\n"
      "scrape_configs:\n"
      "  - job_name: smokeping\n    static_configs: [{targets: ['127.0.0.1:" + port + "']}]\n"
      "  - job_name: probe\n    metrics_path: /probe\n"
      "    params: {count: ['5'], interval: ['20ms']}\n"
      "    static_configs: [{targets: ['" + kAnswering + "', '" + kSilent + "']}]\n"
      "    relabel_configs:\n"
      "      - {source_labels: [__address__], target_label: __param_target}\n"
      "      - {source_labels: [__param_target], target_label: instance}\n"
      "      - {target_label: __address__, replacement: '127.0.0.1:" + port + "'}\n");

  const std::string lossy = std::string("smokeping_requests_total{host=\"") + kLossy + "\"}";
  ASSERT_TRUE(PollUntil([&] { return prometheus.Value(lossy).value_or(0) >= kLossyProbes; }))
      << "Prometheus never saw " << kLossyProbes << " requests to " << kLossy;

  // Drops counted before w0 are lost requests in every sample taken a
  // time-out (1 s) and a beat after it; drops counted after the sample
  // include all of its lost ones.
  const std::uint64_t dropsBefore = NftCounterPackets(hosts);
  const double w0 = UnixNow();
  ASSERT_TRUE(PollUntil([&] {
    return prometheus.Value("timestamp(" + lossy + ")").value_or(0) >= w0 + 1.5;
  }));
  const nlohmann::json samples = prometheus.Query(
      "{__name__=~\"smokeping_requests_total|smokeping_response_duration_seconds_count\"}");
  const std::uint64_t dropsAfter = NftCounterPackets(hosts);
  std::map<std::string, double> requests, responses;
  for (const auto& sample : samples) {
    const std::string name = sample["metric"]["__name__"];
    const std::string host = sample["metric"]["host"];
    const double value = std::stod(sample["value"][1].get<std::string>());
    (name == "smokeping_requests_total" ? requests : responses)[host] = value;
    EXPECT_EQ(sample["metric"]["ip"], host);  // numeric hosts: ip is host
    EXPECT_FALSE(sample["metric"].contains("source"));  // empty: Prometheus keeps none
    EXPECT_EQ(sample["metric"]["tos"], "0");
  }
  ASSERT_EQ(requests.size(), 6u) << samples.dump();

  EXPECT_GT(requests[kAnswering], 0);
  EXPECT_EQ(responses[kAnswering], requests[kAnswering]);
  EXPECT_GT(requests[kDelayed], 0);
  EXPECT_EQ(responses[kDelayed], requests[kDelayed]);
  EXPECT_GT(requests[kSilent], 0);
  EXPECT_EQ(responses[kSilent], 0);
  // A duplicate is never a second answer, a late answer never the answer
  // of a later request: counted beside, each as it comes. Requests are
  // counted with their outcome, in list order: those of the host after the
  // silent one up to a time-out (1 s, 5 requests at 200 ms) after their
  // answers came; those of the late host at their time-out, 0.5 s before
  // their late answers.
  EXPECT_EQ(responses[kDoubling], requests[kDoubling]);
  const auto counter = [&](const std::string& name, const char* host) {
    return prometheus.Value(name + "{host=\"" + host + "\"}").value_or(-1);
  };
  const double duplicates = counter("smokeping_response_duplicates_total", kDoubling);
  EXPECT_GE(duplicates, requests[kDoubling] - 1);
  EXPECT_LE(duplicates, requests[kDoubling] + 6);
  EXPECT_EQ(counter("smokeping_response_duplicates_total", kAnswering), 0);
  EXPECT_EQ(responses[kLate], 0);
  const double late = counter("batchping_prober_late_responses_total", kLate);
  EXPECT_LE(late, requests[kLate] + 1);
  EXPECT_GE(late, requests[kLate] - 4);
  EXPECT_EQ(counter("batchping_prober_late_responses_total", kDelayed), 0);

  const double lost = requests[kLossy] - responses[kLossy];
  EXPECT_GE(lost, static_cast<double>(dropsBefore));
  EXPECT_LE(lost, static_cast<double>(dropsAfter));
  EXPECT_NEAR(lost, requests[kLossy] * 0.05, Tolerance(requests[kLossy], 0.05));
  EXPECT_EQ(prometheus.Value(std::string("smokeping_requests_total{kind=\"lossy\"}")),
            requests[kLossy]);

  // The peer waits 250 ms before each answer: none lies below 0.2048 s.
  const std::string delayed = std::string("{host=\"") + kDelayed + "\"";
  EXPECT_EQ(prometheus.Value("smokeping_response_duration_seconds_bucket" + delayed +
                             ",le=\"0.2048\"}"),
            0.0);
  EXPECT_EQ(prometheus.Value("smokeping_response_duration_seconds_bucket" + delayed +
                             ",le=\"+Inf\"}"),
            prometheus.Value("smokeping_response_duration_seconds_count" + delayed + "}"));
  EXPECT_EQ(prometheus.Value("smokeping_response_ttl{host=\"" + std::string(kAnswering) + "\"}"),
            64.0);

  // Debian's recording rules, evaluated by Prometheus every 30 s.
  const auto rule = [&](const std::string& name, const char* host) {
    return prometheus.Value(name + "{host=\"" + host + "\"}");
  };
  ASSERT_TRUE(PollUntil([&] {
    return rule("instance:smokeping_response_duration_seconds:q50", kDelayed) &&
           rule("instance:smokeping_probe_success:ratio1m", kLossy) &&
           rule("instance:smokeping_probe_success:ratio1m", kSilent);
  })) << "the recording rules gave nothing";
  EXPECT_EQ(rule("instance:smokeping_probe_success:ratio1m", kAnswering), 1.0);
  EXPECT_EQ(rule("instance:smokeping_probe_success:ratio1m", kSilent), 0.0);
  // A minute of the lossy host is some 3,000 requests.
  EXPECT_NEAR(*rule("instance:smokeping_probe_success:ratio1m", kLossy), 0.95,
              Tolerance(3000 * 0.5, 0.05) / (3000 * 0.5));
  const double q50 = *rule("instance:smokeping_response_duration_seconds:q50", kDelayed);
  EXPECT_GE(q50, 0.2048);
  EXPECT_LE(q50, 1.0);  // the time-out
  EXPECT_LT(rule("instance:smokeping_response_duration_seconds:q50", kAnswering).value_or(1),
            q50);
  EXPECT_TRUE(rule("instance:smokeping_response_duration_seconds:q99", kDelayed));

  // The probe job: five requests per scrape.
  const auto probe = [&](const std::string& name, const char* target) {
    return prometheus.Value(name + "{job=\"probe\",instance=\"" + target + "\"}");
  };
  ASSERT_TRUE(PollUntil([&] {
    return probe("probe_success", kAnswering) && probe("probe_success", kSilent);
  }));
  EXPECT_EQ(probe("probe_success", kAnswering), 1.0);
  EXPECT_EQ(probe("probe_icmp_replies", kAnswering), 5.0);
  EXPECT_EQ(probe("probe_icmp_loss_ratio", kAnswering), 0.0);
  EXPECT_EQ(probe("probe_success", kSilent), 0.0);
  EXPECT_EQ(probe("probe_icmp_requests", kSilent), 5.0);
  EXPECT_EQ(probe("probe_icmp_loss_ratio", kSilent), 1.0);
  EXPECT_EQ(probe("probe_ip_protocol", kAnswering), 4.0);

  ::kill(prober.Pid(), SIGTERM);
  EXPECT_EQ(prober.Wait(kHangGuardMs), 0);  // a clean end
}

}  // namespace
