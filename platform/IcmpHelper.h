// The ICMP helper API of Windows (IcmpCreateFile, IcmpSendEcho2; for IPv6
// Icmp6CreateFile, Icmp6SendEcho2), the unprivileged way to ping there, and
// how its answers are read as a raw socket would have delivered them, so
// that the same decoder judges them. System-neutral: the calls themselves
// are in IcmpEndpointWin.cpp.
//
// The helper sends the request's data under an identifier and sequence of
// its own, matches the answer to the request itself, and reports a status,
// the answering address, its time-to-live and the echoed data. One answer
// is rebuilt as:
//
//   success (0):         [IPv4: from -> 0.0.0.0, TTL]
//                        [ICMP: type 0, code 0, request's identifier and sequence]
//                        [the data echoed]
//   an ICMP error:       [IPv4: from -> 0.0.0.0, TTL]
//                        [ICMP: its type and code, rest zero]
//                        [quoted IPv4: 0.0.0.0 -> destination, protocol 1]
//                        [the request's 8-byte ICMP header]
//   buffer too small:    the success header with a size beyond the buffer,
//                        which the decoder takes as an echo reply too long
//   timed out (11010):   nothing: the wait for an answer goes on
//   any other failure:   a failed receive with a socket error code
//
// IPv6 answers are rebuilt the same way with an IPv6 header in front (from
// -> ::, hop limit 0: the helper reports neither our address nor the hop
// limit), echo reply type 129, the errors' ICMPv6 types, and as the quote
// [quoted IPv6: :: -> destination, next header 58][the whole request];
// ICMPv6 checksums are sealed over the rebuilt header's addresses.
//
// Fields the helper does not report are zero; the decoder reads none of
// them. The rebuilt headers and ICMP messages carry right checksums, which
// the decoder checks like those of any datagram. The data is what came back, so an echo reply is still taken only
// when it returns the request's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/IdStack.h"
#include "platform/IpAddress.h"

namespace batchping {

// The helper's status codes this program tells apart (IP_SUCCESS ...).
namespace HelperStatus {
constexpr std::uint32_t Success = 0;
constexpr std::uint32_t BufferTooSmall = 11001;
constexpr std::uint32_t NetUnreachable = 11002;
constexpr std::uint32_t HostUnreachable = 11003;
constexpr std::uint32_t ProtocolUnreachable = 11004;
constexpr std::uint32_t PortUnreachable = 11005;
constexpr std::uint32_t NoResources = 11006;
constexpr std::uint32_t PacketTooBig = 11009;
constexpr std::uint32_t TimedOut = 11010;
constexpr std::uint32_t BadRoute = 11012;
constexpr std::uint32_t TtlExpiredTransit = 11013;
constexpr std::uint32_t TtlExpiredReassembly = 11014;
constexpr std::uint32_t ParameterProblem = 11015;
constexpr std::uint32_t SourceQuench = 11016;
constexpr std::uint32_t BadDestination = 11018;
constexpr std::uint32_t DestinationUnreachable = 11040;
constexpr std::uint32_t TimeExceeded = 11041;
constexpr std::uint32_t BadHeader = 11042;
constexpr std::uint32_t UnrecognizedNextHeader = 11043;
constexpr std::uint32_t ScopeMismatch = 11045;
}  // namespace HelperStatus

// One answer as the helper reports it (for IPv6 it tells no hop limit).
struct HelperAnswer {
  std::uint32_t status = HelperStatus::TimedOut;
  IpAddress from;
  std::uint8_t ttl = 0;
  std::span<const std::uint8_t> data;  // the data echoed (success only)
};

// What a rebuilt answer gives: size bytes in the buffer (more than its size
// when cut to fit; 0 for nothing to judge), or a failure.
struct RebuiltAnswer {
  std::size_t size = 0;
  SocketError error;
};

// Rebuilds the answer to request (its ICMP or ICMPv6 message as sent:
// header and data) sent to destination, into buffer, as a datagram of
// destination's family.
RebuiltAnswer RebuildHelperAnswer(std::span<std::uint8_t> buffer,
                                  const HelperAnswer& answer,
                                  std::span<const std::uint8_t> request,
                                  const IpAddress& destination);

// The socket error code for a helper status or a Windows error code that
// ended a request before any answer (ERROR_NETWORK_UNREACHABLE ...).
int HelperFailureCode(std::uint32_t code);

}  // namespace batchping
