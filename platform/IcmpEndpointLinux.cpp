// The ICMP endpoint over Linux sockets: raw and ICMP datagram sockets of
// both families, batched with sendmmsg / recvmmsg, waits with ppoll on an
// eventfd waker, and the rebuilding of what a socket hands over without its
// IP header (platform/IcmpDatagramLinux.h).
// clang-format off
#include <time.h>  // linux/errqueue.h uses struct timespec without including it
#include <linux/errqueue.h>
// clang-format on
#include <linux/filter.h>
#include <linux/icmp.h>
#include <linux/sock_diag.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/Checksum.h"
#include "platform/IcmpDatagramLinux.h"
#include "platform/IcmpEndpoint.h"
#include "platform/IcmpWire.h"

namespace batchping {
namespace {

constexpr std::uint8_t kPacketTooBig = 2;
constexpr std::size_t kIpv6Header = kIpv6HeaderSize;
constexpr std::size_t kIcmpHeader = 8;

SocketError ErrnoError(int errnoValue) { return {ErrnoToSocketError(errnoValue)}; }
SocketError LastErrno() { return ErrnoError(errno); }

// A socket address of either family.
union Address {
  sockaddr any;
  sockaddr_in v4;
  sockaddr_in6 v6;
};

socklen_t AddressLength(IpFamily family) {
  return family == IpFamily::V6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

Address AddressOf(const IpAddress& to, int port = 0) {
  Address a{};
  if (to.IsV4()) {
    a.v4.sin_family = AF_INET;
    a.v4.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&a.v4.sin_addr, to.Bytes().data(), 4);
  } else {
    a.v6.sin6_family = AF_INET6;
    a.v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&a.v6.sin6_addr, to.Bytes().data(), 16);
  }
  return a;
}

int GetIntOption(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return 0;
  return value;
}

// Asks for bytes with the forcing option first (allowed to privileged
// processes), then the ordinary one, which the system caps.
int SetBuffer(int fd, int force, int plain, int bytes) {
  if (::setsockopt(fd, SOL_SOCKET, force, &bytes, sizeof bytes) != 0) {
    ::setsockopt(fd, SOL_SOCKET, plain, &bytes, sizeof bytes);
  }
  return GetIntOption(fd, plain);
}

SocketError SetIntOption(int fd, int level, int option, int value) {
  if (::setsockopt(fd, level, option, &value, sizeof value) != 0) return LastErrno();
  return {};
}

// ---- Rebuilding ----------------------------------------------------------

// IPV6_PKTINFO's data (struct in6_pktinfo, which the system headers hide
// when the kernel's are read first).
struct PacketInfo6 {
  in6_addr address;
  unsigned int interfaceIndex;
};

// What the control data of one received message says.
struct Control {
  std::uint8_t ttl = 0;  // TTL or hop limit; 0 unknown
  in6_addr local{};      // IPv6: our address it came to (:: unknown)
  const sock_extended_err* error = nullptr;
};

Control ReadControl(const msghdr& msg) {
  Control c;
  for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h != nullptr;
       h = CMSG_NXTHDR(const_cast<msghdr*>(&msg), h)) {
    const bool v4 = h->cmsg_level == IPPROTO_IP;
    const bool v6 = h->cmsg_level == IPPROTO_IPV6;
    if (((v4 && h->cmsg_type == IP_TTL) || (v6 && h->cmsg_type == IPV6_HOPLIMIT)) &&
        h->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int value = 0;
      std::memcpy(&value, CMSG_DATA(h), sizeof value);
      c.ttl = static_cast<std::uint8_t>(value);
    } else if (v6 && h->cmsg_type == IPV6_PKTINFO &&
               h->cmsg_len >= CMSG_LEN(sizeof(PacketInfo6))) {
      PacketInfo6 info{};
      std::memcpy(&info, CMSG_DATA(h), sizeof info);
      c.local = info.address;
    } else if ((v4 && h->cmsg_type == IP_RECVERR &&
                h->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) ||
               (v6 && h->cmsg_type == IPV6_RECVERR &&
                h->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in6)))) {
      c.error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(h));
    }
  }
  return c;
}

