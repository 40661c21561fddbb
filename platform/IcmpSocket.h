// Opening an ICMP socket of either kind, and the rules of the ICMP datagram
// socket (SOCK_DGRAM, IPPROTO_ICMP; Linux only), under which it delivers
// what a raw socket would.
//
// A datagram socket differs from the raw one in three ways, each undone here
// so that the same decoder judges what both deliver:
//
// - Sending: the kernel writes the socket's own identifier (its local port)
//   into every echo request and computes the checksum; the rest of the
//   request goes out as given. The socket is bound at opening, so the
//   identifier is known before the first send (IcmpDatagramIdentifier).
// - Echo replies: only those carrying the socket's identifier are delivered,
//   without their IP header. The source comes with the receive address and
//   the time-to-live as an IP_TTL message (IP_RECVTTL); a 20-byte IPv4
//   header is rebuilt in front of the ICMP message, so the received size is
//   the ICMP length plus 20.
// - Errors quoting one of the socket's requests (destination unreachable,
//   time exceeded, parameter problem, redirect, ...) arrive on the error
//   queue (IP_RECVERR): the sender as SO_EE_OFFENDER, the type and code in
//   the extended error, the request's destination as the receive address,
//   and as data the quoted request from its ICMP header on. The message is
//   rebuilt as the raw socket would have delivered it:
//
//     [IPv4 header: offender -> 0.0.0.0, TTL of the error, protocol 1]
//     [ICMP header: ee_type, ee_code, rest zero]
//     [quoted IPv4 header: 0.0.0.0 -> destination, protocol 1]
//     [quoted ICMP message as the socket received it]
//
//   Fields the socket does not report (the outer destination, the quoted
//   source and time-to-live, the error header's last 4 bytes) are zero; the
//   decoder reads none of them. The rebuilt IPv4 headers and the error's
//   ICMP message carry right checksums, since the decoder checks them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/SocketKind.h"

namespace batchping {

// Bytes rebuilt in front of a message of the receive queue (its IPv4
// header) and of the error queue (outer IPv4, ICMP and quoted IPv4 header).
inline constexpr std::size_t kRebuiltReplyPrefix = 20;
inline constexpr std::size_t kRebuiltErrorPrefix = 48;
// Control bytes a receive needs for the time-to-live, the extended error
// and the kernel's drop count.
inline constexpr std::size_t kIcmpControlSize = 128;

struct OpenedIcmpSocket {
  int fd = -1;
  SocketKind kind = SocketKind::Raw;  // Raw or Datagram
};

// Opens an IPv4 socket for protocol: Raw a raw socket, Datagram an ICMP
// datagram socket made ready for its rules (IP_RECVTTL, IP_RECVERR, bound
// to an identifier of its own), Auto a raw socket and, when that is
// refused and protocol is ICMP, a datagram socket. typeFlags are added to
// the socket type (SOCK_NONBLOCK); the socket is always close-on-exec.
// Raises EIdInvalidSocket "Cannot allocate socket." when the system refuses
// (both kinds, for Auto), with the last socket error set to its reason.
OpenedIcmpSocket OpenIcmpSocket(SocketKind wanted, int protocol, int typeFlags = 0);

// The identifier the kernel writes into every echo request of a datagram
// socket, as the echo client reads the field (low byte first). Raises
// EIdSocketError when the socket's address cannot be read.
std::uint16_t IcmpDatagramIdentifier(int fd);

// Rebuilds in buffer, as a raw socket would have delivered it, one message
// that recvmsg placed at buffer + kRebuiltReplyPrefix (receive queue) or
// buffer + kRebuiltErrorPrefix (error queue), received bytes long, with the
// msghdr's name and control data. Returns the rebuilt size, more than
// buffer.size() when the message was cut to fit (the kernel does not tell
// by how much), or 0 for an error-queue entry that is no ICMP message (a
// local send error): nothing to judge.
std::size_t RebuildIcmpDatagram(std::span<std::uint8_t> buffer, std::size_t received,
                                const msghdr& msg, bool errorQueue);

// Sends one datagram on a datagram socket: sendto(fd, bytes, size, flags,
// to), its result and errno. Such a socket also fails a send to report an
// ICMP error that came back for an earlier request (its message waits on
// the error queue); the datagram was not sent then, and is sent again. A
// failure of the send's own comes back each time and is returned; so are
// "not now" (EAGAIN, ENOBUFS) at once.
ssize_t SendIcmpDatagram(int fd, const void* bytes, std::size_t size, int flags,
                         const sockaddr_in& to);

// Reads one message of a datagram socket without waiting, its error queue
// first, and rebuilds it in buffer. Returns its size (more than
// buffer.size() when it was cut to fit), 0 when nothing was queued, or -1
// with the last socket error set when the receive failed. A failed receive
// of the ordinary queue only reports an error whose message waits in (or
// was already taken from) the error queue; that is not a failure.
long ReceiveIcmpDatagram(int fd, std::span<std::uint8_t> buffer);

}  // namespace batchping
