#include "addresses/AddressText.h"

#include <optional>

#include "platform/IdException.h"
#include "platform/IpAddress.h"

namespace batchping {

// The rule is IpAddress's IPv4 text rule: one parser for the whole program.
bool IsAddressText(std::string_view text) { return IpAddress::ParseV4(text).has_value(); }

std::uint32_t PackOctets(std::string_view text) {
  const std::optional<IpAddress> address = IpAddress::ParseV4(text);
  if (!address) throw Error("非法IP");
  const IpAddress::V4Bytes octets = address->ToV4();
  return std::uint32_t{octets[0]} | std::uint32_t{octets[1]} << 8 |
         std::uint32_t{octets[2]} << 16 | std::uint32_t{octets[3]} << 24;
}

}  // namespace batchping