// The size of a message rebuilt with prefix in front of received bytes;
// one beyond the buffer when the kernel cut it (it does not tell by how
// much).
std::size_t RebuiltSize(std::span<std::uint8_t> buffer, std::size_t prefix,
                        std::size_t received, const msghdr& msg) {
  std::size_t size = prefix + received;
  if ((msg.msg_flags & MSG_TRUNC) != 0) size = std::max(size, buffer.size() + 1);
  return size;
}

template <typename Name>
Name NameOf(const msghdr& msg) {
  Name name{};
  if (msg.msg_name != nullptr) {
    std::memcpy(&name, msg.msg_name, std::min<std::size_t>(msg.msg_namelen, sizeof name));
  }
  return name;
}

IpAddress::V6Bytes V6Of(const in6_addr& address) {
  IpAddress::V6Bytes bytes{};
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

}  // namespace

std::size_t RebuildIcmpDatagram(std::span<std::uint8_t> buffer, std::size_t received,
                                const msghdr& msg, bool errorQueue) {
  const Control control = ReadControl(msg);
  const std::size_t prefix = errorQueue ? kRebuiltErrorPrefix : kRebuiltReplyPrefix;
  const std::size_t size = RebuiltSize(buffer, prefix, received, msg);
  const auto name = NameOf<sockaddr_in>(msg);
  const in_addr none{};
  std::uint8_t header[kRebuiltErrorPrefix] = {};
  if (!errorQueue) {
    WriteIpv4Header(header, size, control.ttl, &name.sin_addr, &none);
  } else {
    if (control.error == nullptr || control.error->ee_origin != SO_EE_ORIGIN_ICMP) return 0;
    sockaddr_in offender{};
    std::memcpy(&offender, SO_EE_OFFENDER(control.error), sizeof offender);
    WriteIpv4Header(header, size, control.ttl, &offender.sin_addr, &none);
    header[20] = control.error->ee_type;
    header[21] = control.error->ee_code;
    WriteIpv4Header(header + 28, kRebuiltReplyPrefix + received, 0, &none, &name.sin_addr);
  }
  std::memcpy(buffer.data(), header, std::min(prefix, buffer.size()));
  // The error's ICMP message is rebuilt: it gets its checksum (a message
  // cut to fit is judged without one). An echo reply keeps the one it came
  // with, which the kernel has checked.
  if (errorQueue && size <= buffer.size()) {
    SealChecksum(buffer.subspan(kRebuiltReplyPrefix, size - kRebuiltReplyPrefix), 2);
  }
  return size;
}

std::size_t RebuildIcmp6Datagram(std::span<std::uint8_t> buffer, std::size_t received,
                                 const msghdr& msg, bool errorQueue) {
  const Control control = ReadControl(msg);
  const std::size_t prefix = errorQueue ? kRebuilt6ErrorPrefix : kRebuilt6ReplyPrefix;
  const std::size_t size = RebuiltSize(buffer, prefix, received, msg);
  const auto name = NameOf<sockaddr_in6>(msg);
  std::uint8_t header[kRebuilt6ErrorPrefix] = {};
  in6_addr source = name.sin6_addr;
  if (errorQueue) {
    if (control.error == nullptr || control.error->ee_origin != SO_EE_ORIGIN_ICMP6) return 0;
    sockaddr_in6 offender{};
    std::memcpy(&offender, SO_EE_OFFENDER(control.error), sizeof offender);
    source = offender.sin6_addr;
    std::uint8_t* error = header + kIpv6Header;
    error[0] = control.error->ee_type;
    error[1] = control.error->ee_code;
    if (control.error->ee_type == kPacketTooBig) {
      const std::uint32_t mtu = control.error->ee_info;
      error[4] = static_cast<std::uint8_t>(mtu >> 24);
      error[5] = static_cast<std::uint8_t>(mtu >> 16);
      error[6] = static_cast<std::uint8_t>(mtu >> 8);
      error[7] = static_cast<std::uint8_t>(mtu);
    }
    WriteIpv6Header(error + kIcmpHeader, received, 0, &control.local, &name.sin6_addr);
  }
  WriteIpv6Header(header, prefix + received - kIpv6Header, control.ttl, &source,
                  &control.local);
  std::memcpy(buffer.data(), header, std::min(prefix, buffer.size()));
  // A rebuilt error gets its checksum over the rebuilt header's addresses
  // (one cut to fit is judged without one); anything else keeps the one
  // it came with.
  if (errorQueue && size <= buffer.size()) {
    SealIcmp6Checksum(V6Of(source), V6Of(control.local),
                      buffer.subspan(kIpv6Header, size - kIpv6Header));
  }
  return size;
}

