/*
 * Builds throw-away networks by running the ip tool and by calling setns and writing /proc/sys
 * directly. Namespaces come first, Link or PeerLink joins two of them, and then threads go in
 * through ScopedEnter, children through Process and raw sockets through IcmpWatch. A failed setup
 * step throws SetupError, while the deletion of a namespace ignores the command's result. setns
 * moves only the calling thread, so a ScopedEnter must be destroyed on the thread that made it.
 */
#include "tests/support/Netns.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/SocketKind.h"
#include "platform/IdException.h"

namespace netns {
namespace {

constexpr const char* kIpPath = "/usr/sbin/ip";
constexpr int kCommandTimeoutMs = kHangGuardMs;

std::string Joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

// The caller owns the returned descriptor and must close it.
int NamespaceFd(const std::string& name) {
  const std::string path = "/run/netns/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SetupError("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

// Runs argv, output and errors collected, for at most kCommandTimeoutMs.
// Returns the exit code (-1 when it had to be ended) and the output.
int RunCollect(const std::vector<std::string>& argv, std::string& output) {
  ChildPlace place;
  place.stdinFile = kClosed;
  ChildProcess command(argv, place);
  const ChildResult result = command.Finish(kCommandTimeoutMs);
  output = result.out + result.err;
  // A command that itself exits with 128 or more is also reported as -1.
  return result.exitCode >= 128 ? -1 : result.exitCode;
}

void Run(const std::vector<std::string>& argv) {
  std::string output;
  const int code = RunCollect(argv, output);
  if (code != 0) {
    throw SetupError("`" + Joined(argv) + "` failed (" + std::to_string(code) +
                     "): " + output);
  }
}

// Deletes namespaces left by test processes that died without tearing down
// (a crash or a kill): "bp-<role>-<pid>-<n>" whose pid no longer exists.
void RemoveStaleNamespaces() {
  // With the error code, a missing /run/netns gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
    const std::string name = entry.path().filename().string();
    // Split from the right, so a role may contain dashes: in "bp-a-b-123-0" the last two dashes
    // enclose the pid 123. The test for last == 0 keeps last - 1 from wrapping around.
    const std::size_t last = name.rfind('-');
    const std::size_t before = last == std::string::npos || last == 0
                                   ? std::string::npos
                                   : name.rfind('-', last - 1);
    // The dash of "bp-" is at index 2, so before < 3 means that the name has no role, as in
    // "bp-123-0".
    if (name.rfind("bp-", 0) != 0 || before == std::string::npos || before < 3) continue;
    const std::string pidText = name.substr(before + 1, last - before - 1);
    if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    // Signal 0 only asks whether the process exists. Other errors, such as EPERM for another
    // user's process, mean that it is alive, so only ESRCH allows the deletion.
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
      std::string ignored;
      RunCollect({kIpPath, "netns", "del", name}, ignored);
    }
  }
}

std::string ComputeUnavailableReason() {
  if (::geteuid() != 0) return "network namespaces need root";
  if (::access(kIpPath, X_OK) != 0)
    return std::string(kIpPath) + " is missing (iproute2)";
  // Being root is not always enough, for example in a container with reduced capabilities, so a
  // real namespace is made here and deleted again by its destructor.
  try {
    Namespace probe("probe");
  } catch (const SetupError& e) {
    return std::string("cannot create a network namespace: ") + e.what();
  }
  return {};
}

}  // namespace

std::string UnavailableReason() {
  static const std::string reason = ComputeUnavailableReason();
  return reason;
}

Namespace::Namespace(const std::string& role) {
  static std::once_flag cleaned;
  std::call_once(cleaned, RemoveStaleNamespaces);
  static std::atomic<int> counter{0};
  name_ =
      "bp-" + role + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  Run({kIpPath, "netns", "add", name_});
  // The destructor does not run when a constructor throws, so the namespace just added must be
  // deleted here.
  try {
    Ip({"link", "set", "lo", "up"});
  } catch (...) {
    std::string ignored;
    RunCollect({kIpPath, "netns", "del", name_}, ignored);
    throw;
  }
}

Namespace::~Namespace() {
  std::string ignored;
  RunCollect({kIpPath, "netns", "del", name_}, ignored);
}

void Namespace::Ip(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{kIpPath, "-n", name_};
  argv.insert(argv.end(), args.begin(), args.end());
  Run(argv);
}

void Namespace::Sysctl(const std::string& key, const std::string& value) const {
  // The descriptor and the path are made before the fork, so the child only has to make system
  // calls. It leaves with _exit, which skips the exit handlers and stream buffers copied from the
  // parent.
  const int nsfd = NamespaceFd(name_);
  const std::string path = "/proc/sys/" + key;
  // In a child, so the calling thread never changes namespace.
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(nsfd);
    throw SetupError("fork failed");
  }
  if (pid == 0) {
    // The net entries under /proc/sys belong to the namespace of the process that opens them, so
    // setns must come before open.
    if (::setns(nsfd, CLONE_NEWNET) != 0) ::_exit(1);
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) ::_exit(2);
    const ssize_t n = ::write(fd, value.data(), value.size());
    ::_exit(n == static_cast<ssize_t>(value.size()) ? 0 : 3);
  }
  ::close(nsfd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal counts as a failure, like one with a non-zero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw SetupError("cannot set " + key + " in " + name_);
  }
}

