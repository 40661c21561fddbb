// batchping-prober as a child process in a namespace of its own, pinging
// that namespace's loopback addresses: what it serves (metrics the text
// format's checker takes, gzip, the probe endpoint), a reload by SIGHUP,
// names whose addresses change (its own /etc/hosts in a mount namespace),
// and the start-ups that fail.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

#include "tests/prober/ProberHarness.h"
#include "tests/support/HangGuard.h"

using namespace prober_test;

namespace {

// Probers started on this port listen on the loopback of their own test's namespace, so tests
// running side by side do not collide on it.
constexpr int kPort = 9374;

// The value of the sample of name whose labels include every pair given
// (name="value", as written); nullopt when there is none.
std::optional<double> SampleOf(const std::string& text, const std::string& name,
                               const std::vector<std::string>& pairs = {}) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The name must be followed by "{" or a blank. Otherwise a longer name that begins the same
    // way would match; comment lines drop out because they start with "#".
    if (line.rfind(name + "{", 0) != 0 && line.rfind(name + " ", 0) != 0) continue;
    bool all = true;
    for (const std::string& pair : pairs) all = all && line.find(pair) != std::string::npos;
    // The value is what follows the last blank, which holds as long as samples carry no timestamp.
    // Label values may contain blanks.
    if (all) return std::stod(line.substr(line.rfind(' ') + 1));
  }
  return std::nullopt;
}

// The prober in ns with args, its standard error passed on; through a
// shell command (prefix) when one is given.
std::unique_ptr<ChildProcess> StartProber(const netns::Namespace& ns,
                                          const std::vector<std::string>& args,
                                          const std::string& shellPrefix = {}) {
  std::vector<std::string> argv{ProberPath(), "--web.listen-address=127.0.0.1:" +
                                                  std::to_string(kPort)};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!shellPrefix.empty()) {
    // exec makes the prober take over the shell's process, and unshare without --fork has run the
    // shell in its own. The pid therefore stays the same, and signals sent to Pid() reach the
    // prober.
    std::string command = shellPrefix + " && exec";
    // Single quotes keep blanks and shell characters in an argument intact; an argument must not
    // contain a single quote itself.
    for (const std::string& a : argv) command += " '" + a + "'";
    // Private propagation keeps the prefix's bind mounts inside the new mount namespace, so the
    // machine's own /etc stays as it is.
    argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", command};
  }
  ChildPlace place;
  place.netns = ns.Name();
  place.stdinFile = kClosed;
  place.stdoutFile = kClosed;
  place.inheritStderr = true;
  return std::make_unique<ChildProcess>(argv, place);
}

HttpResponse Get(const netns::Namespace& ns, const std::string& path,
                 const std::vector<std::string>& headers = {}) {
  netns::ScopedEnter inside(ns);
  return HttpGet(kPort, path, headers);
}

// While the prober is not listening yet the body is empty, so SampleOf finds nothing and a
// PollUntil around it goes round again.
std::string Metrics(const netns::Namespace& ns) { return Get(ns, "/metrics").body; }

// promtool's verdict on an exposition: empty when it takes it.
std::string Promtool(const std::string& text) {
  ChildProcess promtool({"/usr/bin/promtool", "check", "metrics"});
  promtool.Write(text);
  const ChildResult result = promtool.Finish();
  // promtool can print remarks about an exposition, so output on either stream counts as a
  // refusal, not just the exit code.
  return result.exitCode == 0 && result.out.empty() && result.err.empty()
             ? std::string()
             : "exit " + std::to_string(result.exitCode) + ": " + result.out + result.err;
}