// ---- The endpoint ----------------------------------------------------------

namespace {

std::uint64_t Nanoseconds(const timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(t.tv_nsec);
}

// The system's receive stamp of a datagram (CLOCK_REALTIME), if it gave one.
std::optional<std::uint64_t> ArrivalStamp(msghdr& h) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
        c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      timespec t;
      std::memcpy(&t, CMSG_DATA(c), sizeof t);
      return Nanoseconds(t);
    }
  }
  return std::nullopt;
}

// The system clock now (CLOCK_REALTIME, the receive stamps' clock).
std::uint64_t RealtimeNs() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return Nanoseconds(t);
}

// How long before `now` a datagram stamped at `stamp` arrived. A stamp not
// older than the receive call (`before`) is no arrival time: the kernel
// stamps at read time a datagram that came while stamping was still being
// switched on (it is switched on for the whole system, a moment after the
// first socket asks), so its age is not known.
std::optional<std::uint64_t> AgeOf(std::optional<std::uint64_t> stamp,
                                   std::optional<std::uint64_t> now, std::uint64_t before) {
  if (!stamp || !now || *stamp >= before) return std::nullopt;
  return *now > *stamp ? *now - *stamp : 0;
}

}  // namespace

struct IcmpEndpoint::System {
  std::vector<mmsghdr> headers;
  std::vector<iovec> vectors;
  std::vector<Address> addresses;
  std::vector<std::uint8_t> control;
  // The system clock less the monotonic one at the last receive: when it
  // moves, the clock was set, and stamps say nothing of the time passed.
  std::optional<std::int64_t> clockOffset;

  // The system clock now, to tell stamped datagrams' ages by; nullopt when
  // it was set since the last receive.
  std::optional<std::uint64_t> StampClock() {
    timespec real{}, steady{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &steady);
    const auto offset = static_cast<std::int64_t>(Nanoseconds(real) - Nanoseconds(steady));
    const bool steadyClock = clockOffset && *clockOffset - offset < 1'000'000 &&
                             offset - *clockOffset < 1'000'000;
    clockOffset = offset;
    if (!steadyClock) return std::nullopt;
    return Nanoseconds(real);
  }

  void Prepare(std::size_t n) {
    if (headers.size() >= n) return;
    headers.resize(n);
    vectors.resize(n);
    addresses.resize(n);
    control.resize(n * kIcmpControlSize);
  }
};

