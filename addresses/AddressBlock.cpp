#include "addresses/AddressBlock.h"

#include <optional>
#include <string>

namespace batchping {

namespace {

// An address as a 128-bit number in two halves; IPv4 in the low half.
struct Wide {
  std::uint64_t hi = 0, lo = 0;
};

Wide ToWide(const IpAddress& address) {
  Wide w;
  if (address.IsV4()) {
    w.lo = address.V4Number();
    return w;
  }
  const IpAddress::V6Bytes& b = address.ToV6();
  for (std::size_t i = 0; i < 8; ++i) w.hi = w.hi << 8 | b[i];
  for (std::size_t i = 8; i < 16; ++i) w.lo = w.lo << 8 | b[i];
  return w;
}

IpAddress FromWide(const Wide& w, IpFamily family) {
  if (family == IpFamily::V4) return IpAddress::FromV4Number(static_cast<std::uint32_t>(w.lo));
  IpAddress::V6Bytes b{};
  for (std::size_t i = 0; i < 8; ++i) {
    b[i] = static_cast<std::uint8_t>(w.hi >> (56 - 8 * i));
    b[8 + i] = static_cast<std::uint8_t>(w.lo >> (56 - 8 * i));
  }
  return IpAddress::FromV6(b);
}

int Bits(const IpAddress& address) { return address.IsV4() ? 32 : 128; }

AddressBlock Invalid(ItemFault fault) { return {BlockForm::Invalid, {}, 0, fault}; }

std::optional<IpAddress> ParsePart(std::string_view text, bool ipv6) {
  if (text.find(':') != std::string_view::npos) {
    return ipv6 ? IpAddress::ParseV6(text) : std::nullopt;
  }
  return IpAddress::ParseV4(text);
}

AddressBlock ParseCidr(std::string_view addressText, std::string_view prefixText, bool ipv6) {
  const std::optional<IpAddress> address = ParsePart(addressText, ipv6);
  if (!address) return Invalid(ItemFault::BadAddress);
  // One to three digits, no leading zero but in "0"; the IPv4 form has
  // always taken two digits with a leading zero ("/07").
  const std::size_t maxDigits = address->IsV4() ? 2 : 3;
  if (prefixText.empty() || prefixText.size() > maxDigits) return Invalid(ItemFault::BadPrefix);
  if (address->IsV6() && prefixText.size() > 1 && prefixText[0] == '0') {
    return Invalid(ItemFault::BadPrefix);
  }
  int prefix = 0;
  for (char c : prefixText) {
    if (c < '0' || c > '9') return Invalid(ItemFault::BadPrefix);
    prefix = prefix * 10 + (c - '0');
  }
  if (prefix > Bits(*address)) return Invalid(ItemFault::BadPrefix);
  return CidrBlock(*address, prefix);
}

AddressBlock ParseRange(std::string_view fromText, std::string_view toText, bool ipv6) {
  const std::optional<IpAddress> from = ParsePart(fromText, ipv6);
  const std::optional<IpAddress> to = ParsePart(toText, ipv6);
  if (!from || !to) return Invalid(ItemFault::BadAddress);
  if (from->Family() != to->Family()) return Invalid(ItemFault::MixedFamilies);
  if (*to < *from) return Invalid(ItemFault::ReversedRange);
  const Wide a = ToWide(*from), b = ToWide(*to);
  // b - a + 1, saturated.
  const std::uint64_t lo = b.lo - a.lo;
  const std::uint64_t hi = b.hi - a.hi - (b.lo < a.lo ? 1 : 0);
  const std::uint64_t count = hi != 0 || lo == kHugeBlock ? kHugeBlock : lo + 1;
  return {BlockForm::Valid, *from, count, ItemFault::None};
}

}  // namespace

AddressBlock CidrBlock(const IpAddress& address, int prefix) {
  const int hostBits = Bits(address) - prefix;
  Wide network = ToWide(address);
  // Clear the host bits, in the low half and then the high one.
  if (hostBits >= 64) {
    network.lo = 0;
    network.hi &= hostBits >= 128 ? 0 : ~std::uint64_t{0} << (hostBits - 64);
  } else if (hostBits > 0) {
    network.lo &= ~std::uint64_t{0} << hostBits;
  }
  const std::uint64_t size = hostBits >= 64 ? kHugeBlock : std::uint64_t{1} << hostBits;
  const IpAddress first = FromWide(network, address.Family());
  // The edges left out: the all-zeros address always (up to /30 or /126),
  // IPv4's broadcast address too.
  if (hostBits <= 1) return {BlockForm::Valid, first, size, ItemFault::None};
  const std::uint64_t edges = address.IsV4() ? 2 : 1;
  const std::uint64_t count = size == kHugeBlock ? kHugeBlock : size - edges;
  return {BlockForm::Valid, AdvanceAddress(first, 1), count, ItemFault::None};
}

IpAddress AdvanceAddress(const IpAddress& address, std::uint64_t k) {
  Wide w = ToWide(address);
  const std::uint64_t lo = w.lo + k;
  if (lo < w.lo) ++w.hi;
  w.lo = lo;
  return FromWide(w, address.Family());
}

AddressBlock ParseAddressBlock(std::string_view text, bool ipv6) {
  // Neither separator can be part of an address text, so the first one
  // found splits the item; a second one makes a part invalid.
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    return ParseCidr(text.substr(0, slash), text.substr(slash + 1), ipv6);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    return ParseRange(text.substr(0, dash), text.substr(dash + 1), ipv6);
  }
  return {};
}

std::string BlockSizeText(std::uint64_t count) {
  return count == kHugeBlock ? "2^64 or more" : std::to_string(count);
}

}  // namespace batchping
