// Hand-made IPv4/ICMP datagrams for decoder and transport tests.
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
