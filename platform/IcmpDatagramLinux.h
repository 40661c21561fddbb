// Linux only: how what an ICMP socket hands over without its IP header is
// rebuilt into the raw datagram it was on the wire (platform/IcmpEndpoint.h).
//
// IPv4 datagram socket (SOCK_DGRAM, IPPROTO_ICMP):
// - Echo replies come without their IP header (only those carrying the
//   socket's identifier); the source comes as the receive address, the
//   time-to-live as IP_TTL (IP_RECVTTL). A 20-byte IPv4 header is rebuilt:
//   source -> 0.0.0.0, TTL, protocol 1.
// - Errors quoting one of the socket's requests come on the error queue
//   (IP_RECVERR): the sender as SO_EE_OFFENDER, type and code in the
//   extended error, the request's destination as the receive address, and
//   as data the quoted request from its ICMP header on. Rebuilt as:
//     [IPv4: offender -> 0.0.0.0, TTL, protocol 1]
//     [ICMP: ee_type, ee_code, rest zero]
//     [quoted IPv4: 0.0.0.0 -> destination, protocol 1]
//     [quoted ICMP message as received]
//   The headers and the error's ICMP message carry right checksums.
//
// IPv6, raw (SOCK_RAW, IPPROTO_ICMPV6) and datagram (SOCK_DGRAM,
// IPPROTO_ICMPV6) sockets alike:
// - Every message comes without its IPv6 header: the source as the receive
//   address, the hop limit as IPV6_HOPLIMIT (IPV6_RECVHOPLIMIT), our
//   address it came to as IPV6_PKTINFO (IPV6_RECVPKTINFO). Rebuilt:
//     [IPv6: version 6, class and flow 0, payload length, next header 58,
//      hop limit (0 unknown), source -> our address (:: unknown)]
//     [ICMPv6 message as received, its checksum untouched]
// - Errors on a datagram socket's error queue (IPV6_RECVERR): the sender as
//   SO_EE_OFFENDER, our address and the hop limit of the error as above,
//   the request's destination as the receive address, and as data the
//   quoted request from its ICMPv6 header on. Rebuilt as:
//     [IPv6: offender -> our address, hop limit, next header 58]
//     [ICMPv6: ee_type, ee_code, checksum, the MTU (ee_info) for packet
//      too big, else zero]
//     [quoted IPv6: our address (or ::) -> destination, next header 58,
//      payload length of the quote]
//     [quoted ICMPv6 message as received]
//   its checksum sealed over the rebuilt header's addresses.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace batchping {

// Bytes rebuilt in front of a received message: IPv4 receive queue, IPv4
// error queue, IPv6 receive queue, IPv6 error queue.
inline constexpr std::size_t kRebuiltReplyPrefix = 20;
inline constexpr std::size_t kRebuiltErrorPrefix = 48;
inline constexpr std::size_t kRebuilt6ReplyPrefix = 40;
inline constexpr std::size_t kRebuilt6ErrorPrefix = 88;
// Control bytes a receive needs for the TTL or hop limit, our address, the
// extended error and the kernel's drop count.
inline constexpr std::size_t kIcmpControlSize = 256;

// Rebuilds in buffer one message that recvmsg placed at buffer + the
// prefix for its family and queue, received bytes long, with the msghdr's
// name and control data. Returns the rebuilt size, more than buffer.size()
// when the message was cut to fit, or 0 for an error-queue entry that is no
// ICMP message (a local send error): nothing to judge.
std::size_t RebuildIcmpDatagram(std::span<std::uint8_t> buffer, std::size_t received,
                                const msghdr& msg, bool errorQueue);
std::size_t RebuildIcmp6Datagram(std::span<std::uint8_t> buffer, std::size_t received,
                                 const msghdr& msg, bool errorQueue);

}  // namespace batchping