namespace {

// Options and binding a socket needs before its first send; on failure the
// errno value.
int PrepareSocket(int fd, IpFamily family, SocketKind kind, bool icmp) {
  const int on = 1;
  auto set = [&](int level, int option) {
    return ::setsockopt(fd, level, option, &on, sizeof on) == 0;
  };
  const bool v6 = family == IpFamily::V6;
  if (v6 && icmp &&
      (!set(IPPROTO_IPV6, IPV6_RECVHOPLIMIT) || !set(IPPROTO_IPV6, IPV6_RECVPKTINFO))) {
    return errno;
  }
  if (kind != SocketKind::Datagram) return 0;
  if (v6 ? !set(IPPROTO_IPV6, IPV6_RECVERR)
         : !set(IPPROTO_IP, IP_RECVTTL) || !set(IPPROTO_IP, IP_RECVERR)) {
    return errno;
  }
  // Port 0: the kernel picks a free identifier now rather than at the first
  // send, so the request can carry it from the start.
  Address any{};
  any.any.sa_family = v6 ? AF_INET6 : AF_INET;
  if (::bind(fd, &any.any, AddressLength(family)) != 0) return errno;
  return 0;
}

// The identifier the kernel writes into the echo requests of a datagram
// socket: its port, whose two bytes are the identifier field's on the wire.
std::optional<std::uint16_t> PortIdentifier(int fd) {
  Address own{};
  socklen_t length = sizeof own;
  if (::getsockname(fd, &own.any, &length) != 0) return std::nullopt;
  const std::uint16_t port = own.any.sa_family == AF_INET6 ? own.v6.sin6_port : own.v4.sin_port;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&port);
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// One sendto on a datagram socket. Such a socket also fails a send to
// report an ICMP error that came back for an earlier request (its message
// waits on the error queue); the datagram was not sent then, and is sent
// again. A failure of the send's own comes back each time and is returned;
// so are "not now" (EAGAIN, ENOBUFS) at once. Returns the count or -1 with
// errno.
ssize_t SendDatagram(int fd, const void* bytes, std::size_t size, const Address& to,
                     socklen_t length) {
  // Each try takes one pending error; a handful covers errors that arrive
  // while the first ones are taken.
  constexpr int kTries = 8;
  ssize_t sent = -1;
  for (int tries = 0; tries < kTries;) {
    sent = ::sendto(fd, bytes, size, MSG_DONTWAIT, &to.any, length);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return sent;
    ++tries;
  }
  return sent;
}

}  // namespace

IcmpEndpoint::IcmpEndpoint() = default;
IcmpEndpoint::~IcmpEndpoint() { Close(); }

bool IcmpEndpoint::IsOpen() const { return handle_ >= 0; }

SocketError IcmpEndpoint::Open(const EndpointOptions& options) {
  Close();
  const bool v6 = options.family == IpFamily::V6;
  const int domain = v6 ? AF_INET6 : AF_INET;
  const int icmp = v6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP;
  const int protocol = options.protocol == 0 ? icmp : options.protocol;
  constexpr int kFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;
  icmp_ = protocol == icmp;
  int fd = -1;
  SocketKind kind = SocketKind::Raw;
  if (options.kind != SocketKind::Datagram) {
    fd = ::socket(domain, SOCK_RAW | kFlags, protocol);
    if (fd < 0 && (options.kind == SocketKind::Raw || !icmp_)) return LastErrno();
  }
  if (fd < 0) {
    if (!icmp_) return ErrnoError(EPROTONOSUPPORT);  // only ICMP has a datagram kind
    fd = ::socket(domain, SOCK_DGRAM | kFlags, icmp);
    if (fd < 0) return LastErrno();
    kind = SocketKind::Datagram;
  }
  if (const int failed = PrepareSocket(fd, options.family, kind, icmp_); failed != 0) {
    ::close(fd);
    return ErrnoError(failed);
  }
  if (kind == SocketKind::Datagram) {
    identifier_ = PortIdentifier(fd);
    if (!identifier_) {
      const SocketError error = LastErrno();
      ::close(fd);
      return error;
    }
  }
  handle_ = fd;
  kind_ = kind;
  family_ = options.family;
  answerWaitMs_ = options.answerWaitMs;
  return {};
}

void IcmpEndpoint::Close() {
  if (handle_ < 0) return;
  ::shutdown(handle_, SHUT_WR);  // its result does not matter: the socket goes
  ::close(handle_);
  handle_ = kNoSocket;
  identifier_.reset();
  drops_ = 0;
  dropsBefore_ = 0;
  dropsReported_ = false;
  arrivalTimes_ = false;
}

SocketError IcmpEndpoint::SetOption(int level, int option, const void* value, int length) {
  if (::setsockopt(handle_, level, option, value, static_cast<socklen_t>(length)) != 0)
    return LastErrno();
  return {};
}

