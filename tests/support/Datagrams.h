// Hand-made IPv4/ICMP and IPv6/ICMPv6 datagrams for decoder and transport
// tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Every header and message carries its right checksum.
//
// An IPv4 header of hl bytes (20 + options) with the given source, TTL,
// protocol and destination, followed by body.
Bytes Ipv4(const std::string& source, std::uint8_t ttl, const Bytes& body,
           std::size_t hl = 20, std::uint8_t protocol = 1,
           const std::string& destination = "127.0.0.1");
// An 8-byte ICMP header; identifier and sequence little-endian, then data.
Bytes Icmp(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
           const Bytes& data = {});
// An ICMP error message of the given type quoting the datagram.
Bytes IcmpError(std::uint8_t type, const Bytes& quoted);
// The first n bytes of b.
Bytes Head(const Bytes& b, std::size_t n);

// IPv6: an ICMPv6 message's checksum covers the addresses of the IPv6
// header in front of it, so Ipv6 seals the message it is given, and Icmp6
// and Icmp6Error leave their checksum for it to fill.
//
// A 40-byte IPv6 header with the given source, hop limit, next header and
// destination (IPv6 texts; :: when a text is none), followed by body. With
// next header 58 and a body of 4 bytes or more, the body's ICMPv6 checksum
// is sealed over the two addresses.
Bytes Ipv6(const std::string& source, std::uint8_t hopLimit, const Bytes& body,
           const std::string& destination = "2001:db8::1", std::uint8_t nextHeader = 58);
// An 8-byte ICMPv6 echo header (identifier and sequence little-endian, as
// ours are written), then data; checksum zero.
Bytes Icmp6(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
            const Bytes& data = {});
// An ICMPv6 error of the given type with its 4-byte field (the MTU of a
// packet too big, a parameter problem's pointer) quoting the datagram;
// checksum zero.
Bytes Icmp6Error(std::uint8_t type, const Bytes& quoted, std::uint32_t field = 0);
