/*
 * Turns what the ICMP helper reports about a request (a status, a sender and perhaps data) into
 * the bytes a raw socket would deliver, IP header included. RebuildHelperAnswer picks the outcome
 * by status: an echo reply, an ICMP error quoting the request, an empty result for a timeout, or a
 * socket error code from HelperFailureCode. The builders assemble headers locally and copy into
 * the caller's buffer through Put, which drops what does not fit. They return the full size, so a
 * size above the buffer's tells the caller that the datagram was cut. No state is kept between
 * calls.
 */
#include "platform/IcmpHelper.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/Checksum.h"
#include "platform/IcmpWire.h"

namespace batchping {
namespace {

constexpr std::size_t kIpv4Header = kIpv4HeaderSize;
constexpr std::size_t kIpv6Header = kIpv6HeaderSize;
constexpr std::size_t kIcmpHeader = 8;

// One table row: the ICMP type and code that stand for a helper status. The tables are searched
// from the top and the first match wins; several statuses may share a type and code.
struct IcmpKind {
  std::uint32_t status;
  std::uint8_t type;
  std::uint8_t code;
};

// clang-format off
constexpr IcmpKind kErrorKinds[] = {
    {HelperStatus::NetUnreachable,         3, 0},
    {HelperStatus::HostUnreachable,        3, 1},
    {HelperStatus::ProtocolUnreachable,    3, 2},
    {HelperStatus::PortUnreachable,        3, 3},
    {HelperStatus::PacketTooBig,           3, 4},
    {HelperStatus::BadRoute,               3, 5},
    {HelperStatus::DestinationUnreachable, 3, 1},
    {HelperStatus::SourceQuench,           4, 0},
    {HelperStatus::TtlExpiredTransit,     11, 0},
    {HelperStatus::TimeExceeded,          11, 0},
    {HelperStatus::TtlExpiredReassembly,  11, 1},
    {HelperStatus::ParameterProblem,      12, 0},
    {HelperStatus::BadHeader,             12, 0},
};

// The same for IPv6 requests (ICMPv6 types).
constexpr IcmpKind kErrorKinds6[] = {
    {HelperStatus::NetUnreachable,         1, 0},  // IP_DEST_NO_ROUTE
    {HelperStatus::ProtocolUnreachable,    1, 1},  // IP_DEST_PROHIBITED
    {HelperStatus::ScopeMismatch,          1, 2},
    {HelperStatus::HostUnreachable,        1, 3},  // IP_DEST_ADDR_UNREACHABLE
    {HelperStatus::DestinationUnreachable, 1, 3},
    {HelperStatus::PortUnreachable,        1, 4},
    {HelperStatus::PacketTooBig,           2, 0},
    {HelperStatus::TtlExpiredTransit,      3, 0},  // IP_HOP_LIMIT_EXCEEDED
    {HelperStatus::TimeExceeded,           3, 0},
    {HelperStatus::TtlExpiredReassembly,   3, 1},
    {HelperStatus::ParameterProblem,       4, 0},
    {HelperStatus::BadHeader,              4, 0},
    {HelperStatus::UnrecognizedNextHeader, 4, 1},
};

// Windows error codes a request can end with before it is sent.
constexpr std::pair<std::uint32_t, int> kFailureCodes[] = {
    {HelperStatus::BufferTooSmall, SocketErrors::MessageTooLong},
    {HelperStatus::NoResources,    10055},
    {HelperStatus::BadDestination, 10049},
    {HelperStatus::NetUnreachable, SocketErrors::NetworkUnreachable},
    {HelperStatus::HostUnreachable, SocketErrors::HostUnreachable},
    {8,    10055},                              // ERROR_NOT_ENOUGH_MEMORY
    {5,    SocketErrors::AccessDenied},         // ERROR_ACCESS_DENIED
    {87,   10022},                              // ERROR_INVALID_PARAMETER
    {1231, SocketErrors::NetworkUnreachable},   // ERROR_NETWORK_UNREACHABLE
    {1232, SocketErrors::HostUnreachable},      // ERROR_HOST_UNREACHABLE
    {50,   SocketErrors::NotSupported},         // ERROR_NOT_SUPPORTED
    {120,  SocketErrors::NotSupported},         // ERROR_CALL_NOT_IMPLEMENTED (Wine's IPv6)
};
// clang-format on

// Copies what fits of bytes to buffer at offset.
void Put(std::span<std::uint8_t> buffer, std::size_t offset,
         std::span<const std::uint8_t> bytes) {
  // Without this test the subtraction below would wrap for an offset past the end. With a 24-byte
  // buffer, a 28-byte header is cut to 24 bytes and the data at offset 28 is dropped.
  if (offset >= buffer.size()) return;
  const std::size_t n = std::min(bytes.size(), buffer.size() - offset);
  std::memcpy(buffer.data() + offset, bytes.data(), n);
}

// The first 8 bytes of the request (its ICMP header), zero-padded.
std::array<std::uint8_t, kIcmpHeader> RequestHeader(
    std::span<const std::uint8_t> request) {
  std::array<std::uint8_t, kIcmpHeader> header{};
  // Bytes 4 to 7 hold the identifier and sequence number, so the rebuilt answer can be matched to
  // its request.
  std::memcpy(header.data(), request.data(), std::min(request.size(), header.size()));
  return header;
}

// The families side by side: an IPv4 answer, then an IPv6 one.

RebuiltAnswer EchoReply(std::span<std::uint8_t> buffer, const HelperAnswer& answer,
                        std::span<const std::uint8_t> request, bool cut) {
  // HelperAnswer brings no local address here, so the destination field is left all zero.
  const IpAddress::V4Bytes none{};
  const IpAddress::V4Bytes from = answer.from.ToV4();
  std::size_t size = kIpv4Header + kIcmpHeader + answer.data.size();
  // A cut answer must report more than the buffer holds, even if the known part would fit: with a
  // 100-byte buffer the size is at least 101. Its data is not copied, and the checksum step is
  // skipped.
  if (cut) size = std::max(size, buffer.size() + 1);
  std::array<std::uint8_t, kIpv4Header + kIcmpHeader> header{};
  WriteIpv4Header(header.data(), size, answer.ttl, from.data(), none.data());
  std::array<std::uint8_t, kIcmpHeader> icmp = RequestHeader(request);
  icmp[0] = 0;  // echo reply
  icmp[1] = 0;
  // The copied header still has the request's checksum, which does not cover the reply.
  icmp[2] = icmp[3] = 0;
  std::memcpy(header.data() + kIpv4Header, icmp.data(), icmp.size());
  Put(buffer, 0, header);
  if (!cut) Put(buffer, header.size(), answer.data);
  // The sum needs the whole message in the buffer; when it is cut, this subspan would run past the
  // end. The checksum lies at offset 2 of the ICMP message.
  if (size <= buffer.size()) SealChecksum(buffer.subspan(kIpv4Header, size - kIpv4Header), 2);
  return {size, {}};
}

RebuiltAnswer EchoReply6(std::span<std::uint8_t> buffer, const HelperAnswer& answer,
                         std::span<const std::uint8_t> request, bool cut) {
  const IpAddress::V6Bytes none{};
  const std::size_t message = kIcmpHeader + answer.data.size();
  std::size_t size = kIpv6Header + message;
  if (cut) size = std::max(size, buffer.size() + 1);
  std::array<std::uint8_t, kIpv6Header + kIcmpHeader> header{};
  // The IPv6 length field counts only what follows the header, hence message and not size as for
  // IPv4. The hop limit is written as 0.
  WriteIpv6Header(header.data(), message, 0, answer.from.ToV6().data(), none.data());
  std::array<std::uint8_t, kIcmpHeader> icmp = RequestHeader(request);
  icmp[0] = 129;  // echo reply
  icmp[1] = 0;
  std::memcpy(header.data() + kIpv6Header, icmp.data(), icmp.size());
  Put(buffer, 0, header);
  if (!cut) Put(buffer, header.size(), answer.data);
  if (size <= buffer.size()) {
    // The ICMPv6 checksum also covers both IP addresses, so these must be the same ones written to
    // the header above.
    SealIcmp6Checksum(answer.from.ToV6(), none, buffer.subspan(kIpv6Header, message));
  }
  return {size, {}};
}

// Lays out an outer IPv4 header, the ICMP error header, a quoted IPv4 header and the request's
// first 8 bytes: 20 + 8 + 20 + 8 = 56 bytes. Bytes 4 to 7 of the error header stay zero, so a
// packet-too-big error carries no MTU.
RebuiltAnswer IcmpError(std::span<std::uint8_t> buffer, const HelperAnswer& answer,
                        const IcmpKind& kind, std::span<const std::uint8_t> request,
                        const IpAddress& destination) {
  const IpAddress::V4Bytes none{};
  const IpAddress::V4Bytes from = answer.from.ToV4();
  const IpAddress::V4Bytes to = destination.ToV4();
  constexpr std::size_t kSize = 2 * kIpv4Header + 2 * kIcmpHeader;
  std::array<std::uint8_t, kSize> bytes{};
  WriteIpv4Header(bytes.data(), kSize, answer.ttl, from.data(), none.data());
  bytes[kIpv4Header] = kind.type;
  bytes[kIpv4Header + 1] = kind.code;
  // The quoted header names the request's target as destination, as in a real error; its length
  // covers just the 8 quoted bytes, whatever the request's size.
  WriteIpv4Header(bytes.data() + kIpv4Header + kIcmpHeader, kIpv4Header + kIcmpHeader, 0,
                  none.data(), to.data());
  const std::array<std::uint8_t, kIcmpHeader> quoted = RequestHeader(request);
  std::memcpy(bytes.data() + 2 * kIpv4Header + kIcmpHeader, quoted.data(), quoted.size());
  // Sealed in the local array, where the message is complete, so the checksum is right even if Put
  // then cuts it.
  SealChecksum(std::span(bytes).subspan(kIpv4Header), 2);
  Put(buffer, 0, bytes);
  return {kSize, {}};
}

// Unlike the IPv4 case this quotes the entire request, so the size varies: a 64-byte request gives
// 40 + 8 + 40 + 64 = 152 bytes.
RebuiltAnswer IcmpError6(std::span<std::uint8_t> buffer, const HelperAnswer& answer,
                         const IcmpKind& kind, std::span<const std::uint8_t> request,
                         const IpAddress& destination) {
  const IpAddress::V6Bytes none{};
  const std::size_t message = kIcmpHeader + kIpv6Header + request.size();
  const std::size_t size = kIpv6Header + message;
  std::vector<std::uint8_t> bytes(size, 0);
  WriteIpv6Header(bytes.data(), message, 0, answer.from.ToV6().data(), none.data());
  bytes[kIpv6Header] = kind.type;
  bytes[kIpv6Header + 1] = kind.code;
  WriteIpv6Header(bytes.data() + kIpv6Header + kIcmpHeader, request.size(), 0, none.data(),
                  destination.ToV6().data());
  std::memcpy(bytes.data() + 2 * kIpv6Header + kIcmpHeader, request.data(), request.size());
  SealIcmp6Checksum(answer.from.ToV6(), none, std::span(bytes).subspan(kIpv6Header));
  Put(buffer, 0, bytes);
  return {size, {}};
}

}  // namespace

// The destination's family, not the sender's, selects the builders and the table. The request must
// include its ICMP header, since replies and quotes are made from it.
RebuiltAnswer RebuildHelperAnswer(std::span<std::uint8_t> buffer,
                                  const HelperAnswer& answer,
                                  std::span<const std::uint8_t> request,
                                  const IpAddress& destination) {
  const bool v6 = destination.IsV6();
  const auto echoReply = v6 ? EchoReply6 : EchoReply;
  switch (answer.status) {
    case HelperStatus::Success:
      return echoReply(buffer, answer, request, false);
    case HelperStatus::BufferTooSmall:
      // An answer came but outgrew the helper's reply area, so it is passed on as a cut datagram,
      // not as a failure.
      return echoReply(buffer, answer, request, true);
    case HelperStatus::TimedOut:
      // Size 0 without an error means no answer; TakeAnswers skips it and goes on.
      return {};
    default:
      break;
  }
  const std::span<const IcmpKind> kinds = v6 ? std::span<const IcmpKind>(kErrorKinds6)
                                             : std::span<const IcmpKind>(kErrorKinds);
  for (const IcmpKind& kind : kinds) {
    if (kind.status == answer.status) {
      return v6 ? IcmpError6(buffer, answer, kind, request, destination)
                : IcmpError(buffer, answer, kind, request, destination);
    }
  }
  // A status with no ICMP equivalent is a local failure, and TakeAnswers ends its batch on it.
  return {0, {HelperFailureCode(answer.status)}};
}

// Also used on GetLastError values when opening the helper or sending fails: 87 becomes 10022, for
// example. The unreachable statuses matter for those callers, because RebuildHelperAnswer has
// already turned them into ICMP errors. A code without a row is returned unchanged.
int HelperFailureCode(std::uint32_t code) {
  for (const auto& [status, socketError] : kFailureCodes) {
    if (status == code) return socketError;
  }
  return static_cast<int>(code);
}

}  // namespace batchping
