// Host names of batchping-cli's items, looked up once when the list is
// built: the system's resolver (platform/Resolver.h) gives its addresses
// in its own order of preference, of which the first of the family asked
// for is taken.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IpAddress.h"
#include "platform/Resolver.h"

namespace batchping {

// Which family a name is taken in: the first address the resolver gives,
// or the first of one family (-4, -6).
enum class FamilyChoice { Any, V4, V6 };

struct NameLookup {
  std::optional<IpAddress> address;
  std::string error;  // why there is none, for "NAME: <error>"
};

// Looks the name up. A text the resolver reads as a numeric address
// (1.2.3, 0x7f.1, 2130706433) is no name: it is refused without a lookup.
NameLookup LookupName(std::string_view name, FamilyChoice choice);

// The first address of the family chosen; nullopt when there is none.
std::optional<IpAddress> ChooseAddress(std::span<const IpAddress> found, FamilyChoice choice);

}  // namespace batchping
