#include "addresses/AddressBlock.h"

#include "addresses/AddressText.h"

namespace batchping {

namespace {

// The address as a host-order number; the text must pass IsAddressText.
std::uint32_t HostOrder(std::string_view text) {
  const std::uint32_t packed = PackOctets(text);  // first octet in bits 0..7
  return (packed & 0xFF) << 24 | (packed >> 8 & 0xFF) << 16 | (packed >> 16 & 0xFF) << 8 |
         packed >> 24;
}

AddressBlock Invalid(ItemFault fault) { return {BlockForm::Invalid, 0, 0, fault}; }

AddressBlock ParseCidr(std::string_view address, std::string_view prefixText) {
  if (!IsAddressText(address)) return Invalid(ItemFault::BadAddress);
  if (prefixText.empty() || prefixText.size() > 2) return Invalid(ItemFault::BadPrefix);
  int prefix = 0;
  for (char c : prefixText) {
    if (c < '0' || c > '9') return Invalid(ItemFault::BadPrefix);
    prefix = prefix * 10 + (c - '0');
  }
  if (prefix > 32) return Invalid(ItemFault::BadPrefix);
  const std::uint64_t size = std::uint64_t{1} << (32 - prefix);
  const auto mask = static_cast<std::uint32_t>(~(size - 1));
  const std::uint32_t network = HostOrder(address) & mask;
  if (prefix >= 31) return {BlockForm::Valid, network, size, ItemFault::None};
  return {BlockForm::Valid, network + 1, size - 2, ItemFault::None};
}

AddressBlock ParseRange(std::string_view from, std::string_view to) {
  if (!IsAddressText(from) || !IsAddressText(to)) return Invalid(ItemFault::BadAddress);
  const std::uint32_t first = HostOrder(from);
  const std::uint32_t last = HostOrder(to);
  if (last < first) return Invalid(ItemFault::ReversedRange);
  return {BlockForm::Valid, first, std::uint64_t{last} - first + 1, ItemFault::None};
}

}  // namespace

AddressBlock ParseAddressBlock(std::string_view text) {
  // Neither separator can be part of an address text, so the first one
  // found splits the item; a second one makes a part invalid.
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    return ParseCidr(text.substr(0, slash), text.substr(slash + 1));
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    return ParseRange(text.substr(0, dash), text.substr(dash + 1));
  }
  return {};
}

}  // namespace batchping