TEST(ProberProcess, ServesCheckedMetricsGzipAndProbes) {
  REQUIRE_NETNS();
  netns::Namespace ns("serve");
  TempFolder folder;
  // A label value with every character the format escapes, and Chinese.
  const std::string config = folder.Write(
      "prober.yml",
      "targets:\n- hosts: [127.0.0.1, '::1']\n  interval: 50ms\n"
      "  labels: {note: \"a \\\"b\\\" \\\\ c\\n成功\"}\n");
  auto prober = StartProber(ns, {"--config.file=" + config});
  // Waits for three counted replies from ::1, so that the histograms checked below have something
  // in them.
  ASSERT_TRUE(PollUntil([&] {
    return SampleOf(Metrics(ns), "smokeping_response_duration_seconds_count",
                    {"ip=\"::1\""})
               .value_or(0) >= 3;
  }));

  // One page serves the comparisons below. Pings go on every 50 ms, so a bucket and a count taken
  // from two scrapes could differ.
  const HttpResponse plain = Get(ns, "/metrics");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(Promtool(plain.body), "");
  EXPECT_NE(plain.body.find("note=\"a \\\"b\\\" \\\\ c\\n成功\""), std::string::npos);
  EXPECT_EQ(SampleOf(plain.body, "smokeping_prober_build_info"), 1.0);
  // Loopback answers all: the histogram's +Inf bucket is its count.
  EXPECT_EQ(SampleOf(plain.body, "smokeping_response_duration_seconds_bucket",
                     {"ip=\"127.0.0.1\"", "le=\"+Inf\""}),
            SampleOf(plain.body, "smokeping_response_duration_seconds_count",
                     {"ip=\"127.0.0.1\""}));

  const HttpResponse packed = Get(ns, "/metrics", {"Accept-Encoding: gzip"});
  EXPECT_EQ(packed.status, 200);
  EXPECT_EQ(packed.headers.at("content-encoding"), "gzip");
  // The client hands the body over still packed, so it is unpacked here and put through the same
  // checker as the plain page.
  const std::optional<std::string> unpacked = Gunzip(packed.body);
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(Promtool(*unpacked), "");
  EXPECT_NE(unpacked->find("# TYPE smokeping_response_duration_seconds histogram"),
            std::string::npos);

  // Three requests 10 ms apart are sent for this one page, and the counts below must agree with
  // the query.
  const std::string probe = Get(ns, "/probe?target=127.0.0.1&count=3&interval=10ms").body;
  EXPECT_EQ(Promtool(probe), "");
  EXPECT_EQ(SampleOf(probe, "probe_success"), 1.0);
  EXPECT_EQ(SampleOf(probe, "probe_icmp_requests"), 3.0);
  EXPECT_EQ(SampleOf(probe, "probe_icmp_replies"), 3.0);
  EXPECT_EQ(SampleOf(probe, "probe_ip_protocol"), 4.0);
  // A round-trip time varies from run to run, so only the presence of the sample is checked.
  EXPECT_TRUE(SampleOf(probe, "probe_icmp_duration_seconds", {"phase=\"rtt\""}));
  const std::string probe6 = Get(ns, "/probe?target=%3A%3A1").body;
  EXPECT_EQ(SampleOf(probe6, "probe_success"), 1.0);
  EXPECT_EQ(SampleOf(probe6, "probe_ip_protocol"), 6.0);
  // 127.0.0.2 answers in a namespace too; a name nobody knows does not.
  const std::string unknown = Get(ns, "/probe?target=nobody.invalid").body;
  EXPECT_EQ(SampleOf(unknown, "probe_success"), 0.0);
  EXPECT_FALSE(SampleOf(unknown, "probe_ip_protocol"));
  const HttpResponse missing = Get(ns, "/probe");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "target parameter is missing\n");
  EXPECT_EQ(Get(ns, "/").status, 200);
  EXPECT_EQ(Get(ns, "/nothing").status, 404);

  ::kill(prober->Pid(), SIGTERM);
  // Exit code 0 shows that SIGTERM was handled and the prober ended by itself; the limit keeps a
  // hanging child from blocking the run.
  EXPECT_EQ(prober->Wait(kHangGuardMs), 0);
}

TEST(ProberProcess, ReloadKeepsCountsOfTargetsThatStay) {
  REQUIRE_NETNS();
  netns::Namespace ns("reload");
  TempFolder folder;
  const std::string config =
      folder.Write("prober.yml", "targets:\n- hosts: [127.0.0.1, 127.0.0.2]\n  interval: 50ms\n");
  auto prober = StartProber(ns, {"--config.file=" + config});
  const auto requests = [&](const std::string& text, const char* ip) {
    return SampleOf(text, "smokeping_requests_total", {std::string("ip=\"") + ip + "\""});
  };
  // At least ten requests are counted before the reload, so that a counter begun anew can fall
  // short of before.
  ASSERT_TRUE(PollUntil([&] { return requests(Metrics(ns), "127.0.0.1").value_or(0) >= 10; }));
  const double before = *requests(Metrics(ns), "127.0.0.1");

  folder.Write("prober.yml",
               "targets:\n- hosts: [127.0.0.1, 127.0.0.3]\n  interval: 50ms\n"
               "- hosts: [127.0.0.4]\n  labels: {site: two}\n");
  ::kill(prober->Pid(), SIGHUP);
  std::string text;
  ASSERT_TRUE(PollUntil([&] {
    text = Metrics(ns);
    return requests(text, "127.0.0.3").value_or(0) > 0 && !requests(text, "127.0.0.2") &&
           SampleOf(text, "smokeping_requests_total", {"ip=\"127.0.0.4\"", "site=\"two\""});
  })) << text;
  EXPECT_GE(*requests(text, "127.0.0.1"), before);  // kept, not started again
  EXPECT_EQ(SampleOf(text, "batchping_prober_config_last_reload_successful"), 1.0);

  // A faulty file is not taken: the groups go on as they were.
  folder.Write("prober.yml", "targets:\n- hosts: [127.0.0.1\n");
  ::kill(prober->Pid(), SIGHUP);
  // A missing sample is nullopt, which does not equal 0.0, so a scrape that failed cannot end this
  // wait.
  ASSERT_TRUE(PollUntil([&] {
    return SampleOf(Metrics(ns), "batchping_prober_config_last_reload_successful") == 0.0;
  }));
  const double third = *requests(Metrics(ns), "127.0.0.3");
  EXPECT_TRUE(PollUntil([&] { return requests(Metrics(ns), "127.0.0.3").value_or(0) > third; }));

  ::kill(prober->Pid(), SIGTERM);
  EXPECT_EQ(prober->Wait(kHangGuardMs), 0);
}