SocketError IcmpEndpoint::SetTtl(int ttl) {
  return family_ == IpFamily::V6 ? SetIntOption(handle_, IPPROTO_IPV6, IPV6_UNICAST_HOPS, ttl)
                                 : SetIntOption(handle_, IPPROTO_IP, IP_TTL, ttl);
}

SocketError IcmpEndpoint::SetTos(int tos) {
  return family_ == IpFamily::V6 ? SetIntOption(handle_, IPPROTO_IPV6, IPV6_TCLASS, tos)
                                 : SetIntOption(handle_, IPPROTO_IP, IP_TOS, tos);
}

SocketError IcmpEndpoint::BindSource(const IpAddress& address) {
  if (address.Family() != family_) return ErrnoError(EAFNOSUPPORT);
  const Address local = AddressOf(address);
  if (::bind(handle_, &local.any, AddressLength(family_)) != 0) return LastErrno();
  return {};
}

SocketError IcmpEndpoint::BindToDevice(const std::string& name) {
  if (::setsockopt(handle_, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                   static_cast<socklen_t>(name.size())) != 0) {
    return LastErrno();
  }
  return {};
}

SocketError IcmpEndpoint::SetDontFragment(bool on) {
  if (family_ == IpFamily::V6) {
    return SetIntOption(handle_, IPPROTO_IPV6, IPV6_MTU_DISCOVER,
                        on ? IPV6_PMTUDISC_DO : IPV6_PMTUDISC_DONT);
  }
  return SetIntOption(handle_, IPPROTO_IP, IP_MTU_DISCOVER,
                      on ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT);
}

