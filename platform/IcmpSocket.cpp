#include "platform/IcmpSocket.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Checksum.h"
#include "platform/IdException.h"
#include "platform/IdStack.h"

namespace batchping {
namespace {

constexpr std::uint8_t kProtocolIcmp = 1;

[[noreturn]] void Refuse(int errnoValue) {
  TIdStack::SetLastErrorFromErrno(errnoValue);
  throw EIdInvalidSocket();
}

// Options and binding a datagram socket needs; on failure the errno value.
int PrepareDatagram(int fd) {
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
    return errno;
  }
  // Port 0: the kernel picks a free identifier now rather than at the first
  // send, so the request can carry it from the start.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return errno;
  return 0;
}

// Writes a 20-byte IPv4 header for an ICMP datagram of total bytes.
void WriteIpv4Header(std::uint8_t* at, std::size_t total, std::uint8_t ttl,
                     const in_addr& source, const in_addr& destination) {
  std::memset(at, 0, kRebuiltReplyPrefix);
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(total, 0xFFFF));
  at[0] = 0x45;  // version 4, 5 words
  at[2] = static_cast<std::uint8_t>(length >> 8);
  at[3] = static_cast<std::uint8_t>(length);
  at[8] = ttl;
  at[9] = kProtocolIcmp;
  std::memcpy(at + 12, &source, 4);
  std::memcpy(at + 16, &destination, 4);
  SealChecksum({at, kRebuiltReplyPrefix}, 10);
}

}  // namespace

OpenedIcmpSocket OpenIcmpSocket(SocketKind wanted, int protocol, int typeFlags) {
  const int flags = typeFlags | SOCK_CLOEXEC;
  if (wanted != SocketKind::Datagram) {
    const int fd = ::socket(AF_INET, SOCK_RAW | flags, protocol);
    if (fd >= 0) return {fd, SocketKind::Raw};
    if (wanted == SocketKind::Raw || protocol != IPPROTO_ICMP) Refuse(errno);
  }
  if (protocol != IPPROTO_ICMP) Refuse(EPROTONOSUPPORT);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | flags, IPPROTO_ICMP);
  if (fd < 0) Refuse(errno);
  if (const int failed = PrepareDatagram(fd); failed != 0) {
    ::close(fd);
    Refuse(failed);
  }
  return {fd, SocketKind::Datagram};
}

SocketKind ProbeIcmpSocket(SocketKind wanted) {
  const OpenedIcmpSocket opened = OpenIcmpSocket(wanted, IPPROTO_ICMP);
  ::close(opened.fd);
  return opened.kind;
}

std::uint16_t IcmpDatagramIdentifier(int fd) {
  sockaddr_in own{};
  socklen_t length = sizeof own;
  const int result = ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
  if (result != 0) TIdStack::SetLastErrorFromErrno(errno);
  TIdStack::CheckResult(result);
  // The port's two bytes are the identifier field's bytes on the wire.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&own.sin_port);
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::size_t RebuildIcmpDatagram(std::span<std::uint8_t> buffer, std::size_t received,
                                const msghdr& msg, bool errorQueue) {
  std::uint8_t ttl = 0;
  const sock_extended_err* error = nullptr;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), c)) {
    if (c->cmsg_level != IPPROTO_IP) continue;
    if (c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int value = 0;
      std::memcpy(&value, CMSG_DATA(c), sizeof value);
      ttl = static_cast<std::uint8_t>(value);
    } else if (c->cmsg_type == IP_RECVERR &&
               c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) {
      error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
    }
  }

  const std::size_t prefix = errorQueue ? kRebuiltErrorPrefix : kRebuiltReplyPrefix;
  std::size_t size = prefix + received;
  // Ping sockets flag a cut message but report only what was copied.
  if ((msg.msg_flags & MSG_TRUNC) != 0) size = std::max(size, buffer.size() + 1);

  sockaddr_in name{};
  if (msg.msg_name != nullptr) {
    std::memcpy(&name, msg.msg_name, std::min<std::size_t>(msg.msg_namelen, sizeof name));
  }
  const in_addr none{};
  std::uint8_t header[kRebuiltErrorPrefix] = {};
  if (!errorQueue) {
    WriteIpv4Header(header, size, ttl, name.sin_addr, none);
  } else {
    if (error == nullptr || error->ee_origin != SO_EE_ORIGIN_ICMP) return 0;
    sockaddr_in offender{};
    std::memcpy(&offender, SO_EE_OFFENDER(error), sizeof offender);
    WriteIpv4Header(header, size, ttl, offender.sin_addr, none);
    header[20] = error->ee_type;
    header[21] = error->ee_code;
    WriteIpv4Header(header + 28, kRebuiltReplyPrefix + received, 0, none, name.sin_addr);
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

ssize_t SendIcmpDatagram(int fd, const void* bytes, std::size_t size, int flags,
                         const sockaddr_in& to) {
  // Each try takes one pending error; a handful covers errors that arrive
  // while the first ones are taken.
  constexpr int kTries = 8;
  ssize_t sent = -1;
  for (int tries = 0; tries < kTries;) {
    sent = ::sendto(fd, bytes, size, flags, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return sent;
    ++tries;
  }
  return sent;
}

namespace {

// One recvmsg of the receive queue or the error queue into buffer, after
// the rebuilt prefix; its rebuilt size, 0 when nothing (usable) was
// queued, -1 with errno set when the receive failed.
long ReceiveOne(int fd, std::span<std::uint8_t> buffer, bool errorQueue) {
  const std::size_t prefix = errorQueue ? kRebuiltErrorPrefix : kRebuiltReplyPrefix;
  const std::size_t room = buffer.size() > prefix ? buffer.size() - prefix : 0;
  iovec iov{room != 0 ? buffer.data() + prefix : nullptr, room};
  sockaddr_in name{};
  alignas(cmsghdr) std::uint8_t control[kIcmpControlSize];
  msghdr msg{};
  msg.msg_name = &name;
  msg.msg_namelen = sizeof name;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t received;
  do {
    received = ::recvmsg(fd, &msg, MSG_DONTWAIT | (errorQueue ? MSG_ERRQUEUE : 0));
  } while (received < 0 && errno == EINTR);
  if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return static_cast<long>(
      RebuildIcmpDatagram(buffer, static_cast<std::size_t>(received), msg, errorQueue));
}

}  // namespace

long ReceiveIcmpDatagram(int fd, std::span<std::uint8_t> buffer) {
  long size = ReceiveOne(fd, buffer, true);
  if (size == 0) {
    size = ReceiveOne(fd, buffer, false);
    // The ordinary queue fails only to report a pending ICMP error: its
    // message is on the error queue, unless it was taken just now.
    if (size < 0) size = ReceiveOne(fd, buffer, true);
  }
  if (size < 0) TIdStack::SetLastErrorFromErrno(errno);
  return size;
}

}  // namespace batchping
