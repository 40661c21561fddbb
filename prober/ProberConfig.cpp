/*
 * Turns YAML text into target groups, and holds the small parsers for durations, histogram bounds
 * and network names. LoadConfigFile reads a file whole and passes its text to ParseConfig, which
 * walks the root map and has ReadGroup build one group per list entry on top of the caller's
 * defaults. ReadGroup ends with CheckGroup, the test that groups built elsewhere can be put
 * through too. A bad setting is thrown as a ConfigFault from wherever it is found, and ParseConfig
 * turns that, like yaml-cpp's own exceptions, into nullopt and an error text. The small parsers
 * throw nothing for bad input and return nullopt instead.
 */
#include "prober/ProberConfig.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "echo/EchoRequest.h"

namespace batchping {
namespace {

// 2^31 - 1 ms, about 24.8 days, so an accepted duration fits a signed 32-bit integer as well.
constexpr std::uint64_t kLongestDurationMs = 2'147'483'647;

// The labels every series has; a group's own may not take their names.
constexpr std::string_view kReservedLabels[] = {"ip", "host", "source", "tos", "le",
                                                "instance", "job"};

// ASCII letters, digits and underscores, with no digit in front. Prometheus keeps names that begin
// with two underscores for itself.
bool IsLabelName(std::string_view name) {
  if (name.empty() || name.starts_with("__")) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A fault in the file, with the line of the node it is about.
struct ConfigFault {
  std::string text;
};

[[noreturn]] void Fault(const YAML::Node& node, const std::string& text) {
  // yaml-cpp counts lines from 0 and gives -1 when a node has no position; the prefix is then left
  // out.
  const int line = node.Mark().line;
  throw ConfigFault{(line >= 0 ? "line " + std::to_string(line + 1) + ": " : std::string()) +
                    text};
}

std::string Scalar(const YAML::Node& node, const std::string& key) {
  // A key with nothing after it holds a null node, which is no scalar and faults here. Settings
  // that may be left blank test for null before they call this.
  if (!node.IsScalar()) Fault(node, key + ": not a single value");
  return node.Scalar();
}

int Integer(const YAML::Node& node, const std::string& key, int low, int high) {
  const std::string text = Scalar(node, key);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so the end is compared too: "56b" reads
  // 56 but stops before the b and is refused. A number too large for int comes back as an error in
  // ec.
  if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    Fault(node, key + ": not a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ": " + text);
  }
  return value;
}

TargetGroup ReadGroup(const YAML::Node& node, const GroupDefaults& defaults) {
  if (!node.IsMap()) Fault(node, "a target group is not a map of settings");
  TargetGroup group;
  // Interval and size are the settings the command line can preset; the others start from
  // TargetGroup's own initial values.
  group.intervalMs = defaults.intervalMs;
  group.size = defaults.size;
  // Tells a missing key from an empty list: "hosts: []" is accepted and gives a group that pings
  // nothing.
  bool hasHosts = false;
  for (const auto& entry : node) {
    const std::string key = entry.first.Scalar();
    const YAML::Node& value = entry.second;
    if (key == "hosts") {
      hasHosts = true;
      if (!value.IsSequence()) Fault(value, "hosts: not a list");
      for (const auto& host : value) group.hosts.push_back(Scalar(host, "hosts"));
    } else if (key == "interval") {
      const std::string text = Scalar(value, key);
      const std::optional<std::uint32_t> ms = ParseDurationMs(text);
      // Zero is also what very short durations round to, so "0.4ms" is refused here along with
      // "0".
      if (!ms || *ms == 0) Fault(value, "interval: not a duration above 0: " + text);
      group.intervalMs = *ms;
    } else if (key == "network") {
      const std::string text = Scalar(value, key);
      const std::optional<NetworkChoice> network = ParseNetworkChoice(text);
      if (!network) Fault(value, "network: not ip, ip4 or ip6: " + text);
      group.network = *network;
    } else if (key == "protocol") {
      const std::string text = Scalar(value, key);
      if (text == "icmp") {
        group.socket = SocketKind::Auto;
      } else if (text == "udp") {
        group.socket = SocketKind::Datagram;
      } else {
        Fault(value, "protocol: not icmp or udp: " + text);
      }
    } else if (key == "size") {
      group.size = Integer(value, key, EchoRequest::kMinDataSize, EchoRequest::kMaxDataSize);
    } else if (key == "source") {
      group.source = value.IsNull() ? std::string() : Scalar(value, key);
    } else if (key == "tos") {
      group.tos = Integer(value, key, 0, 255);
    } else if (key == "all_addresses") {
      const std::string text = Scalar(value, key);
      // Just these two spellings are taken; YAML's other forms, such as "yes" or "True", fault.
      if (text != "true" && text != "false") Fault(value, "all_addresses: not true or false");
      group.allAddresses = text == "true";
    } else if (key == "labels") {
      if (value.IsNull()) continue;
      if (!value.IsMap()) Fault(value, "labels: not a map of names to values");
      for (const auto& label : value) {
        const std::string name = label.first.Scalar();
        group.labels.emplace_back(name, Scalar(label.second, "labels: " + name));
      }
      // The order in the file then makes no difference: two groups with the same labels compare
      // equal, and label text built from them in order comes out the same.
      std::sort(group.labels.begin(), group.labels.end());
    } else {
      Fault(entry.first, "unknown setting: " + key);
    }
  }
  if (!hasHosts) Fault(node, "a target group without hosts");
  // Runs after the loop because settings may come in any order. The fault carries the line of the
  // group, not that of the setting at issue.
  if (const std::string problem = CheckGroup(group); !problem.empty()) Fault(node, problem);
  return group;
}

}  // namespace

std::optional<NetworkChoice> ParseNetworkChoice(std::string_view text) {
  if (text == "ip") return NetworkChoice::Ip;
  if (text == "ip4") return NetworkChoice::Ip4;
  if (text == "ip6") return NetworkChoice::Ip6;
  return std::nullopt;
}

bool FitsNetwork(const IpAddress& address, NetworkChoice choice) {
  // Two booleans are compared: for an IPv6 address under Ip6 both sides are false, which makes a
  // match.
  return choice == NetworkChoice::Ip || address.IsV4() == (choice == NetworkChoice::Ip4);
}

std::optional<std::uint32_t> ParseDurationMs(std::string_view text) {
  // The one number allowed without a unit.
  if (text == "0") return 0;
  if (text.empty()) return std::nullopt;
  double totalMs = 0;
  while (!text.empty()) {
    std::size_t digits = 0;
    // Signs and exponents are not collected, so "1e3s" stops at the e, which starts no unit, and
    // is refused. A second dot, as in "1.2.3s", is collected but stops from_chars short of the
    // end.
    while (digits < text.size() &&
           ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) {
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    double number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, number);
    if (ec != std::errc{} || end != text.data() + digits) return std::nullopt;
    text.remove_prefix(digits);
    // "ms" has to stand before "m": otherwise "500ms" would be read as 500 minutes with an "s"
    // left over, and fail.
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {"ms", 1}, {"h", 3'600'000}, {"m", 60'000}, {"s", 1000}};
    bool found = false;
    for (const auto& [unit, ms] : kUnits) {
      if (text.starts_with(unit)) {
        // Parts add up, in whatever order they come: "1m30s" gives 60,000 + 30,000 = 90,000.
        totalMs += number * ms;
        text.remove_prefix(unit.size());
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  // Tested before the conversion, because an oversized double has no defined integer value. A sum
  // that overflowed to infinity fails here as well.
  if (!(totalMs <= static_cast<double>(kLongestDurationMs))) return std::nullopt;
  return static_cast<std::uint32_t>(std::llround(totalMs));
}

std::optional<std::vector<double>> ParseBuckets(std::string_view text) {
  std::vector<double> bounds;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    double value = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    // An empty item comes from empty text, a doubled comma or a trailing one. from_chars accepts
    // "inf" and "nan", hence the test for finite. Equal neighbours are refused too, as lower_bound
    // in MetricStore::Record needs sorted bounds and a repeated one would never be filled.
    if (item.empty() || ec != std::errc{} || end != item.data() + item.size() ||
        !std::isfinite(value) || value <= 0 || (!bounds.empty() && value <= bounds.back())) {
      return std::nullopt;
    }
    bounds.push_back(value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return bounds;
}

std::vector<double> DefaultBuckets() {
  std::vector<double> bounds;
  double bound = 0.00005;
  // Twenty bounds are nineteen doublings: 0.00005 * 2^19 = 26.2144. Doubling a double is exact, so
  // no rounding error builds up.
  for (int i = 0; i < 20; ++i, bound *= 2) bounds.push_back(bound);
  return bounds;
}

// Returns the first problem found. Interval and tos are not looked at, since ReadGroup limits them
// while reading, and a group with no hosts passes.
std::string CheckGroup(const TargetGroup& group) {
  for (const std::string& host : group.hosts) {
    if (host.empty()) return "hosts: an empty host";
  }
  if (group.size < EchoRequest::kMinDataSize || group.size > EchoRequest::kMaxDataSize) {
    return "size: not from " + std::to_string(EchoRequest::kMinDataSize) + " to " +
           std::to_string(EchoRequest::kMaxDataSize) + ": " + std::to_string(group.size);
  }
  if (!group.source.empty() && !IpAddress::Parse(group.source)) {
    return "source: not an IPv4 or IPv6 address: " + group.source;
  }
  for (const auto& [name, value] : group.labels) {
    if (!IsLabelName(name)) return "labels: not a label name: " + name;
    // TargetLabels writes host, ip, source and tos itself, the histogram adds le, and Prometheus
    // attaches instance and job when it scrapes. A group label of the same name would appear twice
    // or clash.
    if (std::find(std::begin(kReservedLabels), std::end(kReservedLabels), name) !=
        std::end(kReservedLabels)) {
      return "labels: " + name + ": a label every series has already";
    }
  }
  return {};
}

// error is written on failure alone; on success it keeps what the caller had in it.
std::optional<ProberConfig> ParseConfig(const std::string& yaml, const GroupDefaults& defaults,
                                        std::string& error) {
  try {
    const YAML::Node root = YAML::Load(yaml);
    ProberConfig config;
    if (root.IsNull()) return config;  // an empty file: nothing to ping
    if (!root.IsMap()) Fault(root, "not a map with targets");
    for (const auto& entry : root) {
      const std::string key = entry.first.Scalar();
      if (key != "targets") Fault(entry.first, "unknown setting: " + key);
      // "targets:" with nothing after it counts as an empty list.
      if (entry.second.IsNull()) continue;
      if (!entry.second.IsSequence()) Fault(entry.second, "targets: not a list of groups");
      for (const auto& group : entry.second) config.groups.push_back(ReadGroup(group, defaults));
    }
    return config;
  } catch (const ConfigFault& fault) {
    error = fault.text;
  } catch (const YAML::Exception& e) {
    // msg is used rather than what(), whose text already carries a position in yaml-cpp's own
    // form.
    error = (e.mark.line >= 0 ? "line " + std::to_string(e.mark.line + 1) + ": " : std::string()) +
            e.msg;
  }
  return std::nullopt;
}

std::optional<ProberConfig> LoadConfigFile(const std::string& path,
                                           const GroupDefaults& defaults, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read";
    return std::nullopt;
  }
  std::ostringstream text;
  // An empty file sets the fail bit on text, since nothing was inserted, but str() still gives an
  // empty string, which ParseConfig accepts as no groups.
  text << in.rdbuf();
  std::optional<ProberConfig> config = ParseConfig(text.str(), defaults, error);
  if (!config) error = path + ": " + error;
  return config;
}

}  // namespace batchping
