/*
 * Builds IPv4, IPv6, ICMP and ICMPv6 datagrams byte by byte. Tests work from the inside out: a
 * message from one of the Icmp functions becomes the body of Ipv4 or Ipv6, and that result can in
 * turn be quoted by an error message. IPv4 and ICMP parts are sealed as they are built, while an
 * ICMPv6 message waits for Ipv6, which knows both addresses.
 */
#include "tests/support/Datagrams.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "platform/Checksum.h"
#include "platform/IpAddress.h"

namespace {

// Writes the dotted quad text at d[at..at+3] in network order; 0.0.0.0 when
// the text is no dotted quad.
void PutAddress(Bytes& d, std::size_t at, const std::string& text) {
  std::uint8_t octets[4] = {};
  const char* p = text.data();
  const char* const end = p + text.size();
  for (std::size_t i = 0; i < 4; ++i) {
    // from_chars leaves value alone when it finds no number, so it starts outside the octet range.
    unsigned value = 256;
    const auto [next, error] = std::from_chars(p, end, value);
    const bool last = i == 3;
    // A dot must follow each of the first three numbers, and the text must end after the fourth.
    // "1.2.3" fails at i = 2 (no dot) and "1.2.3.4.5" at i = 3 (text left over); both clear the
    // octets already read.
    if (error != std::errc() || next == p || value > 255 ||
        (last ? next != end : (next == end || *next != '.'))) {
      std::fill_n(octets, 4, 0);
      break;
    }
    octets[i] = static_cast<std::uint8_t>(value);
    p = last ? next : next + 1;
  }
  std::copy_n(octets, 4, d.begin() + static_cast<std::ptrdiff_t>(at));
}

batchping::IpAddress::V6Bytes V6(const std::string& text) {
  const auto address = batchping::IpAddress::ParseV6(text);
  return address ? address->ToV6() : batchping::IpAddress::V6Bytes{};
}

}  // namespace

Bytes Ipv4(const std::string& source, std::uint8_t ttl, const Bytes& body, std::size_t hl,
           std::uint8_t protocol, const std::string& destination) {
  Bytes d(hl, 0);
  // The low four bits count 32-bit words: hl = 20 gives 0x45, hl = 24 gives 0x46. hl must be a
  // multiple of 4 from 20 to 60, or the length is wrong or the address writes leave d.
  d[0] = static_cast<std::uint8_t>(0x40 | (hl / 4));
  const std::size_t total = hl + body.size();
  d[2] = static_cast<std::uint8_t>(total >> 8);
  d[3] = static_cast<std::uint8_t>(total);
  d[8] = ttl;
  d[9] = protocol;
  PutAddress(d, 12, source);
  PutAddress(d, 16, destination);
  // Sealed before the body is appended, because the IPv4 checksum covers the header alone.
  batchping::SealChecksum(d, 10);
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

Bytes Icmp(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
           const Bytes& data) {
  Bytes d(8 + data.size(), 0);
  d[0] = type;
  d[4] = static_cast<std::uint8_t>(identifier);
  d[5] = static_cast<std::uint8_t>(identifier >> 8);
  d[6] = static_cast<std::uint8_t>(sequence);
  d[7] = static_cast<std::uint8_t>(sequence >> 8);
  std::copy(data.begin(), data.end(), d.begin() + 8);
  batchping::SealChecksum(d, 2);
  return d;
}

Bytes IcmpError(std::uint8_t type, const Bytes& quoted) {
  Bytes d(8 + quoted.size(), 0);
  d[0] = type;
  std::copy(quoted.begin(), quoted.end(), d.begin() + 8);
  batchping::SealChecksum(d, 2);
  return d;
}

Bytes Head(const Bytes& b, std::size_t n) {
  return Bytes(b.begin(),
               b.begin() + static_cast<std::ptrdiff_t>(n < b.size() ? n : b.size()));
}

Bytes Ipv6(const std::string& source, std::uint8_t hopLimit, const Bytes& body,
           const std::string& destination, std::uint8_t nextHeader) {
  const auto from = V6(source);
  const auto to = V6(destination);
  Bytes d(40 + body.size(), 0);
  d[0] = 0x60;
  // Unlike IPv4's total length, this leaves out the header: a body of 300 bytes writes 1 and 44.
  d[4] = static_cast<std::uint8_t>(body.size() >> 8);
  d[5] = static_cast<std::uint8_t>(body.size());
  d[6] = nextHeader;
  d[7] = hopLimit;
  std::copy(from.begin(), from.end(), d.begin() + 8);
  std::copy(to.begin(), to.end(), d.begin() + 24);
  std::copy(body.begin(), body.end(), d.begin() + 40);
  // The checksum sits in bytes 2 and 3 of the message, so a shorter body has no room for it.
  if (nextHeader == 58 && body.size() >= 4) {
    batchping::SealIcmp6Checksum(from, to, std::span(d).subspan(40));
  }
  return d;
}

Bytes Icmp6(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
            const Bytes& data) {
  Bytes d = Icmp(type, identifier, sequence, data);
  // Icmp has sealed these bytes without the addresses, which the ICMPv6 checksum must include.
  d[2] = d[3] = 0;
  return d;
}

Bytes Icmp6Error(std::uint8_t type, const Bytes& quoted, std::uint32_t field) {
  Bytes d(8 + quoted.size(), 0);
  d[0] = type;
  // Network order, highest byte first: 1280 (0x500) is written as 0, 0, 5, 0.
  for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<std::uint8_t>(field >> (24 - 8 * i));
  std::copy(quoted.begin(), quoted.end(), d.begin() + 8);
  return d;
}
