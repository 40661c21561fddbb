// Network namespaces for end-to-end tests: throw-away namespaces joined by
// veth pairs, a way to run code or a child process inside one, and the
// scripted ICMP peer (tests/peer/icmp_peer) that answers echo requests there.
//
// Only the documentation ranges are used for addresses (192.0.2.0/24,
// 198.51.100.0/24, 203.0.113.0/24, 2001:db8::/32). Everything is torn down by destructors,
// also when a test fails or throws. Typical use:
//
//   TEST(Foo, Bar) {
//     REQUIRE_NETNS();
//     netns::PeerLink link;                       // client <-> peer, echo off
//     auto peer = link.StartPeer({"wait:100+reply"});
//     {
//       netns::ScopedEnter inside(link.client);   // this thread is the client
//       ... ping netns::PeerLink::kPeerAddress ...
//     }
//     EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
//   }
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Skip.h"

namespace netns {

// Empty when namespaces can be made here (root, ip(8) present, a namespace
// could be created); otherwise the reason they cannot. Computed once.
std::string UnavailableReason();

// Skips the current GoogleTest case, with the reason, when namespaces are
// unavailable (fails it, in CI).
#define REQUIRE_NETNS()                                            \
  do {                                                             \
    const std::string bp_netns_why = ::netns::UnavailableReason(); \
    if (!bp_netns_why.empty()) SKIP_OR_FAIL(bp_netns_why);         \
  } while (0)

// A setup step failed; the message names the command and its output.
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A named network namespace (/run/netns/<name>) with its loopback up,
// deleted on destruction. The name is "bp-<role>-<pid>-<counter>", so
// parallel test processes never collide; role should be short (<= 8 chars).
// The first one made in a process also deletes namespaces of that form left
// behind by test processes that no longer exist (crashed or killed).
class Namespace {
 public:
  explicit Namespace(const std::string& role);
  ~Namespace();
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  const std::string& Name() const { return name_; }
  // Runs `ip -n <name> <args...>`; raises SetupError when it fails.
  void Ip(const std::vector<std::string>& args) const;
  // Writes value to /proc/sys/<key> as seen inside the namespace, e.g.
  // Sysctl("net/ipv4/ip_forward", "1"); raises SetupError when it fails.
  void Sysctl(const std::string& key, const std::string& value) const;
  // Lets the groups low..high ("low high") open ICMP datagram sockets here
  // (net.ipv4.ping_group_range, which a new namespace sets to "1 0": none).
  void AllowPingSockets(const std::string& groups = kAllGroups) const {
    Sysctl("net/ipv4/ping_group_range", groups);
  }
  static constexpr const char* kAllGroups = "0 2147483647";
  static constexpr const char* kNobodyOnly = "65534 65534";

 private:
  std::string name_;
};

// Joins a and b with a veth pair: interface ifA in a with addressA (CIDR,
// e.g. "192.0.2.1/24") and ifB in b with addressB, both up.
void Link(const Namespace& a, const std::string& ifA, const std::string& addressA,
          const Namespace& b, const std::string& ifB, const std::string& addressB);

// Moves the calling thread into ns for the life of the object and back to
// its previous namespace afterwards. Sockets opened meanwhile belong to ns.
class ScopedEnter {
 public:
  explicit ScopedEnter(const Namespace& ns);
  ~ScopedEnter();
  ScopedEnter(const ScopedEnter&) = delete;
  ScopedEnter& operator=(const ScopedEnter&) = delete;

 private:
  int previous_ = -1;
};

// Makes ICMP datagram sockets usable for the calling thread while it lives:
// where this machine refuses them (its ping_group_range), it moves the
// thread into a new namespace that allows every group, when namespaces can
// be made here; otherwise it changes nothing.
class PingSocketsHere {
 public:
  PingSocketsHere();

  // Whether the thread was moved into a namespace of its own.
  bool Moved() const { return ns_.has_value(); }
  // Goes back to the previous namespace before the end of the object's life.
  void Leave() { inside_.reset(); }

 private:
  std::optional<Namespace> ns_;
  std::optional<ScopedEnter> inside_;
};

// Sees every ICMP message of one type that arrives in ns (a raw socket of
// the test's own there), whoever else takes it: IPv4 echo requests unless
// told otherwise, or ICMPv6's type with v6. How a test learns that requests
// went out, or answers came, before it acts: by the order of events rather
// than by time.
class IcmpWatch {
 public:
  explicit IcmpWatch(const Namespace& ns, std::uint8_t type = 8, bool v6 = false);
  ~IcmpWatch();
  IcmpWatch(const IcmpWatch&) = delete;
  IcmpWatch& operator=(const IcmpWatch&) = delete;

  // Waits until `count` messages (to `to` alone, an IPv4 address, when
  // given) have arrived since the watch began, for at most timeoutMs; true
  // when they have. Every message seen meanwhile is counted.
  bool WaitFor(std::size_t count, const std::string& to = {},
               int timeoutMs = kHangGuardMs);
  // The messages seen so far, and to one IPv4 destination.
  std::size_t Seen() const { return seen_.size(); }
  std::size_t SeenTo(const std::string& to) const;

 private:
  int fd_ = -1;
  std::uint8_t type_;
  bool v6_;
  std::vector<std::string> seen_;  // destinations (IPv4's), in order of arrival
};

// A child process started inside a namespace (or the current one when ns is
// null), its standard output read through a pipe, its standard error
// inherited (see ChildProcess).
class Process : public ChildProcess {
 public:
  Process(const Namespace* ns, const std::vector<std::string>& argv);
};

// Path of the scripted ICMP peer executable.
std::string PeerPath();

// Two namespaces joined by one veth pair: "client" (kClientAddress) and
// "peer" (kPeerAddress, kernel echo switched off), both on 192.0.2.0/24,
// and on 2001:db8::/64 as well (kClientAddress6, kPeerAddress6, usable at
// once: no duplicate detection; the peer's kernel echo off there too).
struct PeerLink {
  static constexpr const char* kClientAddress = "192.0.2.1";
  static constexpr const char* kPeerAddress = "192.0.2.2";
  static constexpr const char* kClientAddress6 = "2001:db8::1";
  static constexpr const char* kPeerAddress6 = "2001:db8::2";

  PeerLink();

  // Starts the peer inside the peer namespace with the given arguments (see
  // tests/peer/icmp_peer.cpp: options, then one script per echo request) and
  // waits for its "ready" line; raises SetupError when it does not come.
  std::unique_ptr<Process> StartPeer(const std::vector<std::string>& args,
                                     int readyTimeoutMs = kHangGuardMs) const;

  Namespace client{"client"};
  Namespace peer{"peer"};
};

}  // namespace netns
