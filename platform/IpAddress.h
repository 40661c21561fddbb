// The program's one address type: an IPv4 or IPv6 address, its bytes in
// network order. Everything above the socket layer names hosts with it;
// sockets, wire views and outputs convert at their edge.
//
// Texts:
// - IPv4: four dot-separated runs of decimal digits, each 0..255, leading
//   zeros allowed and read as decimal (192.168.001.010 is 192.168.1.10).
// - IPv6: the forms inet_pton takes (RFC 4291: "::" once, an IPv4 tail).
//   No zone ("%eth0"), no brackets, no surrounding spaces.
// - Written: IPv4 as a dotted quad, IPv6 as inet_ntop writes it (RFC 5952:
//   lower case, the longest run of zero groups as "::").
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace batchping {

enum class IpFamily : std::uint8_t { V4, V6 };

class IpAddress {
 public:
  using V4Bytes = std::array<std::uint8_t, 4>;
  using V6Bytes = std::array<std::uint8_t, 16>;

  // 0.0.0.0
  constexpr IpAddress() = default;

  static constexpr IpAddress FromV4(const V4Bytes& bytes) {
    IpAddress a;
    for (std::size_t i = 0; i < 4; ++i) a.bytes_[i] = bytes[i];
    return a;
  }
  // An IPv4 address as a host-order number (192.0.2.1 is 0xC0000201).
  static constexpr IpAddress FromV4Number(std::uint32_t hostOrder) {
    return FromV4({static_cast<std::uint8_t>(hostOrder >> 24), static_cast<std::uint8_t>(hostOrder >> 16),
                   static_cast<std::uint8_t>(hostOrder >> 8), static_cast<std::uint8_t>(hostOrder)});
  }
  static constexpr IpAddress FromV6(const V6Bytes& bytes) {
    IpAddress a;
    a.family_ = IpFamily::V6;
    a.bytes_ = bytes;
    return a;
  }
  // The address a text names, in either family; nothing for any other text.
  static std::optional<IpAddress> Parse(std::string_view text);
  static std::optional<IpAddress> ParseV4(std::string_view text);
  static std::optional<IpAddress> ParseV6(std::string_view text);

  constexpr IpFamily Family() const { return family_; }
  constexpr bool IsV4() const { return family_ == IpFamily::V4; }
  constexpr bool IsV6() const { return family_ == IpFamily::V6; }
  // 4 or 16 bytes, network order.
  constexpr std::size_t Size() const { return IsV4() ? 4 : 16; }
  std::span<const std::uint8_t> Bytes() const { return {bytes_.data(), Size()}; }
  constexpr V4Bytes ToV4() const { return {bytes_[0], bytes_[1], bytes_[2], bytes_[3]}; }
  constexpr const V6Bytes& ToV6() const { return bytes_; }
  // An IPv4 address as a host-order number; 0 for IPv6.
  constexpr std::uint32_t V4Number() const {
    if (!IsV4()) return 0;
    return (std::uint32_t{bytes_[0]} << 24) | (std::uint32_t{bytes_[1]} << 16) |
           (std::uint32_t{bytes_[2]} << 8) | std::uint32_t{bytes_[3]};
  }

  // The dotted quad, or the IPv6 text inet_ntop writes.
  std::string ToString() const;
  // The same text added to the end of text (no string of its own).
  void AppendTo(std::string& text) const;
  // The same text written at out, which has room for kTextRoom characters
  // (a NUL may follow the text); returns the text's end.
  static constexpr std::size_t kTextRoom = 64;
  char* Write(char* out) const;

  // Orders IPv4 before IPv6, then by bytes (numeric order).
  friend constexpr auto operator<=>(const IpAddress&, const IpAddress&) = default;
  friend constexpr bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  char* WriteV6(char* out) const;

  IpFamily family_ = IpFamily::V4;
  V6Bytes bytes_{};  // IPv4 in the first 4, the rest zero
};

}  // namespace batchping
