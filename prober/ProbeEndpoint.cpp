/*
 * Answers a single probe request in two steps: ParseProbeQuery turns the query string into a
 * checked ProbeQuery, and RunProbe carries it out and returns the metrics text. RunProbe resolves
 * the target, opens a transport, runs a Sweep over that one address for count rounds, and derives
 * its gauges from the totals the sweep's result callback gathers. A name that can't be resolved, a
 * socket that won't open or a sweep that throws does not become an error for the caller: the text
 * is still written, from whatever was gathered.
 */
#include "prober/ProbeEndpoint.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <vector>

#include "addresses/NameLookup.h"
#include "echo/EchoRequest.h"
#include "prober/Exposition.h"
#include "sweep/Sweep.h"

namespace batchping {
namespace {

// %XX and + decoded.
std::string UrlDecode(std::string_view text) {
  // Malformed escapes are kept as they stand. "%41" becomes "A", but "%4g" stays "%4g", because
  // the parse stops one digit short, and a "%" with fewer than two characters after it is copied
  // too.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      int value = 0;
      const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (ec == std::errc{} && end == text.data() + i + 3) {
        out += static_cast<char>(value);
        // The loop's own step passes the "%", and these two pass the digits.
        i += 2;
      } else {
        out += '%';
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

double Seconds(std::uint64_t ns) { return static_cast<double>(ns) / 1e9; }

}  // namespace

std::optional<ProbeQuery> ParseProbeQuery(const std::string& queryString,
                                          std::optional<double> scrapeTimeoutSeconds,
                                          std::uint32_t timeoutMs, int size, std::string& error) {
  ProbeQuery query;
  query.size = size;
  query.timeoutMs = timeoutMs;
  std::string_view rest = queryString;
  // The string is split at & and = before anything is decoded, so an escaped "%26" in a value
  // doesn't end it. Unknown names are skipped, and when a name is repeated the last value wins.
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = item.find('=');
    const std::string name = UrlDecode(item.substr(0, eq));
    // A name without = has an empty value, which the number check refuses and which leaves target
    // missing.
    const std::string value =
        eq == std::string_view::npos ? std::string() : UrlDecode(item.substr(eq + 1));
    // May leave an out-of-range number in out when it fails; callers then return nullopt, so the
    // half-filled query is never seen.
    const auto number = [&](int low, int high, int& out) {
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
      if (ec != std::errc{} || end != value.data() + value.size() || out < low || out > high) {
        error = name + ": not a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ": " + value;
        return false;
      }
      return true;
    };
    if (name == "target") {
      query.target = value;
    } else if (name == "count") {
      if (!number(1, 100, query.count)) return std::nullopt;
    } else if (name == "size") {
      if (!number(EchoRequest::kMinDataSize, EchoRequest::kMaxDataSize, query.size)) {
        return std::nullopt;
      }
    } else if (name == "interval") {
      const std::optional<std::uint32_t> ms = ParseDurationMs(value);
      if (!ms || *ms == 0 || *ms > 60'000) {
        error = "interval: not a duration from 1ms to 1m: " + value;
        return std::nullopt;
      }
      query.intervalMs = *ms;
    } else if (name == "network") {
      const std::optional<NetworkChoice> network = ParseNetworkChoice(value);
      if (!network) {
        error = "network: not ip, ip4 or ip6: " + value;
        return std::nullopt;
      }
      query.network = *network;
    }
  }
  if (query.target.empty()) {
    error = "target parameter is missing";
    return std::nullopt;
  }
  // Done after the loop because count and interval may come in any order, and the last request
  // leaves count - 1 intervals after the first.
  if (scrapeTimeoutSeconds) {
    // Answers are waited for until half a second before the scrape gives up.
    const double leftMs = *scrapeTimeoutSeconds * 1000.0 - 500.0 -
                          static_cast<double>(query.count - 1) * query.intervalMs;
    // The lower bound keeps a wait of 1 ms when the requests alone use up the scrape's time.
    query.timeoutMs = static_cast<std::uint32_t>(
        std::clamp(leftMs, 1.0, static_cast<double>(query.timeoutMs)));
  }
  return query;
}

std::string RunProbe(const ProbeQuery& query, SocketKind kind) {
  const std::uint64_t start = MonotonicNs();
  std::string text;
  // No spill is given, so the whole output collects in text.
  ExpositionWriter w(text);
  const auto gauge = [&](const char* name, const char* help, double value) {
    w.Family(name, "gauge", help);
    w.Sample(name, "", value);
  };

  // A literal address skips the lookup, and query.network is not applied to it; for a name, the
  // first address in the resolver's order that fits is taken.
  std::optional<IpAddress> address = IpAddress::Parse(query.target);
  if (!address) {
    std::string error;
    std::vector<IpAddress> found = ResolveAll(query.target, false, error);
    const auto fits = std::find_if(found.begin(), found.end(), [&](const IpAddress& a) {
      return FitsNetwork(a, query.network);
    });
    if (fits != found.end()) address = *fits;
  }
  const std::uint64_t resolved = MonotonicNs();
  gauge("probe_dns_lookup_time_seconds", "Returns the time taken for probe dns lookup in seconds",
        Seconds(resolved - start));

  // Starts equal to resolved, so the setup phase reads 0 when no transport opens.
  std::uint64_t setUp = resolved;
  std::uint64_t sent = 0, replies = 0, rttUsSum = 0;
  int hopLimit = -1;
  if (address) {
    try {
      SweepOptions options;
      options.timeoutMs = static_cast<int>(query.timeoutMs);
      options.rounds = static_cast<std::uint32_t>(query.count);
      options.periodMs = query.intervalMs;
      options.dataSize = query.size;
      options.socket.kind = kind;
      TransportOptions socket = options.socket;
      // The wait is set on the copy that opens the transport; options.socket itself stays without
      // it.
      socket.answerWaitMs = options.timeoutMs;
      TransportError error;
      std::unique_ptr<SweepTransport> transport = OpenTransport(socket, error);
      if (transport) {  // else no socket: the probe fails
        setUp = MonotonicNs();
        Sweep sweep(options, std::move(transport));
        bool given = false;
        sweep.Run(
            [&](IpAddress& next) {
              // With count 2 the calls return true, false, true, false: one address per round.
              given = !given;  // the one address, then the end of the round
              if (given) next = *address;
              return given;
            },
            [&](const SweepResult& result) {
              // Each result counts as a request sent, whatever its outcome; only an echo adds to
              // the replies and the round-trip sum.
              ++sent;
              if (result.outcome != roEcho) return;
              ++replies;
              rttUsSum += result.roundTripUs;
              hopLimit = result.ttl;
            });
      }
    } catch (const std::exception&) {
      // A failed sweep: the probe fails.
    }
  }
  const std::uint64_t end = MonotonicNs();

  // The three phases share one family, so its HELP and TYPE lines are written once here; gauge
  // would repeat them for each sample.
  w.Family("probe_icmp_duration_seconds", "gauge", "Duration of icmp request by phase");
  w.Sample("probe_icmp_duration_seconds", LabelPair("phase", "resolve"),
           Seconds(resolved - start));
  w.Sample("probe_icmp_duration_seconds", LabelPair("phase", "setup"), Seconds(setUp - resolved));
  // The mean over the replies, from microseconds to seconds: 1200 and 1800 us give 3000 / 2 / 1e6
  // = 0.0015.
  w.Sample("probe_icmp_duration_seconds", LabelPair("phase", "rtt"),
           replies == 0 ? 0.0 : static_cast<double>(rttUsSum) / static_cast<double>(replies) / 1e6);
  // Still -1 when no reply came, and the gauge is then left out. Otherwise it holds the last
  // reply's value.
  if (hopLimit >= 0) {
    gauge("probe_icmp_reply_hop_limit", "Replied packet hop-limit (TTL for ipv4)", hopLimit);
  }
  if (address) {
    gauge("probe_ip_protocol", "Specifies whether probe ip protocol is IP4 or IP6",
          address->IsV4() ? 4 : 6);
  }
  gauge("probe_icmp_requests", "Echo requests this probe sent", static_cast<double>(sent));
  gauge("probe_icmp_replies", "Echo replies this probe received", static_cast<double>(replies));
  // Nothing sent counts as full loss, which also avoids 0 / 0. Four sent and three answered give
  // 0.25.
  gauge("probe_icmp_loss_ratio", "Share of this probe's requests that got no reply",
        sent == 0 ? 1.0 : 1.0 - static_cast<double>(replies) / static_cast<double>(sent));
  gauge("probe_success", "Displays whether or not the probe was a success", replies > 0 ? 1 : 0);
  gauge("probe_duration_seconds", "Returns how long the probe took to complete in seconds",
        Seconds(end - start));
  return text;
}

}  // namespace batchping