TEST(ProberProcess, NamesFollowTheirAddresses) {
  REQUIRE_NETNS();
  netns::Namespace ns("names");
  TempFolder folder;
  // Its own hosts file and a resolver on the namespace's loopback, where
  // nothing answers: no lookup leaves it.
  const std::string hosts = folder.Write(
      "hosts", "127.0.0.5 target.test\n127.0.0.7 multi.test\n127.0.0.8 multi.test\n");
  const std::string resolv = folder.Write("resolv.conf", "nameserver 127.0.0.1\n");
  const std::string config = folder.Write(
      "prober.yml",
      "targets:\n- hosts: [target.test, missing.invalid]\n  interval: 100ms\n"
      "- hosts: [multi.test]\n  all_addresses: true\n  interval: 100ms\n");
  // A refresh every 200 ms makes a changed address show up well within the limit of PollUntil. The
  // prefix mounts both files before the prober starts, so its first lookup already reads them.
  auto prober = StartProber(ns, {"--config.file=" + config, "--dns.refresh-interval=200ms"},
                            "mount --bind " + hosts + " /etc/hosts && mount --bind " + resolv +
                                " /etc/resolv.conf");
  const auto has = [](const std::string& text, const char* host, const char* ip) {
    // Both labels have to stand on the same sample, which ties the address to its host.
    return SampleOf(text, "smokeping_requests_total",
                    {std::string("host=\"") + host + "\"", std::string("ip=\"") + ip + "\""})
        .has_value();
  };
  std::string text;
  // With all_addresses, multi.test must show a series for each of its two addresses. The unknown
  // name must be counted as a failure without holding up the other targets.
  ASSERT_TRUE(PollUntil([&] {
    text = Metrics(ns);
    return has(text, "target.test", "127.0.0.5") && has(text, "multi.test", "127.0.0.7") &&
           has(text, "multi.test", "127.0.0.8") &&
           SampleOf(text, "batchping_prober_lookup_failures_total",
                    {"host=\"missing.invalid\""});
  })) << text;

  // Only target.test gets another address. The lines of multi.test stay the same, so its series
  // must survive the refresh that replaces the other one.
  folder.Write("hosts", "127.0.0.6 target.test\n127.0.0.7 multi.test\n127.0.0.8 multi.test\n");
  ASSERT_TRUE(PollUntil([&] {
    text = Metrics(ns);
    // The old series has to disappear as well as the new one appear; otherwise a host would keep
    // series for addresses it no longer has.
    return has(text, "target.test", "127.0.0.6") && !has(text, "target.test", "127.0.0.5");
  })) << text;
  EXPECT_TRUE(has(text, "multi.test", "127.0.0.7"));
  // Every refresh counts the failed lookup again, and the prober goes on.
  EXPECT_TRUE(PollUntil([&] {
    return SampleOf(Metrics(ns), "batchping_prober_lookup_failures_total",
                    {"host=\"missing.invalid\""})
               .value_or(0) >= 3;
  }));
  ::kill(prober->Pid(), SIGTERM);
  EXPECT_EQ(prober->Wait(kHangGuardMs), 0);
}

TEST(ProberProcess, StartUpsThatFail) {
  REQUIRE_NETNS();
  netns::Namespace ns("refuse");  // ping_group_range "1 0": no datagram sockets
  TempFolder folder;
  const std::string bad = folder.Write("bad.yml", "targets:\n- hosts: [a]\n  size: 2\n");
  const struct {
    std::vector<std::string> args;
    // Set for the first row alone: without privileges, and with datagram sockets refused by the
    // namespace, neither kind of ICMP socket can be opened. That gives exit code 4, while the
    // faulty settings in the other rows give 2.
    bool unprivileged;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"127.0.0.1"}, true, 4, "batchping-prober: Cannot allocate socket.\n"},
      {{"--config.file=" + bad}, false, 2, "bad.yml: line 3: size: not a whole number"},
      {{"--config.file=/nonexistent.yml"}, false, 2, "--config.file: File does not exist"},
      {{"--ping.interval=0s", "127.0.0.1"}, false, 2, "not a duration above 0"},
      {{"--buckets=1,0.5", "127.0.0.1"}, false, 2, "not rising positive numbers"},
      {{"--web.listen-address=nowhere", "127.0.0.1"}, false, 2, "nowhere: not an address and port"},
  };
  for (const auto& c : cases) {
    // StartProber does not fit here: it passes standard error on, whereas the messages have to be
    // captured, and it adds a listen address of its own, which one row sets itself.
    std::vector<std::string> argv{ProberPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildPlace place;
    place.netns = ns.Name();
    place.unprivileged = c.unprivileged;
    place.stdinFile = kClosed;
    ChildProcess prober(argv, place);
    // Finish collects the exit code and the messages, so each row relies on the prober giving up
    // by itself.
    const ChildResult result = prober.Finish();
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args[0] << ": " << result.err;
  }
}

}  // namespace