void Link(const Namespace& a, const std::string& ifA, const std::string& addressA,
          const Namespace& b, const std::string& ifB, const std::string& addressB) {
  // The second end is created directly in b, so ifA and ifB may be the same name; PeerLink calls
  // both "veth0".
  a.Ip({"link", "add", ifA, "type", "veth", "peer", "name", ifB, "netns", b.Name()});
  a.Ip({"addr", "add", addressA, "dev", ifA});
  b.Ip({"addr", "add", addressB, "dev", ifB});
  a.Ip({"link", "set", ifA, "up"});
  b.Ip({"link", "set", ifB, "up"});
}

ScopedEnter::ScopedEnter(const Namespace& ns) {
  // /proc/self would give the main thread's namespace, which can differ from the calling thread's.
  previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (previous_ < 0) throw SetupError("cannot open this thread's network namespace");
  const int fd = NamespaceFd(ns.Name());
  const int rc = ::setns(fd, CLONE_NEWNET);
  ::close(fd);
  if (rc != 0) {
    ::close(previous_);
    throw SetupError("cannot enter " + ns.Name() + ": " + std::strerror(errno));
  }
}

// Nested objects must end in reverse order, since each one restores the namespace it found when it
// was made.
ScopedEnter::~ScopedEnter() {
  ::setns(previous_, CLONE_NEWNET);
  ::close(previous_);
}

namespace {

ChildPlace InNamespace(const Namespace* ns) {
  ChildPlace place;
  if (ns != nullptr) place.netns = ns->Name();
  place.inheritStderr = true;
  return place;
}

}  // namespace

Process::Process(const Namespace* ns, const std::vector<std::string>& argv)
    : ChildProcess(argv, InNamespace(ns)) {}

PingSocketsHere::PingSocketsHere() {
  try {
    batchping::ProbeIcmpSocket(batchping::SocketKind::Datagram);
    return;  // allowed here already
  } catch (const batchping::EIdException&) {
  }
  // Both optionals stay empty then, and Moved() is false.
  if (!UnavailableReason().empty()) return;
  // The group range is opened before the thread enters. inside_ is declared after ns_ and so
  // destroyed first, which takes the thread out before the namespace is deleted.
  ns_.emplace("pingsock");
  ns_->AllowPingSockets();
  inside_.emplace(*ns_);
}

IcmpWatch::IcmpWatch(const Namespace& ns, std::uint8_t type, bool v6)
    : type_(type), v6_(v6) {
  // A socket stays in the namespace it was created in, so the thread is inside only during
  // construction and WaitFor can read from anywhere.
  ScopedEnter inside(ns);
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC,
                 v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
  if (fd_ < 0) throw SetupError(std::string("raw ICMP socket: ") + std::strerror(errno));
}

IcmpWatch::~IcmpWatch() { ::close(fd_); }

std::size_t IcmpWatch::SeenTo(const std::string& to) const {
  return static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), to));
}

bool IcmpWatch::WaitFor(std::size_t count, const std::string& to, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    unsigned char datagram[1500];
    ssize_t n;
    // The socket does not block, so this takes everything queued and stops when recv returns -1.
    while ((n = ::recv(fd_, datagram, sizeof datagram, 0)) > 0) {
      // IPv4's raw sockets give the IP header first, ICMPv6's do not.
      const std::size_t ihl = v6_ ? 0 : (datagram[0] & 15u) * 4u;
      // The low four bits of an IPv4 header's first byte count 32-bit words: 0x45 gives 20, so the
      // ICMP type is at datagram[20].
      if (static_cast<std::size_t>(n) <= ihl || datagram[ihl] != type_) continue;
      // Bytes 16 to 19 hold the IPv4 destination. ICMPv6 messages are stored as empty strings, so
      // with v6 only the total can be waited for, not a given destination.
      seen_.push_back(v6_ ? std::string()
                          : std::to_string(datagram[16]) + "." + std::to_string(datagram[17]) +
                                "." + std::to_string(datagram[18]) + "." +
                                std::to_string(datagram[19]));
    }
    // Checked before the time, so messages already queued count even with a timeout of 0. seen_ is
    // never cleared: after WaitFor(1), waiting for one more message takes WaitFor(2).
    if ((to.empty() ? Seen() : SeenTo(to)) >= count) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    // The result of poll is not needed, as the next recv finds what has arrived and the deadline
    // ends the wait.
    pollfd in{fd_, POLLIN, 0};
    ::poll(&in, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
}

std::string PeerPath() { return BP_ICMP_PEER_PATH; }

PeerLink::PeerLink() {
  Link(client, "veth0", std::string(kClientAddress) + "/24", peer, "veth0",
       std::string(kPeerAddress) + "/24");
  // Otherwise the kernel would answer echo requests too, and its replies would mix with the
  // scripted ones.
  peer.Sysctl("net/ipv4/icmp_echo_ignore_all", "1");
  client.Ip({"addr", "add", std::string(kClientAddress6) + "/64", "dev", "veth0", "nodad"});
  peer.Ip({"addr", "add", std::string(kPeerAddress6) + "/64", "dev", "veth0", "nodad"});
  peer.Sysctl("net/ipv6/icmp/echo_ignore_all", "1");
}

std::unique_ptr<Process> PeerLink::StartPeer(const std::vector<std::string>& args,
                                             int readyTimeoutMs) const {
  std::vector<std::string> argv{PeerPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto process = std::make_unique<Process>(&peer, argv);
  const std::optional<std::string> line = process->ReadLine(readyTimeoutMs);
  // When no line comes the optional is empty, which never equals "ready", so that case throws as
  // well.
  if (line != "ready") {
    throw SetupError("icmp_peer did not get ready: " + line.value_or("<no line>"));
  }
  return process;
}

}  // namespace netns
