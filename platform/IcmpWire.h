// The wire: views of the IPv4, IPv6, ICMP and ICMPv6 headers as they stand
// in a received datagram, and the IP headers the socket layer writes in
// front of messages a system hands over without one (IcmpEndpoint.h), so
// that every message is read as the datagram it was on the wire. Each view
// checks its bounds against the bytes actually received and reads nothing
// beyond them. Checksums: Checksum.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace batchping {

// IPv4 header (RFC 791), as read from a raw socket:
//
//   0               8               16              24            31
//  +-------+-------+---------------+-------------------------------+
//  |version|  IHL  |      TOS      |          total length         |
//  +-------+-------+---------------+-------------------------------+
//  |        identification         |flags|     fragment offset     |
//  +---------------+---------------+-------------------------------+
//  |      TTL      |   protocol    |        header checksum        |
//  +---------------+---------------+-------------------------------+
//  |                        source address                         |
//  +---------------------------------------------------------------+
//  |                     destination address                       |
//  +---------------------------------------------------------------+
//  |                    options (IHL > 5 words)                    |
//  +---------------------------------------------------------------+
class Ipv4HeaderView {
 public:
  static constexpr std::size_t kMinLength = 20;
  static constexpr std::uint8_t kProtocolIcmp = 1;

  explicit Ipv4HeaderView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Header length in bytes from the IHL field; 0 when no byte is there.
  std::size_t HeaderLength() const {
    return bytes_.empty() ? 0 : static_cast<std::size_t>(bytes_[0] & 0x0F) * 4;
  }
  // True when a whole header of at least the minimum length is present.
  bool Complete() const {
    const std::size_t hl = HeaderLength();
    return hl >= kMinLength && hl <= bytes_.size();
  }
  // The fields below require Complete().
  std::uint8_t Ttl() const { return bytes_[8]; }
  std::uint8_t Protocol() const { return bytes_[9]; }
  const std::uint8_t* SourceAddress() const { return bytes_.data() + 12; }
  const std::uint8_t* DestinationAddress() const { return bytes_.data() + 16; }
  // What follows the header, up to the end of the received bytes.
  std::span<const std::uint8_t> Payload() const { return bytes_.subspan(HeaderLength()); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// ICMP header (RFC 792); for echo messages the rest of the header holds the
// identifier and sequence, written by this program in host (little-endian)
// order. Error messages carry the offending IP header and its first 8 bytes
// after their own 8-byte header.
//
//   0               8               16                            31
//  +---------------+---------------+-------------------------------+
//  |     type      |     code      |           checksum            |
//  +---------------+---------------+-------------------------------+
//  |   identifier (echo) / unused  |   sequence (echo) / unused    |
//  +-------------------------------+-------------------------------+
//  |              data (echo) / quoted IP datagram (errors)        |
//  +---------------------------------------------------------------+
class IcmpHeaderView {
 public:
  static constexpr std::size_t kLength = 8;
  static constexpr std::uint8_t kEchoReply = 0;
  static constexpr std::uint8_t kDestinationUnreachable = 3;
  static constexpr std::uint8_t kSourceQuench = 4;
  static constexpr std::uint8_t kRedirect = 5;
  static constexpr std::uint8_t kEchoRequest = 8;
  static constexpr std::uint8_t kTimeExceeded = 11;
  static constexpr std::uint8_t kParameterProblem = 12;

  explicit IcmpHeaderView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool Complete() const { return bytes_.size() >= kLength; }
  // The fields below require Complete().
  std::uint8_t Type() const { return bytes_[0]; }
  std::uint16_t Identifier() const { return ReadLittleEndian16(4); }
  std::uint16_t Sequence() const { return ReadLittleEndian16(6); }
  std::span<const std::uint8_t> Body() const { return bytes_.subspan(kLength); }

 private:
  std::uint16_t ReadLittleEndian16(std::size_t at) const {
    return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
  }
  std::span<const std::uint8_t> bytes_;
};

// IPv6 header (RFC 8200). Sockets deliver ICMPv6 without it; the socket
// layer rebuilds it (WriteIpv6Header) in front of every message (hop limit as received, 0 if
// unknown; destination: our address the message came to), so that both
// families are read from a datagram that starts with its IP header.
//
//   0               8               16              24            31
//  +-------+---------------+---------------------------------------+
//  |version| traffic class |               flow label              |
//  +-------------------------------+---------------+---------------+
//  |         payload length        |  next header  |   hop limit   |
//  +---------------------------------------------------------------+
//  |                                                               |
//  +                                                               +
//  |                   source address (16 bytes)                   |
//  +                                                               +
//  |                                                               |
//  +---------------------------------------------------------------+
//  |                                                               |
//  +                                                               +
//  |                 destination address (16 bytes)                |
//  +                                                               +
//  |                                                               |
//  +---------------------------------------------------------------+
//
// Our requests leave with no extension header (next header ICMPv6, 58),
// but a router may add some on the way, and an error quotes the packet as
// it was then: the quote is read past them (UpperLayer), as RFC 4443
// section 2.4 (b) asks.
class Ipv6HeaderView {
 public:
  static constexpr std::size_t kLength = 40;
  static constexpr std::uint8_t kNextHeaderIcmp6 = 58;
  static constexpr std::uint8_t kHopByHop = 0;
  static constexpr std::uint8_t kRouting = 43;
  static constexpr std::uint8_t kFragment = 44;
  static constexpr std::uint8_t kAuthentication = 51;
  static constexpr std::uint8_t kDestinationOptions = 60;

  // The header after the extension headers and what follows it.
  struct Upper {
    std::uint8_t protocol = 0;
    std::span<const std::uint8_t> bytes;
  };

  explicit Ipv6HeaderView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool Complete() const { return bytes_.size() >= kLength; }
  // The fields below require Complete().
  std::uint8_t Version() const { return static_cast<std::uint8_t>(bytes_[0] >> 4); }
  std::uint8_t NextHeader() const { return bytes_[6]; }
  std::uint8_t HopLimit() const { return bytes_[7]; }
  const std::uint8_t* SourceAddress() const { return bytes_.data() + 8; }
  const std::uint8_t* DestinationAddress() const { return bytes_.data() + 24; }
  // What follows the header, up to the end of the received bytes.
  std::span<const std::uint8_t> Payload() const { return bytes_.subspan(kLength); }

  // Walks the hop-by-hop, routing, fragment, authentication and
  // destination-options headers after this one (requires Complete()).
  // nullopt when one is cut, or the packet is a fragment other than the
  // first: there the upper-layer header is not at hand.
  std::optional<Upper> UpperLayer() const {
    std::uint8_t next = NextHeader();
    std::span<const std::uint8_t> rest = Payload();
    for (;;) {
      std::size_t length;
      switch (next) {
        case kHopByHop:
        case kRouting:
        case kDestinationOptions:
          if (rest.size() < 8) return std::nullopt;
          length = (static_cast<std::size_t>(rest[1]) + 1) * 8;
          break;
        case kAuthentication:
          if (rest.size() < 8) return std::nullopt;
          length = (static_cast<std::size_t>(rest[1]) + 2) * 4;
          break;
        case kFragment:
          if (rest.size() < 8 || ((rest[2] << 8 | rest[3]) & 0xFFF8) != 0) return std::nullopt;
          length = 8;
          break;
        default:
          return Upper{next, rest};
      }
      if (length > rest.size()) return std::nullopt;
      next = rest[0];
      rest = rest.subspan(length);
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// ICMPv6 header (RFC 4443): the layout of ICMP's, so IcmpHeaderView reads
// it; only the types differ. Echo messages carry identifier and sequence
// (host order, as ours are written); error messages (types below 128) carry
// a 4-byte field of their own (packet too big: the MTU; parameter problem:
// the pointer), then as much of the offending IPv6 datagram as fits. The
// checksum covers a pseudo-header of both addresses (platform/Checksum.h).
//
//   0               8               16                            31
//  +---------------+---------------+-------------------------------+
//  |      type     |      code     |            checksum           |
//  +-------------------------------+-------------------------------+
//  |       identifier (echo)       |        sequence (echo)        |
//  |       errors: MTU (too big), pointer (parameter problem)      |
//  +---------------------------------------------------------------+
//  |          data (echo) / quoted IPv6 datagram (errors)          |
//  +---------------------------------------------------------------+
class Icmp6HeaderView : public IcmpHeaderView {
 public:
  using IcmpHeaderView::IcmpHeaderView;

  static constexpr std::uint8_t kDestinationUnreachable = 1;
  static constexpr std::uint8_t kPacketTooBig = 2;
  static constexpr std::uint8_t kTimeExceeded = 3;
  static constexpr std::uint8_t kParameterProblem = 4;
  static constexpr std::uint8_t kEchoRequest = 128;
  static constexpr std::uint8_t kEchoReply = 129;
  // Types below this are errors and quote the offending datagram.
  static constexpr std::uint8_t kFirstInformational = 128;
};

inline constexpr std::size_t kIpv4HeaderSize = Ipv4HeaderView::kMinLength;
inline constexpr std::size_t kIpv6HeaderSize = Ipv6HeaderView::kLength;

// Writes an IPv4 header: version 4, 5 words, the total length (total
// bytes, header included), the TTL, protocol 1 (ICMP), the addresses (4
// bytes each, network order) and the header's checksum; everything else
// zero.
void WriteIpv4Header(std::uint8_t* at, std::size_t total, std::uint8_t ttl,
                     const void* source, const void* destination);

// Writes an IPv6 header: version 6, traffic class and flow label 0, the
// payload length (payload bytes of ICMPv6), next header 58, the hop limit
// and the addresses (16 bytes each).
void WriteIpv6Header(std::uint8_t* at, std::size_t payload, std::uint8_t hopLimit,
                     const void* source, const void* destination);

}  // namespace batchping