SocketError IcmpEndpoint::SetTypeFilter(std::span<const std::uint8_t> passedTypes) {
  if (kind_ != SocketKind::Raw || !icmp_) return {SocketErrors::NotSupported};
  if (family_ == IpFamily::V6) {
    icmp6_filter filter{};
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (const std::uint8_t type : passedTypes) ICMP6_FILTER_SETPASS(type, &filter);
    if (::setsockopt(handle_, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0)
      return LastErrno();
    return {};
  }
  std::uint32_t passed = 0;
  for (const std::uint8_t type : passedTypes) {
    if (type < 32) passed |= 1u << type;
  }
  const std::uint32_t blocked = ~passed;  // the kernel takes the types to block
  if (::setsockopt(handle_, SOL_RAW, ICMP_FILTER, &blocked, sizeof blocked) != 0)
    return LastErrno();
  return {};
}

SocketError IcmpEndpoint::AttachFilter(std::span<const SocketFilterInstruction> program) {
  static_assert(sizeof(SocketFilterInstruction) == sizeof(sock_filter));
  if (kind_ != SocketKind::Raw) return {SocketErrors::NotSupported};
  // The instruction layout is the kernel's own.
  const sock_fprog filter{static_cast<unsigned short>(program.size()),
                          reinterpret_cast<sock_filter*>(
                              const_cast<SocketFilterInstruction*>(program.data()))};
  if (::setsockopt(handle_, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0)
    return LastErrno();
  return {};
}

int IcmpEndpoint::SetReceiveBuffer(int bytes) {
  return SetBuffer(handle_, SO_RCVBUFFORCE, SO_RCVBUF, bytes);
}

int IcmpEndpoint::SetSendBuffer(int bytes) {
  return SetBuffer(handle_, SO_SNDBUFFORCE, SO_SNDBUF, bytes);
}

namespace {

// The kernel's count of datagrams the socket dropped, or nothing where it
// is not told.
std::optional<std::uint32_t> KernelDropCount(int handle) {
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof memory;
  if (::getsockopt(handle, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
      length <= SK_MEMINFO_DROPS * sizeof(std::uint32_t)) {
    return std::nullopt;
  }
  return memory[SK_MEMINFO_DROPS];
}

}  // namespace

bool IcmpEndpoint::ReportDrops() {
  const int on = 1;
  dropsReported_ = ::setsockopt(handle_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
  // A raw socket gets every answer of its family from the moment it opens,
  // other programs' too, into the system's small default queue: what that
  // dropped before the socket was set up is none of its answers.
  dropsBefore_ = KernelDropCount(handle_).value_or(0);
  drops_ = dropsBefore_;
  return dropsReported_;
}

bool IcmpEndpoint::ArrivalTimesOffered() { return true; }

bool IcmpEndpoint::ReportArrivalTimes() {
  const int on = 1;
  arrivalTimes_ = ::setsockopt(handle_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
  if (!system_) system_ = std::make_unique<System>();
  system_->StampClock();  // the clocks' offset, for the first receive
  return arrivalTimes_;
}

std::uint32_t IcmpEndpoint::Drops() const {
  // A datagram socket reports none with its datagrams: its count is read
  // from the socket. The kernel's counts run on from the socket's opening
  // (and wrap).
  if (kind_ != SocketKind::Datagram || handle_ < 0) return drops_ - dropsBefore_;
  return KernelDropCount(handle_).value_or(drops_) - dropsBefore_;
}

IcmpEndpoint::Sent IcmpEndpoint::SendTo(std::span<const std::uint8_t> bytes,
                                        const IpAddress& to, int port) {
  if (to.Family() != family_) return {0, ErrnoError(EAFNOSUPPORT)};
  const Address address = AddressOf(to, port);
  const socklen_t length = AddressLength(family_);
  ssize_t sent;
  if (kind_ == SocketKind::Datagram) {
    sent = SendDatagram(handle_, bytes.data(), bytes.size(), address, length);
  } else {
    do {
      sent = ::sendto(handle_, bytes.data(), bytes.size(), MSG_DONTWAIT, &address.any, length);
    } while (sent < 0 && errno == EINTR);
  }
  if (sent < 0) return {0, LastErrno()};
  return {static_cast<std::size_t>(sent), {}};
}

namespace {

// Sends datagrams in as few sendmmsg calls as it can; one to an address
// of another family fails, 10047, where the others before it have gone.
SendReport SendAll(int fd, SocketKind kind, IpFamily family,
                   std::span<const OutgoingDatagram> datagrams, std::vector<mmsghdr>& headers,
                   std::vector<iovec>& vectors, std::vector<Address>& addresses) {
  SendReport report;
  std::size_t n = datagrams.size();
  SocketError misaddressed;
  const socklen_t length = AddressLength(family);
  for (std::size_t i = 0; i < n; ++i) {
    if (datagrams[i].to.Family() != family) {
      misaddressed = {ErrnoToSocketError(EAFNOSUPPORT)};
      n = i;
      break;
    }
    addresses[i] = AddressOf(datagrams[i].to);
    vectors[i] = iovec{const_cast<std::uint8_t*>(datagrams[i].bytes.data()),
                       datagrams[i].bytes.size()};
    msghdr& h = headers[i].msg_hdr;
    h = msghdr{};
    h.msg_name = &addresses[i];
    h.msg_namelen = length;
    h.msg_iov = &vectors[i];
    h.msg_iovlen = 1;
  }
  while (report.sent < n) {
    const std::size_t left = n - report.sent;
    const int sent = ::sendmmsg(fd, headers.data() + report.sent,
                                static_cast<unsigned>(left), MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent > 0) {
      report.sent += static_cast<std::size_t>(sent);
      if (static_cast<std::size_t>(sent) == left) break;
    }
    // The system keeps no error for a datagram that failed after others
    // of the same call went out: sending it alone tells (or sends it). So
    // it does on a datagram socket whatever failed: the call may only have
    // reported an ICMP error for an earlier request.
    int code = 0;
    if (sent >= 0 || kind == SocketKind::Datagram) {
      const OutgoingDatagram& d = datagrams[report.sent];
      const ssize_t one =
          kind == SocketKind::Datagram
              ? SendDatagram(fd, d.bytes.data(), d.bytes.size(), addresses[report.sent], length)
              : ::sendto(fd, d.bytes.data(), d.bytes.size(), MSG_DONTWAIT,
                         &addresses[report.sent].any, length);
      if (one < 0 && errno == EINTR) continue;
      if (one < 0) code = ErrnoToSocketError(errno);
    } else {
      code = ErrnoToSocketError(errno);
    }
    if (code != 0) {
      report.error = {code};
      return report;
    }
    ++report.sent;
  }
  if (report.sent == n) report.error = misaddressed;
  return report;
}

}  // namespace

SendReport IcmpEndpoint::SendBatch(std::span<const OutgoingDatagram> datagrams) {
  if (!system_) system_ = std::make_unique<System>();
  system_->Prepare(datagrams.size());
  return SendAll(handle_, kind_, family_, datagrams, system_->headers, system_->vectors,
                 system_->addresses);
}

std::size_t IcmpEndpoint::ReceiveBatch(std::span<IncomingDatagram> slots,
                                       SocketError& error) {
  error = {};
  const std::size_t n = slots.size();
  if (n == 0) return 0;
  if (!system_) system_ = std::make_unique<System>();
  System& s = *system_;
  s.Prepare(n);
  const bool v6 = family_ == IpFamily::V6;
  const bool datagram = kind_ == SocketKind::Datagram;
  const auto rebuild = v6 ? RebuildIcmp6Datagram : RebuildIcmpDatagram;

  // Errors quoting our requests come first on a datagram socket, and the
  // ordinary queue reports them as a failed receive until they are read.
  auto readErrors = [&](std::size_t from) {
    const std::size_t prefix = v6 ? kRebuilt6ErrorPrefix : kRebuiltErrorPrefix;
    std::size_t count = from;
    while (count < n) {
      IncomingDatagram& slot = slots[count];
      const std::size_t room = slot.buffer.size() > prefix ? slot.buffer.size() - prefix : 0;
      s.vectors[0] = iovec{room != 0 ? slot.buffer.data() + prefix : nullptr, room};
      msghdr& h = s.headers[0].msg_hdr;
      h = msghdr{};
      h.msg_name = &s.addresses[0];
      h.msg_namelen = sizeof(Address);
      h.msg_iov = &s.vectors[0];
      h.msg_iovlen = 1;
      h.msg_control = s.control.data();
      h.msg_controllen = kIcmpControlSize;
      const std::uint64_t before = arrivalTimes_ ? RealtimeNs() : 0;
      const ssize_t received = ::recvmsg(handle_, &h, MSG_DONTWAIT | MSG_ERRQUEUE);
      if (received < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) error = LastErrno();
        break;
      }
      slot.size = rebuild(slot.buffer, static_cast<std::size_t>(received), h, true);
      slot.ageNs =
          arrivalTimes_ ? AgeOf(ArrivalStamp(h), s.StampClock(), before) : std::nullopt;
      if (slot.size != 0) ++count;  // else a local error: nothing to judge
    }
    return count;
  };

  const std::size_t errors = datagram ? readErrors(0) : 0;
  if (error || errors == n) return errors;

  // Raw IPv4 datagrams come whole; everything else gets its IP header
  // rebuilt from the receive address and the control data.
  const bool rebuilt = datagram || v6;
  const std::size_t prefix = !rebuilt ? 0 : v6 ? kRebuilt6ReplyPrefix : kRebuiltReplyPrefix;
  for (std::size_t i = errors; i < n; ++i) {
    const std::span<std::uint8_t> room =
        slots[i].buffer.subspan(std::min(prefix, slots[i].buffer.size()));
    s.vectors[i] = iovec{room.data(), room.size()};
    msghdr& h = s.headers[i].msg_hdr;
    h = msghdr{};
    h.msg_iov = &s.vectors[i];
    h.msg_iovlen = 1;
    if (rebuilt) {
      h.msg_name = &s.addresses[i];
      h.msg_namelen = sizeof(Address);
    }
    if (rebuilt || dropsReported_ || arrivalTimes_) {
      h.msg_control = s.control.data() + i * kIcmpControlSize;
      h.msg_controllen = kIcmpControlSize;
    }
    s.headers[i].msg_len = 0;
  }

  const std::uint64_t before = arrivalTimes_ ? RealtimeNs() : 0;
  int received;
  do {
    // MSG_TRUNC: a raw socket reports the datagram's own length, even when
    // it was cut to fit the slot.
    received = ::recvmmsg(handle_, s.headers.data() + errors,
                          static_cast<unsigned>(n - errors), MSG_DONTWAIT | MSG_TRUNC,
                          nullptr);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return errors;
    // A datagram socket's failed receive reports an error just queued.
    if (datagram) return readErrors(errors);
    error = LastErrno();
    return 0;
  }

  const auto count = errors + static_cast<std::size_t>(received);
  const std::optional<std::uint64_t> now = arrivalTimes_ ? s.StampClock() : std::nullopt;
  for (std::size_t i = errors; i < count; ++i) {
    msghdr& h = s.headers[i].msg_hdr;
    slots[i].ageNs = arrivalTimes_ ? AgeOf(ArrivalStamp(h), now, before) : std::nullopt;
    if (rebuilt) {
      slots[i].size = rebuild(slots[i].buffer, s.headers[i].msg_len, h, false);
    } else {
      slots[i].size = s.headers[i].msg_len;
    }
    if (!dropsReported_) continue;
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
          c->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
        std::memcpy(&drops_, CMSG_DATA(c), sizeof drops_);
      }
    }
  }
  return count;
}

namespace {

timespec TimeLeft(std::uint64_t deadlineNs) {
  const std::uint64_t now = MonotonicNs();
  const std::uint64_t left = deadlineNs > now ? deadlineNs - now : 0;
  return {static_cast<time_t>(left / 1'000'000'000u),
          static_cast<long>(left % 1'000'000'000u)};
}

}  // namespace

SocketReadiness IcmpEndpoint::Wait(std::span<const IcmpEndpoint* const> endpoints,
                                   bool wantWritable, std::uint64_t deadlineNs,
                                   Waker* waker, bool wantReadable) {
  std::array<pollfd, kMaxWaited + 1> fds{};
  nfds_t sockets = 0;
  const short readable = wantReadable ? POLLIN : 0;
  for (const IcmpEndpoint* endpoint : endpoints.first(std::min(endpoints.size(), kMaxWaited))) {
    if (sockets == 0) {
      // Without events the first is still polled for errors (POLLERR),
      // which only a wait for room to send cares about.
      fds[sockets++] = {wantReadable || wantWritable ? endpoint->handle_ : -1,
                        static_cast<short>(readable | (wantWritable ? POLLOUT : 0)), 0};
    } else if (wantReadable && endpoint->IsOpen()) {
      fds[sockets++] = {endpoint->handle_, POLLIN, 0};
    }
  }
  nfds_t count = sockets;
  const bool wakeable = waker != nullptr && waker->Valid();
  if (wakeable) fds[count++] = {static_cast<int>(waker->Native()), POLLIN, 0};
  const timespec timeout = TimeLeft(deadlineNs);
  const int ready = ::ppoll(fds.data(), count, &timeout, nullptr);
  SocketReadiness readiness;
  if (ready <= 0) return readiness;  // time is up, or a signal came
  // A datagram socket's error queue (an ICMP error for a request) is read
  // by the receive too, on any socket watched for datagrams.
  readiness.readable = (fds[0].revents & (wantReadable ? POLLIN | POLLERR : POLLIN)) != 0;
  for (nfds_t i = 1; i < sockets; ++i) {
    readiness.readable = readiness.readable || (fds[i].revents & (POLLIN | POLLERR)) != 0;
  }
  readiness.writable = (fds[0].revents & (POLLOUT | POLLERR)) != 0;
  if (wakeable && (fds[count - 1].revents & POLLIN) != 0) waker->Clear();
  return readiness;
}

bool IcmpEndpoint::WaitReadable(std::uint64_t deadlineNs) {
  pollfd pfd{handle_, POLLIN, 0};
  const timespec timeout = TimeLeft(deadlineNs);
  // Readable also for a pending error, which the receive takes.
  return ::ppoll(&pfd, 1, &timeout, nullptr) == 1;
}

}  // namespace batchping
